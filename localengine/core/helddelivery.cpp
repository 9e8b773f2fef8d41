/*
 * Turns a held item into a CBOR map and back. Both directions run over forEachField(), which pairs
 * each stored field with its key, so a field added there is written and read alike; kind alone is
 * handled apart. Writing appends straight to a byte buffer, while reading parses the whole map and
 * looks fields up by name, so the order of entries does not matter. serial, counter, connection
 * and frame are not in the record, and decode() leaves them as they were.
 */
#include "helddelivery.h"

#include "cborwriter.h"

#include <QCborMap>
#include <QCborValue>

#include <type_traits>

namespace Korvane {

namespace {

// A key of the record: its name for reading, and the name encoded once for writing.
struct RecordKey {
    explicit RecordKey(const char *text)
        : name(text)
        , encoded(text)
    {
    }
    // Refers to the text without copying it, so a key must be built from a string literal or other
    // text that outlives it.
    QLatin1String name;
    CborKey encoded;
};

// These names are the stored format: after a rename, older records still load, but that field
// comes back empty, false or 0.
const RecordKey kindKey("kind");
const RecordKey targetKey("target");
const RecordKey channelPathKey("channelPath");
const RecordKey senderApplicationKey("senderApplication");
const RecordKey bodyKey("body");
const RecordKey contentTypeKey("contentType");
const RecordKey encodingTypeKey("encodingType");
const RecordKey urlKey("url");
const RecordKey titleKey("title");
const RecordKey subTitleKey("subTitle");
const RecordKey categoryTypeKey("categoryType");
const RecordKey alertKey("alert");
const RecordKey reliableKey("reliable");
const RecordKey wakeUpKey("wakeUp");
const RecordKey messageIdKey("messageId");
const RecordKey receiptIdKey("receiptId");
const RecordKey timestampKey("timestamp");
const RecordKey originApplicationKey("originApplication");
const RecordKey originRequestIdKey("originRequestId");
const RecordKey originIpcIdKey("originIpcId");
const RecordKey targetIpcIdKey("targetIpcId");
const RecordKey senderJidKey("senderJid");
const RecordKey remoteReceiptIdKey("remoteReceiptId");
const RecordKey remoteMessageIdKey("remoteMessageId");
const RecordKey noticeKey("notice");
const RecordKey dueAtKey("dueAt");
const RecordKey expiresAtKey("expiresAt");
const RecordKey bytesKey("bytes");
const RecordKey waitsForWakeUpRequestKey("waitsForWakeUpRequest");
const RecordKey deliveredKey("delivered");

void writeItem(CborWriter &writer, const QString &value)
{
    writer.text(value);
}
void writeItem(CborWriter &writer, bool value)
{
    writer.boolean(value);
}
void writeItem(CborWriter &writer, qint64 value)
{
    writer.integer(value);
}
void writeItem(CborWriter &writer, const QByteArray &value)
{
    writer.bytes(value);
}

// A missing entry reads as an empty string, false, 0 or empty bytes and overwrites the field's
// earlier value, so a record lacking some field still loads.
void readItem(const QCborValue &item, QString *value)
{
    *value = item.toString();
}
void readItem(const QCborValue &item, bool *value)
{
    *value = item.toBool();
}
void readItem(const QCborValue &item, qint64 *value)
{
    *value = item.toInteger();
}
void readItem(const QCborValue &item, QByteArray *value)
{
    *value = item.toByteArray();
}

// The fields of a record (its kind aside), in one list for writing and for reading.
template<typename D, typename Visit>
void forEachField(D &d, Visit visit)
{
    // D is const for encode() and mutable for decode(), so the same list hands out read-only or
    // writable fields.
    auto &n = d.notification;
    visit(targetKey, d.target);
    visit(channelPathKey, d.channelPath);
    visit(senderApplicationKey, d.senderApplication);
    visit(bodyKey, n.body);
    visit(contentTypeKey, n.contentType);
    visit(encodingTypeKey, n.encodingType);
    visit(urlKey, n.url);
    visit(titleKey, n.title);
    visit(subTitleKey, n.subTitle);
    visit(categoryTypeKey, n.categoryType);
    visit(alertKey, n.isAlert);
    visit(reliableKey, n.isReliable);
    visit(wakeUpKey, n.isWakeUp);
    visit(messageIdKey, d.messageId);
    visit(receiptIdKey, d.receiptId);
    visit(timestampKey, d.timestamp);
    visit(originApplicationKey, d.originApplication);
    visit(originRequestIdKey, d.originRequestId);
    visit(originIpcIdKey, d.originIpcId);
    visit(targetIpcIdKey, d.targetIpcId);
    visit(senderJidKey, d.senderJid);
    visit(remoteReceiptIdKey, d.remoteReceiptId);
    visit(remoteMessageIdKey, d.remoteMessageId);
    visit(noticeKey, d.notice);
    visit(dueAtKey, d.dueAt);
    visit(expiresAtKey, d.expiresAt);
    visit(bytesKey, d.bytes);
    visit(waitsForWakeUpRequestKey, d.waitsForWakeUpRequest);
    visit(deliveredKey, d.delivered);
}

} // namespace

QByteArray HeldDelivery::encode() const
{
    // Written item by item, with no tree and no device per item; read back as a map.
    int fields = 0;
    // Only a reservation: a target of 20 characters and a body of 100, with no other text or
    // notice, reserve 640 + 120 = 760 bytes. Texts outside ASCII take more bytes than characters,
    // and the buffer then grows.
    qsizetype size = RecordOverhead + notice.size();
    forEachField(*this, [&](const RecordKey &, const auto &value) {
        ++fields;
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, QString>)
            size += value.size();
    });
    QByteArray bytes;
    bytes.reserve(int(size));
    {
        CborWriter writer(bytes);
        // The head states the number of pairs in advance, so it must match what follows: 29
        // visited fields and kind make 30.
        writer.startMap(quint64(fields) + 1);
        writer.key(kindKey.encoded);
        writer.integer(int(kind));
        forEachField(*this, [&writer](const RecordKey &key, const auto &value) {
            writer.key(key.encoded);
            writeItem(writer, value);
        });
    }
    return bytes;
}

// Fields are filled in before target and kind are checked, so after false the item may be partly
// overwritten and should be discarded.
bool HeldDelivery::decode(const QByteArray &data, HeldDelivery *d)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return false;
    const QCborMap map = value.toMap();
    forEachField(*d, [&map](const RecordKey &key, auto &field) { readItem(map.value(key.name), &field); });
    // Kept as a wide integer until its range is checked. The enum's order is part of the stored
    // format: 0 to 2 are accepted, 3 is refused.
    const qint64 kind = map.value(kindKey.name).toInteger();
    if (d->target.isEmpty() || kind < int(Kind::Message) || kind > int(Kind::Notice))
        return false;
    d->kind = Kind(kind);
    return true;
}

} // namespace Korvane
