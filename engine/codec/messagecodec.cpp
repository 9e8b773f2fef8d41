#include "messagecodec.h"

#include "cborreader.h"
#include "cborwriter.h"
#include "messageschema.h"

#include <QtEndian>

#include <cstring>

namespace {

static_assert(MessageCodec::MaximumNesting == CborReader::MaximumNesting, "one nesting limit");

const char TypeKey[] = "type";
constexpr int TypeKeySize = sizeof TypeKey - 1;

// The key "type" encoded, as writers put it and the decoder compares it first.
const CborKey &typeKey()
{
    static const CborKey key(TypeKey);
    return key;
}

bool isTypeKey(const char *key, int size)
{
    return size == TypeKeySize && std::memcmp(key, TypeKey, TypeKeySize) == 0;
}

QString typeNotInteger()
{
    return QStringLiteral("\"type\" is not an integer in the 32-bit range");
}

QString typeTwice()
{
    return QStringLiteral("the key \"type\" appears twice in one map");
}

// Reads the value of "type"; a value of another CBOR type, well-formed or not, is refused.
bool readType(CborReader &reader, int *type, QString *error)
{
    if (reader.readInt(type))
        return true;
    if (!reader.failed())
        reader.skip(); // a malformed value says so rather than "not an integer"
    *error = reader.failed() ? reader.errorString() : typeNotInteger();
    return false;
}

/*
    The second pass, only for a map whose first key is not "type": steps over the map with
    every check, to find the type code before any field is read.
*/
bool findType(CborReader reader, CborReader::Container map, int *type, QString *error)
{
    bool found = false;
    while (reader.next(map)) {
        const char *key;
        int size;
        if (!reader.readKey(&key, &size))
            break;
        if (isTypeKey(key, size)) {
            if (found) {
                *error = typeTwice();
                return false;
            }
            found = true;
            if (!readType(reader, type, error))
                return false;
        } else if (!reader.skip()) {
            break;
        }
    }
    if (reader.failed()) {
        *error = reader.errorString();
        return false;
    }
    if (!found) {
        *error = QStringLiteral("the map has no \"type\"");
        return false;
    }
    return true;
}

// The entry of \a keys for \a key (the caller has already tried the one expected in wire order).
const MessageSchema::FieldRef *findKey(const QVector<MessageSchema::FieldRef> &keys, const char *key, int size)
{
    for (const MessageSchema::FieldRef &ref : keys) {
        if (ref.field->encodedKey.matches(key, size))
            return &ref;
    }
    return nullptr;
}

// A default object of the class of \a entry (a plain XmppBaseMessage for none) of type \a type.
std::unique_ptr<XmppBaseMessage> newMessage(const MessageSchema::Entry *entry, int type)
{
    std::unique_ptr<XmppBaseMessage> message = entry ? entry->create()
                                                     : std::make_unique<XmppBaseMessage>();
    message->setType(XmppBaseMessage::XmppMessageType(type));
    return message;
}

// Whether a frame of \a type may carry a certificate. Such a frame leaves no copy of its texts
// behind in the decoder: the certificate taken from the message must be its only copy, or its
// wipe would leave the bytes in memory.
bool mayCarryCertificate(int type)
{
    return type == XmppBaseMessage::TypeRegister || type == XmppBaseMessage::TypeCertificateRequest;
}

} // namespace

bool MessageCodec::appendFrame(const BaseMessage &message, QByteArray *out, QString *error)
{
    const QVector<MessageSchema::FieldRef> *keys = MessageSchema::keysOf(message);
    if (!keys) {
        if (error)
            *error = QStringLiteral("only XmppBaseMessage objects can be encoded");
        return false;
    }
    const auto &xmppMessage = static_cast<const XmppBaseMessage &>(message);

    const int start = out->size();
    qint64 payloadSize;
    {
        CborWriter writer(*out);
        writer.gap(HeaderLength); // the length prefix, filled in below
        // Fields at their default are left out (the reader gives a missing key its default), so
        // the map's size is known only at the end: its head is filled in then.
        const int mapHead = writer.size();
        const int mapHeadRoom = 1 + keys->size() < 24 ? 1 : 2;
        writer.gap(mapHeadRoom);
        writer.key(typeKey());
        writer.integer(xmppMessage.type());
        quint64 count = 1 + quint64(MessageSchema::encodeHeader(writer, xmppMessage));
        for (int i = MessageSchema::HeaderFields; i < keys->size(); ++i) {
            const MessageField *field = keys->at(i).field;
            count += field->encode(writer, field->encodedKey, xmppMessage);
        }
        writer.fillHead(mapHead, mapHeadRoom, 5, count);
        payloadSize = writer.size() - start - HeaderLength;
    }
    if (quint64(payloadSize) > MaximumPayloadLength) {
        out->resize(start);
        if (error)
            *error = QStringLiteral("the message takes %1 bytes, over the limit of %2")
                         .arg(payloadSize)
                         .arg(MaximumPayloadLength);
        return false;
    }
    qToBigEndian<quint32>(quint32(payloadSize), out->data() + start);
    return true;
}

