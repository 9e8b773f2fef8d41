/*
 * Checks the message classes from a caller's side: which values their setters accept, what stays
 * stored after a refusal, and which state copies share. The validation rows name a field, and a
 * table of setter and getter pairs turns that name into calls on a ChannelMessage, so one test
 * body serves eight fields. The sender and receipt tests go through ReceivedMessage, a subclass
 * that opens the two members they need. Order matters in both: the sender is set before the
 * payload, and the copy is taken before the mark.
 */
#include <korvane/channelmessage.h>
#include <korvane/pointtopointmessage.h>
#include <korvane/receipt.h>

#include <QtTest>

#include <functional>

using namespace Korvane;

// Reaches the members only the library may call.
struct ReceivedMessage : PointToPointMessage {
    // Converting from a plain PointToPointMessage takes a copy, which is how isMarked() can ask a
    // message that does not expose the mark; the default argument also makes this the default
    // constructor.
    ReceivedMessage(const PointToPointMessage &other = PointToPointMessage()) : PointToPointMessage(other) {}
    using Message::isSendReceiptSet;
    using Message::setFromAddress;
};

static bool isMarked(const PointToPointMessage &message)
{
    return ReceivedMessage(message).isSendReceiptSet();
}

// One validating setter and its getter, by field name, with the value as a QVariant.
struct Field {
    std::function<bool(Message &, const QVariant &)> set;
    std::function<QVariant(const Message &)> get;
};

// An unknown name gives a default Field whose functions are empty, which validation() catches with
// its check of f.set before calling anything.
static Field field(const QString &name)
{
    using M = Message;
    using V = QVariant;
    static const QHash<QString, Field> fields = {
        {"payload", {[](M &m, const V &v) { return m.setPayload(v.toString()); },
                     [](const M &m) { return V(m.payload()); }}},
        {"payloadType", {[](M &m, const V &v) { return m.setPayloadType(v.toString()); },
                         [](const M &m) { return V(m.payloadType()); }}},
        {"payloadEncoding", {[](M &m, const V &v) { return m.setPayloadEncoding(v.toString()); },
                             [](const M &m) { return V(m.payloadEncoding()); }}},
        {"title", {[](M &m, const V &v) { return m.setTitle(v.toString()); },
                   [](const M &m) { return V(m.title()); }}},
        {"subtitle", {[](M &m, const V &v) { return m.setSubTitle(v.toString()); },
                      [](const M &m) { return V(m.subtitle()); }}},
        {"type", {[](M &m, const V &v) { return m.setType(v.toString()); },
                  [](const M &m) { return V(m.type()); }}},
        {"iconUrl", {[](M &m, const V &v) { return m.setIconUrl(v.toUrl()); },
                     [](const M &m) { return V(m.iconUrl()); }}},
        {"maximumDelay", {[](M &m, const V &v) { return m.setMaximumDelay(v.toInt()); },
                          [](const M &m) { return V(m.maximumDelay()); }}},
    };
    return fields.value(name);
}

static QString chars(int n, QChar c = QLatin1Char('x'))
{
    return QString(n, c);
}

// A URL whose string form is exactly n characters long.
static QUrl urlOfLength(int n)
{
    // The prefix has 21 characters, so a length of 256 is made up with 235 letters; n below 21
    // cannot give the promised length.
    const QString prefix = QStringLiteral("http://icons.example/");
    return QUrl(prefix + chars(n - prefix.size(), QLatin1Char('a')));
}

class TestMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validation_data();
    void validation();
    void reservedSender_data();
    void reservedSender();
    void rawPayloadIsUtf8();
    void receiptMark_data();
    void receiptMark();
    void defaults();
};

void TestMessage::validation_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("previous");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariant>("stored");

    const QVariant old(QStringLiteral("old"));
    // A refused value must leave the earlier one in place, so the expected content is either the
    // new value or "old", never an empty or shortened text.
    auto text = [&](const char *tag, const char *field, const QString &value, bool accepted) {
        QTest::addRow("%s", tag) << field << old << QVariant(value) << accepted
                                 << (accepted ? QVariant(value) : old);
    };
    // The payload limit is exclusive, 5119 characters pass and 5120 do not, whereas the lengths of
    // 32, 140 and 20 below are themselves still accepted.
    text("payload 5119", "payload", chars(5119), true);
    text("payload 5120", "payload", chars(5120), false);
    text("payload empty", "payload", QString(""), true);

    for (const char *name : {"payloadType", "payloadEncoding"}) {
        const QByteArray f(name);
        text(f + " 32", name, chars(32), true);
        text(f + " 33", name, chars(33), false);
        text(f + " empty", name, QString(""), true);
        // "text/" and one more character make 6, far below 32, so the length cannot be what gets
        // these values refused.
        for (const char *c : {"'", "\"", ">", "<", "&"})
            text(f + " with " + c, name, QStringLiteral("text/") + QLatin1String(c), false);
    }

    for (const char *name : {"title", "subtitle"}) {
        const QByteArray f(name);
        text(f + " 140", name, chars(140), true);
        text(f + " 141", name, chars(141), false);
        text(f + " empty clears", name, QString(""), true);
    }
    text("type 20", "type", chars(20), true);
    text("type 21", "type", chars(21), false);
    text("type empty clears", "type", QString(""), true);

    const QVariant oldUrl(QUrl(QStringLiteral("http://old.example/")));
    QTest::addRow("iconUrl 256") << "iconUrl" << oldUrl << QVariant(urlOfLength(256)) << true
                                 << QVariant(urlOfLength(256));
    QTest::addRow("iconUrl 257") << "iconUrl" << oldUrl << QVariant(urlOfLength(257)) << false << oldUrl;
    QTest::addRow("iconUrl empty") << "iconUrl" << oldUrl << QVariant(QUrl()) << true << QVariant(QUrl());

    // Seconds in, milliseconds out; above an hour the hour is stored and false returned.
    auto delay = [](const char *tag, int value, bool accepted, int stored) {
        // The earlier value 5 is stored as 5000, so the row for -1 expects 5000, while 3601 is
        // refused and yet replaces it with 3600000.
        QTest::addRow("%s", tag) << "maximumDelay" << QVariant(5) << QVariant(value) << accepted
                                 << QVariant(stored);
    };
    delay("delay 0", 0, true, 0);
    delay("delay 10", 10, true, 10000);
    delay("delay 3600", 3600, true, 3600000);
    delay("delay 3601", 3601, false, 3600000);
    delay("delay -1", -1, false, 5000);
}

