/*
 * Sends frames through the engine's end of a real local socket and decodes the message ids that
 * reach the client's end. One test holds frames behind a token and compares what has arrived
 * before and after the release. The other lets several connections share one output list and
 * writes them with a single call. In both, the client connects first, since a ClientConnection is
 * built on the socket that the server accepted.
 */
#include "clientconnection.h"

#include "framedecoder.h"
#include "xmppreceiptmessage.h"
#include "xmppreceivemessage.h"
#include "xmppsendmessage.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using Korvane::ClientConnection;

// The engine's end of one client: the order in which frames held behind a reply leave.
class TestClientConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void heldFramesLeaveInOrder_data();
    void heldFramesLeaveInOrder();
    void outputListHoldsWhatHasOutput();
};

void TestClientConnection::heldFramesLeaveInOrder_data()
{
    // The frames sent after a reply was held, as kind and id ("r" reply, "n" notice, "m" message),
    // then the ids the client has before the reply is released, and after.
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    // Skipping empty parts makes the text "" an empty list; otherwise it would be a list of one
    // empty id and match nothing.
    const auto list = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); };
    QTest::addRow("a message goes ahead of a held reply") << list("r:r1 m:a") << list("a") << list("a r1");
    QTest::addRow("replies stay in order") << list("r:r1 r:r2 m:a") << list("a") << list("a r1 r2");
    QTest::addRow("a notice stays behind") << list("r:r1 n:n") << list("") << list("r1 n");
    // No notice is held yet when a is sent, so it passes r1. Then n waits behind r1, b behind n,
    // and r2 comes last, so the release adds r1 n b r2 after a.
    QTest::addRow("a message behind a held notice stays behind it")
        << list("r:r1 m:a n:n m:b r:r2") << list("a") << list("a r1 n b r2");
}

void TestClientConnection::heldFramesLeaveInOrder()
{
    QFETCH(QStringList, sent);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    // Declared first, so that it is removed last, after the server whose socket lies in it.
    QTemporaryDir directory;
    QLocalServer server;
    QVERIFY(server.listen(directory.filePath(QStringLiteral("s"))));
    QLocalSocket client;
    client.connectToServer(server.fullServerName());
    QVERIFY(client.waitForConnected(3000));
    QVERIFY(server.waitForNewConnection(3000));
    // The connection gets its address, so it is declared before the connection and outlives it.
    qint64 partialBytes = 0;
    ClientConnection connection(server.nextPendingConnection(), Korvane::LocalEngineOptions(), &partialBytes);

    FrameDecoder decoder;
    QStringList received;
    // The ids add up over both calls, which is why the "after" column repeats those of "before".
    // The first wait runs the event loop for the engine's end; the second may run out, as in the
    // row where nothing arrives before the release.
    const auto read = [&] {
        QTest::qWait(20);
        client.waitForReadyRead(50);
        decoder.feed(client.readAll());
        while (auto message = decoder.takeMessage())
            received.append(message->messageId());
        return received;
    };

    // The first reply is held until its token is settled.
    connection.holdFrom(1);
    for (const QString &frame : qAsConst(sent)) {
        // A frame "r:r1" splits into the kind "r" and the id "r1".
        const QString kind = frame.section(QLatin1Char(':'), 0, 0);
        const QString id = frame.section(QLatin1Char(':'), 1);
        if (kind == QLatin1String("r")) {
            XmppSendMessage reply;
            reply.setMessageId(id);
            QVERIFY(connection.send(reply));
        } else if (kind == QLatin1String("n")) {
            XmppReceiptMessage notice;
            notice.setMessageId(id);
            QVERIFY(connection.send(notice, ClientConnection::Frame::Notice));
        } else {
            XmppReceiveMessage message;
            message.setMessageId(id);
            QVERIFY(connection.send(message, ClientConnection::Frame::Message));
        }
    }
    // Held frames count as well: in the last row this is 5, though only a can leave before the
    // release.
    QCOMPARE(connection.framesWritten(), qint64(sent.size()));
    connection.flush();
    QCOMPARE(read(), before);
    // The function is asked about a token; answering true settles it, and the frames behind it can
    // go with the next flush.
    connection.release([](quint64) { return true; });
    connection.flush();
    QCOMPARE(read(), after);
    QVERIFY(!connection.isHolding());
}

void TestClientConnection::outputListHoldsWhatHasOutput()
{
    // Three clients: one sends twice, one is aborted after a send, one stays idle. The list
    // writes the first once, forgets the aborted one (its held frames too) and never sees the
    // idle one; deleting a listed connection takes it out.
    QTemporaryDir directory;
    QLocalServer server;
    QVERIFY(server.listen(directory.filePath(QStringLiteral("s"))));
    qint64 partialBytes = 0;
    // Declared before the connections, so that they are destroyed first and can still take
    // themselves out of it.
    ClientConnection::OutputList list;
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    std::vector<std::unique_ptr<ClientConnection>> connections;
    // The index is the role: 0 sends twice, 1 holds a frame and is aborted, 2 stays idle, 3 is
    // deleted while listed. Accepting within each turn pairs clients[i] with connections[i].
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        clients.back()->connectToServer(server.fullServerName());
        QVERIFY(clients.back()->waitForConnected(3000));
        QVERIFY(server.waitForNewConnection(3000));
        connections.push_back(std::make_unique<ClientConnection>(server.nextPendingConnection(),
                                                                 Korvane::LocalEngineOptions(), &partialBytes));
        connections.back()->setOutputList(&list);
    }
    const auto sendTo = [&](int index, const char *id) {
        XmppSendMessage reply;
        reply.setMessageId(QString::fromLatin1(id));
        return connections[size_t(index)]->send(reply);
    };
    // Being given the list does not put a connection on it; a send does.
    QVERIFY(list.isEmpty());
    QVERIFY(sendTo(0, "a1"));
    QVERIFY(sendTo(0, "a2"));
    // Token 7 is not released in this test, so the frame sent next can only go away through the
    // abort.
    connections[1]->holdFrom(7);
    QVERIFY(sendTo(1, "held"));
    QVERIFY(sendTo(3, "gone"));
    QVERIFY(!list.isEmpty());
    connections[1]->abort();
    QVERIFY(!connections[1]->isHolding());
    // Has to come before writeAll(), which would otherwise meet a listed connection that no longer
    // exists.
    connections[3].reset();
    list.writeAll();
    QVERIFY(list.isEmpty());

    QVERIFY(clients[0]->waitForReadyRead(3000));
    FrameDecoder decoder;
    QStringList received;
    // The two frames may come in one read or in several. Bytes already there are checked first,
    // since waitForReadyRead() waits for new ones; a wait that runs out ends the loop and the
    // comparison fails.
    while (received.size() < 2 && (clients[0]->bytesAvailable() > 0 || clients[0]->waitForReadyRead(3000))) {
        decoder.feed(clients[0]->readAll());
        while (auto message = decoder.takeMessage())
            received.append(message->messageId());
    }
    QCOMPARE(received, QStringList({QStringLiteral("a1"), QStringLiteral("a2")}));
    // Here the wait running out is the success: nothing was written to the idle client.
    QVERIFY(!clients[2]->waitForReadyRead(50));
}

QTEST_GUILESS_MAIN(TestClientConnection)
#include "tst_clientconnection.moc"
