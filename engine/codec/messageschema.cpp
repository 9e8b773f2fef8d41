#include "messageschema.h"

#include "xmppaccountmessage.h"
#include "xmppcertificaterequest.h"
#include "xmppchannelconfigurationresponsemessage.h"
#include "xmppchanneldeletenotificationmessage.h"
#include "xmppchannelsubscriptionrequestmessage.h"
#include "xmppchannelsubscriptionresponsemessage.h"
#include "xmppconnectionmessage.h"
#include "xmppconsumedmessage.h"
#include "xmppcreatechannelmessage.h"
#include "xmppdeletechannelmessage.h"
#include "xmppdeliveredmessage.h"
#include "xmppdiscoverchannelsmessage.h"
#include "xmppdiscoversubscribedchannelsmessage.h"
#include "xmppeventnotificationmessage.h"
#include "xmppgetsettingsmessage.h"
#include "xmppgetwakeupmessages.h"
#include "xmppmodifyaffiliationmessage.h"
#include "xmppnotificationmessage.h"
#include "xmpppublishmessage.h"
#include "xmppreceiptmessage.h"
#include "xmppreceivemessage.h"
#include "xmppregistermessage.h"
#include "xmppremovemessages.h"
#include "xmpprequestchannelconfigurationmessage.h"
#include "xmppretrieveaffiliationrequestmessage.h"
#include "xmppretrieveaffiliationresponsemessage.h"
#include "xmppsendmessage.h"
#include "xmppsettingsmessage.h"
#include "xmppsubscribemessage.h"
#include "xmppsubscriptionchangemessage.h"
#include "xmppsubscriptionnotificationmessage.h"
#include "xmpptimeoutmessage.h"
#include "xmppunregistermessage.h"
#include "xmppunsubscribemessage.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

// The item records, member by member; keys are the member names.
template <>
QVector<RecordField<XmppRemoveMessages::RemoveItem>> RecordTraits<XmppRemoveMessages::RemoveItem>::members()
{
    using R = XmppRemoveMessages::RemoveItem;
    return { recordField<&R::requestId>("requestId"), recordField<&R::removed>("removed") };
}

template <>
QVector<RecordField<XmppDiscoverChannelsMessage::ChannelItem>> RecordTraits<XmppDiscoverChannelsMessage::ChannelItem>::members()
{
    using R = XmppDiscoverChannelsMessage::ChannelItem;
    return { recordField<&R::channelPath>("channelPath"), recordField<&R::name>("name"),
             recordField<&R::nodeType>("nodeType") };
}

template <>
QVector<RecordField<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem>>
RecordTraits<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem>::members()
{
    using R = XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem;
    return { recordField<&R::channelPath>("channelPath"), recordField<&R::subscription>("subscription") };
}

template <>
QVector<RecordField<XmppChannelSubscriptionResponseMessage::JidSubscriptionItem>>
RecordTraits<XmppChannelSubscriptionResponseMessage::JidSubscriptionItem>::members()
{
    using R = XmppChannelSubscriptionResponseMessage::JidSubscriptionItem;
    return { recordField<&R::jid>("jid"), recordField<&R::applicationId>("applicationId"),
             recordField<&R::subscriptionId>("subscriptionId"), recordField<&R::subscription>("subscription"),
             recordField<&R::channelPath>("channelPath") };
}

