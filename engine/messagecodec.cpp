#include "messagecodec.h"

#include "messageschema.h"

#include <QBuffer>
#include <QVarLengthArray>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QtEndian>

namespace {

const QString TypeKey = QStringLiteral("type");

/*
    A first pass over a payload with the stream reader, before QCborValue builds anything: it
    checks that the payload is exactly one map of text keys, that no container declares more
    elements and no string more bytes than the rest of the payload could hold (QCborValue would
    reserve room for them up front), that nesting stays shallow and that no key repeats.
*/
class StructureCheck
{
public:
    StructureCheck(QCborStreamReader &reader, qint64 size)
        : m_reader(reader)
        , m_size(size)
    {
    }

    bool run(QString *error)
    {
        if (m_reader.type() == QCborStreamReader::Invalid)
            return fail(error, readerError());
        if (!m_reader.isMap())
            return fail(error, QStringLiteral("the payload is not a CBOR map"));
        if (!checkValue(0))
            return fail(error, m_error);
        if (m_reader.lastError() != QCborError::NoError)
            return fail(error, readerError());
        const qint64 trailing = m_size - m_reader.currentOffset();
        if (trailing > 0)
            return fail(error, QStringLiteral("%1 bytes follow the CBOR map").arg(trailing));
        return true;
    }

    //! Checks one value inside a container at \a depth and steps over it.
    bool skipValue(int depth) { return checkValue(depth); }

private:
    static bool fail(QString *error, const QString &reason)
    {
        *error = reason;
        return false;
    }

    QString readerError()
    {
        return QStringLiteral("the payload is not well-formed CBOR (%1 at byte %2)")
            .arg(m_reader.lastError().toString())
            .arg(m_reader.currentOffset());
    }

    bool refuse(const QString &reason)
    {
        m_error = reason;
        return false;
    }

    qint64 remaining() const { return m_size - m_reader.currentOffset(); }

    bool checkValue(int depth)
    {
        switch (m_reader.type()) {
        case QCborStreamReader::String:
            return skipString();
        case QCborStreamReader::ByteArray:
            return skipByteArray();
        case QCborStreamReader::Array:
        case QCborStreamReader::Map:
            return checkContainer(depth + 1);
        case QCborStreamReader::Tag:
            return refuse(QStringLiteral("CBOR tags are not part of the protocol (byte %1)")
                              .arg(m_reader.currentOffset()));
        case QCborStreamReader::Invalid:
            return refuse(readerError());
        default:
            if (!m_reader.next())
                return refuse(readerError());
            return true;
        }
    }

    bool checkChunkSize()
    {
        const qsizetype chunk = m_reader.currentStringChunkSize();
        if (chunk > remaining())
            return refuse(QStringLiteral("a string of %1 bytes does not fit in the %2 bytes left")
                              .arg(chunk)
                              .arg(remaining()));
        return true;
    }

    bool readString(QString *text)
    {
        for (;;) {
            if (!checkChunkSize())
                return false;
            const auto chunk = m_reader.readString();
            if (chunk.status == QCborStreamReader::EndOfString)
                return true;
            if (chunk.status == QCborStreamReader::Error)
                return refuse(readerError());
            if (text)
                text->append(chunk.data);
        }
    }

    // Checks a string's chunk sizes and its UTF-8 and steps over it.
    bool skipString()
    {
        for (;;) {
            if (!checkChunkSize())
                return false;
            const qsizetype size = qMax<qsizetype>(m_reader.currentStringChunkSize(), 0);
            m_scratch.resize(int(size));
            const auto chunk = m_reader.readStringChunk(m_scratch.data(), size);
            if (chunk.status == QCborStreamReader::EndOfString)
                return true;
            if (chunk.status == QCborStreamReader::Error)
                return refuse(readerError());
            if (!convertUtf8(m_scratch.constData(), int(chunk.data), nullptr))
                return refuse(QStringLiteral("a text string is not valid UTF-8 (byte %1)")
                                  .arg(m_reader.currentOffset()));
        }
    }

    bool skipByteArray()
    {
        for (;;) {
            if (!checkChunkSize())
                return false;
            const auto chunk = m_reader.readByteArray();
            if (chunk.status == QCborStreamReader::EndOfString)
                return true;
            if (chunk.status == QCborStreamReader::Error)
                return refuse(readerError());
        }
    }

