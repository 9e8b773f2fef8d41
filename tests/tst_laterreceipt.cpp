// A receipt sent after the received() slot has returned, with Session::sendReceipt() on a kept
// message: handed on through a queued connection, or through a worker thread and back. The
// engine takes the message's own id as well as the receipt id it handed out, from the
// receiver only, once.

#include "applicationsession.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Korvane;

namespace {

const QString AccountJid = QStringLiteral("user@localhost.localdomain/engine");

struct App : ApplicationSession {
    explicit App(const QString &certificate)
        : ApplicationSession(certificate)
    {
        QObject::connect(session.get(), &Session::receiptReceived, [this](const Receipt &r) { receipts.append(r); });
        QObject::connect(session.get(), &Session::accountInformationReceived,
                         [this](const AccountInformation &) { ++roundTrips; });
    }
    // Everything the engine did for this application's earlier frames is done once this returns.
    bool roundTrip()
    {
        const int before = roundTrips;
        session->getAccountInformation();
        return QTest::qWaitFor([&] { return roundTrips > before; }, 5000);
    }

    QList<Receipt> receipts;
    int roundTrips = 0;
};

// Takes a message in a worker thread and hands a copy back to the main thread through back.
class Worker : public QObject
{
    Q_OBJECT
public:
    std::function<void(const PointToPointMessage &)> back;
    Q_INVOKABLE void take(const Korvane::PointToPointMessage &message)
    {
        Q_ASSERT(QThread::currentThread() == thread());
        const PointToPointMessage copy = message; // held in this thread for a while
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this, copy] { back(copy); }, Qt::QueuedConnection);
    }
};

} // namespace

class TestLaterReceipt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void receiptFromLater_data();
    void receiptFromLater();

private:
    LocalEngine m_engine;
    QString m_alice;
    QString m_bob;
    QString m_carol;
};

void TestLaterReceipt::initTestCase()
{
    qRegisterMetaType<PointToPointMessage>();
    m_alice = m_engine.addApplication(QStringLiteral("com.example.alice"));
    m_bob = m_engine.addApplication(QStringLiteral("com.example.bob"));
    m_carol = m_engine.addApplication(QStringLiteral("com.example.carol"));
    QVERIFY2(m_engine.start(), qPrintable(m_engine.errorString()));
}

void TestLaterReceipt::receiptFromLater_data()
{
    QTest::addColumn<bool>("workerThread");
    QTest::addRow("queued connection") << false;
    QTest::addRow("worker thread") << true;
}

void TestLaterReceipt::receiptFromLater()
{
    QFETCH(bool, workerThread);
    App alice(m_alice);
    App bob(m_bob);
    App carol(m_carol);
    QVERIFY(alice.registerAndWait());
    QVERIFY(bob.registerAndWait());
    QVERIFY(carol.registerAndWait());

    // Bob's slot only keeps the message; a later one, in this thread, sends the receipt.
    QList<PointToPointMessage> kept;
    QThread thread;
    const auto stopThread = qScopeGuard([&thread] {
        thread.quit();
        thread.wait();
    });
    Worker worker;
    worker.back = [&kept](const PointToPointMessage &message) { kept.append(message); };
    if (workerThread) {
        worker.moveToThread(&thread);
        thread.start();
        QObject::connect(bob.session.get(), qOverload<PointToPointMessage>(&Session::received), &worker,
                         [&worker](const PointToPointMessage &message) {
                             QMetaObject::invokeMethod(&worker, "take", Qt::QueuedConnection,
                                                       Q_ARG(Korvane::PointToPointMessage, message));
                         });
    } else {
        QObject::connect(bob.session.get(), qOverload<PointToPointMessage>(&Session::received), &worker,
                         [&kept](const PointToPointMessage &message) { kept.append(message); }, Qt::QueuedConnection);
    }

    Address to;
    to.setJid(Jid(AccountJid));
    to.setApplicationId(QStringLiteral("com.example.bob"));
    PointToPointMessage message;
    message.setToAddress(to);
    message.setPayload(QStringLiteral("confirm me later"));
    message.setRequestReceipt(true);
    const RequestId id = alice.session->sendMessage(&message);
    QTRY_COMPARE(kept.size(), 1);

    // Carol holds the same message: not hers to confirm, and it uses nothing up.
    QVERIFY(carol.session->sendReceipt(&kept.first()));
    QVERIFY(carol.roundTrip());
    QVERIFY(alice.roundTrip());
    QCOMPARE(alice.receipts.size(), 0);

    // The message's own sendReceipt() works only inside the received() slot; now it says so.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("outside the received\\(\\) slot")));
    kept.first().sendReceipt();
    QVERIFY(bob.roundTrip());
    QVERIFY(alice.roundTrip());
    QCOMPARE(alice.receipts.size(), 0);

    QVERIFY(bob.session->sendReceipt(&kept.first()));
    QTRY_COMPARE(alice.receipts.size(), 1);
    QCOMPARE(alice.receipts.first().id(), id.id());
    QCOMPARE(alice.receipts.first().address().applicationId(), QStringLiteral("com.example.bob"));

    // Once only.
    QVERIFY(bob.session->sendReceipt(&kept.first()));
    QVERIFY(bob.roundTrip());
    QVERIFY(alice.roundTrip());
    QCOMPARE(alice.receipts.size(), 1);
}

QTEST_GUILESS_MAIN(TestLaterReceipt)
#include "tst_laterreceipt.moc"
