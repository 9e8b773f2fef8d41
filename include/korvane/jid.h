#ifndef KORVANE_JID_H
#define KORVANE_JID_H

#include <korvane/korvane_export.h>

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Korvane {

class JidPrivate;

/*!
    \class Korvane::Jid
    \brief An XMPP address: node, at sign, domain, slash, resource.

    The text is stored exactly as it was set, neither validated nor normalised; bareJid(),
    node(), domain() and resource() are computed from it on each call. A text without an at
    sign is a service address.

    The bare parts follow the address as XMPP defines it (RFC 7622): the resource begins at the
    first slash, and everything before it is the node, one at sign and the domain, whatever
    dots, hyphens or labels they hold. An earlier reading kept only runs of word characters, so
    "first.last@b.test" gave "last@b.test" and "dave@chat.b.test" gave "dave@chat.b": another
    account, which then received rights meant for this one. That reading is deliberately gone.
    A text that is no user address (an empty part, a blank or control character, a second at
    sign, a part over 1023 bytes in UTF-8, an empty domain label, or a node holding one of
    \c{"&'/:<>}) has no bare parts. resource() still reads only word characters.

    Unlike the other value classes, Jid has no virtual destructor and is not meant to be
    derived from.
*/
class KORVANE_EXPORT Jid
{
public:
    /*! Constructs a Jid with a null text. */
    Jid();
    /*! Constructs a Jid holding \a jid unchanged. */
    Jid(const QString &jid);
    /*! Constructs a copy of \a other that shares its data. */
    Jid(const Jid &other);
    /*! Makes this value share the data of \a other and returns it. */
    Jid &operator=(const Jid &other);
    /*! Destroys the value. */
    ~Jid();

    /*!
        Returns true when both texts are equal character for character. Nothing is normalised:
        letter case counts, and a JID with a resource never equals the same JID without it.
    */
    bool operator==(const Jid &other);

    /*! Replaces the text by \a jid, unchanged. */
    void setJid(const QString &jid);

    /*! Returns the stored text unchanged. */
    QString fullJid() const;
    /*!
        Returns everything before the resource (node, at sign and domain), or an empty text when
        the address is a service or not a well-formed user address.
    */
    QString bareJid() const;
    /*! Returns the resource after the first slash, up to its first non-word character. */
    QString resource() const;
    /*! Returns the domain between the at sign and the resource; the whole text when there is none. */
    QString domain() const;
    /*! Returns the node before the at sign of a user address; empty when there is none. */
    QString node() const;

    /*! Returns true when the text contains no at sign. */
    bool isService() const;
    /*! Returns true when the text contains an at sign. */
    bool isUser() const;
    /*! Returns true when the text is not empty. */
    bool isValid() const;

private:
    QSharedDataPointer<JidPrivate> d;
};

/*! Writes \a jid to \a debug in one line, as \c{Jid("node@domain/resource")}. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const Jid &jid);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::Jid)
// One d-pointer and no virtual table: containers may relocate it with memmove.
Q_DECLARE_TYPEINFO(Korvane::Jid, Q_MOVABLE_TYPE);

#endif // KORVANE_JID_H
