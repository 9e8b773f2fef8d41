// Text beyond the Basic Multilingual Plane between two engines in XMPP mode, over the TLS link
// of a throw-away server: in every field of messages and channel items, at lengths up to each
// field's limit, with its 4-byte UTF-8 sequences at every offset of a read.
#include "xmppapp.h"
#include "xmppreadguard.h"
#include "xmppside.h"
#include "xmpptestserver.h"

#include <korvane/korvane.h>

#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

using namespace Korvane;
using namespace XmppTesting;

namespace {

const QString Path = QStringLiteral("/astral/news");
const QString Smile = QString::fromUcs4(U"\U0001F642");

enum class Field { Payload, PayloadType, PayloadEncoding, Title, Subtitle, Type, IconUrl };

// A text of exactly \a length UTF-16 units. Mixed: astral characters with runs of 0 to 3 ASCII
// letters between them, starting at \a shift, so that in one text the 4-byte sequences begin at
// every offset modulo 4 (a read or record boundary cuts one somewhere at each offset across the
// texts of a length). Not mixed: astral characters only, an ASCII letter last when \a length is odd.
QString astral(int length, int shift, bool mixed)
{
    QString text;
    text.reserve(length);
    for (int i = 0; text.size() < length; ++i) {
        if (length - text.size() >= 2)
            text += Smile;
        const int gap = mixed ? (shift + i) % 4 : 0;
        for (int j = 0; j < gap && text.size() < length; ++j)
            text += QLatin1Char('a' + j);
        if (length - text.size() == 1)
            text += QLatin1Char('z');
    }
    return text;
}

struct Case {
    QString tag;
    bool channel = false;
    Field field = Field::Payload;
    QString text;
};

std::vector<Case> makeCases()
{
    struct Limit {
        Field field;
        const char *name;
        QList<int> lengths;
    };
    // Lengths around a 16 KiB TLS record and QSslSocket's reads as well as short ones and each
    // field's limit (the icon URL's counts its "https://example.com/").
    const Limit limits[] = {
        {Field::Payload, "payload", {2, 3, 17, 1000, 2000, 4095, 4096, 5118, 5119}},
        {Field::PayloadType, "payload type", {2, 31, 32}},
        {Field::PayloadEncoding, "payload encoding", {32}},
        {Field::Title, "title", {2, 139, 140}},
        {Field::Subtitle, "subtitle", {140}},
        {Field::Type, "type", {2, 19, 20}},
        {Field::IconUrl, "icon URL", {256 - 20}},
    };
    std::vector<Case> cases;
    for (const bool channel : {false, true}) {
        const char *kind = channel ? "item" : "message";
        for (const Limit &limit : limits) {
            for (const int length : limit.lengths) {
                for (int shift = 0; shift < 4; ++shift)
                    cases.push_back({QString::asprintf("%s %s %d shift %d", kind, limit.name, length, shift), channel,
                                     limit.field, astral(length, shift, true)});
                cases.push_back({QString::asprintf("%s %s %d astral only", kind, limit.name, length), channel,
                                 limit.field, astral(length, 0, false)});
            }
        }
    }
    return cases;
}

// Sets \a field of \a message to \a text; which field is not \a field carries \a tag.
void fill(Message &message, Field field, const QString &text, const QString &tag)
{
    message.setPayload(field == Field::Payload ? QStringLiteral("for ") + tag : tag);
    switch (field) {
    case Field::Payload: QVERIFY(message.setPayload(text)); message.setTitle(tag); break;
    case Field::PayloadType: QVERIFY(message.setPayloadType(text)); break;
    case Field::PayloadEncoding: QVERIFY(message.setPayloadEncoding(text)); break;
    case Field::Title: QVERIFY(message.setTitle(text)); break;
    case Field::Subtitle: QVERIFY(message.setSubTitle(text)); break;
    case Field::Type: QVERIFY(message.setType(text)); break;
    case Field::IconUrl: QVERIFY(message.setIconUrl(QUrl(QStringLiteral("https://example.com/") + text))); break;
    }
}

QString read(const Message &message, Field field)
{
    switch (field) {
    case Field::Payload: return message.payload();
    case Field::PayloadType: return message.payloadType();
    case Field::PayloadEncoding: return message.payloadEncoding();
    case Field::Title: return message.title();
    case Field::Subtitle: return message.subtitle();
    case Field::Type: return message.type();
    case Field::IconUrl: return message.iconUrl().toString().mid(20);
    }
    return QString();
}

// The message of \a messages that carries \a tag (in its title when the field is the payload).
template<typename M>
const M *find(const QList<M> &messages, const Case &c)
{
    for (const M &message : messages) {
        if (c.field == Field::Payload ? message.title() == c.tag : message.payload() == c.tag)
            return &message;
    }
    return nullptr;
}

} // namespace

