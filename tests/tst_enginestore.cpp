// The engine's store against a real SQLite file: what was committed is read back in the order
// the router relies on, what was not is gone, and a damaged file is refused untouched (a newer
// schema and a file that is no database are refused through the engine, in tst_delivery).

#include "enginestore.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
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
    void olderSchemaGetsTheNewTable();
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

// A database of the first version (no table for messages to other accounts) keeps its records and
// gains the table; reopening it changes nothing more.
void TestEngineStore::olderSchemaGetsTheNewTable()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("version1"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (1)")));
        for (const char *table : {"held_messages", "receipt_routes", "settings", "channels"})
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE %1 (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)")
                                   .arg(QLatin1String(table))));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO settings VALUES ('com.example.a', 'one')")));
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("version1"));

    const QList<QPair<QString, QByteArray>> settings = {{QStringLiteral("com.example.a"), "one"}};
    const QList<QPair<QString, QByteArray>> remote = {{QStringLiteral("id-1"), "message"}};
    {
        EngineStore store;
        QVERIFY2(store.open(file), qPrintable(store.errorString()));
        QCOMPARE(store.load(EngineStore::Settings), settings);
        QVERIFY(store.put(EngineStore::RemoteMessages, QStringLiteral("id-1"), "message"));
        QVERIFY2(store.commit(), qPrintable(store.errorString()));
    }
    EngineStore store;
    QVERIFY2(store.open(file), qPrintable(store.errorString()));
    QCOMPARE(store.load(EngineStore::Settings), settings);
    QCOMPARE(store.load(EngineStore::RemoteMessages), remote);
}

QTEST_GUILESS_MAIN(TestEngineStore)
#include "tst_enginestore.moc"
