#include "receiptrouteindex.h"

#include <QHash>
#include <QRandomGenerator>
#include <QTest>

using Korvane::ReceiptRouteIndex;

// The index against a plain hash, for the orders in which the router fills and empties it.
class TestReceiptRouteIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesAHash_data();
    void matchesAHash();
};

void TestReceiptRouteIndex::matchesAHash_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<quint64>("stride");
    QTest::addColumn<int>("randomRemovals"); // per thousand operations, besides aging
    // Counters one after another, the oldest aging out; counters that share low bits; receipts
    // that take routes out from the middle.
    QTest::addRow("aging") << 64 << quint64(1) << 0;
    QTest::addRow("aging, shared low bits") << 64 << quint64(128) << 0;
    QTest::addRow("aging and receipts") << 64 << quint64(1) << 300;
    QTest::addRow("shared low bits and receipts") << 64 << quint64(1024) << 300;
    QTest::addRow("the engine's bound") << 4096 << quint64(1) << 100;
}

void TestReceiptRouteIndex::matchesAHash()
{
    QFETCH(int, bound);
    QFETCH(quint64, stride);
    QFETCH(int, randomRemovals);
    ReceiptRouteIndex index(bound);
    QHash<quint64, int> reference;
    QList<quint64> order; // of insertion, oldest first
    QRandomGenerator random(7);
    quint64 next = 1;
    quint64 removed = 0; // the latest counter taken out (none is added twice)
    for (int operation = 0; operation < bound * 20; ++operation) {
        if (!reference.isEmpty() && int(random.bounded(1000)) < randomRemovals) {
            const quint64 counter = order.at(int(random.bounded(order.size())));
            index.remove(counter);
            reference.remove(counter);
            order.removeOne(counter);
            removed = counter;
        } else {
            if (reference.size() == bound) {
                removed = order.takeFirst();
                index.remove(removed);
                reference.remove(removed);
            }
            const int slot = operation % bound;
            index.insert(next, slot);
            reference.insert(next, slot);
            order.append(next);
            next += stride;
        }
        if (operation % qMax(7, bound / 16) == 0 || operation == bound * 20 - 1) {
            for (auto it = reference.cbegin(); it != reference.cend(); ++it)
                QCOMPARE(index.find(it.key()), it.value());
            // A removed one, and one never added.
            if (removed != 0)
                QCOMPARE(index.find(removed), -1);
            QCOMPARE(index.find(next), -1);
        }
    }
    index.remove(next); // not in it: nothing changes
    for (auto it = reference.cbegin(); it != reference.cend(); ++it)
        QCOMPARE(index.find(it.key()), it.value());
    index.clear();
    QCOMPARE(index.find(order.last()), -1);
}

QTEST_GUILESS_MAIN(TestReceiptRouteIndex)
#include "tst_receiptrouteindex.moc"
