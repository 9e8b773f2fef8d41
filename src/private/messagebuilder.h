#ifndef KORVANE_MESSAGEBUILDER_H
#define KORVANE_MESSAGEBUILDER_H

#include <korvane/requestid.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QImage;
class XmppBaseMessage;

namespace Korvane {

class ApplicationSettings;
class ChannelAffiliations;
class ChannelConfiguration;
class ChannelMessage;
class Message;
class PointToPointMessage;
class Receipt;

/*! Request identifier text -> engine message object of a recorded request (owned by the table). */
using PendingRequests = QHash<QString, XmppBaseMessage *>;

/*!
    \class Korvane::MessageBuilder
    \internal
    \brief Turns each request of the session into one engine message object.

    Each operation draws the next request identifier, has XmppMessageBuilder make the matching
    engine message object and emits it with messageCreated(); writing it to the engine is left to
    the session core's slot. The requests whose outcome is reported together with a channel path
    (create, delete, subscribe, unsubscribe, list subscribers) are also kept in the
    pending-request table: the response handler finds the path there when the answer comes.
*/
class MessageBuilder : public QObject
{
    Q_OBJECT

public:
    /*! Request codes by which the session selects one of the seven one-channel requests. */
    enum ChannelRequestCode {
        DeleteChannelRequest = 51,
        SubscribeChannelRequest = 52,
        UnsubscribeChannelRequest = 53,
        SubscribedChannelsRequest = 54,
        ChannelConfigurationRequest = 55,
        ChannelAffiliationsRequest = 56,
        DiscoverChannelsRequest = 57
    };

    explicit MessageBuilder(PendingRequests *pendingRequests);
    ~MessageBuilder() override;

    void setIpcId(const QString &ipcId);
    void setApplicationId(const QString &applicationId);

    /*! The next request identifier; empty while the IPC id or the application id is unknown. */
    RequestId nextRequestId();

    // registration, account and settings
    void registerApplication(const QString &certificate, const QString &applicationPath);
    void unregisterApplication();
    void reAuthenticate(const QString &certificate);
    void getAccountInformation();
    void getApplicationSettings();
    void setApplicationSettings(const ApplicationSettings &settings);
    void getWakeUpMessages(const QString &applicationId);

    // messaging
    RequestId sendMessage(const PointToPointMessage &message);
    RequestId sendMessage(const ChannelMessage &message);
    RequestId sendReceipt(Receipt receipt);
    bool sendReceipt(const Message &message);
    void markConsumed(const QStringList &messageIds);
    void cancelMessageSending(QList<RequestId> messages);

    // channel administration
    RequestId createChannel(const ChannelConfiguration &configuration);
    RequestId channelRequest(int code, const QString &path);
    RequestId channelSubscribers(const QString &path);
    RequestId modifyChannelAffiliations(const ChannelAffiliations &affiliations);

    /*! The PNG image of \a icon in Base64, as the settings request carries it; empty when none. */
    static QString encodeIcon(const QImage &icon);

Q_SIGNALS:
    void messageCreated(XmppBaseMessage *aMessage);

private:
    void handOff(XmppBaseMessage *message);
    void record(const RequestId &id, XmppBaseMessage *message);

    QString m_applicationId;
    QString m_ipcId;
    PendingRequests *m_pendingRequests;
    int m_requestIdBase;
    int m_requestCounter = 0;
};

} // namespace Korvane

#endif // KORVANE_MESSAGEBUILDER_H
