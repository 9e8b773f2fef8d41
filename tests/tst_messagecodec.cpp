/*
 * Holds MessageCodec against two independent witnesses: ReferenceDecoder, which reads the same
 * payload through Qt's CBOR classes, and frames stored as files. The payloads come from the
 * message schema, from hand-written bytes and from generated UTF-8 sequences. Valid ones must give
 * the same content in both decoders, and broken ones must be refused by both. Messages of
 * different classes are compared as CBOR maps of their fields, which contentOf() produces. The
 * stored frames add a comparison byte by byte, which fixes the wire format itself and not just the
 * agreement between encoder and decoder.
 */
#include "messagecodec.h"
#include "messageschema.h"
#include "referencedecoder.h"
#include "xmppchannelconfigurationresponsemessage.h"
#include "xmppchannelsubscriptionresponsemessage.h"
#include "xmppconnectionmessage.h"
#include "xmpppublishmessage.h"
#include "xmppeventnotificationmessage.h"
#include "xmppreceiptmessage.h"
#include "xmppregistermessage.h"
#include "xmppremovemessages.h"
#include "xmppretrieveaffiliationresponsemessage.h"
#include "xmppsendmessage.h"
#include "xmppsettingsmessage.h"
#include "xmpptimeoutmessage.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QTest>

#include <limits>

#include <functional>
#include <typeindex>
#include <typeinfo>

using MessageMaker = std::function<XmppBaseMessage *()>;
// Lets QFETCH carry the function through a QVariant. The macro specialises a Qt template and
// therefore has to stand outside any namespace. A row holds a maker instead of a message, so the
// test that runs it creates and owns the object.
Q_DECLARE_METATYPE(MessageMaker)

namespace {

// The dynamic type of a value; through a reference, so that no call is an operand of typeid
// (which clang warns about).
template<typename T>
std::type_index dynamicType(const T &value)
{
    // For a reference to a polymorphic class typeid looks at the object itself, so a message held
    // through its base class still gives its real type.
    return typeid(value);
}

// A value for every field that differs from its default and from every other field's value,
// so that two fields sharing a member, or a setter that stores elsewhere, show up.
QCborValue distinctValue(const MessageField &field, int index)
{
    // The key and index make the text unique, and the middle brings characters of two, three and
    // four bytes in UTF-8. The last of them is a surrogate pair in a QString, which is the case
    // indefinite() must not cut in half. Field "title" at index 3 starts with "title-" and ends
    // with "-3".
    const QString text = field.key + QStringLiteral("-\u00e9\u2713\U0001F600-") + QString::number(index);
    const QString type = QLatin1String(field.typeName);
    if (type == QLatin1String("text string"))
        return text;
    // Has to differ from what a message holds without the field, because roundTrip() checks that
    // no field stayed at its default.
    if (type == QLatin1String("boolean"))
        return true;
    // Odd indexes give positive and even ones negative numbers, so both CBOR integer types are
    // used: index 3 gives 1003 and index 4 gives -1004.
    if (type.startsWith(QLatin1String("integer")))
        return index % 2 ? 1000 + index : -1000 - index;
    if (type == QLatin1String("array of text strings"))
        return QCborArray{ text, text + QStringLiteral("b") };
    // The longer key is put in first, so the entries do not arrive in sorted order.
    if (type.startsWith(QLatin1String("map")))
        return QCborMap{ { text + QStringLiteral("b"), QStringLiteral("member") }, { text, QStringLiteral("owner") } };
    if (type == QLatin1String("array of maps")) {
        // One record with each member set and an unknown one, one record left at the defaults.
        QCborMap record{ { QStringLiteral("someFutureMember"), QCborArray{ 1, 2 } } };
        for (const FieldShape &member : field.recordMembers) {
            const QString memberType = QLatin1String(member.typeName);
            // Text members add their own key to the text of the field, which tells the members of
            // one record apart.
            record.insert(member.key, memberType == QLatin1String("boolean") ? QCborValue(true)
                                                                             : QCborValue(text + member.key));
        }
        return QCborArray{ record, QCborMap() };
    }
    // Stops the test program when the schema gains a kind of field that has no value here, instead
    // of leaving that field untested. The return after it merely satisfies the compiler.
    qFatal("no distinct value for %s", field.typeName);
    return {};
}

// The same value in CBOR's indefinite-length forms: containers ended by a break, texts in two
// chunks (split where a character starts).
QByteArray indefinite(const QCborValue &value)
{
    QByteArray bytes;
    if (value.isMap()) {
        bytes.append('\xbf');
        const QCborMap map = value.toMap();
        // Keys go through the same conversion as values, so the decoder has to recognise "type"
        // and the field names in chunks as well.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            bytes += indefinite(it.key()) + indefinite(it.value());
        bytes.append('\xff');
    } else if (value.isArray()) {
        bytes.append('\x9f');
        for (const QCborValue &item : value.toArray())
            bytes += indefinite(item);
        bytes.append('\xff');
    } else if (value.isString()) {
        const QString text = value.toString();
        // "type" becomes 7f, 62 "ty", 62 "pe", ff. A text of one character gets an empty first
        // chunk, which CBOR allows.
        int split = text.size() / 2;
        // Moving back by one puts the whole surrogate pair into the second chunk; each chunk has
        // to be valid UTF-8 by itself. The test for split > 0 also keeps at() away from an empty
        // text, which has no character 0.
        if (split > 0 && text.at(split).isLowSurrogate())
            --split;
        bytes.append('\x7f');
        QCborValue head(text.left(split));
        QCborValue rest(text.mid(split));
        bytes += head.toCbor() + rest.toCbor();
        bytes.append('\xff');
    } else {
        // Numbers, booleans and null have no indefinite form and are written as usual.
        bytes = QCborValue(value).toCbor();
    }
    return bytes;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing file and an empty one look the same to the caller, and goldenFrames() treats both
    // as a frame that does not exist yet.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray payloadOf(const QCborMap &map)
{
    // The bare payload, without the header that encodeFrame() puts in front. This is what
    // decodePayload() and ReferenceDecoder take.
    return QCborValue(map).toCbor();
}

QCborMap contentOf(const XmppBaseMessage &message)
{
    return ReferenceDecoder::contentOf(message);
}

// Indefinite also puts the type first, so the position of the type and the form of the lengths are
// varied separately.
enum class Layout { TypeFirst, TypeLast, Indefinite };

} // namespace

// Has to stand at global scope like the other declaration. Layout can still be named here, because
// members of an unnamed namespace are visible in the rest of the file.
Q_DECLARE_METATYPE(Layout)

class tst_MessageCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name ending in _data: that one fills the
    // table, and the test runs once for each row.
    void roundTrip_data();
    void roundTrip();
    void missingFieldsKeepDefaults();
    void unknownTypeGivesPlainMessage();
    void refusals_data();
    void refusals();
    void utf8AsTheReferenceReadsIt();
    void typeCodeRange_data();
    void typeCodeRange();
    void appendFrame();
    void encodingKeepsNoCertificateCopy();
    void goldenFrames_data();
    void goldenFrames();
};

