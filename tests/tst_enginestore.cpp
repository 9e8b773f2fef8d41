// The engine's store against a real SQLite file: what was committed is read back in the order
// the router relies on, what was not is gone, older layouts are migrated, and damage at rest is
// refused with the files untouched (a newer schema, a file that is no database and a damaged
// journal are refused through the engine, in tst_delivery). The files copied while the store
// has them open are what an engine killed at that moment leaves behind.

#include "enginestore.h"
#include "intakejournal.h"
#include "storevfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sqlite3.h>

#include <csignal>

#include <sys/resource.h>

using namespace Korvane;

class TestEngineStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void committedChangesSurviveAndOthersDoNot();
    void heldMessagesComeBackInArrivalOrder();
    void refusesDamagedPages();
    void olderSchemasAreMigrated_data();
    void olderSchemasAreMigrated();
    void refusesAnOldDatabaseItCannotMigrate();
    void putAndRemoveBeforeACommitCancelOut();
    void patientPutsWaitOneCommit();
    void aCommitIsInTheFilesWhenItReturns_data();
    void aCommitIsInTheFilesWhenItReturns();
    void aCommitThatRewritesItsFramesIsInTheFilesAfterTheFlush();
    void aCrashLosesOnlyTheCommitItInterrupted_data();
    void aCrashLosesOnlyTheCommitItInterrupted();
    void aJournalFoldedTwiceLeavesTheDatabaseAsItWas();
    void aFullJournalIsFoldedAndEmptied();
    void refusesAJournalRecordItCannotRead();
    void refusesDamageAtRest_data();
    void refusesDamageAtRest();
    void aCommitTheJournalCannotTakeIsTriedAgainAfterAFold();
    void anEarlierEngineRefusesTheFileWhileTheJournalMayHoldCommits();
};

namespace {

using Records = QList<QPair<QString, QByteArray>>;

const QString Suffixes[] = {QString(), QStringLiteral("-wal"), QStringLiteral("-intake"), QStringLiteral("-created")};

bool copyFiles(const QString &from, const QString &to)
{
    for (const QString &suffix : Suffixes) {
        if (QFile::exists(from + suffix) && !QFile::copy(from + suffix, to + suffix))
            return false;
    }
    return true;
}

QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &fileName, const QByteArray &content)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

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
    // A second engine on the same state directory is turned away while this one has it open.
    EngineStore second;
    QVERIFY(!second.open(file));
    QVERIFY2(second.errorString().contains(QLatin1String("in use")), qPrintable(second.errorString()));
    QCOMPARE(store.load(EngineStore::Settings), expected);
    for (const QString &suffix : {QString(), QStringLiteral("-intake"), QStringLiteral("-created")})
        QCOMPARE(QFile::permissions(file + suffix) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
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
        QVERIFY2(store.commit(), qPrintable(store.errorString()));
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

namespace {

// Writes a database as an engine of schema \a version (1 to 6) laid it out: text keys in tables
// with row ids up to 3; from 4 on, serial numbers as integer keys and the other tables without row
// ids; from 5 on, the log of receipt routes. Returns false when a statement fails.
bool writeOldDatabase(const QString &file, int version, const QStringList &inserts)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery query(db);
        QStringList statements{QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
                               QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(version)};
        QStringList tables{QStringLiteral("held_messages"), QStringLiteral("receipt_routes"), QStringLiteral("settings"),
                           QStringLiteral("channels")};
        if (version >= 2)
            tables.append(QStringLiteral("remote_messages"));
        if (version >= 3)
            tables.append(QStringLiteral("server_channels"));
        if (version >= 5)
            tables.append(QStringLiteral("receipt_route_log"));
        for (const QString &table : tables) {
            if (version >= 4 && (table == QLatin1String("held_messages") || table == QLatin1String("receipt_route_log")))
                statements.append(QStringLiteral("CREATE TABLE %1 (key INTEGER PRIMARY KEY NOT NULL, value BLOB NOT NULL)").arg(table));
            else
                statements.append(QStringLiteral("CREATE TABLE %1 (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)%2")
                                      .arg(table, version >= 4 ? QStringLiteral(" WITHOUT ROWID") : QString()));
        }
        for (const QString &statement : statements + inserts)
            ok = ok && query.exec(statement);
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    return ok;
}

} // namespace

