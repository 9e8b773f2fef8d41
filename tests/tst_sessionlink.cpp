// The session's state and outcomes where the engine link misbehaves: an engine that stops
// reading (the library's output bound), one that accepts and closes (the reconnection backoff),
// and requests of every kind waiting when the link goes down. The peers are real local sockets:
// the test engine, or a plain QLocalServer of the test's own.
#include "sessionfixture.h"

#include "session_p.h"

#include <enginesocket.h>
#include <framedecoder.h>
#include <messagecodec.h>
#include <xmppipcclient.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Korvane;

using Request = std::function<RequestId(Session &)>;
Q_DECLARE_METATYPE(Request)

namespace {

// The signals among \a spy's emissions that carry the outcome of the request \a id.
QList<QVariantList> outcomesOf(const QSignalSpy &spy, const QString &id)
{
    QList<QVariantList> outcomes;
    for (const QVariantList &arguments : spy) {
        if (arguments.last().value<Acknowledgement>().id() == id)
            outcomes.append(arguments);
    }
    return outcomes;
}

QByteArray connectionFrame(int state, const QString &applicationId)
{
    XmppConnectionMessage message;
    message.setState(state);
    message.setApplicationId(applicationId);
    return MessageCodec::encodeFrame(message);
}

} // namespace

class tst_SessionLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outputBound_data() { requestKinds(); }
    void outputBound();
    void requestsWaitingAtALinkLoss_data() { requestKinds(); }
    void requestsWaitingAtALinkLoss();
    void answeredRequestsAreNotFailedAgain();
    void backoffUntilARegistrationHolds();

private:
    void requestKinds();
};

// Every request with an outcome signal: the signal, the channel path it names (empty when it
// names none), and the type code of the engine's reply.
void tst_SessionLink::requestKinds()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("replyType");

    QTest::addRow("createChannel") << Request([](Session &s) { return s.createChannel("/c"); })
                                   << QByteArray(SIGNAL(channelCreated(QString,Korvane::Acknowledgement))) << "/c" << 7;
    QTest::addRow("deleteChannel") << Request([](Session &s) { return s.deleteChannel("/c"); })
                                   << QByteArray(SIGNAL(channelDeleted(QString,Korvane::Acknowledgement))) << "/c" << 9;
    QTest::addRow("subscribeChannel") << Request([](Session &s) { return s.subscribeChannel("/c"); })
                                      << QByteArray(SIGNAL(channelSubscribed(QString,Korvane::Acknowledgement))) << "/c" << 11;
    QTest::addRow("unsubscribeChannel") << Request([](Session &s) { return s.unsubscribeChannel("/c"); })
                                        << QByteArray(SIGNAL(channelUnsubscribed(QString,Korvane::Acknowledgement))) << "/c" << 12;
    QTest::addRow("channelSubscribers")
        << Request([](Session &s) { return s.channelSubscribers("/c"); })
        << QByteArray(SIGNAL(channelSubscribersReceived(QString,QList<Korvane::Subscriber>,Korvane::Acknowledgement)))
        << "/c" << 27;
    QTest::addRow("sendMessage point-to-point")
        << Request([](Session &s) { PointToPointMessage m; return s.sendMessage(&m); })
        << QByteArray(SIGNAL(pointToPointMessageSent(Korvane::Acknowledgement))) << "" << 16;
    QTest::addRow("sendMessage channel") << Request([](Session &s) { ChannelMessage m; return s.sendMessage(&m); })
                                         << QByteArray(SIGNAL(channelMessageSent(Korvane::Acknowledgement))) << "" << 13;
    QTest::addRow("subscribedChannels")
        << Request([](Session &s) { return s.subscribedChannels(); })
        << QByteArray(SIGNAL(subscribedChannelsReceived(QStringList,Korvane::Acknowledgement))) << "" << 14;
    QTest::addRow("discoverChannels")
        << Request([](Session &s) { return s.discoverChannels("/c"); })
        << QByteArray(SIGNAL(discoveredChannelsReceived(QList<Korvane::Channel>,Korvane::Acknowledgement))) << "" << 15;
    QTest::addRow("channelAffiliations")
        << Request([](Session &s) { return s.channelAffiliations("/c"); })
        << QByteArray(SIGNAL(channelAffiliationsReceived(Korvane::ChannelAffiliations,Korvane::Acknowledgement)))
        << "" << 24;
    QTest::addRow("modifyChannelAffiliations")
        << Request([](Session &s) { ChannelAffiliations a; return s.modifyChannelAffiliations(&a); })
        << QByteArray(SIGNAL(channelAffiliationsModified(Korvane::Acknowledgement))) << "" << 25;
    QTest::addRow("channelConfiguration")
        << Request([](Session &s) { return s.channelConfiguration("/c"); })
        << QByteArray(SIGNAL(channelConfigurationReceived(Korvane::ChannelConfiguration,Korvane::Acknowledgement)))
        << "" << 45;
}

