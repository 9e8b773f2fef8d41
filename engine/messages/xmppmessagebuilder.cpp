#include "xmppmessagebuilder.h"

namespace {

// The leading and trailing values are the same for every request.
template <class Message>
Message *commonFields(Message *message, const QString &ipcId, const QString &messageId,
                      const QString &applicationId, int maximumDelay,
                      BaseMessage::XmppMessageDirection direction,
                      BaseMessage::XmppGeneralError generalError,
                      XmppBaseMessage::XmppZelError zelError,
                      BaseMessage::XmppChannelError channelError,
                      BaseMessage::XmppErrorType errorType,
                      BaseMessage::XmppErrorFeature errorFeature)
{
    message->setIpcId(ipcId);
    message->setMessageId(messageId);
    message->setApplicationId(applicationId);
    message->setMaximumDelay(maximumDelay);
    message->setDirection(direction);
    message->setGeneralError(generalError);
    message->setZelError(zelError);
    message->setChannelError(channelError);
    message->setXmppErrorType(errorType);
    message->setXmppErrorFeature(errorFeature);
    return message;
}

// The settings as the get-settings reply carries them; the settings request adds the icon data.
template <class Message>
Message *settingsFields(Message *message, bool wakeUp, bool usingNotificationUi, const QString &iconPath,
                        const QStringList &applicationList, const QStringList &blockedApplicationList,
                        bool alert, bool nuiUpdate, const QString &requesterApplicationId)
{
    message->setWakeUp(wakeUp);
    message->setUsingNotificationUi(usingNotificationUi);
    message->setIconPath(iconPath);
    message->setApplicationList(applicationList);
    message->setBlockedApplicationList(blockedApplicationList);
    message->setAlert(alert);
    message->setNuiUpdate(nuiUpdate);
    message->setRequesterApplicationId(requesterApplicationId);
    return message;
}

} // namespace

