#ifndef XMPPMESSAGEBUILDER_H
#define XMPPMESSAGEBUILDER_H

#include "xmppcreatechannelmessage.h"
#include "xmppdeletechannelmessage.h"
#include "xmppsubscribemessage.h"
#include "xmppunsubscribemessage.h"
#include "xmppdiscoversubscribedchannelsmessage.h"
#include "xmppdiscoverchannelsmessage.h"
#include "xmpprequestchannelconfigurationmessage.h"
#include "xmppretrieveaffiliationrequestmessage.h"
#include "xmppmodifyaffiliationmessage.h"
#include "xmppchannelsubscriptionrequestmessage.h"
#include "xmppsendmessage.h"
#include "xmpppublishmessage.h"
#include "xmppreceiptmessage.h"
#include "xmppconsumedmessage.h"
#include "xmppremovemessages.h"
#include "xmppregistermessage.h"
#include "xmppunregistermessage.h"
#include "xmppcertificaterequest.h"
#include "xmppaccountmessage.h"
#include "xmppgetsettingsmessage.h"
#include "xmppsettingsmessage.h"
#include "xmppgetwakeupmessages.h"

/*!
    \class XmppMessageBuilder
    \brief Static factories of the engine request objects.

    The arguments of every factory come in three groups: the header texts (IPC id, request
    identifier, application id), the request's own fields in the order of the class's
    accessors, and the same seven trailing values (maximum delay, direction, the five error
    values). Each returns a new object that the caller owns.
*/
class XmppMessageBuilder
{
public:
    // Channel administration requests
    /*! Creates an XmppCreateChannelMessage; see the class for the meaning of each field. */
    static XmppCreateChannelMessage *createChannelMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &ownerApplicationId,
        const QString &channelPath,
        const QString &title,
        const QString &description,
        const QStringList &subscribingApplicationList,
        const QStringList &publishingApplicationList,
        const QStringList &bannedApplicationList,
        int subscriberAccessModel,
        int publisherAccessModel,
        int nodeType,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppDeleteChannelMessage; see the class for the meaning of each field. */
    static XmppDeleteChannelMessage *createDeleteChannelMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &ownerApplicationId,
        const QString &channel,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppSubscribeMessage; see the class for the meaning of each field. */
    static XmppSubscribeMessage *createSubscribeMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &subscriberApplicationId,
        const QString &subscriptionChannel,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppUnsubscribeMessage; see the class for the meaning of each field. */
    static XmppUnsubscribeMessage *createUnsubscribeMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &subscriberApplicationId,
        const QString &subscriptionChannel,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppDiscoverSubscribedChannelsMessage; see the class for the meaning of each field. */
    static XmppDiscoverSubscribedChannelsMessage *createDiscoverSubscribedChannelsMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &requesterApplicationId,
        const QList<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem> &channelSubscribedItemList,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppDiscoverChannelsMessage; see the class for the meaning of each field. */
    static XmppDiscoverChannelsMessage *createDiscoverChannelsMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &requesterApplicationId,
        const QString &channelPath,
        const QList<XmppDiscoverChannelsMessage::ChannelItem> &channelItemList,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppRequestChannelConfigurationMessage; see the class for the meaning of each field. */
    static XmppRequestChannelConfigurationMessage *createRequestChannelConfigurationMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &requesterApplicationId,
        const QString &channelPath,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppRetrieveAffiliationRequestMessage; see the class for the meaning of each field. */
    static XmppRetrieveAffiliationRequestMessage *createRetrieveAffiliationRequestMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &requesterApplicationId,
        const QString &affiliationChannel,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppModifyAffiliationMessage; see the class for the meaning of each field. */
    static XmppModifyAffiliationMessage *createModifyAffiliationMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &requesterApplicationId,
        const QString &affiliationChannel,
        const QMap<QString, QString> &jidAffiliationMap,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppChannelSubscriptionRequestMessage; see the class for the meaning of each field. */
    static XmppChannelSubscriptionRequestMessage *createChannelSubscriptionRequestMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &requesterApplicationId,
        const QString &channelSubscriptionPath,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    // Messaging requests
    /*! Creates an XmppSendMessage; see the class for the meaning of each field. */
    static XmppSendMessage *createSendMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &receiverId,
        const QString &receiverApplication,
        const QString &body,
        const QString &contentType,
        const QString &encodingType,
        const QString &targetApplication,
        const QString &senderApplication,
        const QString &url,
        const QString &title,
        const QString &subTitle,
        const QString &categoryType,
        bool alert,
        bool reliable,
        bool service,
        bool wakeUp,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppPublishMessage; see the class for the meaning of each field. */
    static XmppPublishMessage *createPublishMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &senderApplication,
        const QString &contentType,
        const QString &encodingType,
        const QString &channelPath,
        const QString &body,
        const QString &url,
        const QString &title,
        const QString &subTitle,
        const QString &categoryType,
        bool alert,
        bool reliable,
        bool wakeUp,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppReceiptMessage; see the class for the meaning of each field. */
    static XmppReceiptMessage *createReceiptMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &receiptId,
        const QString &addressId,
        const QString &addressApplication,
        const QString &targetApplication,
        const QString &senderApplication,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppConsumedMessage; see the class for the meaning of each field. */
    static XmppConsumedMessage *createConsumedMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QStringList &consumedMessageIdList,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppRemoveMessages; see the class for the meaning of each field. */
    static XmppRemoveMessages *createRemoveMessages(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &requesterApplicationId,
        const QList<XmppRemoveMessages::RemoveItem> &removedItems,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    // Registration, account and settings requests
    /*! Creates an XmppRegisterMessage; see the class for the meaning of each field. */
    static XmppRegisterMessage *createRegisterMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &applicationPath,
        const QString &certificate,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppUnregisterMessage; see the class for the meaning of each field. */
    static XmppUnregisterMessage *createUnregisterMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppCertificateRequest; see the class for the meaning of each field. */
    static XmppCertificateRequest *createXmppCertificateRequest(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &certificate,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppAccountMessage; see the class for the meaning of each field. */
    static XmppAccountMessage *createAccountMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &fullJid,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppGetSettingsMessage; see the class for the meaning of each field. */
    static XmppGetSettingsMessage *createGetSettingsMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        bool wakeUp,
        bool usingNotificationUi,
        const QString &iconPath,
        const QStringList &applicationList,
        const QStringList &blockedApplicationList,
        bool alert,
        bool nuiUpdate,
        const QString &requesterApplicationId,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppSettingsMessage; see the class for the meaning of each field. */
    static XmppSettingsMessage *createSettingsMessage(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        bool wakeUp,
        bool usingNotificationUi,
        const QString &iconPath,
        const QString &iconData,
        const QStringList &applicationList,
        const QStringList &blockedApplicationList,
        bool alert,
        bool nuiUpdate,
        const QString &requesterApplicationId,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
    /*! Creates an XmppGetWakeupMessages; see the class for the meaning of each field. */
    static XmppGetWakeupMessages *createGetWakeupMessages(
        const QString &ipcId,
        const QString &messageId,
        const QString &applicationId,
        const QString &requesterApplicationId,
        bool firstFlag,
        bool secondFlag,
        const QString &startMarker,
        const QString &endMarker,
        bool thirdFlag,
        bool fourthFlag,
        int maximumDelay,
        BaseMessage::XmppMessageDirection direction,
        BaseMessage::XmppGeneralError generalError,
        XmppBaseMessage::XmppZelError zelError,
        BaseMessage::XmppChannelError channelError,
        BaseMessage::XmppErrorType errorType,
        BaseMessage::XmppErrorFeature errorFeature);
};

#endif // XMPPMESSAGEBUILDER_H
