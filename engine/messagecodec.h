#ifndef MESSAGECODEC_H
#define MESSAGECODEC_H

#include "xmppbasemessage.h"

#include <QByteArray>
#include <QCborMap>
#include <QString>

#include <memory>

/*!
    \class MessageCodec
    \brief Encodes engine message objects to frames and decodes frames back, from one description
    of every class (MessageSchema).

    A frame is a 4-byte big-endian length N (1 <= N <= MaximumPayloadLength) followed by N bytes
    holding one CBOR map whose text keys are "type", the common header fields and the fields of
    the message's class (docs/protocol.md). Decoding refuses anything else with a reason and
    never returns a half-filled object; a missing field keeps its default, an unknown key is
    ignored and an unknown type code gives a plain XmppBaseMessage of that type.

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
        Returns the frame (length prefix and payload) of \a message, or an empty array when it
        cannot be encoded (not an XmppBaseMessage, or a payload over the limit); then \a error,
        when given, says why.
    */
    static QByteArray encodeFrame(const BaseMessage &message, QString *error = nullptr);

    /*! Returns the CBOR map that the payload of \a message holds. */
    static QCborMap toCbor(const XmppBaseMessage &message);

    /*!
        Decodes one payload (a frame without its length prefix). Returns null and sets \a error
        when \a payload is not one well-formed CBOR map of the documented shape.
    */
    static std::unique_ptr<XmppBaseMessage> decodePayload(const QByteArray &payload,
                                                          QString *error);

    /*!
        The same as decodePayload() without its one-pass fast path: the structure check, then
        the tree. Both must accept and refuse the same payloads; the fuzz target compares them.
    */
    static std::unique_ptr<XmppBaseMessage> decodePayloadCarefully(const QByteArray &payload,
                                                                   QString *error);

    /*! Fills a message from a decoded CBOR \a map; returns null and sets \a error on refusal. */
    static std::unique_ptr<XmppBaseMessage> fromCbor(const QCborMap &map, QString *error);

    /*!
        Returns a new default object of the class that type code \a type decodes to, with its
        type() set to \a type: a plain XmppBaseMessage for an unknown code.
    */
    static std::unique_ptr<XmppBaseMessage> createMessage(int type);
};

#endif // MESSAGECODEC_H
