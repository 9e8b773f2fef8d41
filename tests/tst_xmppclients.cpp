// What the clients of an engine in XMPP mode see that are not applications of its own: a plain
// XMPP client whose message the engine cannot take, and the command-line client.
#include "xmppsidestest.h"

#include <korvane/korvane.h>

#include <QXmppClient.h>
#include <QXmppMessage.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace Korvane;
using namespace XmppTesting;

class tst_XmppClients : public XmppSidesTest
{
    Q_OBJECT

public:
    tst_XmppClients()
        : XmppSidesTest({QStringLiteral("alice:secret"), QStringLiteral("bob:secret"), QStringLiteral("carol:secret")})
    {
    }

private Q_SLOTS:
    void refusedPlainMessagesAreAnswered_data();
    void refusedPlainMessagesAreAnswered();
    void accountCommandShowsTheChannelPath();
    void foreignPayloadsAreNamedOncePerNode();
};

namespace {

// The engine's warnings about foreign channel payloads, kept instead of printed.
QStringList *foreignPayloadLines = nullptr;
void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg && foreignPayloadLines && text.contains(QStringLiteral("not the engine's element")))
        foreignPayloadLines->append(text);
}

} // namespace

void tst_XmppClients::refusedPlainMessagesAreAnswered_data()
{
    QTest::addColumn<bool>("withDefaultApplication");
    QTest::addColumn<int>("refused");   // of the five messages, the last ones
    QTest::addColumn<int>("condition"); // a QXmppStanza::Error::Condition
    QTest::addRow("the default application is full") << true << 3 << int(QXmppStanza::Error::ResourceConstraint);
    QTest::addRow("no default application") << false << 5 << int(QXmppStanza::Error::ItemNotFound);
}

// A client's message the engine cannot deliver comes back to it as an error under its id, as an
// engine's does, instead of vanishing.
void tst_XmppClients::refusedPlainMessagesAreAnswered()
{
    QFETCH(bool, withDefaultApplication);
    QFETCH(int, refused);
    QFETCH(int, condition);
    constexpr int Sent = 5;
    if (withDefaultApplication)
        m_b->options.setXmppDefaultApplication(BobApp);
    m_b->options.maximumHeldMessages = Sent - refused;
    QVERIFY(m_b->start());
    {
        // Registered, then away: what arrives is held for it, up to the bound.
        auto bob = m_b->app(BobApp);
        QVERIFY(online(*bob));
    }

    auto person = rawClient(QStringLiteral("carol"));
    QVERIFY(person->isConnected());
    QStringList errors;
    connect(person.get(), &QXmppClient::messageReceived, this, [&](const QXmppMessage &message) {
        if (message.type() == QXmppMessage::Error && int(message.error().condition()) == condition)
            errors << message.id();
    });
    for (int i = 0; i < Sent; ++i) {
        QXmppMessage message(QString(), QStringLiteral("bob@localhost/engine"), QStringLiteral("hello %1").arg(i));
        message.setId(QStringLiteral("plain-%1").arg(i));
        message.setType(QXmppMessage::Chat);
        QVERIFY(person->sendPacket(message));
    }
    QTRY_COMPARE(errors.size(), refused);
    QStringList expected;
    for (int i = Sent - refused; i < Sent; ++i)
        expected << QStringLiteral("plain-%1").arg(i);
    QCOMPARE(errors, expected);
}

// The account's JID has a one-label domain, as XMPP accounts often do: the command still prints
// the application's channel path.
void tst_XmppClients::accountCommandShowsTheChannelPath()
{
    QVERIFY(m_b->start());
    const QString certificate = m_b->engine.addApplication(BobApp);
    QProcess command;
    m_b->in([&] {
        command.start(QStringLiteral(KORVANE_COMMAND), {QStringLiteral("--json"), QStringLiteral("account")});
        return true;
    });
    command.write(certificate.toUtf8() + '\n');
    command.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(command.state(), QProcess::NotRunning, 20000);
    QCOMPARE(command.exitCode(), 0);
    QJsonObject account;
    for (const QByteArray &line : command.readAllStandardOutput().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() == QStringLiteral("account"))
            account = event;
    }
    QCOMPARE(account.value(QStringLiteral("jid")).toString(), QStringLiteral("bob@localhost/engine"));
    QCOMPARE(account.value(QStringLiteral("channelPath")).toString(),
             QStringLiteral("/bob@localhost/apps/") + BobApp + QLatin1Char('/'));
}

// A plain client publishes its own payloads on a channel: the subscribed engine cannot deliver
// them and says so, once for the node rather than once per item.
void tst_XmppClients::foreignPayloadsAreNamedOncePerNode()
{
    m_a->options.setXmppPubSubService(QStringLiteral("pubsub.localhost"));
    m_b->options.setXmppPubSubService(QStringLiteral("pubsub.localhost"));
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));
    const QString path = QStringLiteral("/mixed");
    QVERIFY(openToAnyPublisher(*alice, *bob, path));

    QStringList lines;
    foreignPayloadLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        foreignPayloadLines = nullptr;
    });
    auto carol = rawClient(QStringLiteral("carol"));
    QVERIFY(carol->isConnected());
    for (int i = 0; i < 3; ++i)
        QVERIFY(publishRaw(*carol, path, QStringLiteral("entry-%1").arg(i),
                           QStringLiteral("<entry xmlns='http://www.w3.org/2005/Atom'>note %1</entry>").arg(i)));
    // An item of the engine's own after them: once it arrives, the others were read.
    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("genuine"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 1);
    QCOMPARE(bob->published.at(0).payload(), QStringLiteral("genuine"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral("entry-0")), qPrintable(lines.first()));
}

QTEST_GUILESS_MAIN(tst_XmppClients)
#include "tst_xmppclients.moc"
