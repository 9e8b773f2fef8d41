/*
 * Sorts incoming engine messages by type code and emits them as Qt signals, while tracking which
 * requests still lack an outcome. The shared pending-request table holds recorded requests whose
 * channel path is needed later; m_awaiting holds bare identifiers noted by expect().
 * handleMessage() has settle() or the table lookup decide whether an outcome is due, then emits.
 * failPendingRequests() empties the queue and the table, and m_abandoned remembers identifiers
 * whose late replies are dropped. expect() must be called in the order identifiers are given out,
 * because findAwaited() bisects the queue. A slot may destroy the handler, so state changes come
 * before emissions.
 */
#include "responsehandler.h"

#include "enginemapping.h"
#include "iconfile.h"

#include <korvane/address.h>
#include <korvane/channelaffiliation.h>
#include <korvane/jid.h>

#include <xmppaccountmessage.h>
#include <xmppchanneldeletenotificationmessage.h>
#include <xmppchannelconfigurationresponsemessage.h>
#include <xmppchannelsubscriptionrequestmessage.h>
#include <xmppchannelsubscriptionresponsemessage.h>
#include <xmppconnectionmessage.h>
#include <xmppcreatechannelmessage.h>
#include <xmppdeletechannelmessage.h>
#include <xmppdiscoverchannelsmessage.h>
#include <xmppdiscoversubscribedchannelsmessage.h>
#include <xmppeventnotificationmessage.h>
#include <xmppgetsettingsmessage.h>
#include <xmppreceiptmessage.h>
#include <xmppreceivemessage.h>
#include <xmppremovemessages.h>
#include <xmppretrieveaffiliationresponsemessage.h>
#include <xmppsubscribemessage.h>
#include <xmppsubscriptionnotificationmessage.h>
#include <xmpptimeoutmessage.h>
#include <xmppunsubscribemessage.h>

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <type_traits>