namespace {

template <class Class>
std::unique_ptr<XmppBaseMessage> make()
{
    return std::make_unique<Class>();
}

template <class Class>
MessageSchema::Entry entry(const char *className, QVector<MessageField> fields,
                          XmppBaseMessage::XmppMessageType replyType = XmppBaseMessage::TypeNone)
{
    return { Class().type(), className, &typeid(Class), &make<Class>,
             std::move(fields), replyType, {} };
}

// Puts \a fields in the order of the keys in \a order (separated by spaces), the order the wire
// has always had; a field whose key is not there (one added later) goes after those, in turn.
QVector<MessageField> inWireOrder(const QVector<MessageField> &fields, const char *order)
{
    const QStringList keys = QString::fromLatin1(order).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVector<MessageField> ordered;
    for (const QString &key : keys) {
        const auto it = std::find_if(fields.cbegin(), fields.cend(),
                                     [&key](const MessageField &field) { return field.key == key; });
        Q_ASSERT_X(it != fields.cend(), "inWireOrder", qPrintable(key));
        if (it != fields.cend())
            ordered.append(*it);
    }
    for (const MessageField &field : fields) {
        if (!keys.contains(field.key))
            ordered.append(field);
    }
    return ordered;
}

#define FIELD(Class, key, setter) messageField<&Class::key, &Class::setter>(#key)

// The one description of every message class: its fields in wire order, and the reply that
// answers a request of the class. A class that derives from another message class takes the
// base's fields.
QVector<MessageSchema::Entry> buildEntries()
{
    QVector<MessageSchema::Entry> entries;
    // A channel's configuration, as the configuration reply carries it; the create request
    // adds its owner in front.
    const QVector<MessageField> configuration = {
        FIELD(XmppChannelConfigurationResponseMessage, channelPath, setChannelPath),
        FIELD(XmppChannelConfigurationResponseMessage, title, setTitle),
        FIELD(XmppChannelConfigurationResponseMessage, description, setDescription),
        FIELD(XmppChannelConfigurationResponseMessage, subscribingApplicationList, setSubscribingApplicationList),
        FIELD(XmppChannelConfigurationResponseMessage, publishingApplicationList, setPublishingApplicationList),
        FIELD(XmppChannelConfigurationResponseMessage, bannedApplicationList, setBannedApplicationList),
        FIELD(XmppChannelConfigurationResponseMessage, subscriberAccessModel, setSubscriberAccessModel),
        FIELD(XmppChannelConfigurationResponseMessage, publisherAccessModel, setPublisherAccessModel),
        FIELD(XmppChannelConfigurationResponseMessage, nodeType, setNodeType),
    };
    entries.append(entry<XmppCreateChannelMessage>("XmppCreateChannelMessage", QVector<MessageField>{
        FIELD(XmppCreateChannelMessage, ownerApplicationId, setOwnerApplicationId),
    } + configuration, XmppBaseMessage::TypeCreateChannel));
    entries.append(entry<XmppDeleteChannelMessage>("XmppDeleteChannelMessage", {
        FIELD(XmppDeleteChannelMessage, ownerApplicationId, setOwnerApplicationId),
        FIELD(XmppDeleteChannelMessage, channel, setChannel),
    }, XmppBaseMessage::TypeDeleteChannel));
    // A subscribe and an unsubscribe request carry the same fields.
    const QVector<MessageField> subscriptionChange = {
        FIELD(XmppSubscriptionChangeMessage, subscriberApplicationId, setSubscriberApplicationId),
        FIELD(XmppSubscriptionChangeMessage, subscriptionChannel, setSubscriptionChannel),
    };
    entries.append(entry<XmppSubscribeMessage>("XmppSubscribeMessage", subscriptionChange,
                                               XmppBaseMessage::TypeSubscribe));
    entries.append(entry<XmppUnsubscribeMessage>("XmppUnsubscribeMessage", subscriptionChange,
                                                 XmppBaseMessage::TypeUnsubscribe));
    // The payload and notification attributes, one record of three classes.
    const QVector<MessageField> notification = {
        FIELD(XmppNotificationMessage, body, setBody),
        FIELD(XmppNotificationMessage, contentType, setContentType),
        FIELD(XmppNotificationMessage, encodingType, setEncodingType),
        FIELD(XmppNotificationMessage, url, setUrl),
        FIELD(XmppNotificationMessage, title, setTitle),
        FIELD(XmppNotificationMessage, subTitle, setSubTitle),
        FIELD(XmppNotificationMessage, categoryType, setCategoryType),
        FIELD(XmppNotificationMessage, isAlert, setAlert),
        FIELD(XmppNotificationMessage, isReliable, setReliable),
        FIELD(XmppNotificationMessage, isWakeUp, setWakeUp),
    };
    entries.append(entry<XmppPublishMessage>("XmppPublishMessage", inWireOrder(notification + QVector<MessageField>{
        FIELD(XmppPublishMessage, senderApplication, setSenderApplication),
        FIELD(XmppPublishMessage, channelPath, setChannelPath),
    }, "senderApplication contentType encodingType channelPath body url title subTitle categoryType isAlert "
       "isReliable isWakeUp"), XmppBaseMessage::TypePublish));
    entries.append(entry<XmppDiscoverSubscribedChannelsMessage>("XmppDiscoverSubscribedChannelsMessage", {
        FIELD(XmppDiscoverSubscribedChannelsMessage, requesterApplicationId, setRequesterApplicationId),
        FIELD(XmppDiscoverSubscribedChannelsMessage, channelSubscribedItemList, setChannelSubscribedItemList),
    }, XmppBaseMessage::TypeDiscoverSubscribedChannels));
    entries.append(entry<XmppDiscoverChannelsMessage>("XmppDiscoverChannelsMessage", {
        FIELD(XmppDiscoverChannelsMessage, requesterApplicationId, setRequesterApplicationId),
        FIELD(XmppDiscoverChannelsMessage, channelPath, setChannelPath),
        FIELD(XmppDiscoverChannelsMessage, channelItemList, setChannelItemList),
    }, XmppBaseMessage::TypeDiscoverChannels));
    entries.append(entry<XmppSendMessage>("XmppSendMessage", inWireOrder(notification + QVector<MessageField>{
        FIELD(XmppSendMessage, receiverId, setReceiverId),
        FIELD(XmppSendMessage, receiverApplication, setReceiverApplication),
        FIELD(XmppSendMessage, targetApplication, setTargetApplication),
        FIELD(XmppSendMessage, senderApplication, setSenderApplication),
        FIELD(XmppSendMessage, isService, setService),
    }, "receiverId receiverApplication body contentType encodingType targetApplication senderApplication url "
       "title subTitle categoryType isAlert isReliable isService isWakeUp"), XmppBaseMessage::TypeSend));
    // The channel message is a received message with the channel it came from.
    const QVector<MessageField> received = inWireOrder(notification + QVector<MessageField>{
        FIELD(XmppReceiveMessage, senderId, setSenderId),
        FIELD(XmppReceiveMessage, senderApplication, setSenderApplication),
        FIELD(XmppReceiveMessage, timestamp, setTimestamp),
        FIELD(XmppReceiveMessage, receiptId, setReceiptId),
    }, "senderId senderApplication body contentType encodingType url title subTitle categoryType isAlert "
       "timestamp isReliable isWakeUp receiptId");
    entries.append(entry<XmppReceiveMessage>("XmppReceiveMessage", received));
    entries.append(entry<XmppEventNotificationMessage>("XmppEventNotificationMessage", received + QVector<MessageField>{
        FIELD(XmppEventNotificationMessage, senderChannel, setSenderChannel),
    }));
    entries.append(entry<XmppReceiptMessage>("XmppReceiptMessage", {
        FIELD(XmppReceiptMessage, receiptId, setReceiptId),
        FIELD(XmppReceiptMessage, addressId, setAddressId),
        FIELD(XmppReceiptMessage, addressApplication, setAddressApplication),
        FIELD(XmppReceiptMessage, targetApplication, setTargetApplication),
        FIELD(XmppReceiptMessage, senderApplication, setSenderApplication),
    }));
    entries.append(entry<XmppTimeoutMessage>("XmppTimeoutMessage", {
        FIELD(XmppTimeoutMessage, timedOutMessageType, setTimedOutMessageType),
    }));
    entries.append(entry<XmppRetrieveAffiliationRequestMessage>("XmppRetrieveAffiliationRequestMessage", {
        FIELD(XmppRetrieveAffiliationRequestMessage, requesterApplicationId, setRequesterApplicationId),
        FIELD(XmppRetrieveAffiliationRequestMessage, affiliationChannel, setAffiliationChannel),
    }, XmppBaseMessage::TypeRetrieveAffiliation));
    entries.append(entry<XmppRetrieveAffiliationResponseMessage>("XmppRetrieveAffiliationResponseMessage", {
        FIELD(XmppRetrieveAffiliationResponseMessage, affiliationChannel, setAffiliationChannel),
        FIELD(XmppRetrieveAffiliationResponseMessage, jidAffiliationMap, setJidAffiliationMap),
    }));
    entries.append(entry<XmppModifyAffiliationMessage>("XmppModifyAffiliationMessage", {
        FIELD(XmppModifyAffiliationMessage, requesterApplicationId, setRequesterApplicationId),
        FIELD(XmppModifyAffiliationMessage, affiliationChannel, setAffiliationChannel),
        FIELD(XmppModifyAffiliationMessage, jidAffiliationMap, setJidAffiliationMap),
    }, XmppBaseMessage::TypeModifyAffiliation));
    entries.append(entry<XmppChannelSubscriptionRequestMessage>("XmppChannelSubscriptionRequestMessage", {
        FIELD(XmppChannelSubscriptionRequestMessage, requesterApplicationId, setRequesterApplicationId),
        FIELD(XmppChannelSubscriptionRequestMessage, channelSubscriptionPath, setChannelSubscriptionPath),
    }, XmppBaseMessage::TypeChannelSubscriptionResponse));
    entries.append(entry<XmppChannelSubscriptionResponseMessage>("XmppChannelSubscriptionResponseMessage", {
        FIELD(XmppChannelSubscriptionResponseMessage, channelSubscription, setChannelSubscription),
        FIELD(XmppChannelSubscriptionResponseMessage, jidSubscriptionItemList, setJidSubscriptionItemList),
    }));
    entries.append(entry<XmppSubscriptionNotificationMessage>("XmppSubscriptionNotificationMessage", {
        FIELD(XmppSubscriptionNotificationMessage, subscriptionChannel, setSubscriptionChannel),
        FIELD(XmppSubscriptionNotificationMessage, subscriptionType, setSubscriptionType),
    }));
    entries.append(entry<XmppChannelDeleteNotificationMessage>("XmppChannelDeleteNotificationMessage", {
        FIELD(XmppChannelDeleteNotificationMessage, channel, setChannel),
    }));
    entries.append(entry<XmppConnectionMessage>("XmppConnectionMessage", {
        FIELD(XmppConnectionMessage, state, setState),
    }));
    entries.append(entry<XmppRequestChannelConfigurationMessage>("XmppRequestChannelConfigurationMessage", {
        FIELD(XmppRequestChannelConfigurationMessage, requesterApplicationId, setRequesterApplicationId),
        FIELD(XmppRequestChannelConfigurationMessage, channelPath, setChannelPath),
    }, XmppBaseMessage::TypeChannelConfigurationResponse));
    entries.append(entry<XmppChannelConfigurationResponseMessage>("XmppChannelConfigurationResponseMessage",
                                                                  configuration));
    entries.append(entry<XmppAccountMessage>("XmppAccountMessage", {
        FIELD(XmppAccountMessage, fullJid, setFullJid),
    }));
    // The settings request is the get-settings reply plus the icon's data.
    const QVector<MessageField> settings = {
        FIELD(XmppGetSettingsMessage, wakeUp, setWakeUp),
        FIELD(XmppGetSettingsMessage, isUsingNotificationUi, setUsingNotificationUi),
        FIELD(XmppGetSettingsMessage, iconPath, setIconPath),
        FIELD(XmppGetSettingsMessage, applicationList, setApplicationList),
        FIELD(XmppGetSettingsMessage, blockedApplicationList, setBlockedApplicationList),
        FIELD(XmppGetSettingsMessage, isAlert, setAlert),
        FIELD(XmppGetSettingsMessage, isNuiUpdate, setNuiUpdate),
        FIELD(XmppGetSettingsMessage, requesterApplicationId, setRequesterApplicationId),
    };
    entries.append(entry<XmppGetSettingsMessage>("XmppGetSettingsMessage", settings));
    entries.append(entry<XmppRemoveMessages>("XmppRemoveMessages", {
        FIELD(XmppRemoveMessages, requesterApplicationId, setRequesterApplicationId),
        FIELD(XmppRemoveMessages, removedItems, setRemovedItems),
    }));
    entries.append(entry<XmppRegisterMessage>("XmppRegisterMessage", {
        FIELD(XmppRegisterMessage, applicationPath, setApplicationPath),
        FIELD(XmppRegisterMessage, certificate, setCertificate),
    }));
    entries.append(entry<XmppUnregisterMessage>("XmppUnregisterMessage", {
    }));
    entries.append(entry<XmppCertificateRequest>("XmppCertificateRequest", {
        FIELD(XmppCertificateRequest, certificate, setCertificate),
    }));
    entries.append(entry<XmppConsumedMessage>("XmppConsumedMessage", {
        FIELD(XmppConsumedMessage, consumedMessageIdList, setConsumedMessageIdList),
    }));
    entries.append(entry<XmppSettingsMessage>("XmppSettingsMessage", inWireOrder(settings + QVector<MessageField>{
        FIELD(XmppSettingsMessage, iconData, setIconData),
    }, "wakeUp isUsingNotificationUi iconPath iconData")));
    entries.append(entry<XmppGetWakeupMessages>("XmppGetWakeupMessages", {
        FIELD(XmppGetWakeupMessages, requesterApplicationId, setRequesterApplicationId),
        FIELD(XmppGetWakeupMessages, isFirstFlag, setFirstFlag),
        FIELD(XmppGetWakeupMessages, isSecondFlag, setSecondFlag),
        FIELD(XmppGetWakeupMessages, startMarker, setStartMarker),
        FIELD(XmppGetWakeupMessages, endMarker, setEndMarker),
        FIELD(XmppGetWakeupMessages, isThirdFlag, setThirdFlag),
        FIELD(XmppGetWakeupMessages, isFourthFlag, setFourthFlag),
    }));
    entries.append(entry<XmppDeliveredMessage>("XmppDeliveredMessage", {
        FIELD(XmppDeliveredMessage, frameCount, setFrameCount),
    }));
    return entries;
}

#undef FIELD

struct Index {
    // The type codes are below 64; the one code past the table is that of no class.
    static constexpr int TypeCodes = 64;
    // Classes found by the address of their type_info, in open addressing: cheaper than a
    // dynamic_cast and a hash of the type's name for every frame written. The slot of a plain
    // XmppBaseMessage has no entry.
    static constexpr int ClassSlots = 128;
    struct ClassSlot {
        const std::type_info *type = nullptr;
        const MessageSchema::Entry *entry = nullptr;
    };

