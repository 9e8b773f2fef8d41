#include "messagecodec.h"

#include "messageschema.h"

#include <QCborStreamReader>
#include <QSet>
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
    explicit StructureCheck(const QByteArray &payload)
        : m_reader(payload)
        , m_size(payload.size())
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
            return readString(nullptr);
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
        QSet<QString> keys;
        while (m_reader.hasNext()) {
            if (isMap) {
                if (!m_reader.isString())
                    return refuse(QStringLiteral("a map key is not a text string (byte %1)")
                                      .arg(m_reader.currentOffset()));
                QString key;
                if (!readString(&key))
                    return false;
                if (keys.contains(key))
                    return refuse(QStringLiteral("the key \"%1\" appears twice in one map").arg(key));
                keys.insert(key);
                if (!m_reader.hasNext())
                    return refuse(QStringLiteral("the map key \"%1\" has no value").arg(key));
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

    QCborStreamReader m_reader;
    qint64 m_size;
    QString m_error;
};

bool applyFields(const QVector<MessageField> &fields, const QCborMap &map, XmppBaseMessage *message,
                 const char *owner, QString *error)
{
    for (const MessageField &field : fields) {
        const QCborValue value = map.value(field.key);
        if (value.isUndefined())
            continue;
        if (!field.write(message, value)) {
            *error = QStringLiteral("the field \"%1\" of %2 is not of CBOR type %3")
                         .arg(field.key, QLatin1String(owner), QLatin1String(field.typeName));
            return false;
        }
    }
    return true;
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
    const QByteArray payload = QCborValue(toCbor(*xmppMessage)).toCbor();
    if (quint64(payload.size()) > MaximumPayloadLength) {
        if (error)
            *error = QStringLiteral("the message takes %1 bytes, over the limit of %2")
                         .arg(payload.size())
                         .arg(MaximumPayloadLength);
        return {};
    }
    QByteArray frame(HeaderLength, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    frame.append(payload);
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
    if (!StructureCheck(payload).run(error))
        return nullptr;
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
    if (!applyFields(MessageSchema::commonFields(), map, message.get(), "the header", error))
        return nullptr;
    if (const MessageSchema::Entry *entry = MessageSchema::forType(type)) {
        if (!applyFields(entry->fields, map, message.get(), entry->className, error))
            return nullptr;
    }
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