void TestEngineStore::olderSchemasAreMigrated_data()
{
    QTest::addColumn<int>("version");
    QTest::addRow("version 1, without the table of messages to other accounts") << 1;
    QTest::addRow("version 2, without the table of channels on a server") << 2;
    QTest::addRow("version 3, text keys") << 3;
    QTest::addRow("version 4, receipt routes a record each") << 4;
    QTest::addRow("version 6, without the table of seen message ids") << 6;
}

// What an older engine wrote stays, held messages keep their numeric order under integer keys,
// and the file takes changes and reopens as the current version.
void TestEngineStore::olderSchemasAreMigrated()
{
    QFETCH(int, version);
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    QVERIFY(writeOldDatabase(file, version,
                             {QStringLiteral("INSERT INTO settings VALUES ('com.example.a', 'one')"),
                              QStringLiteral("INSERT INTO receipt_routes VALUES ('r-1', 'route')"),
                              QStringLiteral("INSERT INTO held_messages VALUES ('10', 'ten')"),
                              QStringLiteral("INSERT INTO held_messages VALUES ('9', 'nine')")}));

    const Records settings = {{QStringLiteral("com.example.a"), "one"}};
    const Records held = {{QStringLiteral("9"), "nine"}, {QStringLiteral("10"), "ten"}, {QStringLiteral("11"), "eleven"}};
    const Records remote = {{QStringLiteral("id-1"), "message"}};
    {
        EngineStore store;
        QVERIFY2(store.open(file), qPrintable(store.errorString()));
        QCOMPARE(store.load(EngineStore::Settings), settings);
        QCOMPARE(store.load(EngineStore::ReceiptRoutes), (Records{{QStringLiteral("r-1"), "route"}}));
        QVERIFY(store.putHeld(11, "eleven", EngineStore::New));
        QVERIFY(store.put(EngineStore::RemoteMessages, QStringLiteral("id-1"), "message"));
        QVERIFY(store.remove(EngineStore::ReceiptRoutes, QStringLiteral("r-1")));
        QVERIFY2(store.commit(), qPrintable(store.errorString()));
    }
    EngineStore store;
    QVERIFY2(store.open(file), qPrintable(store.errorString()));
    QCOMPARE(store.load(EngineStore::Settings), settings);
    QCOMPARE(store.load(EngineStore::HeldMessages), held);
    QCOMPARE(store.load(EngineStore::RemoteMessages), remote);
    QCOMPARE(store.load(EngineStore::ReceiptRoutes), Records());
    store.close();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    {
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT version FROM schema_version")) && query.next());
        QCOMPARE(query.value(0).toInt(), EngineStore::SchemaVersion);
        QVERIFY(query.exec(QStringLiteral("SELECT typeof(key) FROM held_messages")) && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("integer"));
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

// A held message whose key is no serial number cannot be moved to an integer key: the file is
// refused and left as it was, not emptied.
void TestEngineStore::refusesAnOldDatabaseItCannotMigrate()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    QVERIFY(writeOldDatabase(file, 2, {QStringLiteral("INSERT INTO held_messages VALUES ('x7', 'odd')")}));
    QFile read(file);
    QVERIFY(read.open(QIODevice::ReadOnly));
    const QByteArray before = read.readAll();
    read.close();
    EngineStore store;
    QVERIFY(!store.open(file));
    QVERIFY2(store.errorString().contains(QLatin1String("serial number")), qPrintable(store.errorString()));
    QVERIFY(read.open(QIODevice::ReadOnly));
    QCOMPARE(read.readAll(), before);
}

// A record put as new and removed before the commit never reaches the file; one that may be in
// the file is removed from it.
void TestEngineStore::putAndRemoveBeforeACommitCancelOut()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    EngineStore store;
    QVERIFY(store.open(file));
    QVERIFY(store.putHeld(1, "committed", EngineStore::New));
    QVERIFY(store.commit());

    QVERIFY(store.putHeld(2, "gone again", EngineStore::New));
    QVERIFY(store.hasLastingChanges());
    QVERIFY(store.removeHeld(2));
    QVERIFY(!store.hasChanges());
    QVERIFY(store.putHeld(1, "changed"));
    QVERIFY(store.removeHeld(1));
    QVERIFY(store.hasChanges());
    QVERIFY(!store.hasLastingChanges());
    QVERIFY(store.commit());
    QCOMPARE(store.load(EngineStore::HeldMessages), Records());
}

