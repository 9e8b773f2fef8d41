#include "messagebuilder.h"

#include "enginemapping.h"

#include <korvane/applicationsettings.h>
#include <korvane/channelaffiliation.h>
#include <korvane/channelaffiliations.h>
#include <korvane/channelconfiguration.h>
#include <korvane/channelmessage.h>
#include <korvane/pointtopointmessage.h>
#include <korvane/receipt.h>

#include <xmppmessagebuilder.h>

#include <QBuffer>
#include <QImage>
#include <QMap>
#include <QUuid>

#include <memory>

namespace Korvane {

namespace {

const auto requestDirection = BaseMessage::XmppMessageDirection(1);
const auto certificateDirection = BaseMessage::XmppMessageDirection(2);
// A request reports no error, so its error fields are zero; ResponseHandler likewise reads a zero
// xmppErrorType as no server error.
const auto noGeneralError = BaseMessage::XmppGeneralError(0);
const auto noZelError = XmppBaseMessage::XmppZelError(0);
const auto noChannelError = BaseMessage::XmppChannelError(0);
const auto noErrorType = BaseMessage::XmppErrorType(0);
const auto noErrorFeature = BaseMessage::XmppErrorFeature(0);

} // namespace

// The seven arguments that close every factory call.
#define KORVANE_TRAILING(delay, direction)                                                         \
    delay, direction, noGeneralError, noZelError, noChannelError, noErrorType, noErrorFeature

// The table is borrowed: record() dereferences the pointer without a test, so it must be valid for
// as long as requests are recorded.
MessageBuilder::MessageBuilder(PendingRequests *pendingRequests)
    : QObject(nullptr)
    , m_pendingRequests(pendingRequests)
{
    // A fixed seed: every session of a process starts its identifiers from the same base. Only
    // this generator gives the identifiers engines have always seen, hence the deprecated calls.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(10000);
    // The counter is raised before it is added, so the base itself is not the first identifier:
    // with a base of 5000 that is 5001.
    m_requestIdBase = qrand();
    QT_WARNING_POP
}

MessageBuilder::~MessageBuilder() = default;

void MessageBuilder::setIpcId(const QString &ipcId)
{
    m_ipcId = ipcId;
}

void MessageBuilder::setApplicationId(const QString &applicationId)
{
    m_applicationId = applicationId;
}

RequestId MessageBuilder::nextRequestId()
{
    RequestId id;
    if (!m_ipcId.isEmpty() && !m_applicationId.isEmpty()) {
        ++m_requestCounter;
        // The base plus the counter as a wrapping 32-bit sum, written as an unsigned decimal:
        // the form engines have always been sent.
        id.setId(QString::number(quint32(m_requestIdBase) + quint32(m_requestCounter)));
    }
    return id;
}

// The message lives only as long as the emission, so a slot has to use it there and then; a queued
// connection would get a dangling pointer. Ownership sits in a local rather than a member, so that
// the message is still freed when a slot destroys this builder.
void MessageBuilder::handOff(XmppBaseMessage *message)
{
    std::unique_ptr<XmppBaseMessage> owned(message);
    Q_EMIT messageCreated(owned.get());
}

// Unlike in handOff(), the message outlives the signal and belongs to the table. ResponseHandler
// takes it out and frees it on a matching reply, a time-out or failPendingRequests().
void MessageBuilder::record(const RequestId &id, XmppBaseMessage *message)
{
    // Recorded before the emission: a slot that destroys the session inside it frees the
    // request with the table, and nothing here is touched after the emission. The session core
    // takes the entry out again when it cannot hand the request to the link.
    m_pendingRequests->insert(id.id(), message);
    Q_EMIT messageCreated(message);
}

// --- registration, account and settings ---------------------------------------------------

void MessageBuilder::registerApplication(const QString &certificate, const QString &applicationPath)
{
    // The identifier is not tested here or in the other requests that return nothing, so they are
    // handed off even with an empty one; the tests are in the methods whose caller gets the
    // identifier back.
    const RequestId id = nextRequestId();
    handOff(XmppMessageBuilder::createRegisterMessage(m_ipcId, id.id(), m_applicationId,
                                                      applicationPath, certificate,
                                                      KORVANE_TRAILING(0, requestDirection)));
}

void MessageBuilder::unregisterApplication()
{
    const RequestId id = nextRequestId();
    handOff(XmppMessageBuilder::createUnregisterMessage(m_ipcId, id.id(), m_applicationId,
                                                        KORVANE_TRAILING(0, requestDirection)));
}

void MessageBuilder::reAuthenticate(const QString &certificate)
{
    const RequestId id = nextRequestId();
    handOff(XmppMessageBuilder::createXmppCertificateRequest(m_ipcId, id.id(), m_applicationId,
                                                             certificate,
                                                             KORVANE_TRAILING(0, certificateDirection)));
}

void MessageBuilder::getAccountInformation()
{
    const RequestId id = nextRequestId();
    handOff(XmppMessageBuilder::createAccountMessage(m_ipcId, id.id(), m_applicationId, QString(""),
                                                     KORVANE_TRAILING(0, requestDirection)));
}

void MessageBuilder::getApplicationSettings()
{
    const RequestId id = nextRequestId();
    const QStringList none;
    handOff(XmppMessageBuilder::createGetSettingsMessage(m_ipcId, id.id(), m_applicationId, true, true,
                                                         QString(""), none, none, false, false,
                                                         m_applicationId,
                                                         KORVANE_TRAILING(0, requestDirection)));
}

QString MessageBuilder::encodeIcon(const QImage &icon)
{
    // Encoded in memory: no file named after an engine-supplied id, and a format every engine reads.
    if (icon.isNull())
        return QString();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding gives the same null text as a missing icon, so setApplicationSettings()
    // still sends the other settings.
    if (!icon.save(&buffer, "PNG"))
        return QString();
    return QString::fromLatin1(png.toBase64());
}

void MessageBuilder::setApplicationSettings(const ApplicationSettings &settings)
{
    const QString iconText = encodeIcon(settings.icon());
    const RequestId id = nextRequestId();
    const QStringList none;
    handOff(XmppMessageBuilder::createSettingsMessage(
        m_ipcId, id.id(), m_applicationId, settings.isWakeUpEnabled(),
        settings.isUserNotificationEnabled(), QString(""), iconText, none, none,
        settings.isAudioNotificationEnabled(), settings.isNotificationUiUpdate(), m_applicationId,
        KORVANE_TRAILING(0, requestDirection)));
}

void MessageBuilder::getWakeUpMessages(const QString &applicationId)
{
    const RequestId id = nextRequestId();
    handOff(XmppMessageBuilder::createGetWakeupMessages(m_ipcId, id.id(), m_applicationId,
                                                        applicationId, false, false, id.id(),
                                                        id.id(), false, false,
                                                        KORVANE_TRAILING(0, requestDirection)));
}

// --- messaging -------------------------------------------------------------------------------

RequestId MessageBuilder::sendMessage(const PointToPointMessage &message)
{
    const RequestId id = nextRequestId();
    // Nothing is built or emitted without an identifier, and the empty one returned tells the
    // caller so.
    if (id.id().isEmpty())
        return id;
    const Address to = message.toAddress();
    const Jid toJid = to.jid();
    // Not recorded, because the result needs only an identifier: ResponseHandler emits
    // pointToPointMessageSent() with the one found in the reply. The recipient's and the sender's
    // application ids each appear twice and are plain strings, so the compiler would not notice a
    // swap.
    handOff(XmppMessageBuilder::createSendMessage(
        m_ipcId, id.id(), m_applicationId, toJid.fullJid(), to.applicationId(), message.payload(),
        message.payloadType(), message.payloadEncoding(), to.applicationId(), m_applicationId,
        message.iconUrl().toString(), message.title(), message.subtitle(), message.type(),
        message.isAudioNotification(), message.isReceiptRequested(), toJid.isService(),
        message.isWakeUp(), KORVANE_TRAILING(message.maximumDelay(), requestDirection)));
    return id;
}

RequestId MessageBuilder::sendMessage(const ChannelMessage &message)
{
    const RequestId id = nextRequestId();
    if (id.id().isEmpty())
        return id;
    handOff(XmppMessageBuilder::createPublishMessage(
        m_ipcId, id.id(), m_applicationId, m_applicationId, message.payloadType(),
        message.payloadEncoding(), message.channelPath(), message.payload(),
        message.iconUrl().toString(), message.title(), message.subtitle(), message.type(),
        message.isAudioNotification(), message.isReceiptRequested(), message.isWakeUp(),
        KORVANE_TRAILING(message.maximumDelay(), requestDirection)));
    return id;
}

RequestId MessageBuilder::sendReceipt(Receipt receipt)
{
    const RequestId id = nextRequestId();
    if (id.id().isEmpty())
        return id;
    const Address address = receipt.address();
    // Two identifiers travel: id names this request, receipt.id() what is being confirmed.
    handOff(XmppMessageBuilder::createReceiptMessage(
        m_ipcId, id.id(), m_applicationId, receipt.id(), address.jid().fullJid(),
        address.applicationId(), address.applicationId(), m_applicationId,
        KORVANE_TRAILING(0, requestDirection)));
    return id;
}

bool MessageBuilder::sendReceipt(const Message &message)
{
    Receipt receipt;
    receipt.setId(message.id());
    receipt.setAddress(message.fromAddress());
    // True only when a receipt request actually went to the session core.
    return !sendReceipt(receipt).id().isEmpty();
}

// The text of a QUuid begins with a brace; mid(1, 6) skips it and keeps six hexadecimal digits, so
// "{a1b2c3d4-..." gives "a1b2c3". The identifier exists even while the IPC id or the application
// id is unknown.
void MessageBuilder::markConsumed(const QStringList &messageIds)
{
    // Its own short identifier: the consumed mark never takes a number from the request counter.
    const QString id = QUuid::createUuid().toString().mid(1, 6);
    handOff(XmppMessageBuilder::createConsumedMessage(m_ipcId, id, m_applicationId, messageIds,
                                                      KORVANE_TRAILING(0, requestDirection)));
}

void MessageBuilder::cancelMessageSending(QList<RequestId> messages)
{
    // The cancelling request has an identifier of its own, separate from those it lists. The
    // answer can cover part of the list: messageSendingCancelled() names only the items marked as
    // removed.
    const RequestId id = nextRequestId();
    QList<XmppRemoveMessages::RemoveItem> items;
    items.reserve(messages.size());
    for (const RequestId &message : qAsConst(messages)) {
        XmppRemoveMessages::RemoveItem item;
        item.requestId = message.id();
        items.append(item);
    }
    handOff(XmppMessageBuilder::createRemoveMessages(m_ipcId, id.id(), m_applicationId,
                                                     m_applicationId, items,
                                                     KORVANE_TRAILING(0, requestDirection)));
}

// --- channel administration ------------------------------------------------------------------

RequestId MessageBuilder::createChannel(const ChannelConfiguration &configuration)
{
    const RequestId id = nextRequestId();
    if (id.id().isEmpty())
        return id;
    // Enumerations cross as plain ints, so their numeric values are part of what the engine
    // receives; renumbering an enumerator would change the request.
    XmppBaseMessage *message = XmppMessageBuilder::createChannelMessage(
        m_ipcId, id.id(), m_applicationId, m_applicationId, configuration.channelPath(),
        configuration.title(), configuration.description(), configuration.subscribers(),
        configuration.publishers(), configuration.banned(),
        int(configuration.subscriberAccessModel()), int(configuration.publisherAccessModel()),
        int(configuration.channelType()), KORVANE_TRAILING(0, requestDirection));
    record(id, message);
    return id;
}

RequestId MessageBuilder::channelRequest(int code, const QString &path)
{
    const RequestId id = nextRequestId();
    if (id.id().isEmpty())
        return id;

    const QString &ipc = m_ipcId;
    const QString &app = m_applicationId;
    const QString request = id.id();
    XmppBaseMessage *message = nullptr;
    switch (code) {
    case DeleteChannelRequest:
        message = XmppMessageBuilder::createDeleteChannelMessage(ipc, request, app, app, path,
                                                                 KORVANE_TRAILING(0, requestDirection));
        break;
    case SubscribeChannelRequest:
        message = XmppMessageBuilder::createSubscribeMessage(ipc, request, app, app, path,
                                                             KORVANE_TRAILING(0, requestDirection));
        break;
    case UnsubscribeChannelRequest:
        message = XmppMessageBuilder::createUnsubscribeMessage(ipc, request, app, app, path,
                                                               KORVANE_TRAILING(0, requestDirection));
        break;
    case SubscribedChannelsRequest:
        message = XmppMessageBuilder::createDiscoverSubscribedChannelsMessage(
            ipc, request, app, app, QList<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem>(),
            KORVANE_TRAILING(0, requestDirection));
        break;
    case ChannelConfigurationRequest:
        message = XmppMessageBuilder::createRequestChannelConfigurationMessage(
            ipc, request, app, app, path, KORVANE_TRAILING(0, requestDirection));
        break;
    case ChannelAffiliationsRequest:
        message = XmppMessageBuilder::createRetrieveAffiliationRequestMessage(
            ipc, request, app, app, path, KORVANE_TRAILING(0, requestDirection));
        break;
    case DiscoverChannelsRequest:
        message = XmppMessageBuilder::createDiscoverChannelsMessage(
            ipc, request, app, app, path, QList<XmppDiscoverChannelsMessage::ChannelItem>(),
            KORVANE_TRAILING(0, requestDirection));
        break;
    default:
        // The identifier is spent, but no request exists for it.
        return RequestId();
    }

    // Relies on the order of the codes: 51 to 53 are recorded, 54 to 57 are not, and other values
    // have already returned. A new code whose reply needs the recorded path has to be placed
    // accordingly or named here.
    const bool recorded = code <= UnsubscribeChannelRequest;
    if (recorded) {
        record(id, message);
    } else {
        handOff(message);
    }
    return id;
}

RequestId MessageBuilder::channelSubscribers(const QString &path)
{
    const RequestId id = nextRequestId();
    if (id.id().isEmpty())
        return id;
    XmppBaseMessage *message = XmppMessageBuilder::createChannelSubscriptionRequestMessage(
        m_ipcId, id.id(), m_applicationId, m_applicationId, path,
        KORVANE_TRAILING(0, requestDirection));
    // A query, yet recorded: an error reply or a time-out is reported with the path taken from
    // this request.
    record(id, message);
    return id;
}

RequestId MessageBuilder::modifyChannelAffiliations(const ChannelAffiliations &affiliations)
{
    const RequestId id = nextRequestId();
    if (id.id().isEmpty())
        return id;
    // Keyed by JID, so when a JID occurs twice the later affiliation replaces the earlier: owner
    // followed by member is sent as member alone.
    QMap<QString, QString> map;
    const QList<ChannelAffiliation> list = affiliations.affiliations();
    for (const ChannelAffiliation &affiliation : list)
        map.insert(affiliation.jid().fullJid(), EngineMapping::affiliationText(affiliation.affiliation()));
    handOff(XmppMessageBuilder::createModifyAffiliationMessage(
        m_ipcId, id.id(), m_applicationId, m_applicationId, affiliations.channelPath(), map,
        KORVANE_TRAILING(0, requestDirection)));
    return id;
}

#undef KORVANE_TRAILING

} // namespace Korvane
