/*
 * Judges a CBOR payload by a route separate from the codec and reports its content in one fixed
 * form, so that two readings can be compared. decode() screens the raw bytes, lets Qt build a
 * tree, checks its shape, and uses the single "type" entry to pick the schema keys whose values
 * normalise() must accept. contentOf() starts from a message object instead: it encodes the
 * message, parses the result and fills gaps through the same defaultOf(). No state is kept between
 * calls.
 */
#include "referencedecoder.h"

#include "messagecodec.h"
#include "messageschema.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborValue>
#include <QMap>

#include <limits>

namespace {

// The outermost container counts as the first level, so sixteen inside one another pass and a
// seventeenth is refused.
constexpr int MaximumNesting = 16;

// No tags (Qt turns some into types of their own), text keys in every map, bounded nesting.
bool isWellShaped(const QCborValue &value, int depth)
{
    // Qt numbers the types it makes out of tagged items, such as Url and Uuid, from DateTime
    // upwards, so the comparison covers them.
    if (value.isTag() || value.type() >= QCborValue::DateTime)
        return false;
    if (value.isArray()) {
        if (depth + 1 > MaximumNesting)
            return false;
        for (const QCborValue &item : value.toArray()) {
            if (!isWellShaped(item, depth + 1))
                return false;
        }
    } else if (value.isMap()) {
        if (depth + 1 > MaximumNesting)
            return false;
        const QCborMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // Later code calls toString() on keys unchecked; a key that is not text would come out
            // there as an empty string.
            if (!it.key().isString() || !isWellShaped(it.value(), depth + 1))
                return false;
        }
    }
    return true;
}

/*
    Whether an item declares more bytes or elements than the payload has left: then the
    payload is truncated, as the tree reader would find too, but only after reserving what was
    declared, which under a sanitizer costs milliseconds for every such input.
*/
bool declaresMoreThanItHolds(const QByteArray &payload)
{
    QCborStreamReader reader(payload);
    int depth = 0;
    while (reader.lastError() == QCborError::NoError) {
        if (!reader.hasNext()) {
            if (depth == 0)
                return false;
            // leaveContainer() also moves on to the item after the container, so next() must not
            // be called here.
            reader.leaveContainer();
            --depth;
            continue;
        }
        // The offset is that of the current item's start, so the item's own head counts as left.
        // Each element takes at least one byte, so a larger count cannot be met: 9a ff ff ff ff
        // declares 4294967295 elements with 5 bytes left. An item that is barely short may pass
        // and is left to fromCbor().
        const quint64 left = quint64(payload.size() - reader.currentOffset());
        const bool sized = reader.isString() || reader.isByteArray() || reader.isArray() || reader.isMap();
        if (sized && reader.isLengthKnown() && reader.length() > left)
            return true;
        // A container 32 levels down is stepped over whole by next(); isWellShaped() refuses such
        // depth anyway.
        if ((reader.isArray() || reader.isMap()) && depth < 2 * MaximumNesting) {
            reader.enterContainer();
            ++depth;
        } else if (!reader.next()) {
            // Malformed input also gives false; fromCbor() then reports the error.
            return false;
        }
    }
    return false;
}

bool isInt(const QCborValue &value)
{
    // Qt holds CBOR integers in 64 bits; refusing 2147483648 here keeps the later cast to int
    // lossless.
    return value.isInteger() && value.toInteger() >= std::numeric_limits<int>::min()
        && value.toInteger() <= std::numeric_limits<int>::max();
}

QCborValue defaultOf(const QString &typeName)
{
    if (typeName == QLatin1String("text string"))
        return QString();
    if (typeName == QLatin1String("boolean"))
        return false;
    if (typeName.startsWith(QLatin1String("integer")))
        return 0;
    if (typeName.startsWith(QLatin1String("map")))
        return QCborMap();
    // Every other type name, for arrays of text strings and of records alike, gets an empty array.
    return QCborArray();
}

