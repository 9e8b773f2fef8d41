#ifndef KORVANE_MESSAGEBACKEND_H
#define KORVANE_MESSAGEBACKEND_H

#include "remotemessage.h"

#include <QObject>
#include <QString>

namespace Korvane {

/*!
    \class Korvane::MessageBackend
    \internal
    \brief What the engine needs of a link to other accounts: carry a message there, and hand
    back what arrives.

    The backend owns the messages it accepted until its service has taken them over
    (messageHandedOver()) or refused them (messageFailed()); while its link is down it keeps
    them and sends them when the link is back. Receipts it is given travel the same way.
*/
class MessageBackend : public QObject
{
    Q_OBJECT

public:
    /*! The state of the link to the service. */
    enum class LinkState {
        Offline,              //!< not connected; the backend tries again by itself
        Connecting,           //!< connecting or logging in
        Online,               //!< connected; messages go out
        AuthenticationFailed, //!< the service refused the credentials; no further tries
        Failed                //!< a fault no retry mends (configuration, TLS); no further tries
    };
    Q_ENUM(LinkState)

    /*!
        Whether the JIDs \a a and \a b name one account: their bare parts match without regard to
        case, since a server answers in its own spelling of an address written otherwise.
    */
    static bool sameAccount(const QString &a, const QString &b)
    {
        return QString::compare(a.section(QLatin1Char('/'), 0, 0), b.section(QLatin1Char('/'), 0, 0),
                                Qt::CaseInsensitive) == 0;
    }

    /*! Why an arriving message is refused back to its sender. */
    enum class Refusal {
        UnknownApplication, //!< no such application here
        Full,               //!< the application holds as many messages as it may
        Unacceptable,       //!< a field breaks a limit of the library's message values
        Expired             //!< its application did not take it within the time-to-live
    };

    using QObject::QObject;

    /*! Connects to the service; the link then keeps itself up until stop(). */
    virtual void start() = 0;
    /*! Closes the link; what was not handed over stays held for the next start(). */
    virtual void stop() = 0;
    virtual LinkState linkState() const = 0;
    /*! Returns why the link is AuthenticationFailed or Failed, empty otherwise. */
    virtual QString errorString() const = 0;
    /*! Returns the address the service bound for this link (a full JID); empty before. */
    virtual QString boundJid() const = 0;

    /*!
        Takes \a message (its id set) to carry to \a message.peerJid. Returns false, keeping
        nothing, when the backend already holds as many messages as it may.
    */
    virtual bool send(const RemoteMessage &message) = 0;
    /*!
        Returns whether the service takes \a message at its size. One it would not take must be
        refused at once: sent, it would fail again at every try.
    */
    virtual bool fits(const RemoteMessage &message) const = 0;
    /*! Confirms to \a peerJid that the message \a messageId was received. */
    virtual void sendReceipt(const QString &peerJid, const QString &messageId) = 0;
    /*! Tells \a peerJid that its message \a messageId will not be delivered, for \a reason. */
    virtual void refuse(const QString &peerJid, const QString &messageId, Refusal reason) = 0;
    /*! Returns the number of messages taken but not yet handed over. */
    virtual int pendingCount() const = 0;
    /*!
        Takes the message \a messageId back when it has not been written to the service yet;
        returns whether it did. A message written once stays, even while the link is down, as
        does one sent with RemoteMessage::written set.
    */
    virtual bool cancel(const QString &messageId) = 0;

Q_SIGNALS:
    void linkStateChanged(Korvane::MessageBackend::LinkState state);
    /*! A message arrived (each copy the peer or its server sent: the engine drops the repeats). */
    void messageReceived(const Korvane::RemoteMessage &message);
    /*! The peer \a peerJid confirmed the message \a messageId. */
    void receiptReceived(const QString &peerJid, const QString &messageId);
    /*! The service took the message \a messageId over. */
    void messageHandedOver(const QString &messageId);
    /*!
        The message \a messageId was written to the service for the first time: it may arrive
        from now on, whatever becomes of the link.
    */
    void messageWritten(const QString &messageId);
    /*!
        The message \a messageId will not arrive: \a peerJid (the destination, or the service
        for it) refused it, \a reason being the error condition, or it waited longer than its
        time-to-live (\a peerJid empty, \a reason "timeout").
    */
    void messageFailed(const QString &messageId, const QString &peerJid, const QString &reason);
    /*!
        What one pass of the link brought (messages, receipts, refusals, hand-overs, expiries)
        has been signalled: the point to commit and write it out once for all of it.
    */
    void passEnded();
};

} // namespace Korvane

#endif // KORVANE_MESSAGEBACKEND_H