// A message its receiver has (a Patient put, or one relaxed to it) skips the next commit: its
// acknowledgement usually removes it first. The commit after that writes it.
void TestEngineStore::patientPutsWaitOneCommit()
{
    QTemporaryDir directory;
    EngineStore store;
    QVERIFY(store.open(directory.filePath(QStringLiteral("engine.db"))));
    QVERIFY(store.putHeld(1, "patient", EngineStore::New, EngineStore::Patient));
    QVERIFY(store.putHeld(2, "relaxed", EngineStore::New, EngineStore::Deferrable));
    QVERIFY(store.putHeld(3, "removed", EngineStore::New, EngineStore::Deferrable));
    QVERIFY(store.putHeld(4, "deferred", EngineStore::New, EngineStore::Deferrable));
    store.relaxHeld(2);
    store.relaxHeld(3);
    QCOMPARE(store.patientBytes(), qint64(strlen("patient") + strlen("relaxed") + strlen("removed")));
    QCOMPARE(store.deferredBytes(), qint64(strlen("deferred")));
    QVERIFY(store.commit());
    QCOMPARE(store.load(EngineStore::HeldMessages), (Records{{QStringLiteral("4"), "deferred"}}));
    for (quint64 serial : {1, 2, 3})
        QVERIFY(store.isPendingHeld(serial));
    QVERIFY(store.hasPatientPuts());
    QVERIFY(!store.hasDeferredPuts());
    // Removed before the next commit: never written.
    QVERIFY(store.removeHeld(3));
    QVERIFY(store.commit());
    QVERIFY(!store.hasChanges());
    QVERIFY(!store.isPendingHeld(1));
    QCOMPARE(store.load(EngineStore::HeldMessages),
             (Records{{QStringLiteral("1"), "patient"}, {QStringLiteral("2"), "relaxed"}, {QStringLiteral("4"), "deferred"}}));
}

void TestEngineStore::aCommitIsInTheFilesWhenItReturns_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("folded");
    QTest::newRow("a few bytes") << 5 << false;
    QTest::newRow("three mebibytes") << 3 * 1024 * 1024 << false;
    // In the database alone, in more than the file layer gathers before it writes.
    QTest::newRow("three mebibytes, folded") << 3 * 1024 * 1024 << true;
}

// The files as they are right after commit() returned, copied while the store still has them
// open, are what an engine killed at that moment leaves behind: they hold the whole commit.
void TestEngineStore::aCommitIsInTheFilesWhenItReturns()
{
    QFETCH(int, size);
    QFETCH(bool, folded);
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    const QString copy = directory.filePath(QStringLiteral("copy.db"));
    const QByteArray value(size, 'v');
    EngineStore store;
    QVERIFY(store.open(file));
    QVERIFY(store.put(EngineStore::Settings, QStringLiteral("a"), "first"));
    QVERIFY(store.put(EngineStore::Settings, QStringLiteral("b"), "second"));
    QVERIFY(store.commit());
    QVERIFY(store.put(EngineStore::Settings, QStringLiteral("a"), value));
    QVERIFY(store.remove(EngineStore::Settings, QStringLiteral("b")));
    QVERIFY(store.putHeld(7, "held"));
    QVERIFY(store.commit(folded ? EngineStore::Everything : EngineStore::Due));
    QCOMPARE(QFileInfo(file + QStringLiteral("-intake")).size() == 0, folded);
    QVERIFY(copyFiles(file, copy));

    EngineStore copied;
    QVERIFY2(copied.open(copy), qPrintable(copied.errorString()));
    QCOMPARE(copied.load(EngineStore::Settings), (Records{{QStringLiteral("a"), value}}));
    QCOMPARE(copied.load(EngineStore::HeldMessages), (Records{{QStringLiteral("7"), "held"}}));
}