// Every field of every class, in each layout the protocol accepts, decodes to what the
// independent reading through QCborValue gives, and encodes back to the same content.
void tst_MessageCodec::roundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<Layout>("layout");
    // The rows come from the schema, so a class added there is tested in all three layouts without
    // a change here.
    for (const MessageSchema::Entry &entry : MessageSchema::entries()) {
        QTest::addRow("%s, type first", entry.className) << int(entry.type) << Layout::TypeFirst;
        QTest::addRow("%s, type last", entry.className) << int(entry.type) << Layout::TypeLast;
        QTest::addRow("%s, indefinite lengths", entry.className) << int(entry.type) << Layout::Indefinite;
    }
}

void tst_MessageCodec::roundTrip()
{
    QFETCH(int, type);
    QFETCH(Layout, layout);
    const MessageSchema::Entry *entry = MessageSchema::forType(type);
    QVERIFY(entry);

    QCborMap written;
    if (layout != Layout::TypeLast)
        written.insert(QStringLiteral("type"), type);
    const QVector<MessageSchema::FieldRef> &keys = MessageSchema::keys(entry);
    // In reverse wire order, so that the decoder cannot rely on its guess of the next key.
    for (int i = keys.size() - 1; i >= 0; --i)
        written.insert(keys.at(i).field->key, distinctValue(*keys.at(i).field, i));
    // A field no class knows, with a nested map, an array, a float and a null in it. The decoder
    // has to step over all of it and still find the fields around it.
    written.insert(QStringLiteral("someFutureField"), QCborMap{ { QStringLiteral("x"), QCborArray{ 1.5, nullptr } } });
    if (layout == Layout::TypeLast)
        written.insert(QStringLiteral("type"), type);
    const QByteArray payload = layout == Layout::Indefinite ? indefinite(written) : payloadOf(written);

    QString error;
    const std::unique_ptr<XmppBaseMessage> decoded = MessageCodec::decodePayload(payload, &error);
    QVERIFY2(decoded, qPrintable(error));
    // The schema names the class that belongs to the type code. Equal content alone would not show
    // that an object of another class was made.
    QCOMPARE(dynamicType(*decoded), std::type_index(*entry->typeInfo));
    QCOMPARE(int(decoded->type()), type);

    const ReferenceDecoder::Verdict reference = ReferenceDecoder::decode(payload);
    // Without this check, a payload refused by the reference would show up merely as a difference
    // in content.
    QVERIFY(reference.accepted);
    const QCborMap content = contentOf(*decoded);
    QCOMPARE(content, reference.content);
    // No field was left at its default: each one reached its own member.
    for (const MessageSchema::FieldRef &ref : keys) {
        // The default is found by decoding a message that has nothing but its type. A setter that
        // stored into the wrong member would leave the right one equal to this default.
        const QCborValue value = content.value(ref.field->key);
        QVERIFY2(value != ReferenceDecoder::decode(payloadOf({ { QStringLiteral("type"), type } }))
                              .content.value(ref.field->key),
                 qPrintable(ref.field->key));
    }

    // The frame starts with a header that decodePayload() does not expect, hence the mid().
    // Contents are compared instead of bytes, because the input had its keys reversed and, in one
    // layout, indefinite lengths.
    const std::unique_ptr<XmppBaseMessage> again =
        MessageCodec::decodePayload(MessageCodec::encodeFrame(*decoded).mid(MessageCodec::HeaderLength), &error);
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(contentOf(*again), content);
}

