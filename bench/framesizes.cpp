/*
 * Fills one sample message per size, encodes it with the library's codec and keeps the length of
 * its payload, so that the baselines can put as many bytes on the wire. The ids, application names
 * and channel that recur are constants shared by these messages, and fromCodec() hands out only
 * the sizes. The send request has a method of its own, through which callers can get the whole
 * message.
 */
#include "framesizes.h"

#include <messagecodec.h>
#include <xmppmessagebuilder.h>
#include <xmppreceivemessage.h>
#include <xmppsubscriptionnotificationmessage.h>

#include <QUuid>

namespace {

// Made before main() runs. The value differs from run to run, but with braces a UUID is 38
// characters long, so the sizes stay the same.
const QString ipcId = QUuid::createUuid().toString();
const QString requestId = QStringLiteral("482710003");
const QString sender = QStringLiteral("org.korvane.bench.a");
const QString receiver = QStringLiteral("org.korvane.bench.b");
const QString account = QStringLiteral("user@localhost.localdomain/engine");
const QString channel = QStringLiteral("/bench/channel");

// Leaves out the header, since FrameSocket adds a 4-byte prefix of its own to the size it is
// given.
int payloadSize(const BaseMessage &message)
{
    return MessageCodec::encodeFrame(message).size() - MessageCodec::HeaderLength;
}

template <typename T>
void fillCommon(T &message, XmppBaseMessage::XmppMessageType type)
{
    message.setType(type);
    message.setIpcId(ipcId);
    message.setMessageId(requestId);
    message.setApplicationId(receiver);
}

} // namespace

const char *FrameSizes::payload()
{
    // 82 characters of plain ASCII, which fromLatin1() therefore turns into a QString unchanged.
    return "Build 4711 finished: 312 tests passed, 0 failed. Artifacts are ready for download.";
}

std::unique_ptr<XmppSendMessage> FrameSizes::typicalSendRequest()
{
    return std::unique_ptr<XmppSendMessage>(XmppMessageBuilder::createSendMessage(
        ipcId, requestId, sender, account, receiver, QString::fromLatin1(payload()), QString(), QString(), receiver,
        sender, QString(), QStringLiteral("Build finished"), QString(), QString(), false, false, false, false, 0,
        BaseMessage::XmppMessageDirection(1), BaseMessage::XmppGeneralError(0), XmppBaseMessage::XmppZelError(0),
        BaseMessage::XmppChannelError(0), BaseMessage::XmppErrorType(0), BaseMessage::XmppErrorFeature(0)));
}

FrameSizes FrameSizes::fromCodec()
{
    FrameSizes sizes;
    const auto direction = BaseMessage::XmppMessageDirection(1);
    std::unique_ptr<XmppSubscribeMessage> subscribe(XmppMessageBuilder::createSubscribeMessage(
        ipcId, requestId, sender, sender, channel, 0, direction, BaseMessage::XmppGeneralError(0),
        XmppBaseMessage::XmppZelError(0), BaseMessage::XmppChannelError(0), BaseMessage::XmppErrorType(0),
        BaseMessage::XmppErrorFeature(0)));
    sizes.request = payloadSize(*subscribe);

    XmppSubscribeMessage reply;
    fillCommon(reply, XmppBaseMessage::TypeSubscribe);
    reply.setSubscriptionChannel(channel);
    sizes.reply = payloadSize(reply);

    XmppSubscriptionNotificationMessage notification;
    fillCommon(notification, XmppBaseMessage::TypeSubscriptionNotification);
    notification.setSubscriptionChannel(channel);
    notification.setSubscriptionType(QStringLiteral("subscribed"));
    sizes.notification = payloadSize(notification);

    sizes.sendRequest = payloadSize(*typicalSendRequest());

    XmppSendMessage sendReply;
    fillCommon(sendReply, XmppBaseMessage::TypeSend);
    sizes.sendReply = payloadSize(sendReply);

    XmppReceiveMessage received;
    fillCommon(received, XmppBaseMessage::TypeReceive);
    // Replaces the id that fillCommon() set, so it has to come after it: a UUID without braces has
    // 36 characters, requestId has 9.
    received.setMessageId(QUuid::createUuid().toString(QUuid::WithoutBraces));
    received.setSenderId(account);
    received.setSenderApplication(sender);
    received.setBody(QString::fromLatin1(payload()));
    received.setTitle(QStringLiteral("Build finished"));
    received.setTimestamp(QStringLiteral("2024-01-01T12:00:00.000Z"));
    received.setReceiptId(QUuid::createUuid().toString(QUuid::WithoutBraces));
    sizes.receivedMessage = payloadSize(received);
    return sizes;
}