// A transaction larger than SQLite's page cache writes pages to the log before its commit; when
// it changes such a page again, SQLite overwrites that frame and ends the commit by rewriting the
// frame headers after it. With the store's settings nothing else touches the log after that, so
// the last header waits for StoreVfs::flush(), which the store calls after every commit: without
// it the copy has lost the whole commit.
void TestEngineStore::aCommitThatRewritesItsFramesIsInTheFilesAfterTheFlush()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("raw.db"));
    const QString copy = directory.filePath(QStringLiteral("copy.db"));
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             StoreVfs::name()),
             SQLITE_OK);
    const auto exec = [db](const QByteArray &sql) {
        return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    QVERIFY(exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=5; "
                 "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)"));
    QVERIFY(exec("BEGIN"));
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 200; ++k)
            QVERIFY(exec("INSERT OR REPLACE INTO t VALUES (" + QByteArray::number(k) + ", printf('%0900d', 0) || '"
                         + QByteArray::number(round + 1) + "')"));
    }
    QVERIFY(exec("COMMIT"));
    QVERIFY(StoreVfs::flush(db));
    for (const QString &suffix : {QString(), QStringLiteral("-wal")})
        QVERIFY(QFile::copy(file + suffix, copy + suffix));
    sqlite3_close(db);

    QSqlDatabase copied = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy"));
    copied.setDatabaseName(copy);
    QVERIFY(copied.open());
    {
        QSqlQuery query(QStringLiteral("SELECT count(*), min(substr(v, 901)) FROM t"), copied);
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 200);
        QCOMPARE(query.value(1).toString(), QStringLiteral("2"));
    }
    copied.close();
    copied = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("copy"));
}

void TestEngineStore::aCrashLosesOnlyTheCommitItInterrupted_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("cut in its header") << QStringLiteral("header");
    QTest::newRow("cut in its payload") << QStringLiteral("payload");
    QTest::newRow("undamaged") << QString();
}

// The journal's last record as a crash in its write leaves it, the file ending inside it: what
// came before it comes back, the record itself does not, and the journal is folded and gone
// afterwards.
void TestEngineStore::aCrashLosesOnlyTheCommitItInterrupted()
{
    QFETCH(QString, damage);
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    const QString copy = directory.filePath(QStringLiteral("copy.db"));
    const QString journal = copy + QStringLiteral("-intake");
    EngineStore store;
    QVERIFY(store.open(file));
    QVERIFY(store.put(EngineStore::Settings, QStringLiteral("a"), "first"));
    QVERIFY(store.putHeld(7, "held", EngineStore::New));
    QVERIFY(store.commit());
    const qint64 firstRecord = QFileInfo(file + QStringLiteral("-intake")).size();
    QVERIFY(store.put(EngineStore::Settings, QStringLiteral("a"), "second"));
    QVERIFY(store.removeHeld(7));
    QVERIFY(store.put(EngineStore::Channels, QStringLiteral("/news"), "channel"));
    QVERIFY(store.commit());
    QVERIFY(copyFiles(file, copy));
    QByteArray content = readFile(journal);
    QVERIFY(firstRecord > IntakeJournal::HeaderSize);
    QVERIFY(content.size() > firstRecord + IntakeJournal::HeaderSize);
    if (damage == QLatin1String("header"))
        content.truncate(int(firstRecord) + IntakeJournal::HeaderSize / 2);
    else if (damage == QLatin1String("payload"))
        content.chop(3);
    QVERIFY(writeFile(journal, content));

    const bool lost = !damage.isEmpty();
    for (int open = 0; open < 2; ++open) {
        EngineStore copied;
        QVERIFY2(copied.open(copy), qPrintable(copied.errorString()));
        QCOMPARE(copied.load(EngineStore::Settings), (Records{{QStringLiteral("a"), lost ? "first" : "second"}}));
        const Records held = lost ? Records{{QStringLiteral("7"), "held"}} : Records();
        const Records channels = lost ? Records() : Records{{QStringLiteral("/news"), "channel"}};
        QCOMPARE(copied.load(EngineStore::HeldMessages), held);
        QCOMPARE(copied.load(EngineStore::Channels), channels);
        QCOMPARE(QFileInfo(journal).size(), 0);
    }
    QVERIFY(!QFile::exists(journal));
}