// Compares with a freshly constructed message in which the state alone was set, so every field
// absent from the payload must equal what the constructor gives. The unknown field must leave no
// trace.
void tst_MessageCodec::missingFieldsKeepDefaults()
{
    QString error;
    const auto decoded = MessageCodec::decodePayload(
        payloadOf({ { QStringLiteral("type"), 41 }, { QStringLiteral("state"), 5 },
                    { QStringLiteral("someFutureField"), QCborArray{ 1, 2 } } }),
        &error);
    QVERIFY2(decoded, qPrintable(error));
    const auto *connection = dynamic_cast<const XmppConnectionMessage *>(decoded.get());
    QVERIFY(connection);
    XmppConnectionMessage expected;
    expected.setState(5);
    QCOMPARE(contentOf(*connection), contentOf(expected));
}

void tst_MessageCodec::unknownTypeGivesPlainMessage()
{
    QString error;
    // No class belongs to code 50. The header field is still read, while the number under
    // channelPath is let through, because without a class there is no field type to hold it
    // against.
    const auto decoded = MessageCodec::decodePayload(
        payloadOf({ { QStringLiteral("type"), 50 }, { QStringLiteral("messageId"), QStringLiteral("m1") },
                    { QStringLiteral("channelPath"), 7 } }),
        &error);
    QVERIFY2(decoded, qPrintable(error));
    QCOMPARE(dynamicType(*decoded), std::type_index(typeid(XmppBaseMessage)));
    // The code is kept as it came, even though it has no class.
    QCOMPARE(int(decoded->type()), 50);
    QCOMPARE(decoded->messageId(), QStringLiteral("m1"));
}