// An engine that takes the connection, says who the application is, and then stops reading.
// Once the library's output bound is reached, a request fails by itself through its own
// signal; the link stays up, the state does not move, and sends work again once it reads.
void tst_SessionLink::outputBound()
{
    QFETCH(Request, request);
    QFETCH(QByteArray, signal);
    QFETCH(QString, path);

    QLocalServer server;
    QVERIFY(server.listen(EngineSocket::path(EngineSocket::defaultServerName())));
    Session session;
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket *engine = server.nextPendingConnection();
    QSignalSpy states(&session, &Session::stateChanged);
    engine->write(connectionFrame(5, "app"));
    QTRY_COMPARE(session.state().state(), Session::Connected);

    // 5,000 characters a message, as an application that sends a burst of them.
    auto *client = session.findChild<SessionPrivate *>()->ipcClient();
    PointToPointMessage big;
    big.setPayload(QString(5000, QLatin1Char('x')));
    int sent = 0;
    while (client->lastSendFailure() != XmppIpcClient::OutputFull && sent < 10000) {
        session.sendMessage(&big);
        ++sent;
    }
    QCOMPARE(client->lastSendFailure(), XmppIpcClient::OutputFull);
    QVERIFY2(sent > 1000, qPrintable(QString::number(sent))); // about 8 MiB went first

    QSignalSpy outcomes(&session, signal.constData());
    const RequestId id = request(session);
    QVERIFY(!id.id().isEmpty());
    // Reported after the call, so that the identifier it returned can be matched.
    QCOMPARE(outcomesOf(outcomes, id.id()).size(), 0);
    QTRY_COMPARE(outcomesOf(outcomes, id.id()).size(), 1);
    const QVariantList outcome = outcomesOf(outcomes, id.id()).first();
    QCOMPARE(outcome.last().value<Acknowledgement>().errorType(), Acknowledgement::OutputBufferFull);
    if (!path.isEmpty())
        QCOMPARE(outcome.first().toString(), path);
    QCOMPARE(states.count(), 1); // Connected, and nothing since
    QCOMPARE(session.state().state(), Session::Connected);

    // The engine reads again: what was queued goes out and new requests are sent.
    connect(engine, &QLocalSocket::readyRead, engine, [engine] { engine->readAll(); });
    engine->readAll();
    QTRY_VERIFY_WITH_TIMEOUT((session.sendMessage(&big), client->lastSendFailure() == XmppIpcClient::NoSendFailure), 10000);
    QCOMPARE(outcomesOf(outcomes, id.id()).size(), 1);
    QCOMPARE(states.count(), 1);
    QCOMPARE(session.state().state(), Session::Connected);
}

// A request of each kind is waiting when the engine goes away: it gets one outcome, a Timeout,
// at the loss; the engine's late reply on the next link brings no second one. Made while the
// link is down, the same request fails by itself, after its call.
void tst_SessionLink::requestsWaitingAtALinkLoss()
{
    QFETCH(Request, request);
    QFETCH(QByteArray, signal);
    QFETCH(QString, path);
    QFETCH(int, replyType);

    SessionFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectAs("app"));
    QSignalSpy outcomes(f.session.get(), signal.constData());
    QSignalSpy states(f.session.get(), &Session::stateChanged);
    const QString waiting = request(*f.session).id();
    QVERIFY(!waiting.isEmpty());
    QVERIFY(f.engine.takeRequest());

    f.engine.close();
    QTRY_COMPARE(outcomesOf(outcomes, waiting).size(), 1);
    const QVariantList outcome = outcomesOf(outcomes, waiting).first();
    QCOMPARE(outcome.last().value<Acknowledgement>().errorType(), Acknowledgement::Timeout);
    if (!path.isEmpty())
        QCOMPARE(outcome.first().toString(), path);
    QCOMPARE(states.count(), 1);

    const QString whileDown = request(*f.session).id();
    QVERIFY(!whileDown.isEmpty());
    QCOMPARE(outcomesOf(outcomes, whileDown).size(), 0);
    QTRY_COMPARE(outcomesOf(outcomes, whileDown).size(), 1);
    QCOMPARE(outcomesOf(outcomes, whileDown).first().last().value<Acknowledgement>().errorType(),
             Acknowledgement::EngineNotReachable);
    QCOMPARE(states.count(), 1); // the loss is reported once

    QVERIFY(f.engine.listen());
    QVERIFY(f.engine.waitForClient());
    QVERIFY(f.connectAs("app"));
    XmppBaseMessage late{XmppBaseMessage::XmppMessageType(replyType)};
    late.setMessageId(waiting);
    f.engine.push(late);
    QVERIFY(f.pushMarker());
    QCOMPARE(outcomesOf(outcomes, waiting).size(), 1);
    QCOMPARE(states.count(), 2); // and Connected again
}

