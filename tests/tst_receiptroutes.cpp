#include "enginestore.h"
#include "messageids.h"
#include "receiptroutes.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

using Korvane::EngineStore;
using Korvane::MessageIds;
using Korvane::ReceiptRoutes;

namespace {

const QString Alice = QStringLiteral("com.example.alice");
const QString Bob = QStringLiteral("com.example.bob");
const QString Carol = QStringLiteral("com.example.carol");
// The routes' clock: a fixed start, and how long each lives.
constexpr qint64 Start = 1700000000000;
constexpr qint64 TimeToLive = 60 * 60 * 1000;

// The routes and their store in a state file of their own, reopened as a restarted engine does.
class Fixture
{
public:
    // What the routes take as now, in find() and load().
    qint64 time = Start;

    explicit Fixture(int bound = ReceiptRoutes::DefaultBound)
        : m_bound(bound)
    {
        open();
    }

    ReceiptRoutes &routes() { return *m_routes; }
    EngineStore &store() { return *m_store; }

    // Commits, closes and reads everything back; false when the store refuses.
    bool restart()
    {
        if (!m_store->commit(EngineStore::Everything))
            return false;
        m_routes.reset();
        m_store.reset();
        return open();
    }

    // The request id of the route \a id names for \a receiver; empty when there is none.
    QString requestOf(const QString &receiver, const QString &id) const
    {
        const ReceiptRoutes::Route *route = m_routes->find(receiver, id, time);
        return route ? route->originRequestId : QString();
    }

private:
    bool open()
    {
        m_store = std::make_unique<EngineStore>();
        if (!m_store->open(m_dir.filePath(QStringLiteral("engine.db"))))
            return false;
        m_routes = std::make_unique<ReceiptRoutes>(m_store.get(), m_bound, TimeToLive);
        return m_routes->load(time);
    }

    QTemporaryDir m_dir;
    int m_bound;
    std::unique_ptr<EngineStore> m_store;
    std::unique_ptr<ReceiptRoutes> m_routes;
};

// A delivery's ids as the router makes them in this process.
struct Delivery {
    Delivery()
    {
        messageId = MessageIds::next(&counter);
        receiptId = MessageIds::receiptIdOf(counter);
    }
    QString messageId;
    QString receiptId;
    quint64 counter = 0;
};

// Each case runs on the routes as made, and on the routes read back from the store.
void addRestartRows()
{
    QTest::addColumn<bool>("restart");
    QTest::addRow("in memory") << false;
    QTest::addRow("read back from the store") << true;
}

// The IPC id of the session that made the request \a requestId: one per request, so that a route
// read back with another's shows.
QString sessionOf(const QString &requestId)
{
    return QLatin1Char('{') + requestId + QLatin1Char('}');
}

ReceiptRoutes::Route route(const QString &requestId, const QString &receiver = Bob, bool promised = false)
{
    return {receiver, Alice, requestId, QString(), QString(), promised, sessionOf(requestId)};
}

} // namespace

class TestReceiptRoutes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void foundUntilForgotten_data();
    void foundUntilForgotten();
    void oldestAgeOut_data();
    void oldestAgeOut();
    void promisesOutliveTheBound_data();
    void promisesOutliveTheBound();
};

void TestReceiptRoutes::foundUntilForgotten_data()
{
    addRestartRows();
}

