// libFuzzer target for the frame decoder, the library's boundary with bytes from outside.
// Besides not crashing, every message that decodes must encode again to a frame that decodes
// to the same content, and the decoder's fast path must agree with its careful one.
#include "framedecoder.h"
#include "messagecodec.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FrameDecoder decoder;
    // Feed in two parts so that frames split across reads are exercised too.
    const size_t half = size / 2;
    decoder.feed(QByteArray(reinterpret_cast<const char *>(data), int(half)));
    decoder.feed(QByteArray(reinterpret_cast<const char *>(data) + half, int(size - half)));
    // The one-pass decoding and the careful one must agree: on the whole input as one payload,
    // and on what follows a frame's length prefix (the corpus files are frames).
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    for (const QByteArray &payload : {input, input.mid(MessageCodec::HeaderLength)}) {
        QString error;
        const auto fast = MessageCodec::decodePayload(payload, &error);
        const auto careful = MessageCodec::decodePayloadCarefully(payload, &error);
        if (bool(fast) != bool(careful))
            std::abort();
        if (fast && MessageCodec::toCbor(*fast) != MessageCodec::toCbor(*careful))
            std::abort();
    }
    while (const auto message = decoder.takeMessage()) {
        const QByteArray frame = MessageCodec::encodeFrame(*message);
        if (frame.isEmpty())
            std::abort();
        QString error;
        const auto again = MessageCodec::decodePayload(frame.mid(MessageCodec::HeaderLength), &error);
        if (!again || MessageCodec::toCbor(*again) != MessageCodec::toCbor(*message))
            std::abort();
    }
    return 0;
}