QByteArray MessageCodec::encodeFrame(const BaseMessage &message, QString *error)
{
    QByteArray frame;
    appendFrame(message, &frame, error);
    return frame;
}

std::unique_ptr<XmppBaseMessage> MessageCodec::decodePayload(const QByteArray &payload, QString *error)
{
    return decodePayload(payload.constData(), payload.size(), error);
}

std::unique_ptr<XmppBaseMessage> MessageCodec::decodePayload(const char *data, qsizetype size, QString *error,
                                                             QString *recent, qint8 *following)
{
    CborReader reader(data, size);
    CborReader::Container map;
    if (!reader.enter(true, &map)) {
        if (!reader.failed() && reader.skip())
            reader.fail(QStringLiteral("the payload is not a CBOR map"));
        *error = reader.errorString();
        return nullptr;
    }

    // Writers put "type" first, its key encoded as ours (compared as bytes); any other order or
    // form costs a second pass, which finds it first.
    int type = 0;
    bool typeRead = false;
    {
        const CborReader::Mark start = reader.mark();
        CborReader::Container first = map;
        if (reader.next(first) && reader.takeKey(typeKey())) {
            if (!readType(reader, &type, error))
                return nullptr;
            map = first;
            typeRead = true;
        } else {
            reader.rewind(start);
            if (!findType(reader, map, &type, error))
                return nullptr;
        }
    }

    if (mayCarryCertificate(type))
        recent = nullptr;
    const MessageSchema::Entry *entry = MessageSchema::forType(type);
    std::unique_ptr<XmppBaseMessage> message = newMessage(entry, type);
    const QVector<MessageSchema::FieldRef> &keys = MessageSchema::keys(entry);
    quint64 seen = 0;
    int expected = 0;
    qint8 *after = nullptr; // where the key that follows the last one read is remembered
    while (reader.next(map)) {
        // The key writers put next, compared as encoded bytes: the one after the last, or a later
        // one when fields at their default were left out. First the one that followed the last
        // key in an earlier frame (frames of one kind leave out the same fields), then in turn.
        // Keys are unique, so a later key that matches is the one the turn would find.
        const MessageSchema::FieldRef *ref = nullptr;
        if (after && *after >= expected && *after < keys.size()
            && reader.takeKey(keys.at(*after).field->encodedKey)) {
            ref = &keys.at(*after);
        } else {
            for (int i = expected; i < keys.size(); ++i) {
                if (reader.takeKey(keys.at(i).field->encodedKey)) {
                    ref = &keys.at(i);
                    break;
                }
            }
        }
        if (!ref) {
            const char *key;
            int keySize;
            if (!reader.readKey(&key, &keySize))
                break;
            if (isTypeKey(key, keySize)) {
                if (typeRead) {
                    *error = typeTwice();
                    return nullptr;
                }
                typeRead = true;
                if (!reader.skip()) // read and checked by the second pass already
                    break;
                continue;
            }
            ref = findKey(keys, key, keySize);
            if (!ref) {
                if (!reader.skip()) // keys of later protocol versions
                    break;
                continue;
            }
        }
        const quint64 bit = quint64(1) << ref->index;
        if (seen & bit) {
            *error = QStringLiteral("the key \"%1\" appears twice in one map").arg(ref->field->key);
            return nullptr;
        }
        seen |= bit;
        expected = ref->index + 1;
        if (after)
            *after = qint8(ref->index);
        after = following ? following + ref->id : nullptr;
        const CborReader::Mark start = reader.mark();
        if (!ref->field->decode(reader, message.get(), recent ? recent + ref->id : nullptr)) {
            if (reader.failed())
                break;
            // A value of another type: unless it is malformed, which then says so.
            reader.rewind(start);
            if (!reader.skip())
                break;
            *error = QStringLiteral("the field \"%1\" of %2 is not of CBOR type %3")
                         .arg(ref->field->key, QLatin1String(ref->owner), QLatin1String(ref->field->typeName));
            return nullptr;
        }
    }
    if (reader.failed()) {
        *error = reader.errorString();
        return nullptr;
    }
    reader.leave();
    if (reader.remaining() > 0) {
        *error = QStringLiteral("%1 bytes follow the CBOR map").arg(reader.remaining());
        return nullptr;
    }
    return message;
}

std::unique_ptr<XmppBaseMessage> MessageCodec::createMessage(int type)
{
    return newMessage(MessageSchema::forType(type), type);
}
