/*
 * Turns the changes of a commit into the bytes of a journal record and back, and makes the
 * checksums of journal records and database rows. Each append() adds one change behind what the
 * record already holds, and read() walks such a payload front to back until no byte is left. The
 * keyed checksum() writes its key through the same appendKey() as the records do, so a change to
 * that layout alters both the journal's format and the checksums of stored rows.
 */
#include "journalrecord.h"

#include <QtEndian>

#include <zlib.h>

#include <cstring>

namespace Korvane {

namespace {

// Shares a byte with the table's number, which must stay below 128: a removal in table 3 is
// written as 0x83.
constexpr quint8 RemovedFlag = 0x80;

void appendNumber(QByteArray *record, quint64 number, int bytes)
{
    // The lowest bytes come first, so cutting the 8 down to 4 keeps the value of anything below
    // 2^32: 300 becomes 2C 01 00 00.
    char encoded[8];
    qToLittleEndian<quint64>(number, encoded);
    record->append(encoded, bytes);
}

// A text as its length in 4 bytes and its UTF-8, a number as 8 bytes.
void appendKey(QByteArray *record, quint64 number, const QByteArray *utf8)
{
    if (utf8) {
        appendNumber(record, quint64(utf8->size()), 4);
        record->append(*utf8);
    } else {
        appendNumber(record, number, 8);
    }
}

} // namespace

void JournalRecord::append(QByteArray *record, Table table, quint64 number, const QString *text,
                           const StoreChanges::Change &change)
{
    record->append(char(quint8(table) | (change.removed ? RemovedFlag : 0)));
    if (text) {
        const QByteArray utf8 = text->toUtf8();
        appendKey(record, 0, &utf8);
    } else {
        appendKey(record, number, nullptr);
    }
    if (!change.removed) {
        appendNumber(record, quint64(change.value.size()), 4);
        record->append(change.value);
    }
}

bool JournalRecord::read(const QByteArray &payload, StoreChanges *changes)
{
    const char *at = payload.constData();
    const char *end = at + payload.size();
    const auto take = [&](int bytes, quint64 *number) {
        if (end - at < bytes)
            return false;
        // Zeroed, so that a 4-byte number reads as the same value in 8.
        char encoded[8] = {};
        std::memcpy(encoded, at, size_t(bytes));
        *number = qFromLittleEndian<quint64>(encoded);
        at += bytes;
        return true;
    };
    // A 4-byte length and as many bytes.
    const auto takeBytes = [&](QByteArray *bytes) {
        quint64 length = 0;
        // A length beyond the bytes left is refused before it is narrowed to int or used to copy.
        if (!take(4, &length) || quint64(end - at) < length)
            return false;
        *bytes = QByteArray(at, int(length));
        at += length;
        return true;
    };
    while (at < end) {
        const auto kind = quint8(*at++);
        const auto table = Table(kind & ~RemovedFlag);
        StoreChanges::Change change;
        change.removed = (kind & RemovedFlag) != 0;
        quint64 number = 0;
        QByteArray text;
        // The table is checked first, as the key's form and the hash to fill depend on it.
        const bool ok = int(table) < TableCount
            && (StoreSchema::hasNumberKeys(table) ? take(8, &number) : takeBytes(&text))
            && (change.removed || takeBytes(&change.value));
        if (!ok)
            return false;
        // isNew stays false for what is read here, so JournalFold::keep() records a later removal
        // of the key instead of cancelling it.
        if (StoreSchema::hasNumberKeys(table))
            changes->numbered(table).insert(number, change);
        else
            changes->text[table].insert(QString::fromUtf8(text), change);
    }
    return true;
}

quint32 JournalRecord::checksum(const char *data, qint64 length, quint32 crc)
{
    // zlib takes lengths as uInt.
    uLong sum = crc;
    // No bytes means no call, which leaves crc as it was even for null data; crc32() would start
    // over at 0 for a null pointer.
    for (qint64 done = 0; done < length;) {
        const auto part = uInt(qMin<qint64>(length - done, 1 << 30));
        sum = crc32(sum, reinterpret_cast<const Bytef *>(data + done), part);
        done += part;
    }
    return quint32(sum);
}

quint32 JournalRecord::checksum(Table table, quint64 number, const QByteArray *textKey, const char *value, qint64 size)
{
    // The name with its terminating zero, then the key.
    QByteArray prefix(StoreSchema::tableName(table));
    prefix.append('\0');
    appendKey(&prefix, number, textKey);
    return checksum(value, size, checksum(prefix.constData(), prefix.size()));
}

} // namespace Korvane