// A crash after a fold and before the journal was emptied: the journal's records are folded
// again on the next open, in order, and leave every record as the first fold made it.
void TestEngineStore::aJournalFoldedTwiceLeavesTheDatabaseAsItWas()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    const QString copy = directory.filePath(QStringLiteral("copy.db"));
    EngineStore store;
    QVERIFY(store.open(file));
    QVERIFY(store.put(EngineStore::Settings, QStringLiteral("a"), "one"));
    QVERIFY(store.put(EngineStore::Settings, QStringLiteral("b"), "kept"));
    QVERIFY(store.putHeld(1, "first", EngineStore::New));
    QVERIFY(store.putHeld(2, "second", EngineStore::New));
    QVERIFY(store.commit());
    QVERIFY(store.put(EngineStore::Settings, QStringLiteral("a"), "two"));
    QVERIFY(store.remove(EngineStore::Settings, QStringLiteral("b")));
    QVERIFY(store.removeHeld(1));
    QVERIFY(store.commit());
    const QByteArray journal = readFile(file + QStringLiteral("-intake"));
    QVERIFY(!journal.isEmpty());
    QVERIFY(store.commit(EngineStore::Everything));
    QCOMPARE(QFileInfo(file + QStringLiteral("-intake")).size(), 0);
    QVERIFY(copyFiles(file, copy));
    QVERIFY(writeFile(copy + QStringLiteral("-intake"), journal));

    EngineStore copied;
    QVERIFY2(copied.open(copy), qPrintable(copied.errorString()));
    QCOMPARE(copied.load(EngineStore::Settings), (Records{{QStringLiteral("a"), "two"}}));
    QCOMPARE(copied.load(EngineStore::HeldMessages), (Records{{QStringLiteral("2"), "second"}}));
}

// The journal holds up to FoldBytes: then a commit folds it into the database first, so the
// database alone holds what came before.
void TestEngineStore::aFullJournalIsFoldedAndEmptied()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    const QString copy = directory.filePath(QStringLiteral("copy.db"));
    const QByteArray value(4000, 'v');
    EngineStore store;
    QVERIFY(store.open(file));
    const int count = int(2 * EngineStore::FoldBytes / value.size());
    for (int serial = 1; serial <= count; ++serial) {
        QVERIFY(store.putHeld(quint64(serial), value, EngineStore::New));
        QVERIFY(store.commit());
        QVERIFY(QFileInfo(file + QStringLiteral("-intake")).size() <= EngineStore::FoldBytes + value.size() + 64);
    }
    QVERIFY(copyFiles(file, copy));
    QFile::remove(copy + QStringLiteral("-intake"));
    EngineStore copied;
    QVERIFY2(copied.open(copy), qPrintable(copied.errorString()));
    const Records held = copied.load(EngineStore::HeldMessages);
    QVERIFY2(held.size() > count / 3 && held.size() < count, QByteArray::number(held.size()));
    QCOMPARE(held.first().first, QStringLiteral("1"));
    QCOMPARE(held.last().first, QString::number(held.size()));
}