class tst_XmppAstralText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void arrivesAsSent_data();
    void arrivesAsSent();
    void readsEndOnWholeSequences_data();
    void readsEndOnWholeSequences();

private:
    void sendAll();

    std::vector<Case> m_cases = makeCases();
    std::unique_ptr<XmppTestServer> m_server;
    std::unique_ptr<Side> m_a;
    std::unique_ptr<Side> m_b;
    std::unique_ptr<App> m_alice;
    std::unique_ptr<App> m_bob;
    bool m_sent = false;
};

void tst_XmppAstralText::initTestCase()
{
    m_server = std::make_unique<XmppTestServer>(QStringList{QStringLiteral("alice:secret"), QStringLiteral("bob:secret")});
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_a = std::make_unique<Side>(*m_server, QStringLiteral("alice"));
    m_b = std::make_unique<Side>(*m_server, QStringLiteral("bob"));
    for (Side *side : {m_a.get(), m_b.get()}) {
        side->options.setXmppPubSubService(m_server->pubSubService());
        QVERIFY(side->start());
    }
    m_alice = m_a->app(AliceApp);
    m_bob = m_b->app(BobApp);
    QVERIFY(online(*m_alice));
    QVERIFY(online(*m_bob));
    m_alice->session->createChannel(Path);
    QTRY_COMPARE(m_alice->outcomes, QStringList{QStringLiteral("created %1 0").arg(Path)});
    m_bob->session->subscribeChannel(Path);
    QTRY_COMPARE(m_bob->outcomes, QStringList{QStringLiteral("subscribed %1 0").arg(Path)});
}

void tst_XmppAstralText::cleanupTestCase()
{
    m_alice.reset();
    m_bob.reset();
    m_a.reset();
    m_b.reset();
    m_server.reset();
}

// Every case goes out at once, the first time a row runs: the rows then only look for theirs.
void tst_XmppAstralText::sendAll()
{
    m_sent = true;
    for (const Case &c : m_cases) {
        if (c.channel) {
            ChannelMessage message;
            message.setChannelPath(Path);
            fill(message, c.field, c.text, c.tag);
            m_alice->session->sendMessage(&message);
        } else {
            PointToPointMessage message;
            Address address;
            address.setJid(Jid(m_server->jid(QStringLiteral("bob"))));
            address.setApplicationId(BobApp);
            message.setToAddress(address);
            fill(message, c.field, c.text, c.tag);
            m_alice->session->sendMessage(&message);
        }
    }
}

void tst_XmppAstralText::arrivesAsSent_data()
{
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < m_cases.size(); ++i)
        QTest::newRow(qPrintable(m_cases[i].tag)) << int(i);
}

void tst_XmppAstralText::arrivesAsSent()
{
    QFETCH(int, index);
    if (!m_sent)
        sendAll();
    const Case &c = m_cases.at(size_t(index));
    const std::function<const Message *()> arrived = [&]() -> const Message * {
        if (c.channel)
            return find(m_bob->published, c);
        return find(m_bob->direct, c);
    };
    QTRY_VERIFY_WITH_TIMEOUT(arrived(), 15000);
    const QString got = read(*arrived(), c.field);
    QCOMPARE(got.size(), c.text.size());
    QCOMPARE(got, c.text);
}

void tst_XmppAstralText::readsEndOnWholeSequences_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("whole");
    const QByteArray smile = Smile.toUtf8();
    QTest::addRow("empty") << QByteArray() << 0;
    QTest::addRow("ASCII") << QByteArray("<a/>") << 4;
    QTest::addRow("a whole 4-byte sequence") << "x" + smile << 5;
    for (int cut = 1; cut < 4; ++cut)
        QTest::addRow("4-byte sequence cut after %d", cut) << "xy" + smile.left(cut) << 2;
    QTest::addRow("only a cut sequence") << smile.left(3) << 0;
    QTest::addRow("3-byte sequence cut after 2") << QByteArray("a\xe2\x82") << 1;
    QTest::addRow("a whole 3-byte sequence") << QByteArray("a\xe2\x82\xac") << 4;
    QTest::addRow("2-byte sequence cut") << QByteArray("a\xc3") << 1;
    // Bytes no decoder makes whole: handed on, to be replaced as they would be anyway.
    QTest::addRow("stray continuation bytes") << QByteArray("a\x80\x80\x80\x80") << 5;
    QTest::addRow("a byte that starts nothing") << QByteArray("a\xff") << 2;
    QTest::addRow("too many continuations") << "a" + smile + "\x80" << 6;
}

void tst_XmppAstralText::readsEndOnWholeSequences()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, whole);
    QCOMPARE(int(XmppReadGuard::wholeSequencesLength(bytes.constData(), bytes.size())), whole);
}

QTEST_GUILESS_MAIN(tst_XmppAstralText)
#include "tst_xmppastraltext.moc"