    bool checkContainer(int depth)
    {
        if (depth > MessageCodec::MaximumNesting)
            return refuse(QStringLiteral("arrays and maps nest deeper than %1 levels")
                              .arg(MessageCodec::MaximumNesting));
        const bool isMap = m_reader.isMap();
        if (m_reader.isLengthKnown()) {
            // Every element takes at least one byte, every map entry two.
            const quint64 count = m_reader.length();
            const quint64 least = isMap ? count * 2 : count;
            if (count > quint64(m_size) || least > quint64(remaining()))
                return refuse(QStringLiteral("a %1 of %2 elements does not fit in the %3 bytes left")
                                  .arg(isMap ? QStringLiteral("map") : QStringLiteral("array"))
                                  .arg(count)
                                  .arg(remaining()));
        }
        if (!m_reader.enterContainer())
            return refuse(readerError());
        while (m_reader.hasNext()) {
            if (isMap) {
                if (!m_reader.isString())
                    return refuse(QStringLiteral("a map key is not a text string (byte %1)")
                                      .arg(m_reader.currentOffset()));
                // Only a top-level key as long as "type" needs its text here; repeated keys
                // of the message are found where the fields are read.
                const bool mayBeType = depth == 1 && m_reader.isLengthKnown()
                    && m_reader.currentStringChunkSize() == TypeKey.size();
                QString key;
                if (!(mayBeType ? readString(&key) : skipString()))
                    return false;
                if (!m_reader.hasNext())
                    return refuse(QStringLiteral("a map key has no value (byte %1)")
                                      .arg(m_reader.currentOffset()));
                if (mayBeType && key == TypeKey) {
                    if (m_typeSeen)
                        return refuse(QStringLiteral("the key \"type\" appears twice in one map"));
                    noteType();
                }
            }
            if (!checkValue(depth))
                return false;
        }
        if (m_reader.lastError() != QCborError::NoError)
            return refuse(readerError());
        if (!m_reader.leaveContainer())
            return refuse(readerError());
        return true;
    }

    // The reader stands on the value of the top-level "type"; it is read again, not consumed.
    void noteType()
    {
        m_typeSeen = true;
        if (m_reader.isUnsignedInteger()) {
            const quint64 value = m_reader.toUnsignedInteger();
            m_typeValid = value <= quint64(std::numeric_limits<int>::max());
            m_type = int(value);
        } else if (m_reader.isNegativeInteger()) {
            // The reader gives the absolute value: -1 reads as 1.
            const quint64 magnitude = quint64(m_reader.toNegativeInteger());
            m_typeValid = magnitude <= quint64(std::numeric_limits<int>::max()) + 1;
            m_type = int(-qint64(magnitude));
        }
    }

public:
    bool typeSeen() const { return m_typeSeen; }
    bool typeValid() const { return m_typeValid; }
    int type() const { return m_type; }

private:
    QCborStreamReader &m_reader;
    qint64 m_size;
    QString m_error;
    QVarLengthArray<char, 512> m_scratch;
    bool m_typeSeen = false;
    bool m_typeValid = false;
    int m_type = 0;
};

// One pass over the decoded map: each key finds its field through the class's index.
bool fillFields(const QCborMap &map, const MessageSchema::Entry *entry, XmppBaseMessage *message,
                QString *error)
{
    quint64 seen = 0;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString key = it.key().toString();
        const MessageSchema::FieldRef found = MessageSchema::findField(entry, key);
        if (!found.field)
            continue; // "type", read already, and keys of later protocol versions
        const quint64 bit = quint64(1) << found.index;
        if (seen & bit) {
            *error = QStringLiteral("the key \"%1\" appears twice in one map").arg(key);
            return false;
        }
        seen |= bit;
        if (!found.field->write(message, it.value())) {
            *error = QStringLiteral("the field \"%1\" of %2 is not of CBOR type %3")
                         .arg(key, QLatin1String(found.owner), QLatin1String(found.field->typeName));
            return false;
        }
    }
    return true;
}

// Steps over values of no known field with the structure check's rules.
class CheckedInput : public CborInput
{
public:
    CheckedInput(QCborStreamReader &reader, qint64 size)
        : CborInput(reader, size)
        , m_check(reader, size)
    {
    }

    bool skipValue(int depth) override { return m_check.skipValue(depth); }

private:
    StructureCheck m_check;
};

/*
    The usual way: one pass of the stream reader that checks and fills at once, for a map whose
    first key is "type" (as every frame of ours). It gives up at the first thing it does not
    expect; the careful decoding then runs from the start, so every refusal keeps its precise
    reason, and a payload this pass accepts is one the careful decoding accepts the same way.
*/
std::unique_ptr<XmppBaseMessage> decodeInOnePass(const QByteArray &payload)
{
    QCborStreamReader reader(payload);
    CheckedInput input(reader, payload.size());
    if (!input.enter(true) || !reader.hasNext())
        return nullptr;
    QString key;
    int type = 0;
    if (!input.readText(&key) || key != TypeKey || !input.readInt(&type))
        return nullptr;

    std::unique_ptr<XmppBaseMessage> message = MessageCodec::createMessage(type);
    const MessageSchema::Entry *entry = MessageSchema::forType(type);
    quint64 seen = 0;
    while (reader.hasNext()) {
        if (!input.readText(&key) || key == TypeKey)
            return nullptr;
        const MessageSchema::FieldRef found = MessageSchema::findField(entry, key);
        if (!found.field) {
            if (!input.skipValue(1))
                return nullptr;
            continue;
        }
        const quint64 bit = quint64(1) << found.index;
        if ((seen & bit) || !found.field->decode(input, message.get()))
            return nullptr;
        seen |= bit;
    }
    if (!input.leave() || reader.currentOffset() != payload.size())
        return nullptr;
    return message;
}

} // namespace