// A record that passes its checksum but holds no changes this engine can read was not written
// by it: the store refuses to open, and leaves both files as they are.
void TestEngineStore::refusesAJournalRecordItCannotRead()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    {
        EngineStore store;
        QVERIFY(store.open(file));
        QVERIFY(store.put(EngineStore::Settings, QStringLiteral("a"), "one"));
        QVERIFY(store.commit(EngineStore::Everything));
    }
    {
        IntakeJournal journal;
        QList<QByteArray> records;
        QVERIFY(journal.open(file + QStringLiteral("-intake"), &records));
        QVERIFY(records.isEmpty());
        QByteArray record(IntakeJournal::HeaderSize, '\0');
        record.append("\x7fnot a change");
        QVERIFY(journal.append(&record));
    }
    // And the start of a record a crash cut short after it.
    QVERIFY(writeFile(file + QStringLiteral("-intake"), readFile(file + QStringLiteral("-intake")) + "KVJ1"));
    const QByteArray journal = readFile(file + QStringLiteral("-intake"));
    const QByteArray database = readFile(file);
    EngineStore store;
    QVERIFY(!store.open(file));
    QVERIFY2(store.errorString().contains(QLatin1String("intake journal")), qPrintable(store.errorString()));
    QVERIFY2(store.errorString().contains(QLatin1String("damaged at byte 0: record 1 holds no changes")),
             qPrintable(store.errorString()));
    QCOMPARE(readFile(file + QStringLiteral("-intake")), journal);
    QCOMPARE(readFile(file), database);
}

void TestEngineStore::refusesDamageAtRest_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("file");   // the one named as damaged: the journal or the database
    QTest::addColumn<QString>("reason"); // after its name
    const QString journal = QStringLiteral("-intake");
    const QString database;
    QTest::newRow("a bit flipped in record 1 of 3")
        << QStringLiteral("flip 1") << journal << QStringLiteral("is damaged at byte 0: record 1 fails its checksum");
    QTest::newRow("a bit flipped in the length of record 1 of 3")
        << QStringLiteral("length 1") << journal
        << QStringLiteral("is damaged at byte 0: record 1 runs past the end, with a whole record at byte");
    QTest::newRow("a bit flipped in the last record, which ends the file")
        << QStringLiteral("flip 3") << journal << QStringLiteral("record 3 fails its checksum");
    QTest::newRow("a bit flipped in the length of the last record")
        << QStringLiteral("length 3") << journal << QStringLiteral("record 3 gives a wrong length");
    QTest::newRow("16 bits flipped") << QStringLiteral("bits") << journal << QStringLiteral("is damaged at byte");
    QTest::newRow("garbage of the same size")
        << QStringLiteral("garbage") << journal << QStringLiteral("is damaged at byte 0: no record starts there");
    QTest::newRow("a bad magic") << QStringLiteral("magic") << journal << QStringLiteral("is damaged at byte 0: no record starts there");
    QTest::newRow("a copy of record 1 after them") << QStringLiteral("copy") << journal << QStringLiteral("record 4 is numbered 1");
    QTest::newRow("bytes after them that begin no record")
        << QStringLiteral("tail") << journal << QStringLiteral("3 bytes follow the last record that begin no record");
    QTest::newRow("a zero-length database with a journal")
        << QStringLiteral("empty database, no marker") << database << QStringLiteral("is empty, though %1-intake shows");
    QTest::newRow("a zero-length database with the marker")
        << QStringLiteral("empty database, no journal") << database << QStringLiteral("is empty, though %1-created shows");
    QTest::newRow("a missing database with the marker")
        << QStringLiteral("no database, no journal") << database << QStringLiteral("is missing, though %1-created shows");
    QTest::newRow("a missing database with a journal")
        << QStringLiteral("no database, no marker") << database << QStringLiteral("is missing, though %1-intake shows");
}

