// libFuzzer target for the frame decoder, the library's boundary with bytes from outside.
// Besides not crashing, every message that decodes must encode again to a frame that decodes
// to the same content.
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