QByteArray MessageCodec::encodeFrame(const BaseMessage &message, QString *error)
{
    const auto *xmppMessage = dynamic_cast<const XmppBaseMessage *>(&message);
    if (!xmppMessage) {
        if (error)
            *error = QStringLiteral("only XmppBaseMessage objects can be encoded");
        return {};
    }

    // Written straight behind the room for the length prefix: no tree, no second copy.
    const QVector<MessageField> &common = MessageSchema::commonFields();
    const MessageSchema::Entry *entry = MessageSchema::forObject(*xmppMessage);
    QByteArray frame(HeaderLength, Qt::Uninitialized);
    {
        // A writer on the byte array itself would start at its first byte.
        QBuffer buffer(&frame);
        buffer.open(QIODevice::WriteOnly | QIODevice::Append);
        QCborStreamWriter writer(&buffer);
        writer.startMap(quint64(1 + common.size() + (entry ? entry->fields.size() : 0)));
        writer.append(QLatin1String("type"));
        writer.append(qint64(xmppMessage->type()));
        for (const MessageField &field : common) {
            writer.append(field.wireKey);
            field.encode(writer, *xmppMessage);
        }
        if (entry) {
            for (const MessageField &field : entry->fields) {
                writer.append(field.wireKey);
                field.encode(writer, *xmppMessage);
            }
        }
        writer.endMap();
    }

    const qint64 payloadSize = frame.size() - HeaderLength;
    if (quint64(payloadSize) > MaximumPayloadLength) {
        if (error)
            *error = QStringLiteral("the message takes %1 bytes, over the limit of %2")
                         .arg(payloadSize)
                         .arg(MaximumPayloadLength);
        return {};
    }
    qToBigEndian<quint32>(quint32(payloadSize), frame.data());
    return frame;
}

QCborMap MessageCodec::toCbor(const XmppBaseMessage &message)
{
    QCborMap map;
    map.insert(TypeKey, int(message.type()));
    for (const MessageField &field : MessageSchema::commonFields())
        map.insert(field.key, field.read(message));
    if (const MessageSchema::Entry *entry = MessageSchema::forObject(message)) {
        for (const MessageField &field : entry->fields)
            map.insert(field.key, field.read(message));
    }
    return map;
}

std::unique_ptr<XmppBaseMessage> MessageCodec::decodePayload(const QByteArray &payload,
                                                             QString *error)
{
    if (std::unique_ptr<XmppBaseMessage> message = decodeInOnePass(payload))
        return message;
    return decodePayloadCarefully(payload, error);
}

std::unique_ptr<XmppBaseMessage> MessageCodec::decodePayloadCarefully(const QByteArray &payload,
                                                                      QString *error)
{
    QCborStreamReader reader(payload);
    StructureCheck check(reader, payload.size());
    if (!check.run(error))
        return nullptr;
    if (!check.typeSeen()) {
        *error = QStringLiteral("the map has no \"type\"");
        return nullptr;
    }
    if (!check.typeValid()) {
        *error = QStringLiteral("\"type\" is not an integer in the 32-bit range");
        return nullptr;
    }
    // Checked above, so building the tree allocates nothing that the payload does not hold.
    QCborParserError parseError;
    const QCborValue value = QCborValue::fromCbor(payload, &parseError);
    if (parseError.error != QCborError::NoError) {
        *error = QStringLiteral("the payload is not well-formed CBOR (%1)").arg(parseError.errorString());
        return nullptr;
    }
    return fromCbor(value.toMap(), error);
}

std::unique_ptr<XmppBaseMessage> MessageCodec::fromCbor(const QCborMap &map, QString *error)
{
    const QCborValue typeValue = map.value(TypeKey);
    if (typeValue.isUndefined()) {
        *error = QStringLiteral("the map has no \"type\"");
        return nullptr;
    }
    int type = 0;
    if (!cborToInt(typeValue, &type)) {
        *error = QStringLiteral("\"type\" is not an integer in the 32-bit range");
        return nullptr;
    }
    std::unique_ptr<XmppBaseMessage> message = createMessage(type);
    if (!fillFields(map, MessageSchema::forType(type), message.get(), error))
        return nullptr;
    return message;
}

std::unique_ptr<XmppBaseMessage> MessageCodec::createMessage(int type)
{
    const MessageSchema::Entry *entry = MessageSchema::forType(type);
    std::unique_ptr<XmppBaseMessage> message = entry ? entry->create()
                                                     : std::make_unique<XmppBaseMessage>();
    message->setType(XmppBaseMessage::XmppMessageType(type));
    return message;
}