// Every kind of route, named by its receipt id and by its message id; a receipt passes once.
void TestReceiptRoutes::foundUntilForgotten()
{
    QFETCH(bool, restart);
    Fixture fixture;
    ReceiptRoutes &routes = fixture.routes();
    const Delivery ours;
    routes.record(route(QStringLiteral("ours")), ours.messageId, ours.receiptId, ours.counter, fixture.time);
    // Written again: the route it has stays.
    routes.record(route(QStringLiteral("replaced")), ours.messageId, ours.receiptId, ours.counter, fixture.time);
    // Of an earlier process, held across its restart; with a receipt id made otherwise.
    routes.record(route(QStringLiteral("earlier")), QStringLiteral("old-message"),
                  MessageIds::receiptIdOf(QStringLiteral("old-message")), 0, fixture.time);
    routes.record(route(QStringLiteral("other")), QStringLiteral("other-message"), QStringLiteral("other-receipt"), 0, fixture.time);
    const Delivery remote;
    routes.record({Bob, QString(), QString(), QStringLiteral("peer@example.org"), QStringLiteral("remote-1"), false, QString()},
                  remote.messageId, remote.receiptId, remote.counter, fixture.time);
    // Confirmed before the restart.
    const Delivery confirmed;
    routes.record(route(QStringLiteral("confirmed")), confirmed.messageId, confirmed.receiptId, confirmed.counter, fixture.time);
    routes.forget(routes.find(Bob, confirmed.receiptId, fixture.time));
    routes.record(route(QStringLiteral("old confirmed")), QStringLiteral("gone"), QStringLiteral("gone-receipt"), 0, fixture.time);
    routes.forget(routes.find(Bob, QStringLiteral("gone-receipt"), fixture.time));
    if (restart)
        QVERIFY(fixture.restart());

    const ReceiptRoutes::Route *found = fixture.routes().find(Bob, ours.receiptId, fixture.time);
    QVERIFY(found);
    QCOMPARE(found->receiver, Bob);
    QCOMPARE(found->originApplication, Alice);
    QCOMPARE(found->originRequestId, QStringLiteral("ours"));
    QCOMPARE(fixture.requestOf(Bob, ours.messageId), QStringLiteral("ours"));
    QCOMPARE(fixture.requestOf(Bob, MessageIds::receiptIdOf(QStringLiteral("old-message"))), QStringLiteral("earlier"));
    QCOMPARE(fixture.requestOf(Bob, QStringLiteral("old-message")), QStringLiteral("earlier"));
    QCOMPARE(fixture.requestOf(Bob, QStringLiteral("other-receipt")), QStringLiteral("other"));
    QCOMPARE(fixture.requestOf(Bob, QStringLiteral("other-message")), QStringLiteral("other"));
    // The sending session, in each form of record.
    for (const QString &id : {ours.receiptId, QStringLiteral("old-message"), QStringLiteral("other-receipt")}) {
        found = fixture.routes().find(Bob, id, fixture.time);
        QVERIFY2(found, qPrintable(id));
        QCOMPARE(found->originIpcId, sessionOf(found->originRequestId));
    }
    // A message id leads to a receipt id made otherwise only for the application it went to.
    QVERIFY(fixture.requestOf(Carol, QStringLiteral("other-message")).isEmpty());
    found = fixture.routes().find(Bob, remote.receiptId, fixture.time);
    QVERIFY(found);
    QCOMPARE(found->senderJid, QStringLiteral("peer@example.org"));
    QCOMPARE(found->remoteReceiptId, QStringLiteral("remote-1"));
    for (const QString &gone : {confirmed.receiptId, confirmed.messageId, QStringLiteral("gone-receipt"),
                                QStringLiteral("gone"), QStringLiteral("never-made"), MessageIds::runPrefix()})
        QVERIFY2(fixture.requestOf(Bob, gone).isEmpty(), qPrintable(gone));

    for (const QString &id : {ours.receiptId, QStringLiteral("old-message"), QStringLiteral("other-receipt"),
                              remote.messageId}) {
        fixture.routes().forget(fixture.routes().find(Bob, id, fixture.time));
        QVERIFY2(!fixture.routes().find(Bob, id, fixture.time), qPrintable(id));
    }
    QVERIFY(fixture.restart());
    for (const QString &id : {ours.receiptId, QStringLiteral("old-message"), QStringLiteral("other-receipt"),
                              remote.receiptId})
        QVERIFY2(!fixture.routes().find(Bob, id, fixture.time), qPrintable(id));
}

void TestReceiptRoutes::oldestAgeOut_data()
{
    addRestartRows();
}

// Past the bound the oldest route without a promise goes, whether or not its receipt came, and
// so does the log's record of it.
void TestReceiptRoutes::oldestAgeOut()
{
    QFETCH(bool, restart);
    constexpr int Bound = 8;
    constexpr int PerCommit = 4;
    Fixture fixture(Bound);
    QList<Delivery> deliveries;
    for (int i = 0; i < Bound * 2 + PerCommit; ++i) {
        deliveries.append(Delivery());
        const Delivery &d = deliveries.last();
        fixture.routes().record(route(QString::number(i)), d.messageId, d.receiptId, d.counter, fixture.time);
        if ((i + 1) % PerCommit == 0)
            QVERIFY(fixture.store().commit(EngineStore::Everything));
    }
    if (restart)
        QVERIFY(fixture.restart());
    const int firstKept = deliveries.size() - Bound;
    for (int i = 0; i < deliveries.size(); ++i)
        QCOMPARE(fixture.requestOf(Bob, deliveries.at(i).receiptId), i < firstKept ? QString() : QString::number(i));
    // Only the batches that still hold a kept route are in the file.
    QVERIFY(fixture.store().commit(EngineStore::Everything));
    QCOMPARE(fixture.store().load(EngineStore::ReceiptRouteLog).size(), Bound / PerCommit);

    // The next route takes the place of the oldest.
    const Delivery next;
    fixture.routes().record(route(QStringLiteral("next")), next.messageId, next.receiptId, next.counter, fixture.time);
    QCOMPARE(fixture.requestOf(Bob, next.receiptId), QStringLiteral("next"));
    QCOMPARE(fixture.requestOf(Bob, deliveries.at(firstKept).receiptId), QString());
    QCOMPARE(fixture.requestOf(Bob, deliveries.at(firstKept + 1).receiptId), QString::number(firstKept + 1));
}