    QVector<MessageSchema::Entry> entries = buildEntries();
    const MessageSchema::Entry *byType[TypeCodes] = {};
    ClassSlot classSlots[ClassSlots];
    // The keys of a plain XmppBaseMessage: the header's.
    QVector<MessageSchema::FieldRef> common;
    int fieldCount = 0;

    void add(QVector<MessageSchema::FieldRef> *table, const MessageField &field, const char *owner)
    {
        table->append({ &field, owner, table->size(), fieldCount++ });
    }

    static int slotOf(const std::type_info *type)
    {
        return int((quintptr(type) >> 4) % ClassSlots);
    }

    void addClass(const std::type_info *type, const MessageSchema::Entry *entry)
    {
        int slot = slotOf(type);
        while (classSlots[slot].type)
            slot = (slot + 1) % ClassSlots;
        classSlots[slot] = { type, entry };
    }

    Index()
    {
        Q_ASSERT(MessageSchema::commonFields().size() == MessageSchema::HeaderFields);
        for (const MessageField &field : MessageSchema::commonFields())
            add(&common, field, "the header");
        addClass(&typeid(XmppBaseMessage), nullptr);
        // The entries' vector no longer changes: pointers into it stay valid.
        for (MessageSchema::Entry &entry : entries) {
            Q_ASSERT(entry.type >= 0 && entry.type < TypeCodes && !byType[entry.type]);
            byType[entry.type] = &entry;
            addClass(entry.typeInfo, &entry);
            for (const MessageField &field : MessageSchema::commonFields())
                add(&entry.keys, field, "the header");
            for (const MessageField &field : qAsConst(entry.fields))
                add(&entry.keys, field, entry.className);
            // The decoder marks the fields it has seen in a 64-bit mask.
            Q_ASSERT(entry.keys.size() <= 64);
        }
    }