// Checks \a value against the documented type and returns it as the encoder writes it back.
bool normalise(const QCborValue &value, const QString &typeName, const QVector<FieldShape> &members,
               QCborValue *out)
{
    if (typeName == QLatin1String("text string")) {
        *out = value;
        return value.isString();
    }
    if (typeName == QLatin1String("boolean")) {
        *out = value;
        return value.isBool();
    }
    if (typeName.startsWith(QLatin1String("integer"))) {
        *out = value;
        return isInt(value);
    }
    // Must come before the fall-through to records below, which would refuse the strings for not
    // being maps.
    if (typeName == QLatin1String("array of text strings")) {
        if (!value.isArray())
            return false;
        for (const QCborValue &item : value.toArray()) {
            if (!item.isString())
                return false;
        }
        *out = value;
        return true;
    }
    if (typeName.startsWith(QLatin1String("map"))) {
        if (!value.isMap())
            return false;
        QMap<QString, QString> sorted; // the later of two equal keys wins
        const QCborMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!it.value().isString())
                return false;
            sorted.insert(it.key().toString(), it.value().toString());
        }
        // QMap iterates in key order, so b=1, a=2, b=3 comes out as a=2, b=3.
        QCborMap result;
        for (auto it = sorted.cbegin(); it != sorted.cend(); ++it)
            result.insert(it.key(), it.value());
        *out = result;
        return true;
    }
    // An array of records: known members checked and at most once each, unknown ones dropped.
    if (!value.isArray())
        return false;
    QCborArray records;
    for (const QCborValue &item : value.toArray()) {
        if (!item.isMap())
            return false;
        const QCborMap map = item.toMap();
        QMap<QString, QCborValue> found;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            for (const FieldShape &member : members) {
                if (member.key != it.key().toString())
                    continue;
                QCborValue checked;
                if (found.contains(member.key) || !normalise(it.value(), QLatin1String(member.typeName), {}, &checked))
                    return false;
                found.insert(member.key, checked);
            }
        }
        // Follows the order of members, not that of the payload, with absent members at their
        // defaults.
        QCborMap record;
        for (const FieldShape &member : members)
            record.insert(member.key, found.value(member.key, defaultOf(QLatin1String(member.typeName))));
        records.append(record);
    }
    *out = records;
    return true;
}

} // namespace

ReferenceDecoder::Verdict ReferenceDecoder::decode(const QByteArray &payload)
{
    Verdict verdict;
    // Qt's reader computes -1 - n for n = 2^64 - 1 as 0.
    if (payload.contains(QByteArray::fromHex("3bffffffffffffffff"))) {
        // The match is on raw bytes, so a payload holding this sequence inside a string is set
        // aside too.
        verdict.undecidable = true;
        return verdict;
    }
    if (declaresMoreThanItHolds(payload))
        return verdict;
    QCborParserError error;
    const QCborValue tree = QCborValue::fromCbor(payload, &error);
    // fromCbor() stops after one complete item; comparing the offset with the size refuses a valid
    // map followed by even one extra byte.
    if (error.error != QCborError::NoError || error.offset != payload.size() || !tree.isMap()
        || !isWellShaped(tree, 0))
        return verdict;

    const QCborMap map = tree.toMap();
    int typeCount = 0;
    QCborValue typeValue;
    // QCborMap keeps repeated keys from the payload and a lookup would return just one of them, so
    // the entries are counted.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key().toString() == QLatin1String("type")) {
            ++typeCount;
            typeValue = it.value();
        }
    }
    if (typeCount != 1 || !isInt(typeValue))
        return verdict;
    const int type = int(typeValue.toInteger());

    const QVector<MessageSchema::FieldRef> &keys = MessageSchema::keys(MessageSchema::forType(type));
    QMap<QString, QCborValue> found;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString key = it.key().toString();
        for (const MessageSchema::FieldRef &ref : keys) {
            if (ref.field->key != key)
                continue;
            QCborValue checked;
            // A known key that appears twice or has the wrong type refuses the whole payload; a
            // key the schema does not list is ignored.
            if (found.contains(key)
                || !normalise(it.value(), QLatin1String(ref.field->typeName), ref.field->recordMembers, &checked))
                return verdict;
            found.insert(key, checked);
        }
    }
    verdict.content.insert(QStringLiteral("type"), type);
    for (const MessageSchema::FieldRef &ref : keys) {
        const QString &key = ref.field->key;
        verdict.content.insert(key, found.value(key, defaultOf(QLatin1String(ref.field->typeName))));
    }
    verdict.accepted = true;
    return verdict;
}

QCborMap ReferenceDecoder::contentOf(const XmppBaseMessage &message)
{
    // What the encoder wrote, with every key it left out at its default given that default, in
    // the form decode() reports.
    const QCborMap written =
        QCborValue::fromCbor(MessageCodec::encodeFrame(message).mid(MessageCodec::HeaderLength)).toMap();
    QCborMap content;
    content.insert(QStringLiteral("type"), written.value(QStringLiteral("type")));
    for (const MessageSchema::FieldRef &ref : MessageSchema::keys(MessageSchema::forObject(message))) {
        const QString &key = ref.field->key;
        // Values are taken as written, without normalise(): a map keeps the encoder's key order
        // here, whereas decode() sorts it.
        content.insert(key, written.contains(key) ? written.value(key) : defaultOf(QLatin1String(ref.field->typeName)));
    }
    return content;
}
