#ifndef KORVANE_RESPONSEHANDLER_H
#define KORVANE_RESPONSEHANDLER_H

#include "messagebuilder.h"

#include <korvane/accountinformation.h>
#include <korvane/acknowledgement.h>
#include <korvane/applicationsettings.h>
#include <korvane/authenticator.h>
#include <korvane/channel.h>
#include <korvane/channelaffiliations.h>
#include <korvane/channelconfiguration.h>
#include <korvane/channelmessage.h>
#include <korvane/errorresponse.h>
#include <korvane/pointtopointmessage.h>
#include <korvane/receipt.h>
#include <korvane/sessionstate.h>
#include <korvane/subscriber.h>

#include <QHash>
#include <QObject>
#include <QSet>

#include <deque>

class BaseMessage;
class XmppBaseMessage;
class XmppConnectionMessage;
class XmppTimeoutMessage;

namespace Korvane {

/*!
    \class Korvane::ResponseHandler
    \internal
    \brief Turns every engine message object that arrives into the library's values and signals.

    Each message goes through handleMessage(): it first fills in the Acknowledgement that every
    kind of reply carries, then picks the conversion by the message's type code and emits the
    one signal for it. For a recorded request the channel path is taken from the copy kept in
    the pending-request table rather than from the reply, and that entry is then dropped.
*/
class ResponseHandler : public QObject
{
    Q_OBJECT

public:
    explicit ResponseHandler(PendingRequests *pendingRequests);
    ~ResponseHandler() override;

    /*! Handles one engine message; \a message need only be valid during the call. */
    void handleMessage(const BaseMessage *message);
    /*!
        Notes that the request \a id of the kind \a requestType went to the engine: when its
        kind has an outcome signal and is not kept in the pending-request table, its reply or
        time-out is now awaited (see failPendingRequests()).
    */
    void expect(int requestType, const QString &id);
    /*!
        Reports every request still waiting for its outcome, recorded or awaited, through its
        outcome signal with a Timeout acknowledgement, in the order they were made, and forgets
        it: for a link that went down. A reply that still comes for one of them is dropped, so
        each request gets one outcome.
    */
    void failPendingRequests();
    /*!
        Emits the outcome signal of a request of the kind \a requestType with \a ack, and
        \a path for the kinds whose signal names a channel (empty values for the queries).
        Returns false, emitting nothing, for a kind without an outcome signal.
    */
    bool emitOutcome(int requestType, const QString &path, const Acknowledgement &ack);
    /*! Returns the channel path a recorded request names; empty for other kinds. */
    static QString channelPathOf(const XmppBaseMessage &request);

Q_SIGNALS:
    // The hot ones take their values by reference: each hop of a reply then copies nothing. Their
    // normalised signatures are those of the by-value form.
    void stateChanged(Korvane::SessionState state);
    void authenticationRequired(Korvane::Authenticator &certificate);
    void channelCreated(const QString &name, const Korvane::Acknowledgement &ack);
    void channelDeleted(const QString &name, const Korvane::Acknowledgement &ack);
    void channelSubscribed(const QString &path, const Korvane::Acknowledgement &ack);
    void channelUnsubscribed(const QString &path, const Korvane::Acknowledgement &ack);
    void pointToPointMessageSent(const Korvane::Acknowledgement &ack);
    void channelMessageSent(const Korvane::Acknowledgement &ack);
    void received(const Korvane::PointToPointMessage &message);
    void received(const Korvane::ChannelMessage &message);
    void receiptReceived(Korvane::Receipt receipt);
    void channelSubscribersReceived(QString path, QList<Korvane::Subscriber> subscriptions,
                                    Korvane::Acknowledgement ack);
    void subscribedChannelsReceived(QStringList paths, Korvane::Acknowledgement ack);
    void channelConfigurationReceived(Korvane::ChannelConfiguration configuration,
                                      Korvane::Acknowledgement ack);
    void channelAffiliationsReceived(Korvane::ChannelAffiliations affiliations,
                                     Korvane::Acknowledgement ack);
    void discoveredChannelsReceived(QList<Korvane::Channel> channels, Korvane::Acknowledgement ack);
    void subscriptionChanged(QString path, Korvane::Subscription subscription, bool channelDeleted);
    void channelAffiliationsModified(Korvane::Acknowledgement ack);
    void accountInformation(Korvane::AccountInformation information);
    void sendReceipt(Korvane::Receipt receipt);
    void messageSendingCancelled(QList<Korvane::RequestId> cancelledMessages);
    void settingsReceived(Korvane::ApplicationSettings settings);
    void reAuthenticate(QString certificate);

private:
    void handleTimeout(const XmppTimeoutMessage &message);
    void handleConnection(const XmppConnectionMessage &message);
    bool reportOutcome(int type, const QString &id, const Acknowledgement &ack);
    bool settle(const QString &id);
    void handleRecordedReply(int type, const QString &id, const Acknowledgement &ack);
    void handleChannelSubscribers(const XmppBaseMessage &message, const Acknowledgement &ack);
    template <typename Engine, typename Value>
    void handleReceivedMessage(const Engine &message);

    static Acknowledgement::Type acknowledgementTypeFor(const XmppBaseMessage &message);
    static ErrorResponse errorResponseFor(const BaseMessage &message);
    static Session::StateError stateErrorFor(int zelError);
    static ChannelConfiguration::AccessModel accessModelFor(int accessModel);
    static Channel::ChannelType channelTypeFor(const QString &nodeType);

    QString m_applicationId;
    PendingRequests *m_pendingRequests;
    // Requests sent and not kept in the table whose outcome signal is still due, in the order
    // they were sent (their identifiers count up); type 0 once answered. A queue rather than a
    // hash, so that a send costs no allocation.
    struct Awaited {
        quint32 id;
        int type;
    };
    Awaited *findAwaited(const QString &id);
    std::deque<Awaited> m_awaiting;
    int m_answeredInside = 0; // answered entries still in m_awaiting
    // Requests reported at a link loss: a reply that still comes for one is dropped.
    QSet<QString> m_abandoned;
};

} // namespace Korvane

#endif // KORVANE_RESPONSEHANDLER_H
