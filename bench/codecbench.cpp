/*
 * Times the message codec against a plain QDataStream form of the same message. The constructor
 * builds one typical message and encodes it both ways; the methods then repeat a single operation
 * on these through timed(), which turns the elapsed time into nanoseconds per pass. Each pass also
 * checks its result cheaply, by a size or one text, so a broken codec yields -1 instead of a fast
 * figure. The checks are part of the measured time on both sides.
 */
#include "codecbench.h"

#include "framesizes.h"

#include <framedecoder.h>
#include <messagecodec.h>
#include <xmppsendmessage.h>

#include <QDataStream>
#include <QElapsedTimer>

namespace {

// The stream carries no field names, so the order and the types here must match fromDataStream()
// exactly. Enumerations go through qint32 to give them a fixed width.
QByteArray toDataStream(const XmppSendMessage &message)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << qint32(message.type()) << message.ipcId() << message.messageId() << message.applicationId()
           << message.receiverId() << message.receiverApplication() << message.body() << message.contentType()
           << message.encodingType() << message.targetApplication() << message.senderApplication()
           << message.url() << message.title() << message.subTitle() << message.categoryType()
           << message.isAlert() << message.isReliable() << message.isService() << message.isWakeUp()
           << qint32(message.maximumDelay()) << qint32(message.direction()) << qint32(message.generalError())
           << qint32(message.zelError()) << qint32(message.channelError()) << qint32(message.xmppErrorType())
           << qint32(message.xmppErrorFeature()) << message.hasError();
    return bytes;
}

// Reads the fields in the order toDataStream() wrote them; a field added to one function must be
// added at the same place in the other.
std::unique_ptr<XmppSendMessage> fromDataStream(const QByteArray &bytes)
{
    QDataStream stream(bytes);
    auto message = std::make_unique<XmppSendMessage>();
    qint32 type, delay, direction, general, zel, channel, errorType, feature;
    QString ipcId, messageId, applicationId, receiverId, receiverApplication, body, contentType, encodingType,
        targetApplication, senderApplication, url, title, subTitle, categoryType;
    bool alert, reliable, service, wakeUp, hasError;
    stream >> type >> ipcId >> messageId >> applicationId >> receiverId >> receiverApplication >> body
        >> contentType >> encodingType >> targetApplication >> senderApplication >> url >> title >> subTitle
        >> categoryType >> alert >> reliable >> service >> wakeUp >> delay >> direction >> general >> zel
        >> channel >> errorType >> feature >> hasError;
    // Checked once after all the reads, as the stream keeps its first error status. Truncated
    // input gives a null pointer, which the caller counts as a failed pass.
    if (stream.status() != QDataStream::Ok)
        return nullptr;
    message->setType(XmppBaseMessage::XmppMessageType(type));
    message->setIpcId(ipcId);
    message->setMessageId(messageId);
    message->setApplicationId(applicationId);
    message->setReceiverId(receiverId);
    message->setReceiverApplication(receiverApplication);
    message->setBody(body);
    message->setContentType(contentType);
    message->setEncodingType(encodingType);
    message->setTargetApplication(targetApplication);
    message->setSenderApplication(senderApplication);
    message->setUrl(url);
    message->setTitle(title);
    message->setSubTitle(subTitle);
    message->setCategoryType(categoryType);
    message->setAlert(alert);
    message->setReliable(reliable);
    message->setService(service);
    message->setWakeUp(wakeUp);
    message->setMaximumDelay(delay);
    message->setDirection(BaseMessage::XmppMessageDirection(direction));
    message->setGeneralError(BaseMessage::XmppGeneralError(general));
    message->setZelError(XmppBaseMessage::XmppZelError(zel));
    message->setChannelError(BaseMessage::XmppChannelError(channel));
    message->setXmppErrorType(BaseMessage::XmppErrorType(errorType));
    message->setXmppErrorFeature(BaseMessage::XmppErrorFeature(feature));
    message->setHasError(hasError);
    return message;
}

// Runs the body count times and stops at the first pass that returns false. It is a template so
// that the call can be inlined and adds little to operations of a few nanoseconds. The count must
// be above zero, because it divides the elapsed time: 2,000,000 ns over 1000 passes gives 2000.
template <typename Body>
double timed(int count, Body body)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        if (!body())
            return -1;
    }
    return double(clock.nsecsElapsed()) / count;
}

} // namespace

// The frame and the stream are made from the message, so the message must stay declared before
// them in the class: members are initialised in the order of declaration.
CodecBench::CodecBench()
    : m_message(FrameSizes::typicalSendRequest())
    , m_frame(MessageCodec::encodeFrame(*m_message))
    , m_stream(toDataStream(*m_message))
{
}

// Defined here because the header only declares XmppSendMessage, and the unique_ptr needs the
// complete type to delete it.
CodecBench::~CodecBench() = default;

double CodecBench::encode(int count)
{
    // Into one reused buffer, as a connection writes its frames.
    QByteArray buffer;
    // After reserve(), resizing to zero keeps the storage, so a pass allocates nothing for the
    // buffer as long as the frame fits in it.
    buffer.reserve(4096);
    return timed(count, [this, &buffer] {
        buffer.resize(0);
        return MessageCodec::appendFrame(*m_message, &buffer) && buffer.size() == m_frame.size();
    });
}

double CodecBench::decode(int count)
{
    // The payload is cut out before the clock starts, since decodePayload() takes it without the
    // frame header.
    const QByteArray payload = m_frame.mid(MessageCodec::HeaderLength);
    return timed(count, [&payload, this] {
        QString error;
        // Without the texts a frame decoder keeps from frame to frame: every text is allocated.
        const auto message = MessageCodec::decodePayload(payload, &error);
        return message && static_cast<const XmppSendMessage &>(*message).body() == m_message->body();
    });
}

double CodecBench::decodeStream(int count)
{
    // Two frames fed in turn, whose id and body end in 0 or 1, so neither text equals that of the
    // frame before. The title is the same in both, which is why the check below compares it.
    QByteArray frames[2];
    for (int i = 0; i < 2; ++i) {
        XmppSendMessage message(*m_message);
        message.setMessageId(message.messageId() + QString::number(i));
        message.setBody(message.body() + QString::number(i));
        frames[i] = MessageCodec::encodeFrame(message);
    }
    FrameDecoder decoder;
    int i = 0;
    return timed(count, [&] {
        // The first pass takes the frame at index 1, the next the one at 0. Each feed is one
        // complete frame, so a message must be ready right after it.
        decoder.feed(frames[++i % 2]);
        const auto message = decoder.takeMessage();
        return message && static_cast<const XmppSendMessage &>(*message).title() == m_message->title();
    });
}

double CodecBench::encodeDataStream(int count)
{
    // Each pass starts with a new, empty byte array, so its growth is part of this figure, unlike
    // in encode().
    return timed(count, [this] { return toDataStream(*m_message).size() == m_stream.size(); });
}

double CodecBench::decodeDataStream(int count)
{
    return timed(count, [this] {
        const auto message = fromDataStream(m_stream);
        return message && message->body() == m_message->body();
    });
}