void TestReceiptRoutes::promisesOutliveTheBound_data()
{
    QTest::addColumn<bool>("restart");
    QTest::addColumn<int>("othersEach");
    for (const bool restart : {false, true}) {
        const char *where = restart ? "read back from the store" : "in memory";
        // Promises alone fill the ring before it was ever full; others make it come round.
        QTest::addRow("promises in a row, %s", where) << restart << 0;
        QTest::addRow("each followed by more than the bound, %s", where) << restart << 16;
    }
}

// A route whose receipt the sender waits for stays past any number of later deliveries, until its
// receipt or its time, counted for its sender; the routes without a promise keep their bound.
void TestReceiptRoutes::promisesOutliveTheBound()
{
    QFETCH(bool, restart);
    QFETCH(int, othersEach);
    constexpr int Bound = 8;
    constexpr int Promises = Bound * 3;
    Fixture fixture(Bound);
    QList<Delivery> promised;
    QList<Delivery> others;
    for (int i = 0; i < Promises; ++i) {
        promised.append(Delivery());
        const Delivery &d = promised.last();
        fixture.routes().record(route(QString::number(i), Bob, true), d.messageId, d.receiptId, d.counter,
                                fixture.time + i);
        for (int j = 0; j < othersEach; ++j) {
            others.append(Delivery());
            const Delivery &o = others.last();
            fixture.routes().record(route(QStringLiteral("other")), o.messageId, o.receiptId, o.counter, fixture.time);
        }
        QVERIFY(fixture.store().commit(EngineStore::Everything));
    }
    if (restart)
        QVERIFY(fixture.restart());
    QCOMPARE(fixture.routes().promisedBy(Alice), Promises);
    for (int i = 0; i < Promises; ++i)
        QCOMPARE(fixture.requestOf(Bob, promised.at(i).messageId), QString::number(i));
    if (othersEach > 0) {
        QCOMPARE(fixture.requestOf(Bob, others.first().receiptId), QString());
        QCOMPARE(fixture.requestOf(Bob, others.last().receiptId), QStringLiteral("other"));
        // The log holds what is live, not every batch since the oldest promise.
        QVERIFY(fixture.store().commit(EngineStore::Everything));
        QVERIFY2(fixture.store().load(EngineStore::ReceiptRouteLog).size() < Promises,
                 qPrintable(QString::number(fixture.store().load(EngineStore::ReceiptRouteLog).size())));
    }

    // The first receipt passes once; the others end with their time, the oldest first.
    fixture.routes().forget(fixture.routes().find(Bob, promised.first().receiptId, fixture.time));
    QCOMPARE(fixture.routes().promisedBy(Alice), Promises - 1);
    QCOMPARE(fixture.requestOf(Bob, promised.at(1).receiptId), QStringLiteral("1"));
    fixture.time = Start + TimeToLive + 1;
    QCOMPARE(fixture.requestOf(Bob, promised.at(1).receiptId), QString());
    QCOMPARE(fixture.routes().endDue(fixture.time), 1);
    QCOMPARE(fixture.routes().promisedBy(Alice), Promises - 2);
    QCOMPARE(fixture.requestOf(Bob, promised.at(2).receiptId), QStringLiteral("2"));
    // A restart later than every end keeps none of them.
    fixture.time = Start + TimeToLive + Promises;
    QVERIFY(fixture.restart());
    QCOMPARE(fixture.routes().promisedBy(Alice), 0);
    QCOMPARE(fixture.routes().nextEnd(), std::numeric_limits<qint64>::max());
    for (const Delivery &d : promised)
        QCOMPARE(fixture.requestOf(Bob, d.receiptId), QString());
}

QTEST_GUILESS_MAIN(TestReceiptRoutes)
#include "tst_receiptroutes.moc"
