// The XMPP backend behind a server that limits what its clients send, as Debian's prosody and
// ejabberd do by default: a burst must go through once, in order, without a lost link.
#include "xmppbackend.h"
#include "xmpptestserver.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <functional>

using Korvane::MessageBackend;
using Korvane::RemoteMessage;
using Korvane::XmppBackend;

class tst_XmppRateLimit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void burstArrivesOnce_data();
    void burstArrivesOnce();
    void stoppedServerIsALostLink();

private:
    static std::function<XmppBackend::Options(const QString &)> options(const XmppTestServer &xmpp);
};

std::function<XmppBackend::Options(const QString &)> tst_XmppRateLimit::options(const XmppTestServer &xmpp)
{
    return [&xmpp](const QString &user) {
        XmppBackend::Options options;
        options.jid = xmpp.jid(user);
        options.password = QStringLiteral("secret");
        options.host = QStringLiteral("127.0.0.1");
        options.port = xmpp.port();
        options.caFile = xmpp.caFile();
        options.reconnectMinimumDelay = 50;
        options.reconnectMaximumDelay = 400;
        return options;
    };
}

void tst_XmppRateLimit::initTestCase()
{
    qRegisterMetaType<RemoteMessage>();
    qRegisterMetaType<MessageBackend::LinkState>();
}

void tst_XmppRateLimit::burstArrivesOnce_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("rateLimit");
    QTest::addColumn<int>("messages");
    // The engine's wait for an answer, scaled down with the burst: the burst takes several
    // times as long to get through as one wait lasts, as 100 messages of 5,000 characters do
    // against the engine's 30 s at either server's default rate.
    QTest::addColumn<int>("requestTimeout");

    QTest::addRow("prosody, at 2,000 B/s") << QStringLiteral("prosody") << QStringLiteral("2000") << 20 << 3000;
    QTest::addRow("ejabberd, its default shaper") << QStringLiteral("ejabberd") << QStringLiteral("default") << 12 << 6000;
}

void tst_XmppRateLimit::burstArrivesOnce()
{
    QFETCH(QString, server);
    QFETCH(QString, rateLimit);
    QFETCH(int, messages);
    QFETCH(int, requestTimeout);

    XmppTestServer xmpp({QStringLiteral("alice:secret"), QStringLiteral("bob:secret")});
    xmpp.setServer(server);
    xmpp.setRateLimit(rateLimit);
    QVERIFY2(xmpp.start(), qPrintable(xmpp.errorString()));

    const auto options = this->options(xmpp);
    XmppBackend bob(options(QStringLiteral("bob")));
    XmppBackend::Options aliceOptions = options(QStringLiteral("alice"));
    aliceOptions.requestTimeout = requestTimeout;
    XmppBackend alice(aliceOptions);
    bob.start();
    alice.start();
    QTRY_COMPARE_WITH_TIMEOUT(bob.linkState(), MessageBackend::LinkState::Online, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(alice.linkState(), MessageBackend::LinkState::Online, 20000);

    // Every change of the sender's link state from here on is a lost link.
    QSignalSpy linkChanges(&alice, &MessageBackend::linkStateChanged);
    QSignalSpy handedOver(&alice, &MessageBackend::messageHandedOver);
    QSignalSpy received(&bob, &MessageBackend::messageReceived);
    QStringList sent;
    for (int i = 0; i < messages; ++i) {
        RemoteMessage message;
        message.id = QStringLiteral("burst-%1").arg(i);
        message.peerJid = bob.boundJid();
        message.senderApplication = QStringLiteral("com.example.a");
        message.receiverApplication = QStringLiteral("com.example.b");
        message.body = QString(5000, QChar(u'a' + i % 26));
        QVERIFY(alice.send(message));
        sent.append(message.id);
    }

    // Generous: the limit lets about 3 to 10 kB through each second, on a loaded machine less.
    QTRY_COMPARE_WITH_TIMEOUT(handedOver.count(), messages, 180000);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), messages, 60000);
    QStringList arrived;
    for (const QList<QVariant> &signal : qAsConst(received)) {
        const auto message = signal.at(0).value<RemoteMessage>();
        QCOMPARE(message.body.size(), 5000);
        arrived.append(message.id);
    }
    QCOMPARE(arrived, sent);
    QStringList confirmed;
    for (const QList<QVariant> &signal : qAsConst(handedOver))
        confirmed.append(signal.at(0).toString());
    QCOMPARE(confirmed, sent);
    QCOMPARE(alice.pendingCount(), 0);
    QCOMPARE(linkChanges.count(), 0);
    // Nothing more trails in: a copy sent again would arrive after the rest.
    QTest::qWait(500);
    QCOMPARE(received.count(), messages);
}

// Liveness is judged by what moves: a server that takes nothing and answers nothing is still a
// lost link after the request time-out, and the message goes again once it is back.
void tst_XmppRateLimit::stoppedServerIsALostLink()
{
    XmppTestServer xmpp({QStringLiteral("alice:secret"), QStringLiteral("bob:secret")});
    QVERIFY2(xmpp.start(), qPrintable(xmpp.errorString()));
    const auto options = this->options(xmpp);
    XmppBackend bob(options(QStringLiteral("bob")));
    XmppBackend::Options aliceOptions = options(QStringLiteral("alice"));
    aliceOptions.requestTimeout = 1000;
    XmppBackend alice(aliceOptions);
    bob.start();
    alice.start();
    QTRY_COMPARE_WITH_TIMEOUT(bob.linkState(), MessageBackend::LinkState::Online, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(alice.linkState(), MessageBackend::LinkState::Online, 20000);

    const auto server = pid_t(xmpp.pid());
    QVERIFY(server > 0);
    QCOMPARE(::kill(server, SIGSTOP), 0);
    const auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
    QSignalSpy linkChanges(&alice, &MessageBackend::linkStateChanged);
    QSignalSpy handedOver(&alice, &MessageBackend::messageHandedOver);
    QSignalSpy received(&bob, &MessageBackend::messageReceived);
    RemoteMessage message;
    message.id = QStringLiteral("stopped-1");
    message.peerJid = bob.boundJid();
    message.senderApplication = QStringLiteral("com.example.a");
    message.receiverApplication = QStringLiteral("com.example.b");
    message.body = QStringLiteral("while the server stood still");
    QVERIFY(alice.send(message));
    QTRY_VERIFY_WITH_TIMEOUT(!linkChanges.isEmpty(), 20000);
    QCOMPARE(linkChanges.first().at(0).value<MessageBackend::LinkState>(), MessageBackend::LinkState::Offline);
    QCOMPARE(handedOver.count(), 0);

    QCOMPARE(::kill(server, SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(handedOver.count(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 30000);
    // The copy the server read from the broken stream may come too; the receiving engine
    // drops it by its id.
    for (const QList<QVariant> &signal : qAsConst(received))
        QCOMPARE(signal.at(0).value<RemoteMessage>().id, message.id);
}

QTEST_GUILESS_MAIN(tst_XmppRateLimit)
#include "tst_xmppratelimit.moc"
