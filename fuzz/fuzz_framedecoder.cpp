// libFuzzer target for the frame decoder, the library's boundary with bytes from outside.
// Besides not crashing: the decoder's verdict and result on every input must be those of an
// independent reading through QCborValue (ReferenceDecoder), and every message that decodes
// must encode again to a frame that decodes to the same content.
#include "framedecoder.h"
#include "messagecodec.h"
#include "referencedecoder.h"

#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char *what, const QByteArray &payload)
{
    if (condition)
        return;
    std::fprintf(stderr, "%s: %s\n", what, payload.toHex().constData());
    std::abort();
}

void compareWithReference(const QByteArray &payload)
{
    QString error;
    const auto decoded = MessageCodec::decodePayload(payload, &error);
    const ReferenceDecoder::Verdict reference = ReferenceDecoder::decode(payload);
    if (reference.undecidable)
        return;
    check(bool(decoded) == reference.accepted, "the decoder and the reference disagree on accepting", payload);
    check(decoded || !error.isEmpty(), "a refusal without a reason", payload);
    if (decoded)
        check(ReferenceDecoder::contentOf(*decoded) == reference.content, "the decoder and the reference read "
                                                                          "different content",
              payload);
}

// Frame by frame through a decoder that lives across inputs, so that the texts and key order it
// remembers come from earlier frames: it must read each payload as a decoder without that memory.
void compareWithMemory(const QByteArray &input)
{
    static FrameDecoder lasting;
    int at = 0;
    while (input.size() - at >= MessageCodec::HeaderLength) {
        const quint32 length = qFromBigEndian<quint32>(input.constData() + at);
        if (length == 0 || length > MessageCodec::MaximumPayloadLength
            || qint64(input.size() - at - MessageCodec::HeaderLength) < qint64(length))
            break;
        const QByteArray payload = input.mid(at + MessageCodec::HeaderLength, int(length));
        lasting.feed(input.mid(at, MessageCodec::HeaderLength + int(length)));
        const auto remembered = lasting.takeMessage();
        QString error;
        const auto fresh = MessageCodec::decodePayload(payload, &error);
        check(bool(remembered) == bool(fresh), "a decoder with memory and one without disagree on accepting",
              payload);
        if (fresh)
            check(ReferenceDecoder::contentOf(*remembered) == ReferenceDecoder::contentOf(*fresh),
                  "a decoder with memory and one without read different content", payload);
        if (lasting.hasError())
            lasting.reset();
        at += MessageCodec::HeaderLength + int(length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    // On the whole input as one payload, and on what follows a frame's length prefix (the
    // corpus files are frames).
    compareWithReference(input);
    compareWithReference(input.mid(MessageCodec::HeaderLength));
    compareWithMemory(input);

    // Fed in two parts, so that frames split across reads are exercised too.
    FrameDecoder decoder;
    const int half = int(size / 2);
    decoder.feed(input.left(half));
    decoder.feed(input.mid(half));
    while (const auto message = decoder.takeMessage()) {
        const QByteArray frame = MessageCodec::encodeFrame(*message);
        check(!frame.isEmpty(), "a decoded message does not encode", input);
        QString error;
        const auto again = MessageCodec::decodePayload(frame.mid(MessageCodec::HeaderLength), &error);
        check(again && ReferenceDecoder::contentOf(*again) == ReferenceDecoder::contentOf(*message),
              "a decoded message does not survive encoding", input);
    }
    return 0;
}