void TestMessage::validation()
{
    QFETCH(QString, field);
    QFETCH(QVariant, previous);
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    QFETCH(QVariant, stored);

    // The :: is needed because QFETCH has declared a local QString called field that hides the
    // function.
    const Field f = ::field(field);
    QVERIFY(f.set);
    ChannelMessage message;
    // The first value has to be accepted, or an unchanged field could not be told from one that
    // was never set.
    QVERIFY(f.set(message, previous));
    QCOMPARE(f.set(message, value), accepted);
    QCOMPARE(f.get(message), stored);
}

void TestMessage::reservedSender_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");
    // 6000 characters are over the ordinary limit, so acceptance shows the exemption; the rows
    // with another case and with a longer id show that the id must match exactly.
    QTest::addRow("reserved, 6000") << "com.kep.zq.notifications" << 6000 << true;
    QTest::addRow("reserved, 100000") << "com.kep.zq.notifications" << 100000 << true;
    QTest::addRow("other case, 6000") << "com.kep.zq.Notifications" << 6000 << false;
    QTest::addRow("longer id, 6000") << "com.kep.zq.notifications2" << 6000 << false;
    QTest::addRow("other sender, 5119") << "com.example.app" << 5119 << true;
}

void TestMessage::reservedSender()
{
    QFETCH(QString, sender);
    QFETCH(int, length);
    QFETCH(bool, accepted);

    Address from;
    from.setApplicationId(sender);
    // The sender goes in first because setPayload() judges the length by the sender the message
    // has at that moment.
    ReceivedMessage received;
    received.setFromAddress(from);
    QCOMPARE(received.setPayload(chars(length)), accepted);
    QCOMPARE(received.payload().length(), accepted ? length : 0);

    // A copy keeps its sender, and with it the exemption.
    PointToPointMessage copy = received;
    QCOMPARE(copy.setPayload(chars(length, QLatin1Char('y'))), accepted);
}

void TestMessage::rawPayloadIsUtf8()
{
    PointToPointMessage message;
    // One character each of one, two and three UTF-8 bytes: 3 characters become 6 bytes.
    QVERIFY(message.setPayload(QString::fromUtf8("a\u00e4\u20ac")));
    QCOMPARE(message.rawPayload(), QByteArray("a\xc3\xa4\xe2\x82\xac"));
}

void TestMessage::receiptMark_data()
{
    // Selects the change receiptMark() makes to the copy before it is marked; a text matching
    // neither branch there makes none.
    QTest::addColumn<QString>("changeFirst");
    QTest::addColumn<bool>("originalMarked");
    QTest::addRow("copies share the data") << "" << true;
    QTest::addRow("copy changed first") << "title" << false;
    QTest::addRow("refused change first") << "long payload" << true;
}

// The library keeps one copy of a received message and hands out another; the mark must reach
// the library's copy exactly when the two still share their message data.
void TestMessage::receiptMark()
{
    QFETCH(QString, changeFirst);
    QFETCH(bool, originalMarked);

    ReceivedMessage kept;
    kept.setId(QStringLiteral("m-1"));
    PointToPointMessage handedOut = kept;
    if (changeFirst == QLatin1String("title"))
        QVERIFY(handedOut.setTitle(QStringLiteral("changed")));
    else if (changeFirst == QLatin1String("long payload"))
        QVERIFY(!handedOut.setPayload(chars(6000)));
    // A successful setTitle() has given the copy its own data by now, so the mark stays with it; a
    // refused setPayload() must not, or the mark would miss the kept message.
    handedOut.sendReceipt();

    QCOMPARE(isMarked(handedOut), true);
    QCOMPARE(kept.isSendReceiptSet(), originalMarked);

    // A copy detached after the mark keeps it.
    PointToPointMessage later = handedOut;
    QVERIFY(later.setPayload(QStringLiteral("detaches")));
    QCOMPARE(isMarked(later), true);
    QCOMPARE(isMarked(PointToPointMessage()), false);
}

void TestMessage::defaults()
{
    const PointToPointMessage pointToPoint;
    QVERIFY(pointToPoint.id().isNull());
    QVERIFY(pointToPoint.toAddress().jid().fullJid().isNull());
    QVERIFY(pointToPoint.fromAddress().applicationId().isEmpty());
    QVERIFY(!pointToPoint.timestamp().isValid());
    QCOMPARE(pointToPoint.maximumDelay(), 0);

    const ChannelMessage channel;
    QVERIFY(channel.channelPath().isNull());

    const Receipt receipt;
    QVERIFY(receipt.id().isNull());
    QVERIFY(receipt.address().jid().fullJid().isNull());
}

// Runs on a QCoreApplication, so no display is needed; the moc include follows because the
// Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestMessage)
#include "tst_message.moc"
