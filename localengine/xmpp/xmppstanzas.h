#ifndef KORVANE_XMPPSTANZAS_H
#define KORVANE_XMPPSTANZAS_H

#include "remotemessage.h"
#include "xmppnotificationmessage.h"

#include <QByteArray>
#include <QString>

class QDomElement;
class QXmppElement;
class QXmppMessage;

/*!
    \namespace Korvane::XmppStanzas
    \internal
    \brief How a RemoteMessage is written into XMPP stanzas and read back: the engine's element
    and the body beside it, the engine's own chat message and receipt stanzas, the bound on a
    stanza's size, and the conversion to and from the engine's notification record.

    The backend, the stanza reader, the channels and the remote router all go through here, so
    that one message reads the same whichever way it came.
*/
namespace Korvane::XmppStanzas {

/*!
    Who writes a stanza: the engine itself (chatMessage(), receipt()), or QXmpp (a channel item,
    in its request). QXmpp leaves carriage returns raw in text, which a reader takes for line
    feeds.
*/
enum class Writer { Engine, QXmpp };

/*!
    The largest stanza the engine sends: the limit that prosody sets for a client's stanzas by
    default. A server closes the stream on a larger one.
*/
constexpr qint64 MaximumStanzaBytes = 256 * 1024;

/*! Returns the engine's element for \a message (without body), for QXmpp to write. */
QXmppElement envelope(const RemoteMessage &message);
/*! Fills \a message from \a element when it is the engine's element; returns whether it is. */
bool readEnvelope(const QXmppElement &element, RemoteMessage *message);
/*! Fills \a message from \a element, parsed with namespaces, when it is the engine's element. */
bool readEnvelope(const QDomElement &element, RemoteMessage *message);

/*!
    The text that carries \a body in a stanza that \a writer writes: the body itself, or its
    UTF-8 in base64 when it holds a character XML cannot carry (a control character other than
    tab, line feed and carriage return, U+FFFE or U+FFFF) or, for QXmpp, a carriage return. The
    engine's element then says so.
*/
QString bodyText(const QString &body, Writer writer = Writer::Engine);
/*!
    Sets the body of \a message, whose element was read, from the stanza's \a text; returns false
    (with a warning) for a message to drop: one whose element names an encoding that \a text, or
    one of its attributes, does not follow.
*/
bool readBody(const QString &text, RemoteMessage *message);

/*!
    Returns the chat message stanza that carries \a message to \a message.peerJid: its body, a
    receipt request when it asks for one, and the engine's element.
*/
QByteArray chatMessage(const RemoteMessage &message);
/*!
    Returns the stanza \a id that confirms to \a peerJid the arrival of its message \a messageId,
    of the message's own \a type (XEP-0184 asks for the same type).
*/
QByteArray receipt(const QString &id, const QString &peerJid, const QString &messageId,
                   const QString &type = QStringLiteral("chat"));
/*!
    Whether a stanza that carries \a message (or, for a channel item, its element), with \a extra
    text such as a node's path, stays within MaximumStanzaBytes when \a writer writes it.
*/
bool fitsStanza(const RemoteMessage &message, const QString &extra = QString(), Writer writer = Writer::Engine);

/*!
    Returns why the arriving \a message cannot reach an application as it was sent, as a phrase
    for a log line, or an empty string when it can: a field the library's message values cannot
    hold (it would arrive empty), or a sender application id that is not valid.
*/
QString unacceptable(const RemoteMessage &message);

/*!
    Fills \a message from the chat or normal \a stanza that QXmpp read (the engine's element
    when it has one, else an ordinary client's body); returns false for one that carries nothing
    to deliver (a chat state) or whose body does not follow its encoding (with a warning).
*/
bool readMessage(const QXmppMessage &stanza, RemoteMessage *message);

/*! What readChannelItem() made of an item. */
enum class ItemRead {
    Read,    //!< the item is the engine's message, to deliver
    NotOurs, //!< its payload is not the engine's element (an ordinary client published it)
    Dropped  //!< the engine's element, left out with a warning (see readBody(), unacceptable())
};
/*!
    Fills \a message from the \a item of \a node that \a service sent in an event. Only the
    service's publisher stamp names the sender: a claim in the element that differs from it, or
    an item without a stamp, loses its sender application id (with a warning).
*/
ItemRead readChannelItem(const QString &service, const QString &node, const QXmppElement &item,
                         RemoteMessage *message);

/*!
    Returns the engine error code (an EngineProtocol::ErrorCode) under which the sending
    application learns why its message failed, from the stanza error \a condition the server or
    the other engine answered ("timeout" when it waited too long): the destination does not
    exist, it is full, it could not take the message, or, for anything else, the time-out.
*/
int failureCode(const QString &condition);

/*! Returns the notification record of \a message. */
XmppNotificationMessage::Notification notificationOf(const RemoteMessage &message);
/*! Copies \a notification into \a message. */
void setNotification(const XmppNotificationMessage::Notification &notification, RemoteMessage *message);

} // namespace Korvane::XmppStanzas

#endif // KORVANE_XMPPSTANZAS_H
