// The order in which messages of one sender reach an application of another account: the
// sending engine numbers them, the receiving engine puts them back in that order whatever
// order the server hands them in, and a missing one holds the rest back for a bounded time.
#include "xmppsidestest.h"
#include "xmppstanzas.h"

#include <korvane/korvane.h>

#include <QXmppClient.h>
#include <QXmppMessage.h>

#include <QHash>
#include <QTest>

#include <memory>

using namespace Korvane;
using namespace XmppTesting;

class tst_XmppOrder : public XmppSidesTest
{
    Q_OBJECT

public:
    tst_XmppOrder()
        : XmppSidesTest({QStringLiteral("alice:secret"), QStringLiteral("bob:secret")})
    {
    }

private Q_SLOTS:
    void numberedMessagesAreDeliveredInOrder_data();
    void numberedMessagesAreDeliveredInOrder();
    void heldBackMessagesOutliveARestart();
    void messagesSentWhileTheReceiverIsAwayComeFirst();
};

namespace {

// Twice the time the engine waits for a missing number (RemoteRouter::ReorderWait, once per
// gap), and a margin.
constexpr int GapWait = 2 * 10000 + 10000;

// A message to bob's application with the number \a sequence (0: none, as an older engine
// writes it), as another engine of alice's account would write it; its body and id are \a text.
QXmppMessage numbered(const QString &text, quint64 sequence)
{
    QXmppMessage message(QString(), QStringLiteral("bob@localhost/engine"), text);
    message.setType(QXmppMessage::Chat);
    message.setId(text);
    RemoteMessage fields;
    fields.senderApplication = AliceApp;
    fields.receiverApplication = BobApp;
    fields.sequence = sequence;
    message.setExtensions({XmppStanzas::envelope(fields)});
    return message;
}

// Sends each of \a messages, "text/number", in that order.
bool sendAll(QXmppClient &client, const QStringList &messages)
{
    for (const QString &message : messages) {
        if (!client.sendPacket(numbered(message.section(QLatin1Char('/'), 0, 0),
                                        message.section(QLatin1Char('/'), 1).toULongLong())))
            return false;
    }
    return true;
}

} // namespace

void tst_XmppOrder::numberedMessagesAreDeliveredInOrder_data()
{
    QTest::addColumn<QStringList>("sent");      // "text/number" in the order sent; number 0: none
    QTest::addColumn<QStringList>("delivered"); // the texts in the order the application gets them
    QTest::addColumn<bool>("gap");              // the last ones wait for a number that never comes
    const auto list = [](const char *texts) { return QString::fromLatin1(texts).split(QLatin1Char(' ')); };
    QTest::addRow("in order") << list("a/1 b/2 c/3") << list("a b c") << false;
    QTest::addRow("the earlier ones after the later") << list("c/3 b/2 a/1") << list("a b c") << false;
    QTest::addRow("a copy of one held back") << list("b/2 b/2 a/1") << list("a b") << false;
    QTest::addRow("without numbers, as they come") << list("b/0 a/0") << list("b a") << false;
    QTest::addRow("numbered and not") << list("b/2 x/0 a/1") << list("x a b") << false;
    QTest::addRow("the sender counts from 1 again") << list("a/1 b/2 c/1 d/2") << list("a b c d") << false;
    QTest::addRow("one never comes") << list("a/1 c/3 d/4") << list("a c d") << true;
    QTest::addRow("two gaps") << list("e/5 c/3 a/1") << list("a c e") << true;
}

// Another engine of alice's account (a plain client that writes the element) sends numbered
// messages to bob's application in a given order, so that the order the server hands them in
// is certain.
void tst_XmppOrder::numberedMessagesAreDeliveredInOrder()
{
    QFETCH(QStringList, sent);
    QFETCH(QStringList, delivered);
    QFETCH(bool, gap);
    QVERIFY(m_b->start());
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*bob));
    auto other = rawClient(QStringLiteral("alice"));
    QVERIFY(other->isConnected());

    QVERIFY(sendAll(*other, sent));
    // Held back for a missing one, then delivered without it, in their order.
    QTRY_COMPARE_WITH_TIMEOUT(bob->payloads().size(), delivered.size(), gap ? GapWait : 5000);
    QCOMPARE(bob->payloads(), delivered);
    QTest::qWait(200);
    QCOMPARE(bob->payloads(), delivered);
}