// Payload refusals, each with its reason, and each one the reference refuses too; the
// frame-level ones and their effect on the link are tested with the client.
void tst_MessageCodec::refusals_data()
{
    // refusals() looks for the reason as a part of the error message, so a row may give just the
    // words that set its case apart.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");

    // Puts the type first, so the decoder already knows the class when it meets the faulty field.
    const auto withType = [](int type, const QString &key, const QCborValue &value) {
        return payloadOf({ { QStringLiteral("type"), type }, { key, value } });
    };
    // The value is a valid CBOR integer but does not fit an int. Cutting it down to 32 bits would
    // turn it into type 0.
    QTest::addRow("type beyond 32 bits")
        << payloadOf({ { QStringLiteral("type"), qint64(1) << 40 } }) << "\"type\" is not an integer";
    QTest::addRow("type a text") << payloadOf({ { QStringLiteral("type"), QStringLiteral("41") } })
                                 << "\"type\" is not an integer";
    QTest::addRow("no type") << payloadOf({ { QStringLiteral("state"), 5 } }) << "no \"type\"";
    // The number 1 is not taken for true: the CBOR type has to match exactly.
    QTest::addRow("header field of wrong type")
        << withType(41, QStringLiteral("hasError"), 1) << "\"hasError\" of the header is not of CBOR type boolean";
    QTest::addRow("list element not text")
        << withType(45, QStringLiteral("bannedApplicationList"), QCborArray{ QStringLiteral("a"), 2 })
        << "\"bannedApplicationList\" of XmppChannelConfigurationResponseMessage";
    // Here the list has the right type and its element is wrong. The message still names the field
    // and the type expected of the whole.
    QTest::addRow("record not a map")
        << withType(61, QStringLiteral("removedItems"), QCborArray{ QStringLiteral("x") })
        << "\"removedItems\" of XmppRemoveMessages is not of CBOR type array of maps";
    QTest::addRow("record member of wrong type")
        << withType(61, QStringLiteral("removedItems"),
                    QCborArray{ QCborMap{ { QStringLiteral("removed"), QStringLiteral("yes") } } })
        << "\"removedItems\"";
    // 61: removedItems [ { "removed": true, "removed": false } ]
    QTest::addRow("record member twice")
        << QByteArray::fromHex("a26474797065183d" "6c72656d6f7665644974656d73" "81a2"
                               "6772656d6f766564f5" "6772656d6f766564f4")
        << "\"removed\" appears twice";
    QTest::addRow("map value not text")
        << withType(24, QStringLiteral("jidAffiliationMap"), QCborMap{ { QStringLiteral("a@b"), 1 } })
        << "\"jidAffiliationMap\"";
    // A double is written as a CBOR float even when it is a whole number, so this tests that 5.0
    // is not quietly taken as 5.
    QTest::addRow("integer field given a float")
        << withType(41, QStringLiteral("state"), 5.0) << "\"state\" of XmppConnectionMessage";
    // 81 01 is an array with the single element 1: well-formed CBOR, but not a message.
    QTest::addRow("not a map") << QByteArray::fromHex("8101") << "not a CBOR map";
    // a1 64 "type" 18 29 | a1 (second map in the same payload)
    QTest::addRow("two items") << QByteArray::fromHex("a1647479706518" "29" "a0") << "1 bytes follow";
    // a2 64 "type" 01 64 "type" 02
    QTest::addRow("duplicate key") << QByteArray::fromHex("a2647479706501647479706502") << "appears twice";
    // the same, "type" not first: found by the second pass
    QTest::addRow("duplicate key, type not first")
        << QByteArray::fromHex("a3617801647479706501647479706502") << "appears twice";
    // a3 64 "type" 18 29, "messageId" "a", "messageId" "b"
    QTest::addRow("duplicate field key")
        << QByteArray::fromHex("a364747970651829" "696d6573736167654964" "6161" "696d6573736167654964" "6162")
        << "\"messageId\" appears twice";
    // a1 01 02: an integer key
    QTest::addRow("key not text") << QByteArray::fromHex("a10102") << "map key is not a text string";
    // The same fault inside a map under the unknown key "x". Skipped values are held to the same
    // rules as known ones.
    QTest::addRow("nested key not text") << QByteArray::fromHex("a2647479706518296178a10102")
                                         << "map key is not a text string";
    // a1 64 "type" 7b 00000000ffffffff "a": a text string claiming 4 GiB
    QTest::addRow("string longer than the payload")
        << QByteArray::fromHex("a16474797065" "7b00000000ffffffff" "61") << "does not fit";
    // 9b with eight length bytes announces 4294967295 elements where one byte follows. The count
    // has to be checked against what is left before anyone relies on it.
    QTest::addRow("array longer than the payload")
        << QByteArray::fromHex("a26474797065182961789b00000000ffffffff00") << "does not fit";
    // a1 64 "type", then 19 nested one-element arrays around a 0
    QTest::addRow("nesting too deep")
        << (QByteArray::fromHex("a16474797065") + QByteArray(19, '\x81') + QByteArray(1, '\0'))
        << "nest deeper";
    // c1 is a tag. It stands before the type here and before an unknown value in the next row;
    // both places must refuse it.
    QTest::addRow("tag") << QByteArray::fromHex("a16474797065c11a00000000") << "tags";
    QTest::addRow("tag in an unknown field") << QByteArray::fromHex("a2647479706518296178c100") << "tags";
    // 18 says that the number follows in one more byte, and the payload ends there.
    QTest::addRow("truncated map") << QByteArray::fromHex("a2647479706518") << "not well-formed";
    // The map opened by bf is never closed by ff.
    QTest::addRow("truncated indefinite map") << QByteArray::fromHex("bf64747970651829") << "not well-formed";
    // The break comes where the value of "x" should stand. The break ends the outer map here and a
    // nested one in the next row, and the two are reported with different reasons.
    QTest::addRow("indefinite map, key without value")
        << QByteArray::fromHex("bf64747970651829" "6178" "ff") << "not well-formed";
    QTest::addRow("nested indefinite map, key without value")
        << QByteArray::fromHex("a264747970651829" "6178" "bf6179ff") << "no value";
    // 1c has 28 in its lower five bits, a length code that CBOR reserves.
    QTest::addRow("reserved length code") << QByteArray::fromHex("a264747970651829" "6178" "1c") << "not well-formed";
    // f8 10 is simple value 16 in the two-byte form, which CBOR permits from 32 upwards.
    QTest::addRow("simple value below 32 in two bytes")
        << QByteArray::fromHex("a264747970651829" "6178" "f810") << "not well-formed";
    // The map has a definite length of two, so there is nothing for the break to end.
    QTest::addRow("stray break") << QByteArray::fromHex("a264747970651829" "6178" "ff") << "not well-formed";
    // 41 61 is a byte string. The chunks between 7f and ff have to be text strings.
    QTest::addRow("byte chunk inside a text")
        << QByteArray::fromHex("a264747970651829" "6178" "7f4161ff") << "not well-formed";
    // a2 64 "type" 18 29, then a key and a text string of the bytes ff fe
    QTest::addRow("invalid UTF-8 in a field")
        << QByteArray::fromHex("a26474797065182969" "6d6573736167654964" "62fffe") << "UTF-8";
    // The bytes ff fe can never occur in UTF-8. The row shows that texts are checked even in a
    // field that is otherwise skipped.
    QTest::addRow("invalid UTF-8 in an unknown field")
        << QByteArray::fromHex("a264747970651829" "6178" "62fffe") << "UTF-8";
    QTest::addRow("invalid UTF-8 in a key") << QByteArray::fromHex("a264747970651829" "62fffe" "01") << "UTF-8";
    // "é" split between two chunks: each chunk must be valid on its own
    QTest::addRow("character split between chunks")
        << QByteArray::fromHex("a26474797065182969" "6d6573736167654964" "7f61c361a9ff") << "UTF-8";
    QTest::addRow("not CBOR at all") << QByteArray::fromHex("ff") << "not well-formed";
    // With no bytes at all there is no first item to read, which counts as malformed and not as a
    // missing type.
    QTest::addRow("empty") << QByteArray() << "not well-formed";
}