// The files an engine killed after three commits leaves, damaged at rest: the store refuses to
// open, names the file and where it is wrong, and leaves every file byte for byte as it was.
void TestEngineStore::refusesDamageAtRest()
{
    QFETCH(QString, damage);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QTemporaryDir directory;
    const QString original = directory.filePath(QStringLiteral("engine.db"));
    const QString copy = directory.filePath(QStringLiteral("copy.db"));
    const QString journal = copy + QStringLiteral("-intake");
    EngineStore store;
    QVERIFY(store.open(original));
    QVERIFY(store.put(EngineStore::Settings, QStringLiteral("a"), "first"));
    QVERIFY(store.commit());
    QVERIFY(store.putHeld(7, QByteArray(40, 'h'), EngineStore::New));
    QVERIFY(store.commit());
    QVERIFY(store.put(EngineStore::Channels, QStringLiteral("/news"), "channel"));
    QVERIFY(store.commit());
    QVERIFY(copyFiles(original, copy));
    QVERIFY(QFile::exists(copy + QStringLiteral("-created")));

    QByteArray content = readFile(journal);
    QList<int> offsets; // of the three records
    for (int at = 0; at < content.size(); at += IntakeJournal::HeaderSize + qFromLittleEndian<qint32>(content.constData() + at + 8))
        offsets.append(at);
    QCOMPARE(offsets.size(), 3);
    const auto flip = [&content](int at, int bit) { content[at] = char(content.at(at) ^ (1 << bit)); };
    QRandomGenerator random(27);
    const QString kind = damage.section(QLatin1Char(' '), 0, 0);
    const int record = damage.section(QLatin1Char(' '), 1).toInt() - 1;
    if (kind == QLatin1String("flip")) {
        flip(offsets.value(record) + IntakeJournal::HeaderSize + 3, 5);
    } else if (kind == QLatin1String("length")) {
        flip(offsets.value(record) + 10, 4);
    } else if (kind == QLatin1String("bits")) {
        for (int bit = 0; bit < 16; ++bit)
            flip(int(random.bounded(content.size())), int(random.bounded(8)));
    } else if (kind == QLatin1String("garbage")) {
        for (char &byte : content)
            byte = char(random.bounded(256));
    } else if (kind == QLatin1String("magic")) {
        content[3] = '2';
    } else if (kind == QLatin1String("copy")) {
        content += content.left(offsets.at(1));
    } else if (kind == QLatin1String("tail")) {
        content += "KV!";
    } else {
        QVERIFY(writeFile(copy, QByteArray()));
        if (damage.startsWith(QLatin1String("no database")))
            QVERIFY(QFile::remove(copy));
        QFile::remove(copy + QStringLiteral("-wal"));
        if (damage.endsWith(QLatin1String("no journal")))
            QVERIFY(QFile::remove(journal));
        if (damage.endsWith(QLatin1String("no marker")))
            QVERIFY(QFile::remove(copy + QStringLiteral("-created")));
    }
    if (QFile::exists(journal))
        QVERIFY(writeFile(journal, content));
    const auto snapshot = [&directory] {
        QHash<QString, QByteArray> files;
        for (const QString &name : QDir(directory.path()).entryList({QStringLiteral("copy.db*")}, QDir::Files))
            files.insert(name, readFile(directory.filePath(name)));
        return files;
    };
    const QHash<QString, QByteArray> before = snapshot();

    for (int open = 0; open < 2; ++open) {
        EngineStore copied;
        QVERIFY(!copied.open(copy));
        QVERIFY2(copied.errorString().contains(copy + file + QLatin1Char(' ')), qPrintable(copied.errorString()));
        QVERIFY2(copied.errorString().contains(reason.contains(QLatin1String("%1")) ? reason.arg(copy) : reason),
                 qPrintable(copied.errorString()));
        QVERIFY2(copied.errorString().contains(QLatin1String("left as they are"))
                     || copied.errorString().contains(QLatin1String("left as it is")),
                 qPrintable(copied.errorString()));
        const QHash<QString, QByteArray> after = snapshot();
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }
}

