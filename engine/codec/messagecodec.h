#ifndef MESSAGECODEC_H
#define MESSAGECODEC_H

#include "xmppbasemessage.h"

#include <QByteArray>
#include <QString>

#include <memory>

/*!
    \class MessageCodec
    \brief Encodes engine message objects to frames and decodes frames back, from one description
    of every class (MessageSchema).

    A frame is a 4-byte big-endian length N (1 <= N <= MaximumPayloadLength) followed by N bytes
    holding one CBOR map whose text keys are "type", the common header fields and the fields of
    the message's class (docs/protocol.md). The encoder writes CBOR heads and bytes straight into
    the caller's buffer; the decoder reads the payload in place in one checked pass (two when
    "type" is not the first key). Decoding refuses anything the protocol refuses, with a reason,
    and never returns a half-filled object; a missing field keeps its default, an unknown key is
    skipped and an unknown type code gives a plain XmppBaseMessage of that type.

    To decode a byte stream, use FrameDecoder, which cuts it into payloads.
*/
class MessageCodec
{
public:
    /*! The size of the length prefix. */
    static constexpr int HeaderLength = 4;
    /*! The largest payload a frame may carry: 16 MiB. */
    static constexpr quint32 MaximumPayloadLength = 16 * 1024 * 1024;
    /*! How deep arrays and maps may nest inside a payload. */
    static constexpr int MaximumNesting = 16;

    /*!
        Appends the frame (length prefix and payload) of \a message to \a out. Returns false and
        leaves \a out as it was when \a message cannot be encoded (not an XmppBaseMessage, or a
        payload over the limit); then \a error, when given, says why.
    */
    static bool appendFrame(const BaseMessage &message, QByteArray *out, QString *error = nullptr);

    /*! Returns the frame of \a message, or an empty array when appendFrame() would fail. */
    static QByteArray encodeFrame(const BaseMessage &message, QString *error = nullptr);

    /*!
        Decodes one payload (a frame without its length prefix) of \a size bytes at \a data.
        Returns null and sets \a error when it is not one well-formed CBOR map of the documented
        shape. \a recent, when given, holds MessageSchema::fieldCount() texts that the decoder
        reuses for a field whose text did not change since an earlier payload, and updates.
        \a following, when given, holds MessageSchema::fieldCount() key places (FieldRef::index),
        each the key that came after that field in an earlier payload, or -1: tried first, and
        updated.
    */
    static std::unique_ptr<XmppBaseMessage> decodePayload(const char *data, qsizetype size, QString *error,
                                                          QString *recent = nullptr, qint8 *following = nullptr);
    /*! Decodes \a payload; see the overload above. */
    static std::unique_ptr<XmppBaseMessage> decodePayload(const QByteArray &payload, QString *error);

    /*!
        Returns a new default object of the class that type code \a type decodes to, with its
        type() set to \a type: a plain XmppBaseMessage for an unknown code.
    */
    static std::unique_ptr<XmppBaseMessage> createMessage(int type);
};

#endif // MESSAGECODEC_H