void tst_MessageCodec::refusals()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    QString error;
    // A refusal is a null result together with a message. The reference must refuse too, which
    // shows that the payload is wrong by a second reading and not just by the codec's own rules.
    QVERIFY(!MessageCodec::decodePayload(payload, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!ReferenceDecoder::decode(payload).accepted);
}

// Every code point, every byte pair and the interesting three- and four-byte sequences, alone
// and inside longer texts, as a field's text: accepted and read exactly as QCborValue reads them, or refused as it refuses them.
void tst_MessageCodec::utf8AsTheReferenceReadsIt()
{
    QVector<QByteArray> sequences;
    // Takes every code point below 0x10000 and every 63rd above. Since 63 and 64 have no common
    // factor, the step runs through all values of the last six bits: 0x10000 ends in 00, the next
    // one in 3f, then 3e, and so on.
    for (uint code = 0; code < 0x110000; code += code < 0x10000 ? 1 : 0x3f)
        sequences.append(QString::fromUcs4(&code, 1).toUtf8());
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray sequence;
        for (int value : values)
            sequence.append(char(value));
        return sequence;
    };
    // Starts at the first byte that is not ASCII and pairs it with every second byte. The longer
    // forms include what a decoder easily lets through: e0 80 80 is an overlong form, ed a0 80 a
    // surrogate, and f4 90 bf bf lies beyond the last code point.
    for (int b0 = 0x80; b0 < 0x100; ++b0) {
        for (int b1 = 0; b1 < 0x100; ++b1) {
            sequences.append(bytes({ b0, b1 }));
            if (b0 >= 0xe0)
                sequences.append(bytes({ b0, b1, 0x80 }));
            if (b0 >= 0xf0)
                sequences.append(bytes({ b0, b1, 0xbf, 0xbf }));
        }
    }
    // A few of them at every place in ASCII texts of up to 40 bytes, which are read in blocks.
    for (const QByteArray &inner : { bytes({ 0xc3, 0xa9 }), bytes({ 0xe2, 0x9c, 0x93 }),
                                     bytes({ 0xf0, 0x9f, 0x98, 0x80 }), bytes({ 0xff }), bytes({ 0x80 }) }) {
        // Moving the sequence through all positions puts it at the start, at the end and across
        // the edges of blocks, whatever their size up to the length of the text.
        for (int size = 0; size <= 40; ++size) {
            for (int at = 0; at <= size; ++at)
                sequences.append(QByteArray(at, 'a') + inner + QByteArray(size - at, 'b'));
        }
    }
    // A map of two entries: type 41, then the key "messageId". The text under test is appended as
    // its value.
    const QByteArray prefix = QByteArray::fromHex("a26474797065182969" "6d6573736167654964");
    int accepted = 0;
    for (const QByteArray &sequence : qAsConst(sequences)) {
        QByteArray text;
        // CBOR puts a length below 24 into the first byte, so two bytes of text give 62. From 24
        // on, 78 is followed by one length byte. The longest text here has 40 + 4 = 44 bytes, so
        // one byte is enough.
        if (sequence.size() < 24)
            text.append(char(0x60 | sequence.size()));
        else
            text.append(char(0x78)).append(char(sequence.size()));
        text += sequence;
        const QByteArray payload = prefix + text;
        QString error;
        const auto decoded = MessageCodec::decodePayload(payload, &error);
        const ReferenceDecoder::Verdict reference = ReferenceDecoder::decode(payload);
        // Compared by hand, so that a failure names the sequence in hex; a plain comparison of two
        // booleans would not tell which of the many it was.
        if (bool(decoded) != reference.accepted)
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(sequence.toHex()), error)));
        if (decoded) {
            ++accepted;
            // The text item is parsed alone, which gives the expected string without going through
            // the rest of the message.
            QCOMPARE(decoded->messageId(), QCborValue::fromCbor(text).toString());
        }
    }
    // Two decoders that refused everything would agree as well. The bound is higher than the
    // number of code points in the first part of the loop, so longer sequences must have been
    // accepted too.
    QVERIFY(accepted > 0x10000);
}

// The type code is read in the whole 32-bit range, negative codes included, and refused beyond.
void tst_MessageCodec::typeCodeRange_data()
{
    QTest::addColumn<qint64>("type");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("-1") << qint64(-1) << true;
    QTest::addRow("-10") << qint64(-10) << true;
    QTest::addRow("INT_MIN") << qint64(std::numeric_limits<int>::min()) << true;
    // The conversion to qint64 comes before the subtraction, which would overflow in an int. The
    // result, -2147483649, is the first value that no longer fits.
    QTest::addRow("INT_MIN - 1") << qint64(std::numeric_limits<int>::min()) - 1 << false;
    QTest::addRow("INT_MAX") << qint64(std::numeric_limits<int>::max()) << true;
    QTest::addRow("INT_MAX + 1") << qint64(std::numeric_limits<int>::max()) + 1 << false;
}