// Only what is still waiting fails at a loss: replies in any order settle their own requests,
// also behind an older one that is never answered.
void tst_SessionLink::answeredRequestsAreNotFailedAgain()
{
    SessionFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectAs("app"));
    QSignalSpy queries(f.session.get(), &Session::subscribedChannelsReceived);
    QSignalSpy sent(f.session.get(), &Session::pointToPointMessageSent);
    const QString unanswered = f.session->subscribedChannels().id();
    QStringList sends;
    PointToPointMessage message;
    for (int i = 0; i < 200; ++i)
        sends.append(f.session->sendMessage(&message).id());
    for (int i = 0; i < 201; ++i)
        QVERIFY(f.engine.takeRequest());
    // Every other one from the newest down, then the rest from the oldest up.
    QStringList order;
    for (int i = sends.size() - 1; i >= 0; i -= 2)
        order.append(sends.at(i));
    for (int i = 0; i < sends.size(); i += 2)
        order.append(sends.at(i));
    for (const QString &id : qAsConst(order)) {
        XmppBaseMessage reply(XmppBaseMessage::TypeSend);
        reply.setMessageId(id);
        f.engine.push(reply);
    }
    QTRY_COMPARE(sent.count(), 200);

    f.engine.close();
    QTRY_COMPARE(queries.count(), 1);
    QCOMPARE(queries.at(0).at(1).value<Acknowledgement>().id(), unanswered);
    QCOMPARE(queries.at(0).at(1).value<Acknowledgement>().errorType(), Acknowledgement::Timeout);
    QCOMPARE(sent.count(), 200);
    for (const QVariantList &arguments : qAsConst(sent))
        QCOMPARE(arguments.at(0).value<Acknowledgement>().errorType(), Acknowledgement::NoError);
}

// An engine that accepts and closes, as one at its client limit does: reconnections back off,
// doubling, with one stateChanged for the loss and one registration per connection. Once a
// registration holds, the next loss is tried again at once.
void tst_SessionLink::backoffUntilARegistrationHolds()
{
    QLocalServer server;
    QVERIFY(server.listen(EngineSocket::path(EngineSocket::defaultServerName())));
    QElapsedTimer clock;
    QList<qint64> accepted; // when each connection came, in ms
    int registrations = 0;
    bool answer = false; // turns the engine into one that accepts the registration
    QPointer<QLocalSocket> last;
    connect(&server, &QLocalServer::newConnection, this, [&] {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            accepted.append(clock.elapsed());
            last = socket;
            auto decoder = std::make_shared<FrameDecoder>();
            connect(socket, &QLocalSocket::readyRead, socket, [&, socket, decoder] {
                decoder->readFrom(socket);
                while (const auto message = decoder->takeMessage()) {
                    if (message->type() != XmppBaseMessage::TypeRegister)
                        continue;
                    ++registrations;
                    if (answer)
                        socket->write(connectionFrame(5, "app"));
                }
            });
            // Long enough to read the registration that comes with the connection.
            if (!answer)
                QTimer::singleShot(20, socket, [socket] { socket->disconnectFromServer(); });
        }
    });

    clock.start();
    Session session;
    connect(&session, &Session::authenticationRequired, this,
            [](Authenticator &certificate) { certificate.setCertificate("certificate"); });
    QSignalSpy states(&session, &Session::stateChanged);
    session.registerApplication();
    QTest::qWait(3500);

    // At 100, 200, 400, 800 and 1600 ms: six connections in 3.5 s, not the 30 of a fixed delay.
    // Each wait is at least the doubled delay, however loaded the machine.
    QVERIFY2(accepted.size() >= 3 && accepted.size() <= 7, qPrintable(QString::number(accepted.size())));
    for (int i = 1; i < accepted.size(); ++i) {
        const qint64 delay = qMin<qint64>(XmppIpcClient::FirstRetryDelay << (i - 1), XmppIpcClient::MaximumTurnedAwayDelay);
        QVERIFY2(accepted.at(i) - accepted.at(i - 1) >= delay * 9 / 10,
                 qPrintable(QStringLiteral("connection %1 after %2 ms").arg(i).arg(accepted.at(i) - accepted.at(i - 1))));
    }
    QVERIFY(registrations >= 2 && registrations <= accepted.size());
    QCOMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).value<SessionState>().stateError(), Session::EngineNotReachable);

    // The registration holds on the next connection; losing that link is tried again after the
    // first delay, not after the grown one (3.2 s and more by now).
    answer = true;
    QTRY_COMPARE_WITH_TIMEOUT(session.state().state(), Session::Connected, 10000);
    QCOMPARE(states.count(), 2);
    const int before = accepted.size();
    last->disconnectFromServer();
    QTRY_COMPARE(states.count(), 3);
    clock.restart();
    QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), before + 1, 1500);
    QTRY_COMPARE(session.state().state(), Session::Connected);
}

QTEST_GUILESS_MAIN(tst_SessionLink)
#include "tst_sessionlink.moc"
