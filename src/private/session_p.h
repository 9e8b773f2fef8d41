#ifndef KORVANE_SESSION_P_H
#define KORVANE_SESSION_P_H

#include "messagebuilder.h"

#include <korvane/session.h>
#include <korvane/sessionstate.h>

#include <xmppipcclient.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class BaseMessage;
class XmppBaseMessage;

namespace Korvane {

class ResponseHandler;

/*!
    \class Korvane::SessionPrivate
    \internal
    \brief The session core: the engine link, the identity strings, the state, and the routing.

    Requests go out this way: the builder makes an engine message object, and this class writes
    it to the IPC client; with no link up it writes nothing and tells the application instead
    (Session::Disconnected, Session::EngineNotReachable). Replies come back the other way: each
    one the link delivers is given to the response handler, whose signals are passed on as ours.
*/
class SessionPrivate : public QObject
{
    Q_OBJECT

public:
    explicit SessionPrivate(QObject *parent);
    ~SessionPrivate() override;

    void registerApplication(const QString &certificate);
    void unregisterApplication();
    void getApplicationSettings();
    void setApplicationSettings(const ApplicationSettings *settings);
    void getAccountInformation();
    RequestId createChannel(const ChannelConfiguration *configuration);
    RequestId channelRequest(int code, const QString &path);
    RequestId channelSubscribers(const QString &path);
    RequestId modifyChannelAffiliations(const ChannelAffiliations *affiliations);
    RequestId sendMessage(const PointToPointMessage *message);
    RequestId sendMessage(const ChannelMessage *message);
    bool sendReceipt(const Message *message);
    void cancelMessageSending(QList<RequestId> messages);
    void markConsumed(const QStringList &messageIds);
    SessionState state() const;

    /*! The engine link, or null after the IPC client object is gone (a guarded pointer). */
    XmppIpcClient *ipcClient() const { return m_client.data(); }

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
    void messageSendingCancelled(QList<Korvane::RequestId> cancelledMessages);
    void accountInformation(Korvane::AccountInformation information);
    void settingsReceived(Korvane::ApplicationSettings settings);

private Q_SLOTS:
    void receivedMessage(const BaseMessage *aMessage);
    void createdXmppMessage(XmppBaseMessage *aMessage);
    void reAuthenticate(QString certificate);
    void stateChangedSlot(Korvane::SessionState state);
    void sendReceiptSlot(Korvane::Receipt receipt);
    void linkLost();
    void linkRestored();

private:
    void makeIpcId();
    void reportUnreachable();

    QPointer<XmppIpcClient> m_client;
    QString m_applicationId;
    QString m_ipcId;
    SessionState m_state;
    // Declared before the builder and the handler, which use it: it is destroyed after both.
    PendingRequests m_pendingRequests;
    std::unique_ptr<MessageBuilder> m_builder;
    std::unique_ptr<ResponseHandler> m_handler;
    QString m_applicationFilePath;
    QString m_certificate; // what the application last registered with, for a new link
    bool m_registered = false;
    bool m_handOffFailed = false; // the link did not take the last request
    bool m_outputFullLogged = false; // warned about a full output buffer since the last send
};

} // namespace Korvane

#endif // KORVANE_SESSION_P_H
