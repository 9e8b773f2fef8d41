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

#include <QObject>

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
        Reports every request still waiting in the pending-request table through its outcome
        signal with a Timeout acknowledgement, and removes it: for a link that went down.
    */
    void failPendingRequests();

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
    void handleRecordedReply(int type, const QString &id, const Acknowledgement &ack);
    void handleChannelSubscribers(const XmppBaseMessage &message, const Acknowledgement &ack);
    void failChannelSubscribers(const QString &id, const Acknowledgement &ack);
    template <typename Engine, typename Value>
    void handleReceivedMessage(const Engine &message);

    static Acknowledgement::Type acknowledgementTypeFor(const XmppBaseMessage &message);
    static ErrorResponse errorResponseFor(const BaseMessage &message);
    static Session::StateError stateErrorFor(int zelError);
    static ChannelConfiguration::AccessModel accessModelFor(int accessModel);
    static Channel::ChannelType channelTypeFor(const QString &nodeType);

    QString m_applicationId;
    PendingRequests *m_pendingRequests;
};

} // namespace Korvane

#endif // KORVANE_RESPONSEHANDLER_H