XmppCreateChannelMessage *XmppMessageBuilder::createChannelMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppCreateChannelMessage;
    message->setOwnerApplicationId(ownerApplicationId);
    message->setChannelPath(channelPath);
    message->setTitle(title);
    message->setDescription(description);
    message->setSubscribingApplicationList(subscribingApplicationList);
    message->setPublishingApplicationList(publishingApplicationList);
    message->setBannedApplicationList(bannedApplicationList);
    message->setSubscriberAccessModel(subscriberAccessModel);
    message->setPublisherAccessModel(publisherAccessModel);
    message->setNodeType(nodeType);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppDeleteChannelMessage *XmppMessageBuilder::createDeleteChannelMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppDeleteChannelMessage;
    message->setOwnerApplicationId(ownerApplicationId);
    message->setChannel(channel);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppSubscribeMessage *XmppMessageBuilder::createSubscribeMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppSubscribeMessage;
    message->setSubscriberApplicationId(subscriberApplicationId);
    message->setSubscriptionChannel(subscriptionChannel);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppUnsubscribeMessage *XmppMessageBuilder::createUnsubscribeMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppUnsubscribeMessage;
    message->setSubscriberApplicationId(subscriberApplicationId);
    message->setSubscriptionChannel(subscriptionChannel);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppDiscoverSubscribedChannelsMessage *XmppMessageBuilder::createDiscoverSubscribedChannelsMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppDiscoverSubscribedChannelsMessage;
    message->setRequesterApplicationId(requesterApplicationId);
    message->setChannelSubscribedItemList(channelSubscribedItemList);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppDiscoverChannelsMessage *XmppMessageBuilder::createDiscoverChannelsMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppDiscoverChannelsMessage;
    message->setRequesterApplicationId(requesterApplicationId);
    message->setChannelPath(channelPath);
    message->setChannelItemList(channelItemList);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppRequestChannelConfigurationMessage *XmppMessageBuilder::createRequestChannelConfigurationMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppRequestChannelConfigurationMessage;
    message->setRequesterApplicationId(requesterApplicationId);
    message->setChannelPath(channelPath);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppRetrieveAffiliationRequestMessage *XmppMessageBuilder::createRetrieveAffiliationRequestMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppRetrieveAffiliationRequestMessage;
    message->setRequesterApplicationId(requesterApplicationId);
    message->setAffiliationChannel(affiliationChannel);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppModifyAffiliationMessage *XmppMessageBuilder::createModifyAffiliationMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppModifyAffiliationMessage;
    message->setRequesterApplicationId(requesterApplicationId);
    message->setAffiliationChannel(affiliationChannel);
    message->setJidAffiliationMap(jidAffiliationMap);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppChannelSubscriptionRequestMessage *XmppMessageBuilder::createChannelSubscriptionRequestMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppChannelSubscriptionRequestMessage;
    message->setRequesterApplicationId(requesterApplicationId);
    message->setChannelSubscriptionPath(channelSubscriptionPath);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppSendMessage *XmppMessageBuilder::createSendMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppSendMessage;
    message->setReceiverId(receiverId);
    message->setReceiverApplication(receiverApplication);
    message->setTargetApplication(targetApplication);
    message->setSenderApplication(senderApplication);
    message->setService(service);
    message->setNotification(
        {body, contentType, encodingType, url, title, subTitle, categoryType, alert, reliable, wakeUp});
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppPublishMessage *XmppMessageBuilder::createPublishMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppPublishMessage;
    message->setSenderApplication(senderApplication);
    message->setChannelPath(channelPath);
    message->setNotification(
        {body, contentType, encodingType, url, title, subTitle, categoryType, alert, reliable, wakeUp});
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppReceiptMessage *XmppMessageBuilder::createReceiptMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppReceiptMessage;
    message->setReceiptId(receiptId);
    message->setAddressId(addressId);
    message->setAddressApplication(addressApplication);
    message->setTargetApplication(targetApplication);
    message->setSenderApplication(senderApplication);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppConsumedMessage *XmppMessageBuilder::createConsumedMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppConsumedMessage;
    message->setConsumedMessageIdList(consumedMessageIdList);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppRemoveMessages *XmppMessageBuilder::createRemoveMessages(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppRemoveMessages;
    message->setRequesterApplicationId(requesterApplicationId);
    message->setRemovedItems(removedItems);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppRegisterMessage *XmppMessageBuilder::createRegisterMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppRegisterMessage;
    message->setApplicationPath(applicationPath);
    message->setCertificate(certificate);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppUnregisterMessage *XmppMessageBuilder::createUnregisterMessage(
    const QString &ipcId,
    const QString &messageId,
    const QString &applicationId,
    int maximumDelay,
    BaseMessage::XmppMessageDirection direction,
    BaseMessage::XmppGeneralError generalError,
    XmppBaseMessage::XmppZelError zelError,
    BaseMessage::XmppChannelError channelError,
    BaseMessage::XmppErrorType errorType,
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppUnregisterMessage;
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppCertificateRequest *XmppMessageBuilder::createXmppCertificateRequest(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppCertificateRequest;
    message->setCertificate(certificate);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppAccountMessage *XmppMessageBuilder::createAccountMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppAccountMessage;
    message->setFullJid(fullJid);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppGetSettingsMessage *XmppMessageBuilder::createGetSettingsMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = settingsFields(new XmppGetSettingsMessage, wakeUp, usingNotificationUi, iconPath,
                                   applicationList, blockedApplicationList, alert, nuiUpdate,
                                   requesterApplicationId);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppSettingsMessage *XmppMessageBuilder::createSettingsMessage(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = settingsFields(new XmppSettingsMessage, wakeUp, usingNotificationUi, iconPath,
                                   applicationList, blockedApplicationList, alert, nuiUpdate,
                                   requesterApplicationId);
    message->setIconData(iconData);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}

XmppGetWakeupMessages *XmppMessageBuilder::createGetWakeupMessages(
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
    BaseMessage::XmppErrorFeature errorFeature)
{
    auto *message = new XmppGetWakeupMessages;
    message->setRequesterApplicationId(requesterApplicationId);
    message->setFirstFlag(firstFlag);
    message->setSecondFlag(secondFlag);
    message->setStartMarker(startMarker);
    message->setEndMarker(endMarker);
    message->setThirdFlag(thirdFlag);
    message->setFourthFlag(fourthFlag);
    return commonFields(message, ipcId, messageId, applicationId, maximumDelay, direction,
                        generalError, zelError, channelError, errorType, errorFeature);
}