void tst_MessageCodec::typeCodeRange()
{
    QFETCH(qint64, type);
    QFETCH(bool, accepted);
    QString error;
    const auto decoded = MessageCodec::decodePayload(payloadOf({ { QStringLiteral("type"), type } }), &error);
    QCOMPARE(bool(decoded), accepted);
    if (accepted) {
        // The value is compared as well, since a negative code could be accepted and yet come out
        // changed. None of the accepted codes may get lost on the way back through the encoder
        // either.
        QCOMPARE(qint64(decoded->type()), type);
        const auto again = MessageCodec::decodePayload(MessageCodec::encodeFrame(*decoded).mid(MessageCodec::HeaderLength), &error);
        QVERIFY2(again, qPrintable(error));
        QCOMPARE(qint64(again->type()), type);
    }
}

// Frames go after what the buffer holds; one that cannot be encoded leaves it as it was.
void tst_MessageCodec::appendFrame()
{
    XmppConnectionMessage first;
    first.setState(3);
    XmppSendMessage second;
    second.setBody(QStringLiteral("x\u00e9"));
    XmppSendMessage tooLarge;
    // The body alone is as long as a whole payload may be, so with its key and the other fields
    // the message must exceed the limit.
    tooLarge.setBody(QString(int(MessageCodec::MaximumPayloadLength), QLatin1Char('a')));
    // Derives from BaseMessage directly and not from XmppBaseMessage, so it can be passed in but
    // has no encoding.
    class Foreign : public BaseMessage
    {
    };

    // Stands for output that is already waiting. Both failing calls come between two good ones, so
    // bytes left behind by either would show up between the two frames.
    QByteArray buffer("kept");
    QString error;
    QVERIFY(MessageCodec::appendFrame(first, &buffer, &error));
    QVERIFY(!MessageCodec::appendFrame(tooLarge, &buffer, &error));
    QVERIFY2(error.contains(QLatin1String("over the limit")), qPrintable(error));
    QVERIFY(!MessageCodec::appendFrame(Foreign(), &buffer, &error));
    QVERIFY2(error.contains(QLatin1String("XmppBaseMessage")), qPrintable(error));
    QVERIFY(MessageCodec::appendFrame(second, &buffer, &error));
    // Compared as hex so that a difference in binary data can be read in the test output.
    QCOMPARE(buffer.toHex(),
             (QByteArray("kept") + MessageCodec::encodeFrame(first) + MessageCodec::encodeFrame(second)).toHex());
}

// A session wipes its certificate after the registration went out, which only works on a
// string nothing else shares: encoding the frame must keep no reference to it.
void tst_MessageCodec::encodingKeepsNoCertificateCopy()
{
    QString certificate = QStringLiteral("-----BEGIN CERTIFICATE-----MIIB");
    // A QStringLiteral refers to static data and does not count as detached. The copy made here
    // has one owner, so isDetached() can later tell whether another reference was left behind.
    certificate.detach();
    QByteArray out;
    {
        // The message shares the string while it exists. The block ends its life first, so
        // whatever reference is left at the check below would have to come from the encoding.
        XmppRegisterMessage registration;
        registration.setCertificate(certificate);
        registration.setApplicationPath(QStringLiteral("/usr/bin/notes"));
        QVERIFY(MessageCodec::appendFrame(registration, &out));
    }
    QVERIFY(certificate.isDetached());
    // The certificate did go out, as bytes of its own in the buffer. Without this check, an
    // encoder that left the field out would pass.
    QVERIFY(out.contains(certificate.toUtf8()));
}