// A message held back for an earlier one is in the store: a restart of the receiving engine
// keeps it, and what the engine expects next, so the earlier one still goes first and the next
// in order is not held back.
void tst_XmppOrder::heldBackMessagesOutliveARestart()
{
    m_b->options.stateDirectory = m_b->directory.filePath(QStringLiteral("state"));
    QVERIFY(m_b->start());
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*bob));
    auto other = rawClient(QStringLiteral("alice"));
    QVERIFY(sendAll(*other, {QStringLiteral("m1/1"), QStringLiteral("m3/3"), QStringLiteral("plain/0")}));
    // The message without a number goes at once: what came before it was handled too.
    QTRY_COMPARE(bob->payloads(), (QStringList{QStringLiteral("m1"), QStringLiteral("plain")}));

    bob.reset();
    m_b->engine.stop();
    QVERIFY(m_b->start());
    bob = m_b->app(BobApp);
    QVERIFY(online(*bob));
    QVERIFY(sendAll(*other, {QStringLiteral("m2/2")}));
    QTRY_COMPARE(bob->payloads(), (QStringList{QStringLiteral("m2"), QStringLiteral("m3")}));
    // The next number is the one expected: it goes at once, well within the wait for a gap.
    QVERIFY(sendAll(*other, {QStringLiteral("m4/4")}));
    QTRY_COMPARE_WITH_TIMEOUT(bob->payloads().size(), 3, 5000);
    QCOMPARE(bob->payloads().last(), QStringLiteral("m4"));
}

// The case seen after server restarts: the receiving engine is away while messages are sent,
// the server stores them, and further ones come live once it is back, possibly before the
// stored ones. Between two engines, the application sees the order they were sent in.
void tst_XmppOrder::messagesSentWhileTheReceiverIsAwayComeFirst()
{
    m_b->options.stateDirectory = m_b->directory.filePath(QStringLiteral("state"));
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));
    const QString bobJid = QStringLiteral("bob@localhost/engine");
    QHash<QString, QString> textOf; // by request id
    const auto sendNumbered = [&](const QString &prefix, int count) {
        QStringList texts;
        for (int i = 0; i < count; ++i) {
            texts << prefix + QString::number(i);
            textOf.insert(alice->send(bobJid, BobApp, texts.last()).id(), texts.last());
        }
        return texts;
    };
    QStringList expected = sendNumbered(QStringLiteral("on-"), 2);
    QTRY_COMPARE(bob->payloads(), expected);

    bob.reset();
    m_b->engine.stop();
    expected += sendNumbered(QStringLiteral("down-"), 5);
    QTRY_COMPARE(alice->sent.size(), 7);
    QVERIFY(m_b->start());
    // Live ones at once, while the server may still be handing over what it stored.
    expected += sendNumbered(QStringLiteral("live-"), 5);
    bob = m_b->app(BobApp);
    expected = expected.mid(2);
    // A server may bounce what it held for the engine that went away (ejabberd can, when its
    // session of the engine outlives the engine): such a message is never delivered, and its
    // sender is told. Every other one arrives, in the order sent.
    const auto failed = [&] {
        QStringList texts;
        for (const Acknowledgement &ack : qAsConst(alice->sent)) {
            if (ack.errorType() != Acknowledgement::NoError)
                texts << textOf.value(ack.id());
        }
        return texts;
    };
    QTRY_VERIFY_WITH_TIMEOUT(bob->payloads().size() + failed().size() >= expected.size(), GapWait);
    QTest::qWait(200);
    QStringList delivered = expected;
    for (const QString &text : failed())
        delivered.removeOne(text);
    QVERIFY2(bob->payloads() == delivered,
             qPrintable(QStringLiteral("delivered: %1; told failed: %2")
                            .arg(bob->payloads().join(QLatin1Char(' ')), failed().join(QLatin1Char(' ')))));
    if (!failed().isEmpty())
        qWarning("the server bounced %d of the messages held while the engine was away", int(failed().size()));
}

QTEST_GUILESS_MAIN(tst_XmppOrder)
#include "tst_xmpporder.moc"