namespace Korvane {

namespace {

// Reads the digits at \a at .. \a at + \a count of \a text; false when one is not a digit.
bool digits(const QChar *text, int at, int count, int *value)
{
    // Collected here and stored in *value only once all the digits are read, so a failed call
    // leaves the caller's variable as it was. "07" gives 0 * 10 + 0, then 0 * 10 + 7 = 7.
    int result = 0;
    for (int i = at; i < at + count; ++i) {
        // Compared with ASCII '0' to '9' because QChar::isDigit() would also accept the decimal
        // digits of other scripts, for which c - '0' is not the digit's value.
        const ushort c = text[i].unicode();
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

/*
    The engine's send time, "yyyy-MM-ddTHH:mm:ssZ" with optional milliseconds, read directly;
    a text of another form goes through QDateTime's ISO 8601 reading. The same text as the last
    one (the engine's timestamps change once a second) gives the last value again.
*/
QDateTime parseTimestamp(const QString &text)
{
    // One cached pair per thread, so no lock is needed. An empty text equals the initial lastText
    // and gives the default, invalid QDateTime.
    thread_local QString lastText;
    thread_local QDateTime lastValue;
    if (text == lastText)
        return lastValue;
    // The size test stands first in the condition below, and && stops at the first false operand,
    // so the fixed indexes are read only when the text is long enough for them.
    const QChar *c = text.constData();
    const int size = text.size();
    // Only the millisecond has a starting value, as the 20-character form has none. The others are
    // set by digits() and read only when plain is true, which means that each digits() call for
    // them succeeded.
    int year, month, day, hour, minute, second, millisecond = 0;
    const bool plain = (size == 20 || size == 24) && c[4] == QLatin1Char('-') && c[7] == QLatin1Char('-')
        && c[10] == QLatin1Char('T') && c[13] == QLatin1Char(':') && c[16] == QLatin1Char(':')
        && c[size - 1] == QLatin1Char('Z') && digits(c, 0, 4, &year) && digits(c, 5, 2, &month)
        && digits(c, 8, 2, &day) && digits(c, 11, 2, &hour) && digits(c, 14, 2, &minute)
        && digits(c, 17, 2, &second)
        && (size == 20 || (c[19] == QLatin1Char('.') && digits(c, 20, 3, &millisecond)));
    // The digit tests check the form, not the ranges: month 13 or hour 25 still counts as plain,
    // and is caught by isValid() below, which sends the text to the general reading.
    const QDate date = plain ? QDate(year, month, day) : QDate();
    const QTime time = plain ? QTime(hour, minute, second, millisecond) : QTime();
    lastValue = date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC)
                                                 : QDateTime::fromString(text, Qt::ISODate);
    lastText = text;
    return lastValue;
}

} // namespace

// The handler has no QObject parent and does not own the table: it takes entries out and frees
// those, but entries still in the table when the handler is destroyed are left to the table's
// owner.
ResponseHandler::ResponseHandler(PendingRequests *pendingRequests)
    : QObject(nullptr)
    , m_pendingRequests(pendingRequests)
{
}

ResponseHandler::~ResponseHandler() = default;

void ResponseHandler::handleMessage(const BaseMessage *message)
{
    if (!message)
        return;
    // The IPC client delivers engine message objects only: the codec makes nothing else.
    Q_ASSERT(dynamic_cast<const XmppBaseMessage *>(message));
    const auto &in = static_cast<const XmppBaseMessage &>(*message);
    const QString id = in.messageId();

    Acknowledgement ack;
    ack.setId(id);
    ack.setErrorType(acknowledgementTypeFor(in));
    // The same test as in acknowledgementTypeFor(), so the server error is filled in exactly when
    // the acknowledgement's type is ServerError.
    if (int(in.xmppErrorType()) != 0)
        ack.setServerError(errorResponseFor(in));

    // These are the kinds tracked by expect(), under the code their reply arrives with: a
    // configuration request, for one, is answered as TypeChannelConfigurationResponse. settle()
    // must run before anything is emitted, since it drops a reply whose request was already
    // reported at a link loss. Subscriber replies make that check in handleChannelSubscribers().
    switch (in.type()) {
    case XmppBaseMessage::TypePublish:
    case XmppBaseMessage::TypeDiscoverSubscribedChannels:
    case XmppBaseMessage::TypeDiscoverChannels:
    case XmppBaseMessage::TypeSend:
    case XmppBaseMessage::TypeRetrieveAffiliation:
    case XmppBaseMessage::TypeRetrieveAffiliationResponse:
    case XmppBaseMessage::TypeModifyAffiliation:
    case XmppBaseMessage::TypeChannelConfigurationResponse:
        if (!settle(id))
            return;
        break;
    default:
        break;
    }
    // Takes care of the kinds whose reply is no more than an acknowledgement, with or without a
    // recorded path. What gets past this point has a payload to convert or is a notification.
    if (reportOutcome(int(in.type()), id, ack))
        return;

    switch (in.type()) {
    case XmppBaseMessage::TypeModifyAffiliation:
        Q_EMIT channelAffiliationsModified(ack);
        break;
    case XmppBaseMessage::TypeDiscoverSubscribedChannels: {
        const auto &reply = knownAs<XmppDiscoverSubscribedChannelsMessage>(in);
        QStringList paths;
        // On an error the list stays empty but the signal still goes out, so the receiver learns
        // of the failure from the acknowledgement. The other queries below do the same.
        if (!reply.hasError()) {
            const auto items = reply.channelSubscribedItemList();
            for (const auto &item : items)
                paths.append(item.channelPath);
        }
        Q_EMIT subscribedChannelsReceived(paths, ack);
        break;
    }
    case XmppBaseMessage::TypeDiscoverChannels: {
        const auto &reply = knownAs<XmppDiscoverChannelsMessage>(in);
        QList<Channel> channels;
        if (!reply.hasError()) {
            const auto items = reply.channelItemList();
            for (const auto &item : items) {
                Channel channel;
                channel.setChannelPath(item.channelPath);
                channel.setChannelType(channelTypeFor(item.nodeType));
                channels.append(channel);
            }
        }
        Q_EMIT discoveredChannelsReceived(channels, ack);
        break;
    }
    // Under the request's own code only the acknowledgement is passed on, with an empty value; the
    // affiliations themselves arrive as TypeRetrieveAffiliationResponse.
    case XmppBaseMessage::TypeRetrieveAffiliation:
        Q_EMIT channelAffiliationsReceived(ChannelAffiliations(), ack);
        break;
    case XmppBaseMessage::TypeRetrieveAffiliationResponse: {
        const auto &reply = knownAs<XmppRetrieveAffiliationResponseMessage>(in);
        ChannelAffiliations affiliations;
        if (!reply.hasError()) {
            affiliations.setChannel(reply.affiliationChannel());
            affiliations.setId(id);
            QList<ChannelAffiliation> list;
            const QMap<QString, QString> map = reply.jidAffiliationMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                ChannelAffiliation affiliation;
                affiliation.setJid(Jid(it.key()));
                affiliation.setAffiliation(EngineMapping::affiliationFromText(it.value()));
                list.append(affiliation);
            }
            affiliations.setAffiliationList(list);
        }
        Q_EMIT channelAffiliationsReceived(affiliations, ack);
        break;
    }
    case XmppBaseMessage::TypeChannelSubscriptionResponse:
        handleChannelSubscribers(in, ack);
        break;
    case XmppBaseMessage::TypeChannelConfigurationResponse: {
        const auto &reply = knownAs<XmppChannelConfigurationResponseMessage>(in);
        ChannelConfiguration configuration;
        if (!reply.hasError()) {
            configuration.setChannelPath(reply.channelPath());
            configuration.setTitle(reply.title());
            configuration.setDescription(reply.description());
            configuration.setSubscribers(reply.subscribingApplicationList());
            configuration.setPublishers(reply.publishingApplicationList());
            configuration.setBanned(reply.bannedApplicationList());
            configuration.setSubscriberAccessModel(accessModelFor(reply.subscriberAccessModel()));
            configuration.setPublisherAccessModel(accessModelFor(reply.publisherAccessModel()));
            // The node type is cast by number here, while discovered channels have it as a text
            // that goes through channelTypeFor(). The cast needs the enumerators of
            // Channel::ChannelType to keep the engine's numbering.
            configuration.setChannelType(Channel::ChannelType(reply.nodeType()));
        }
        Q_EMIT channelConfigurationReceived(configuration, ack);
        break;
    }
    case XmppBaseMessage::TypeAccount: {
        const auto &reply = knownAs<XmppAccountMessage>(in);
        AccountInformation information;
        information.setJid(Jid(reply.fullJid()));
        // Taken from the last connected or registered notice, not from this reply; it is empty
        // until handleConnection() has seen one.
        information.setApplicationId(m_applicationId);
        Q_EMIT accountInformation(information);
        break;
    }
    case XmppBaseMessage::TypeGetSettings: {
        const auto &reply = knownAs<XmppGetSettingsMessage>(in);
        ApplicationSettings settings;
        settings.setWakeUp(reply.wakeUp());
        // Without a path there is nothing to load, and the notification setting gets a null image.
        const QString iconPath = reply.iconPath();
        settings.setUserNotification(reply.isUsingNotificationUi(),
                                     iconPath.isEmpty() ? QImage() : IconFile::load(iconPath));
        settings.setAudioNotification(reply.isAlert());
        settings.setNotificationUiUpdate(reply.isNuiUpdate());
        Q_EMIT settingsReceived(settings);
        break;
    }
    case XmppBaseMessage::TypeReceive:
        handleReceivedMessage<XmppReceiveMessage, PointToPointMessage>(knownAs<XmppReceiveMessage>(in));
        break;
    case XmppBaseMessage::TypeEventNotification:
        handleReceivedMessage<XmppEventNotificationMessage, ChannelMessage>(knownAs<XmppEventNotificationMessage>(in));
        break;
    case XmppBaseMessage::TypeReceipt: {
        const auto &reply = knownAs<XmppReceiptMessage>(in);
        Receipt receipt;
        receipt.setId(reply.receiptId());
        Address address;
        address.setJid(Jid(reply.addressId()));
        address.setApplicationId(reply.addressApplication());
        receipt.setAddress(address);
        Q_EMIT receiptReceived(receipt);
        break;
    }
    case XmppBaseMessage::TypeSubscriptionNotification: {
        const auto &reply = knownAs<XmppSubscriptionNotificationMessage>(in);
        Q_EMIT subscriptionChanged(reply.subscriptionChannel(),
                                   EngineMapping::subscriptionFromText(reply.subscriptionType()),
                                   false);
        break;
    }
    // The deletion of a channel is reported as a subscription change to SubscriptionNone, with the
    // last argument true to tell it from an ordinary change.
    case XmppBaseMessage::TypeChannelDeleteNotification:
        Q_EMIT subscriptionChanged(knownAs<XmppChannelDeleteNotificationMessage>(in).channel(), SubscriptionNone, true);
        break;
    case XmppBaseMessage::TypeRemoveMessages: {
        const auto &reply = knownAs<XmppRemoveMessages>(in);
        // Only the identifiers the engine marks as removed are listed. The signal is emitted even
        // when there are none, so an empty list means that nothing was cancelled.
        QList<RequestId> cancelled;
        const auto items = reply.removedItems();
        for (const auto &item : items) {
            if (!item.removed)
                continue;
            RequestId request;
            request.setId(item.requestId);
            cancelled.append(request);
        }
        Q_EMIT messageSendingCancelled(cancelled);
        break;
    }
    case XmppBaseMessage::TypeTimeout:
        handleTimeout(knownAs<XmppTimeoutMessage>(in));
        break;
    case XmppBaseMessage::TypeConnection:
        handleConnection(knownAs<XmppConnectionMessage>(in));
        break;
    default:
        break;
    }
}

// True means that the message is dealt with, even if nothing was emitted because the table had no
// matching entry; false lets handleMessage() go on to its own conversion.
bool ResponseHandler::reportOutcome(int type, const QString &id, const Acknowledgement &ack)
{
    // A reply and a time-out end these requests alike: only the acknowledgement differs.
    switch (type) {
    case XmppBaseMessage::TypeCreateChannel:
    case XmppBaseMessage::TypeDeleteChannel:
    case XmppBaseMessage::TypeSubscribe:
    case XmppBaseMessage::TypeUnsubscribe:
        handleRecordedReply(type, id, ack);
        return true;
    case XmppBaseMessage::TypePublish:
    case XmppBaseMessage::TypeSend:
        return emitOutcome(type, QString(), ack);
    default:
        return false;
    }
}

ResponseHandler::Awaited *ResponseHandler::findAwaited(const QString &id)
{
    // An empty queue has no front() to measure distances from.
    if (m_awaiting.empty())
        return nullptr;
    bool number = false;
    const quint32 wanted = id.toUInt(&number);
    // expect() does not queue identifiers that are not numbers, so such a text cannot be found
    // here.
    if (!number)
        return nullptr;
    // Ordered by their distance from the oldest, as 32-bit identifiers wrap.
    const quint32 first = m_awaiting.front().id;
    // The subtraction is modulo 2^32, which keeps the order across a wrap. With 4294967294,
    // 4294967295, 0 and 1 queued, first is 4294967294 and the distances are 0, 1, 2 and 3, so a
    // search for 1 looks for distance 3 and finds the last entry.
    const auto entry = std::lower_bound(m_awaiting.begin(), m_awaiting.end(), quint32(wanted - first),
                                        [first](const Awaited &a, quint32 distance) { return a.id - first < distance; });
    // lower_bound() gives the first entry at that distance or beyond, so the identifier is
    // compared again. One older than the front, such as 7 with 10 in front, gets the distance
    // 4294967293 and normally ends at end().
    return entry != m_awaiting.end() && entry->id == wanted ? &*entry : nullptr;
}

bool ResponseHandler::settle(const QString &id)
{
    // True when the outcome is still to be reported: awaited, or an id this session did not
    // note (the engine's own, or one from before the link came up).
    Awaited *entry = findAwaited(id);
    // QSet::remove() returns true when the identifier was there. The late reply to an abandoned
    // request is thus refused and its identifier forgotten in one step.
    if (!entry || entry->type == 0)
        return m_abandoned.isEmpty() || !m_abandoned.remove(id);
    // The entry is marked, not erased, because taking it from the middle would move its
    // neighbours. With 5, 6 and 7 queued, an answer to 6 leaves it in place and counts 1; the
    // answer to 5 counts 2, then the loop pops 5 and 6 and the count is 0 again.
    entry->type = 0;
    ++m_answeredInside;
    while (!m_awaiting.empty() && m_awaiting.front().type == 0) {
        m_awaiting.pop_front();
        --m_answeredInside;
    }
    // One request that is never answered must not keep every later one in the queue.
    if (m_answeredInside > 64 && 2 * m_answeredInside > int(m_awaiting.size())) {
        m_awaiting.erase(std::remove_if(m_awaiting.begin(), m_awaiting.end(), [](const Awaited &a) { return a.type == 0; }),
                         m_awaiting.end());
        m_answeredInside = 0;
    }
    return true;
}

void ResponseHandler::expect(int requestType, const QString &id)
{
    // Only requests that are not in the pending-request table belong here; one kept in both would
    // be tracked twice. None of these type codes may be 0, since that value marks an answered
    // entry.
    switch (requestType) {
    case XmppBaseMessage::TypePublish:
    case XmppBaseMessage::TypeDiscoverSubscribedChannels:
    case XmppBaseMessage::TypeDiscoverChannels:
    case XmppBaseMessage::TypeSend:
    case XmppBaseMessage::TypeRetrieveAffiliation:
    case XmppBaseMessage::TypeModifyAffiliation:
    case XmppBaseMessage::TypeRequestChannelConfiguration: {
        // A request whose identifier is not a number is not queued. Its reply still gets through
        // settle(), but failPendingRequests() will not report it.
        bool number = false;
        const quint32 value = id.toUInt(&number);
        if (number)
            m_awaiting.push_back({value, requestType});
        break;
    }
    default:
        break; // recorded in the table, or without an outcome signal
    }
}

QString ResponseHandler::channelPathOf(const XmppBaseMessage &request)
{
    // The type code picks the class to read the request as, so a new recorded kind needs a case
    // here as well as in emitOutcome(), or its signal would carry an empty path.
    switch (request.type()) {
    case XmppBaseMessage::TypeCreateChannel:
        return knownAs<XmppCreateChannelMessage>(request).channelPath();
    case XmppBaseMessage::TypeDeleteChannel:
        return knownAs<XmppDeleteChannelMessage>(request).channel();
    case XmppBaseMessage::TypeSubscribe:
        return knownAs<XmppSubscribeMessage>(request).subscriptionChannel();
    case XmppBaseMessage::TypeUnsubscribe:
        return knownAs<XmppUnsubscribeMessage>(request).subscriptionChannel();
    case XmppBaseMessage::TypeChannelSubscriptionRequest:
        return knownAs<XmppChannelSubscriptionRequestMessage>(request).channelSubscriptionPath();
    default:
        return QString();
    }
}

bool ResponseHandler::emitOutcome(int requestType, const QString &path, const Acknowledgement &ack)
{
    // Shared by replies, time-outs and link losses, so that a request ends in the same signal
    // whichever way it ends. The slots run inside the emission and may destroy the handler; no
    // member is touched after it.
    switch (requestType) {
    case XmppBaseMessage::TypeCreateChannel:
        Q_EMIT channelCreated(path, ack);
        return true;
    case XmppBaseMessage::TypeDeleteChannel:
        Q_EMIT channelDeleted(path, ack);
        return true;
    case XmppBaseMessage::TypeSubscribe:
        Q_EMIT channelSubscribed(path, ack);
        return true;
    case XmppBaseMessage::TypeUnsubscribe:
        Q_EMIT channelUnsubscribed(path, ack);
        return true;
    case XmppBaseMessage::TypeChannelSubscriptionRequest:
        Q_EMIT channelSubscribersReceived(path, QList<Subscriber>(), ack);
        return true;
    // A publish goes to a channel and a send to a single recipient, hence the two different
    // signals.
    case XmppBaseMessage::TypePublish:
        Q_EMIT channelMessageSent(ack);
        return true;
    case XmppBaseMessage::TypeSend:
        Q_EMIT pointToPointMessageSent(ack);
        return true;
    case XmppBaseMessage::TypeDiscoverSubscribedChannels:
        Q_EMIT subscribedChannelsReceived(QStringList(), ack);
        return true;
    case XmppBaseMessage::TypeDiscoverChannels:
        Q_EMIT discoveredChannelsReceived(QList<Channel>(), ack);
        return true;
    case XmppBaseMessage::TypeRetrieveAffiliation:
        Q_EMIT channelAffiliationsReceived(ChannelAffiliations(), ack);
        return true;
    case XmppBaseMessage::TypeModifyAffiliation:
        Q_EMIT channelAffiliationsModified(ack);
        return true;
    case XmppBaseMessage::TypeRequestChannelConfiguration:
        Q_EMIT channelConfigurationReceived(ChannelConfiguration(), ack);
        return true;
    default:
        return false;
    }
}

void ResponseHandler::handleRecordedReply(int type, const QString &id, const Acknowledgement &ack)
{
    // The path is read through the class the request was recorded as, which its type code
    // names; a reply of another kind for this identifier leaves the entry alone.
    const auto entry = m_pendingRequests->find(id); // one lookup for reading and taking out
    if (entry == m_pendingRequests->end() || entry.value()->type() != type)
        return;
    // Out of the table before the emission, so that a slot that destroys the session cannot
    // free it a second time.
    const std::unique_ptr<XmppBaseMessage> owned(entry.value());
    m_pendingRequests->erase(entry);
    // The path is read from the request while owned still holds it; the request is freed when this
    // method returns, after the slots have run.
    emitOutcome(type, channelPathOf(*owned), ack);
}

void ResponseHandler::handleChannelSubscribers(const XmppBaseMessage &in, const Acknowledgement &ack)
{
    const QString id = in.messageId();
    // Looks the request up afresh at each call and gives null both for an unknown identifier and
    // for an entry of another class, so such an entry is never taken by mistake.
    const auto recordedRequest = [this, &id]() -> const XmppChannelSubscriptionRequestMessage * {
        return dynamic_cast<const XmppChannelSubscriptionRequestMessage *>(m_pendingRequests->value(id));
    };

    // A failed reply needs no conversion: the recorded request supplies the path and emitOutcome()
    // adds an empty list. Without a matching record nothing is emitted.
    if (in.hasError()) {
        handleRecordedReply(XmppBaseMessage::TypeChannelSubscriptionRequest, id, ack);
        return;
    }
    // A request already answered at a link loss gets no second outcome.
    if (!recordedRequest() && !m_abandoned.isEmpty() && m_abandoned.remove(id))
        return;

    const auto *reply = &knownAs<XmppChannelSubscriptionResponseMessage>(in);
    QList<Subscriber> subscribers;
    const auto items = reply->jidSubscriptionItemList();
    for (const auto &item : items) {
        Subscriber subscriber;
        Address address;
        address.setApplicationId(item.applicationId);
        address.setJid(Jid(item.jid));
        subscriber.setAddress(address);
        // A text the mapping does not know makes it return false, and the subscriber then keeps
        // the subscription it was constructed with.
        Subscription subscription = SubscriptionNone;
        if (EngineMapping::subscriberSubscriptionFromText(item.subscription, &subscription))
            subscriber.setSubscription(subscription);
        subscribers.append(subscriber);
    }
    // Taken out before the emission, for the same reason as in handleRecordedReply(), and freed on
    // return. A reply without a record is still emitted, because the path comes from the reply
    // itself.
    std::unique_ptr<XmppBaseMessage> owned(recordedRequest() ? m_pendingRequests->take(id) : nullptr);
    Q_EMIT channelSubscribersReceived(reply->channelSubscription(), subscribers, ack);
}

template <typename Engine, typename Value>
void ResponseHandler::handleReceivedMessage(const Engine &in)
{
    Address sender;
    sender.setJid(Jid(in.senderId()));
    sender.setApplicationId(in.senderApplication());

    // The sender goes first: the payload limit depends on who sent the message.
    Value message;
    message.setFromAddress(sender);
    // The branch is discarded at compile time for point-to-point messages, so neither
    // XmppReceiveMessage nor PointToPointMessage needs a channel accessor.
    if constexpr (std::is_same<Value, ChannelMessage>::value)
        message.setChannelPath(in.senderChannel());
    message.setPayload(in.body());
    message.setPayloadType(in.contentType());
    message.setPayloadEncoding(in.encodingType());
    message.setIconUrl(QUrl(in.url()));
    message.setTitle(in.title());
    message.setSubTitle(in.subTitle());
    message.setType(in.categoryType());
    message.setAudioNotification(in.isAlert());
    message.setTimestamp(parseTimestamp(in.timestamp()));
    message.setRequestReceipt(in.isReliable());
    message.setWakeUp(in.isWakeUp());
    message.setId(in.messageId());
    // The receipt must name this identifier, which the engine gives separately from the message's
    // own.
    const QString receiptId = in.receiptId();

    // A slot may call sendReceipt() on its copy, which shares our data, or destroy the session.
    QPointer<ResponseHandler> alive(this);
    // The window is open only during the emission. A slot that calls sendReceipt() on its copy
    // marks the shared data, and isSendReceiptSet() reads that mark here afterwards. The message
    // is a local, so closing the window works even if the handler is gone.
    message.setReceiptWindow(true);
    Q_EMIT received(message);
    message.setReceiptWindow(false); // copies kept for later share this data
    if (!alive || !message.isSendReceiptSet())
        return;

    Receipt receipt;
    receipt.setAddress(sender);
    receipt.setId(receiptId);
    Q_EMIT sendReceipt(receipt);
}

void ResponseHandler::failPendingRequests()
{
    // In the order they were made (the identifiers count up); a request made by a slot meanwhile
    // is not among them.
    QHash<QString, int> awaited;
    for (const Awaited &entry : m_awaiting) {
        if (entry.type != 0)
            awaited.insert(QString::number(entry.id), entry.type);
    }
    m_awaiting.clear();
    m_answeredInside = 0;
    // Recorded and queued requests are merged into one list to be reported in a common order. The
    // sort compares numbers because as texts "10" would come before "9".
    QStringList ids = m_pendingRequests->keys() + awaited.keys();
    std::sort(ids.begin(), ids.end(),
              [](const QString &a, const QString &b) { return a.toUInt() < b.toUInt(); });
    const QPointer<ResponseHandler> alive(this);
    for (const QString &id : qAsConst(ids)) {
        if (!alive)
            return; // a slot destroyed the session, and the table with it
        // Whether the engine carried it out is unknown, as after a time-out.
        Acknowledgement ack;
        ack.setId(id);
        ack.setErrorType(Acknowledgement::Timeout);
        // Looked up again for each identifier, since a slot called earlier in this loop may have
        // changed the table.
        if (const XmppBaseMessage *request = m_pendingRequests->value(id)) {
            const int type = int(request->type());
            // A subscribers reply carries data, and would be taken without its record.
            if (type == XmppBaseMessage::TypeChannelSubscriptionRequest)
                m_abandoned.insert(id);
            // Create, delete, subscribe and unsubscribe requests need no note in m_abandoned: with
            // their entry gone, a late reply finds nothing in the table and emits nothing.
            handleRecordedReply(type, id, ack);
        } else if (awaited.contains(id)) {
            const int type = awaited.value(id);
            // Noted before the emission, because the slot may destroy the handler. When the late
            // reply comes, settle() finds the identifier here and drops it.
            m_abandoned.insert(id);
            emitOutcome(type, QString(), ack);
        }
    }
}

void ResponseHandler::handleTimeout(const XmppTimeoutMessage &in)
{
    Acknowledgement ack;
    ack.setId(in.messageId());
    // An engine that knows why the request failed (the destination refused it) says so in the
    // notice's code; without one, or with the time-out's own, it timed out.
    const Acknowledgement::Type reason = EngineMapping::acknowledgementTypeFromCode(int(in.zelError()));
    ack.setErrorType(reason == Acknowledgement::NoError ? Acknowledgement::Timeout : reason);

    // A time-out names the request's own type code (26, not the reply's 27, for subscribers).
    // Only the kinds reportOutcome() takes are timed out: the engine answers the others by a
    // reply.
    const int timedOut = int(in.timedOutMessageType());
    // Sends and publishes live in the queue, so they have to pass settle() first, which also stops
    // a time-out that follows a link loss from giving a second outcome. For recorded kinds the
    // table lookup does that job.
    if (timedOut == XmppBaseMessage::TypeChannelSubscriptionRequest)
        handleRecordedReply(timedOut, in.messageId(), ack);
    else if ((timedOut != XmppBaseMessage::TypePublish && timedOut != XmppBaseMessage::TypeSend)
             || settle(in.messageId()))
        reportOutcome(timedOut, in.messageId(), ack);
}

void ResponseHandler::handleConnection(const XmppConnectionMessage &in)
{

    // Preset for the states that end the connection; the cases for other states overwrite the
    // state but leave the error from the notice's code in place.
    SessionState state;
    state.setState(Session::Disconnected);
    state.setStateError(stateErrorFor(int(in.zelError())));

    switch (in.state()) {
    case EngineProtocol::StateConnected:
    case EngineProtocol::StateRegistered:
        // Stored before the emission, so that the account replies handled from then on carry the
        // identifier of this connection.
        m_applicationId = in.applicationId();
        state.setState(Session::Connected);
        Q_EMIT stateChanged(state);
        break;
    case EngineProtocol::StateConnectionState2:
        state.setState(Session::ConnectionState2);
        Q_EMIT stateChanged(state);
        break;
    case EngineProtocol::StateConnectionState3:
        state.setState(Session::ConnectionState3);
        Q_EMIT stateChanged(state);
        break;
    // All three are reported as the preset Disconnected; only the error code can tell the receiver
    // more.
    case EngineProtocol::StateStopping:
    case EngineProtocol::StateRefused:
    case EngineProtocol::StateUnregistered:
        Q_EMIT stateChanged(state);
        break;
    case EngineProtocol::StateCertificateDemand: {
        // The application answers inside the emission; the authenticator lives only this long.
        Authenticator authenticator;
        // The certificate is read back as soon as the emission returns, so the slot has to be
        // connected directly: a queued one would run too late to fill in this local object. No
        // state change is emitted for a certificate demand.
        QPointer<ResponseHandler> alive(this);
        Q_EMIT authenticationRequired(authenticator);
        if (alive)
            Q_EMIT reAuthenticate(authenticator.getCertificate());
        break;
    }
    default:
        break;
    }
}

Acknowledgement::Type ResponseHandler::acknowledgementTypeFor(const XmppBaseMessage &message)
{
    // An XMPP error takes precedence over the engine's own code, which is looked at only when
    // there is none.
    if (int(message.xmppErrorType()) != 0)
        return Acknowledgement::ServerError;
    return EngineMapping::acknowledgementTypeFromCode(int(message.zelError()));
}

ErrorResponse ResponseHandler::errorResponseFor(const BaseMessage &message)
{
    // The fields are cast by number without a mapping, so the ErrorResponse enumerators must keep
    // the engine's values. handleMessage() calls this only for a non-zero XMPP error type.
    ErrorResponse error;
    error.setType(ErrorResponse::Type(int(message.xmppErrorType())));
    error.setCondition(ErrorResponse::Condition(int(message.generalError())));
    error.setApplicationCondition(ErrorResponse::ApplicationCondition(int(message.channelError())));
    error.setUnSupportedFeature(ErrorResponse::UnsupportedFeature(int(message.xmppErrorFeature())));
    return error;
}

Session::StateError ResponseHandler::stateErrorFor(int zelError)
{
    return EngineMapping::stateErrorFromCode(zelError);
}

ChannelConfiguration::AccessModel ResponseHandler::accessModelFor(int accessModel)
{
    return EngineMapping::accessModelFromCode(accessModel);
}

Channel::ChannelType ResponseHandler::channelTypeFor(const QString &nodeType)
{
    return EngineMapping::channelTypeFromText(nodeType);
}

} // namespace Korvane