void tst_MessageCodec::goldenFrames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<MessageMaker>("make");

    // The lambda is wrapped explicitly because the type of each value in a row has to match the
    // type its column was declared with.
    QTest::addRow("connection") << "connection.frame" << MessageMaker([] {
        auto *m = new XmppConnectionMessage;
        m->setApplicationId(QStringLiteral("com.example.notes"));
        m->setState(5);
        m->setZelError(EngineProtocol::ShuttingDown);
        return m;
    });
    QTest::addRow("event notification") << "eventnotification.frame" << MessageMaker([] {
        auto *m = new XmppEventNotificationMessage;
        m->setMessageId(QStringLiteral("4711"));
        m->setApplicationId(QStringLiteral("com.example.notes"));
        m->setDirection(BaseMessage::DirectionResponse);
        m->setSenderId(QStringLiteral("alice@example.com/phone"));
        m->setSenderApplication(QStringLiteral("com.example.chat"));
        // The snowman takes three bytes in UTF-8, so the text has 7 characters but 9 bytes. The
        // stored frame thus shows that lengths count bytes.
        m->setBody(QStringLiteral("Hello \u2603"));
        m->setContentType(QStringLiteral("text/plain"));
        m->setEncodingType(QStringLiteral("utf-8"));
        m->setUrl(QStringLiteral("http://example.com/icon.png"));
        m->setTitle(QStringLiteral("Title"));
        m->setSubTitle(QStringLiteral("Subtitle"));
        m->setCategoryType(QStringLiteral("news"));
        m->setAlert(true);
        m->setTimestamp(QStringLiteral("2011-05-04T10:20:30"));
        m->setReliable(true);
        m->setWakeUp(false);
        m->setReceiptId(QStringLiteral("r-99"));
        m->setSenderChannel(QStringLiteral("/home/alice/news"));
        return m;
    });
    // The three classes that share the notification record, each with its own fields among it.
    QTest::addRow("send") << "send.frame" << MessageMaker([] {
        auto *m = new XmppSendMessage;
        m->setMessageId(QStringLiteral("10047"));
        m->setMaximumDelay(2500);
        m->setReceiverId(QStringLiteral("bob@example.com/phone"));
        m->setReceiverApplication(QStringLiteral("com.example.chat"));
        m->setTargetApplication(QStringLiteral("com.example.chat"));
        m->setSenderApplication(QStringLiteral("com.example.notes"));
        m->setBody(QStringLiteral("Hello"));
        m->setContentType(QStringLiteral("text/plain"));
        m->setEncodingType(QStringLiteral("utf-8"));
        m->setUrl(QStringLiteral("http://example.com/icon.png"));
        m->setTitle(QStringLiteral("Title"));
        m->setSubTitle(QStringLiteral("Subtitle"));
        m->setCategoryType(QStringLiteral("chat"));
        m->setAlert(true);
        m->setReliable(true);
        m->setService(true);
        m->setWakeUp(true);
        return m;
    });
    QTest::addRow("publish") << "publish.frame" << MessageMaker([] {
        auto *m = new XmppPublishMessage;
        m->setMessageId(QStringLiteral("10048"));
        m->setSenderApplication(QStringLiteral("com.example.notes"));
        m->setChannelPath(QStringLiteral("/home/alice/news"));
        m->setBody(QStringLiteral("Extra"));
        m->setContentType(QStringLiteral("text/plain"));
        m->setEncodingType(QStringLiteral("utf-8"));
        m->setUrl(QStringLiteral("http://example.com/icon.png"));
        m->setTitle(QStringLiteral("Title"));
        m->setSubTitle(QStringLiteral("Subtitle"));
        m->setCategoryType(QStringLiteral("news"));
        m->setAlert(false);
        m->setReliable(true);
        m->setWakeUp(true);
        return m;
    });
    QTest::addRow("settings") << "settings.frame" << MessageMaker([] {
        auto *m = new XmppSettingsMessage;
        m->setMessageId(QStringLiteral("10049"));
        m->setWakeUp(true);
        m->setUsingNotificationUi(true);
        m->setIconPath(QStringLiteral("com.example.notes.img"));
        m->setIconData(QStringLiteral("iVBORw0KGgo="));
        m->setApplicationList({ QStringLiteral("com.a") });
        m->setBlockedApplicationList({ QStringLiteral("com.b") });
        m->setAlert(true);
        m->setNuiUpdate(true);
        m->setRequesterApplicationId(QStringLiteral("com.example.notes"));
        return m;
    });
    QTest::addRow("receipt") << "receipt.frame" << MessageMaker([] {
        auto *m = new XmppReceiptMessage;
        m->setReceiptId(QStringLiteral("r-99"));
        m->setAddressId(QStringLiteral("bob@example.com"));
        m->setAddressApplication(QStringLiteral("com.example.chat"));
        return m;
    });
    QTest::addRow("timeout") << "timeout.frame" << MessageMaker([] {
        auto *m = new XmppTimeoutMessage;
        m->setMessageId(QStringLiteral("10042"));
        // The type of the request that timed out is a field of its own, beside the type code of
        // the message that reports it.
        m->setTimedOutMessageType(XmppBaseMessage::TypeCreateChannel);
        m->setZelError(EngineProtocol::TimedOut);
        return m;
    });
    QTest::addRow("configuration with XMPP error") << "channelconfiguration.frame" << MessageMaker([] {
        auto *m = new XmppChannelConfigurationResponseMessage;
        m->setMessageId(QStringLiteral("10043"));
        // The error fields set here belong to the common header, so this frame shows them together
        // with the fields of a class.
        m->setHasError(true);
        m->setXmppErrorType(BaseMessage::ErrorTypeCancel);
        m->setGeneralError(BaseMessage::GeneralItemNotFound);
        m->setChannelError(BaseMessage::ChannelClosedNode);
        m->setXmppErrorFeature(BaseMessage::FeatureSubscriptionNotifications);
        m->setChannelPath(QStringLiteral("/home/alice/news"));
        m->setTitle(QStringLiteral("News"));
        m->setDescription(QStringLiteral("Daily news"));
        m->setSubscribingApplicationList({ QStringLiteral("com.a"), QStringLiteral("com.b") });
        m->setPublishingApplicationList({ QStringLiteral("com.c") });
        // An empty list next to filled ones, so that the stored frame also settles how an empty
        // one is treated.
        m->setBannedApplicationList({});
        m->setSubscriberAccessModel(6);
        m->setPublisherAccessModel(2);
        m->setNodeType(1);
        return m;
    });
    QTest::addRow("subscribers") << "channelsubscribers.frame" << MessageMaker([] {
        auto *m = new XmppChannelSubscriptionResponseMessage;
        m->setMessageId(QStringLiteral("10044"));
        m->setChannelSubscription(QStringLiteral("/home/alice/news"));
        XmppChannelSubscriptionResponseMessage::JidSubscriptionItem item;
        item.jid = QStringLiteral("bob@example.com");
        item.applicationId = QStringLiteral("com.example.chat");
        item.subscriptionId = QStringLiteral("s1");
        item.subscription = QStringLiteral("subscribed");
        item.channelPath = QStringLiteral("/home/alice/news");
        // The second item is left at its defaults, which brings a record with nothing set into the
        // stored frame.
        m->setJidSubscriptionItemList({ item, {} });
        return m;
    });
    QTest::addRow("affiliations") << "affiliations.frame" << MessageMaker([] {
        auto *m = new XmppRetrieveAffiliationResponseMessage;
        m->setMessageId(QStringLiteral("10045"));
        m->setAffiliationChannel(QStringLiteral("/home/alice/news"));
        // Entered with b before a, so the stored frame also fixes the order in which the encoder
        // writes the entries.
        m->setJidAffiliationMap({ { QStringLiteral("b@example.com"), QStringLiteral("member") },
                                  { QStringLiteral("a@example.com"), QStringLiteral("owner") } });
        return m;
    });
    QTest::addRow("cancelled messages") << "removemessages.frame" << MessageMaker([] {
        auto *m = new XmppRemoveMessages;
        m->setMessageId(QStringLiteral("10046"));
        XmppRemoveMessages::RemoveItem removed;
        removed.requestId = QStringLiteral("10001");
        removed.removed = true;
        // Its removed flag keeps the default, so the frame holds one record of each kind.
        XmppRemoveMessages::RemoveItem kept;
        kept.requestId = QStringLiteral("10002");
        m->setRemovedItems({ removed, kept });
        return m;
    });
    QTest::addRow("unknown type") << "unknowntype.frame" << MessageMaker([] {
        // The cast gives a code without a class of its own. The base class alone must be enough to
        // encode such a message.
        auto *m = new XmppBaseMessage(XmppBaseMessage::XmppMessageType(50));
        m->setMessageId(QStringLiteral("x"));
        return m;
    });
}