    // The slot of the exact class \a type, or null for a class of no slot: one the schema does
    // not know, or a second copy of a known class's type_info (from another shared object).
    const ClassSlot *slotFor(const std::type_info &type) const
    {
        for (int slot = slotOf(&type); classSlots[slot].type; slot = (slot + 1) % ClassSlots) {
            if (classSlots[slot].type == &type)
                return &classSlots[slot];
        }
        return nullptr;
    }

    // The class \a type by type_info equality, which also holds across shared objects; false
    // when the schema does not know it.
    bool find(const std::type_info &type, const MessageSchema::Entry **entry) const
    {
        if (const ClassSlot *slot = slotFor(type)) {
            *entry = slot->entry;
            return true;
        }
        for (const ClassSlot &slot : classSlots) {
            if (slot.type && *slot.type == type) {
                *entry = slot.entry;
                return true;
            }
        }
        return false;
    }
};

const Index &index()
{
    static const Index instance;
    return instance;
}

} // namespace

const QVector<MessageField> &MessageSchema::commonFields()
{
    static const QVector<MessageField> fields = {
        messageField<&BaseMessage::messageId, &BaseMessage::setMessageId>("messageId"),
        messageField<&XmppBaseMessage::ipcId, &XmppBaseMessage::setIpcId>("ipcId"),
        messageField<&XmppBaseMessage::applicationId, &XmppBaseMessage::setApplicationId>("applicationId"),
        messageField<&BaseMessage::direction, &BaseMessage::setDirection>("direction"),
        messageField<&XmppBaseMessage::maximumDelay, &XmppBaseMessage::setMaximumDelay>("maximumDelay"),
        messageField<&XmppBaseMessage::zelError, &XmppBaseMessage::setZelError>("zelError"),
        messageField<&BaseMessage::generalError, &BaseMessage::setGeneralError>("generalError"),
        messageField<&BaseMessage::channelError, &BaseMessage::setChannelError>("channelError"),
        messageField<&BaseMessage::xmppErrorType, &BaseMessage::setXmppErrorType>("xmppErrorType"),
        messageField<&BaseMessage::xmppErrorFeature, &BaseMessage::setXmppErrorFeature>("xmppErrorFeature"),
        messageField<&BaseMessage::hasError, &BaseMessage::setHasError>("hasError"),
    };
    return fields;
}

