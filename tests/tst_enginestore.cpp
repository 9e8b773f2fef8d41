// The engine's store against a real SQLite file: what was committed is read back in the order
// the router relies on, what was not is gone, and a damaged file is refused untouched (a newer
// schema and a file that is no database are refused through the engine, in tst_delivery).

#include "enginestore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvane;

class TestEngineStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void committedChangesSurviveAndOthersDoNot();
    void heldMessagesComeBackInArrivalOrder();
    void refusesDamagedPages();
};

void TestEngineStore::committedChangesSurviveAndOthersDoNot()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    {
        EngineStore store;
        QVERIFY2(store.open(file), qPrintable(store.errorString()));
        QVERIFY(!store.hasChanges());
        QVERIFY(store.put(EngineStore::Settings, QStringLiteral("com.example.a"), "one"));
        QVERIFY(store.put(EngineStore::Settings, QStringLiteral("com.example.b"), "two"));
        QVERIFY(store.hasChanges());
        QVERIFY(store.commit());
        QVERIFY(!store.hasChanges());
        // A change and a removal that are never committed: the engine died before the pass ended.
        QVERIFY(store.put(EngineStore::Settings, QStringLiteral("com.example.a"), "changed"));
        QVERIFY(store.remove(EngineStore::Settings, QStringLiteral("com.example.b")));
    }
    EngineStore store;
    QVERIFY2(store.open(file), qPrintable(store.errorString()));
    const QList<QPair<QString, QByteArray>> expected = {{QStringLiteral("com.example.a"), "one"},
                                                        {QStringLiteral("com.example.b"), "two"}};
    QCOMPARE(store.load(EngineStore::Settings), expected);
    QCOMPARE(store.load(EngineStore::Channels), (QList<QPair<QString, QByteArray>>()));
    QVERIFY(QFile::exists(file + QStringLiteral("-wal")));
    QCOMPARE(QFile::permissions(file) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

// Serial numbers as keys: "10" after "9", which text order would get wrong.
void TestEngineStore::heldMessagesComeBackInArrivalOrder()
{
    QTemporaryDir directory;
    EngineStore store;
    QVERIFY(store.open(directory.filePath(QStringLiteral("engine.db"))));
    for (int serial : {9, 10, 2, 100})
        QVERIFY(store.put(EngineStore::HeldMessages, QString::number(serial), QByteArray::number(serial)));
    QVERIFY(store.commit());
    QStringList keys;
    for (const auto &record : store.load(EngineStore::HeldMessages))
        keys.append(record.first);
    QCOMPARE(keys, (QStringList{QStringLiteral("2"), QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("100")}));
}

// A file that opens as a database but whose pages are damaged is refused, and left as it was.
void TestEngineStore::refusesDamagedPages()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    {
        EngineStore store;
        QVERIFY(store.open(file));
        for (int i = 0; i < 200; ++i)
            QVERIFY(store.put(EngineStore::HeldMessages, QString::number(i), QByteArray(512, 'm')));
        QVERIFY(store.commit());
    }
    QFile damage(file);
    QVERIFY(damage.open(QIODevice::ReadWrite));
    QVERIFY(damage.size() > 16384);
    damage.seek(8192);
    damage.write(QByteArray(4096, '\x5a'));
    damage.close();
    QVERIFY(damage.open(QIODevice::ReadOnly));
    const QByteArray before = damage.readAll();
    damage.close();

    EngineStore store;
    QVERIFY(!store.open(file));
    QVERIFY2(store.errorString().contains(QLatin1String("damaged")), qPrintable(store.errorString()));
    QVERIFY(damage.open(QIODevice::ReadOnly));
    QCOMPARE(damage.readAll(), before);
}

QTEST_GUILESS_MAIN(TestEngineStore)
#include "tst_enginestore.moc"