// A full disk, here a limit on the size of files: a commit that the journal cannot take is
// appended again once a fold gave back the journal's room; one that does not fit even then
// fails whole, and the store goes on. Everything committed survives, nothing else.
void TestEngineStore::aCommitTheJournalCannotTakeIsTriedAgainAfterAFold()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    const QString copy = directory.filePath(QStringLiteral("copy.db"));
    const QByteArray value(16 * 1024, 'v');
    constexpr rlim_t Limit = 256 * 1024;
    EngineStore store;
    QVERIFY(store.open(file));
    {
        // A write past the limit fails with EFBIG instead of ending the process.
        struct Limited {
            rlimit saved = {};
            void (*handler)(int) = nullptr;
            Limited()
            {
                handler = std::signal(SIGXFSZ, SIG_IGN);
                getrlimit(RLIMIT_FSIZE, &saved);
                rlimit limit = saved;
                limit.rlim_cur = Limit;
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            ~Limited()
            {
                setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, handler);
            }
        } limited;
        // Each message is put and taken again: the journal grows, the database does not.
        for (int round = 1; round <= 40; ++round) {
            QVERIFY(store.putHeld(quint64(round), value, EngineStore::New));
            QVERIFY2(store.commit(), qPrintable(store.errorString()));
            QVERIFY(store.removeHeld(quint64(round)));
            QVERIFY(store.put(EngineStore::Settings, QStringLiteral("round"), QByteArray::number(round)));
            QVERIFY2(store.commit(), qPrintable(store.errorString()));
            QVERIFY(QFileInfo(file + QStringLiteral("-intake")).size() <= qint64(Limit));
        }
        QVERIFY(store.putHeld(100, "last", EngineStore::New));
        QVERIFY(store.commit());
        QVERIFY(store.putHeld(101, QByteArray(Limit, 'x'), EngineStore::New));
        QVERIFY(store.put(EngineStore::Settings, QStringLiteral("round"), "too large"));
        QVERIFY(!store.commit());
        QVERIFY(store.errorString().contains(QStringLiteral("intake journal")));
        QVERIFY(!store.hasChanges());
        QVERIFY(store.putHeld(102, "after", EngineStore::New));
        QVERIFY2(store.commit(), qPrintable(store.errorString()));
    }
    // The failed commit folded the journal before its second try: the last commit is alone there.
    QVERIFY(QFileInfo(file + QStringLiteral("-intake")).size() < 1024);
    QVERIFY(copyFiles(file, copy));
    EngineStore copied;
    QVERIFY2(copied.open(copy), qPrintable(copied.errorString()));
    QCOMPARE(copied.load(EngineStore::HeldMessages),
             (Records{{QStringLiteral("100"), "last"}, {QStringLiteral("102"), "after"}}));
    QCOMPARE(copied.load(EngineStore::Settings), (Records{{QStringLiteral("round"), "40"}}));
}

// An engine of an earlier version does not read the journal: the file says a newer schema
// version while the journal may hold commits, and the version it knows after a clean close.
void TestEngineStore::anEarlierEngineRefusesTheFileWhileTheJournalMayHoldCommits()
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    const QString copy = directory.filePath(QStringLiteral("copy.db"));
    const auto versionOf = [](const QString &fileName) {
        int version = 0;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("version"));
            db.setDatabaseName(fileName);
            QSqlQuery query(db);
            if (db.open() && query.exec(QStringLiteral("SELECT version FROM schema_version")) && query.next())
                version = query.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("version"));
        return version;
    };
    {
        EngineStore store;
        QVERIFY(store.open(file));
        QVERIFY(store.put(EngineStore::Settings, QStringLiteral("a"), "one"));
        QVERIFY(store.commit());
        QVERIFY(copyFiles(file, copy));
        QVERIFY(store.commit(EngineStore::Everything));
    }
    QCOMPARE(versionOf(copy), EngineStore::OpenSchemaVersion);
    QVERIFY(EngineStore::OpenSchemaVersion > EngineStore::SchemaVersion);
    QCOMPARE(versionOf(file), EngineStore::SchemaVersion);
    EngineStore copied;
    QVERIFY2(copied.open(copy), qPrintable(copied.errorString()));
    QCOMPARE(copied.load(EngineStore::Settings), (Records{{QStringLiteral("a"), "one"}}));
}

QTEST_GUILESS_MAIN(TestEngineStore)
#include "tst_enginestore.moc"