int MessageSchema::encodeHeader(CborWriter &writer, const XmppBaseMessage &message)
{
    // The fields of commonFields(), in its order. Most of them are at their default in most
    // frames: checked here in one pass, they cost less than one call through the table each.
    const QVector<MessageField> &fields = commonFields();
    int count = 0;
    const auto text = [&](int at, const QString &value) {
        if (value.isNull())
            return;
        writer.key(fields.at(at).encodedKey);
        writer.text(value);
        ++count;
    };
    const auto number = [&](int at, int value) {
        if (value == 0)
            return;
        writer.key(fields.at(at).encodedKey);
        writer.integer(value);
        ++count;
    };
    text(0, message.messageId());
    text(1, message.ipcId());
    text(2, message.applicationId());
    number(3, message.direction());
    number(4, message.maximumDelay());
    number(5, message.zelError());
    number(6, message.generalError());
    number(7, message.channelError());
    number(8, message.xmppErrorType());
    number(9, message.xmppErrorFeature());
    if (message.hasError()) {
        writer.key(fields.at(10).encodedKey);
        writer.boolean(true);
        ++count;
    }
    return count;
}

const QVector<MessageSchema::Entry> &MessageSchema::entries()
{
    return index().entries;
}

const MessageSchema::Entry *MessageSchema::forType(int type)
{
    return type >= 0 && type < Index::TypeCodes ? index().byType[type] : nullptr;
}

XmppBaseMessage::XmppMessageType MessageSchema::replyType(int type)
{
    const Entry *entry = forType(type);
    return entry ? entry->replyType : XmppBaseMessage::TypeNone;
}

const MessageSchema::Entry *MessageSchema::forObject(const XmppBaseMessage &message)
{
    const Entry *entry = nullptr;
    return index().find(typeid(message), &entry) ? entry : nullptr;
}

const QVector<MessageSchema::FieldRef> *MessageSchema::keysOf(const BaseMessage &message)
{
    const Entry *entry = nullptr;
    if (index().find(typeid(message), &entry))
        return &keys(entry);
    // An engine message of a class the schema does not describe is written with the header's keys.
    return dynamic_cast<const XmppBaseMessage *>(&message) ? &keys(nullptr) : nullptr;
}

const QVector<MessageSchema::FieldRef> &MessageSchema::keys(const Entry *entry)
{
    return entry ? entry->keys : index().common;
}

int MessageSchema::fieldCount()
{
    return index().fieldCount;
}