void tst_MessageCodec::goldenFrames()
{
    QFETCH(QString, file);
    QFETCH(MessageMaker, make);
    // The maker returns a raw pointer, and the test takes ownership at once, so an early return
    // from a failed check does not leak it.
    const std::unique_ptr<XmppBaseMessage> expected(make());
    // The macro has to expand to a string literal, which the compiler joins with the slash.
    const QString path = QStringLiteral(KORVANE_TEST_DATA "/") + file;
    const QByteArray golden = readFile(path);
    // A new golden frame is written once, then reviewed against docs/protocol.md and checked in.
    if (golden.isEmpty() && qEnvironmentVariableIsSet("KORVANE_WRITE_GOLDEN")) {
        // Reached when there is no stored content and the variable is set, so a frame that already
        // exists is never overwritten, even with the variable left on.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(MessageCodec::encodeFrame(*expected));
        // Ends this row as skipped and not as passed, because nothing has been compared yet.
        QSKIP("golden frame written");
    }
    // In an ordinary run a missing file is a failure and not a reason to skip.
    QVERIFY2(!golden.isEmpty(), qPrintable(file));

    // Byte for byte, so the order of the fields, the form of the lengths and the header all count.
    // A change in the encoder that leaves the content the same still fails here.
    QCOMPARE(MessageCodec::encodeFrame(*expected).toHex(), golden.toHex());
    QString error;
    // The other direction starts from the stored bytes, not from the output of the encoder, so it
    // holds even if encoder and decoder were changed together.
    const auto decoded = MessageCodec::decodePayload(golden.mid(MessageCodec::HeaderLength), &error);
    QVERIFY2(decoded, qPrintable(error));
    QCOMPARE(dynamicType(*decoded), dynamicType(*expected));
    QCOMPARE(contentOf(*decoded), contentOf(*expected));
    // The reference reads the stored frame too, so the file agrees with a second decoder that
    // shares no result with the codec.
    QCOMPARE(ReferenceDecoder::decode(golden.mid(MessageCodec::HeaderLength)).content, contentOf(*expected));
}

// The tests need neither windows nor a display, so this main function sets up a QCoreApplication.
// The moc file is included because the class with Q_OBJECT is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(tst_MessageCodec)
#include "tst_messagecodec.moc"
