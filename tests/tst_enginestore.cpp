// The engine's store against a real SQLite file: what was committed is read back in the order
// the router relies on, what was not is gone, a file of each layout since the first is read, and
// damage at rest is refused with the files untouched (a newer layout, a file that is no database,
// a damaged journal and a record the router cannot read are refused through the engine, in
// tst_delivery). The files copied while the store
// has them open are what an engine killed at that moment leaves behind.

#include "enginestore.h"
#include "intakejournal.h"
#include "storerecovery.h"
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
    void readsAFileOfLayout1();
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
    void recoversWhatIsReadable_data();
    void recoversWhatIsReadable();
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

// Runs \a sql on \a fileName as any SQLite program would, outside the store; what it changed
// stays in the write-ahead log, where a database changes first.
bool execSql(const QString &fileName, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(fileName).constData(), &db) == SQLITE_OK
        && sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) == SQLITE_OK
        && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        qWarning("%s", sqlite3_errmsg(db));
    sqlite3_close(db);
    // Its index of the log, which the store (holding the file alone) keeps in memory instead.
    QFile::remove(fileName + QStringLiteral("-shm"));
    return ok;
}

// Leaves in \a copy what an engine killed after three commits on \a file leaves: the setting a,
// the held message 7 and the channel /news, in the journal, or in the database when \a folded.
bool killedAfterThreeCommits(EngineStore *store, const QString &file, const QString &copy, bool folded)
{
    return store->open(file) && store->put(EngineStore::Settings, QStringLiteral("a"), "first") && store->commit()
        && store->putHeld(7, QByteArray(40, 'h'), EngineStore::New) && store->commit()
        && store->put(EngineStore::Channels, QStringLiteral("/news"), "channel") && store->commit()
        && (!folded || store->commit(EngineStore::Everything)) && copyFiles(file, copy)
        && QFile::exists(copy + QStringLiteral("-created"));
}

// The names and contents of the files in \a directory whose names match \a pattern.
QHash<QString, QByteArray> filesIn(const QString &directory, const QString &pattern)
{
    QHash<QString, QByteArray> files;
    for (const QString &name : QDir(directory).entryList({pattern}, QDir::Files))
        files.insert(name, readFile(QDir(directory).filePath(name)));
    return files;
}

// One record in each table: what tests/data/store-layout-1.db holds.
const QList<QPair<EngineStore::Table, QPair<QString, QByteArray>>> &layout1Records()
{
    static const QList<QPair<EngineStore::Table, QPair<QString, QByteArray>>> records = {
        {EngineStore::HeldMessages, {QStringLiteral("7"), "a held message"}},
        {EngineStore::Settings, {QStringLiteral("com.example.alice"), "settings"}},
        {EngineStore::Channels, {QStringLiteral("/news"), "a channel"}},
        {EngineStore::RemoteMessages, {QStringLiteral("route/id-1"), "a message for another account"}},
        {EngineStore::ServerChannels, {QStringLiteral("pubsub.example.org/news"), "a channel on a server"}},
        {EngineStore::ReceiptRouteLog, {QStringLiteral("3"), "a batch of receipt routes"}},
        {EngineStore::SeenMessageIds, {QStringLiteral("bob@example.org\nid-2"), "a seen id"}},
    };
    return records;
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

// The layout of the first release, as its store wrote it: every later layout migrates it. The
// file was made by this test with KORVANE_WRITE_STORE_FIXTURE set to its path (the store of
// layout 1 putting layout1Records(), committing everything and closing).
void TestEngineStore::readsAFileOfLayout1()
{
    const QString fixture = qEnvironmentVariable("KORVANE_WRITE_STORE_FIXTURE");
    if (!fixture.isEmpty()) {
        EngineStore store;
        QVERIFY2(store.open(fixture), qPrintable(store.errorString()));
        for (const auto &record : layout1Records())
            QVERIFY(store.put(record.first, record.second.first, record.second.second, EngineStore::New));
        QVERIFY2(store.commit(EngineStore::Everything), qPrintable(store.errorString()));
        store.close();
        QFile::remove(fixture + QStringLiteral("-created"));
        QSKIP("the fixture was written");
    }
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("engine.db"));
    QVERIFY(QFile::copy(QStringLiteral(KORVANE_TEST_DATA "/store-layout-1.db"), file));
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EngineStore store;
    QVERIFY2(store.open(file), qPrintable(store.errorString()));
    for (const auto &record : layout1Records())
        QCOMPARE(store.load(record.first), Records{record.second});
    QVERIFY2(store.startWriting(), qPrintable(store.errorString()));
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
// came before it comes back, the record itself does not, and the journal is folded once the
// store may write, and gone afterwards.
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
        QVERIFY2(copied.startWriting(), qPrintable(copied.errorString()));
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
    // Folded into the database first, then changed there as any SQLite program can.
    QTest::newRow("a byte of a value changed")
        << QStringLiteral("sql value") << database << QStringLiteral("is damaged: the record 7 of the table held_messages fails its checksum");
    QTest::newRow("a record moved to another key")
        << QStringLiteral("sql key") << database << QStringLiteral("is damaged: the record b of the table settings fails its checksum");
    QTest::newRow("a record moved to another table")
        << QStringLiteral("sql table") << database << QStringLiteral("is damaged: the record a of the table channels fails its checksum");
    QTest::newRow("a zero-length database beside its log")
        << QStringLiteral("log, empty database") << database << QStringLiteral("is empty, though its write-ahead log %1-wal holds");
    QTest::newRow("a missing database beside its log")
        << QStringLiteral("log, no database") << database << QStringLiteral("is missing, though its write-ahead log %1-wal holds");
    QTest::newRow("a database of a development build")
        << QStringLiteral("development") << database << QStringLiteral("was made by a development build of the engine");
    QTest::newRow("a database of a newer layout")
        << QStringLiteral("sql newer") << database << QStringLiteral("was written by a newer engine (layout 2; this engine knows layout 1)");
    QTest::newRow("a database of another program")
        << QStringLiteral("sql foreign") << database << QStringLiteral("is no Korvane state database (its application id is 7)");
}

// The files an engine killed after three commits leaves (folded into the database for the
// damage in it), damaged at rest: the store refuses them, names the file and where it is wrong,
// and leaves every file byte for byte as it was.
void TestEngineStore::refusesDamageAtRest()
{
    QFETCH(QString, damage);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QTemporaryDir directory;
    const QString original = directory.filePath(QStringLiteral("engine.db"));
    const QString copy = directory.filePath(QStringLiteral("copy.db"));
    const QString journal = copy + QStringLiteral("-intake");
    const QString kind = damage.section(QLatin1Char(' '), 0, 0);
    const bool inDatabase = kind == QLatin1String("sql") || kind == QLatin1String("log,");
    EngineStore store;
    QVERIFY(killedAfterThreeCommits(&store, original, copy, inDatabase));

    QByteArray content = readFile(journal);
    QList<int> offsets; // of the three records
    for (int at = 0; at < content.size(); at += IntakeJournal::HeaderSize + qFromLittleEndian<qint32>(content.constData() + at + 8))
        offsets.append(at);
    QCOMPARE(offsets.size(), inDatabase ? 0 : 3);
    const auto flip = [&content](int at, int bit) { content[at] = char(content.at(at) ^ (1 << bit)); };
    QRandomGenerator random(27);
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
    } else if (kind == QLatin1String("sql")) {
        QByteArray changed(40, 'h');
        changed[3] = 'i';
        const QHash<QString, QByteArray> statements = {
            {QStringLiteral("sql value"), "UPDATE held_messages SET value = x'" + changed.toHex() + "' WHERE key = 7"},
            {QStringLiteral("sql key"), "UPDATE settings SET key = 'b' WHERE key = 'a'"},
            {QStringLiteral("sql table"), "INSERT INTO channels SELECT key, value, checksum FROM settings; DELETE FROM settings"},
            {QStringLiteral("sql newer"), "PRAGMA user_version = 2"},
            {QStringLiteral("sql foreign"), "PRAGMA application_id = 7"},
        };
        QVERIFY(execSql(copy, statements.value(damage)));
    } else if (kind == QLatin1String("log,")) {
        QVERIFY(QFileInfo(copy + QStringLiteral("-wal")).size() > 0);
        QVERIFY(QFile::remove(copy));
        if (damage.endsWith(QLatin1String("empty database")))
            QVERIFY(writeFile(copy, QByteArray()));
        QVERIFY(QFile::remove(copy + QStringLiteral("-created")));
        QFile::remove(journal);
    } else if (kind == QLatin1String("development")) {
        // Its layout: a table of the version, and records without checksums.
        QFile::remove(copy + QStringLiteral("-wal"));
        QVERIFY(QFile::remove(copy));
        QVERIFY(execSql(copy, "CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (7); "
                              "CREATE TABLE held_messages (key INTEGER PRIMARY KEY NOT NULL, value BLOB NOT NULL); "
                              "INSERT INTO held_messages VALUES (7, 'held')"));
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
    const auto snapshot = [&directory] { return filesIn(directory.path(), QStringLiteral("copy.db*")); };
    const QHash<QString, QByteArray> before = snapshot();

    for (int open = 0; open < 2; ++open) {
        EngineStore copied;
        // Damage inside a table shows when its records are loaded; nothing is written then either.
        if (copied.open(copy)) {
            for (EngineStore::Table table : StoreSchema::AllTables)
                copied.load(table);
            QVERIFY(copied.isRefused());
            const QString refusal = copied.errorString();
            QVERIFY(copied.put(EngineStore::Settings, QStringLiteral("c"), "not written"));
            QVERIFY(!copied.commit(EngineStore::Everything));
            QVERIFY(!copied.startWriting());
            QCOMPARE(copied.errorString(), refusal);
            copied.close();
        }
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

void TestEngineStore::recoversWhatIsReadable_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("report"); // after the line of the copy
    QTest::addColumn<QStringList>("kept");   // of the setting a, the held message 7 and the channel /news
    const QString journal = QStringLiteral("dropped the records of the intake journal %1-intake from byte");
    QTest::addRow("a bit flipped in record 2 of 3")
        << QStringLiteral("journal") << QStringList{journal} << QStringList{QStringLiteral("a")};
    QTest::addRow("a byte of a value changed in the database")
        << QStringLiteral("value")
        << QStringList{QStringLiteral("dropped the record 7 of the table held_messages of %1: it fails its checksum")}
        << QStringList{QStringLiteral("a"), QStringLiteral("/news")};
    QTest::addRow("undamaged") << QString() << QStringList() << QStringList{QStringLiteral("a"), QStringLiteral("7"), QStringLiteral("/news")};
    // Nothing readable record by record: refused as it is.
    QTest::addRow("a development build's file") << QStringLiteral("development") << QStringList() << QStringList();
}

// With the operator's leave the damaged records go, after a copy of every file of the store, and
// the store opens with the rest; an undamaged store, or one damaged otherwise, is left as it is.
void TestEngineStore::recoversWhatIsReadable()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, report);
    QFETCH(QStringList, kept);
    QTemporaryDir directory;
    const QString original = directory.filePath(QStringLiteral("engine.db"));
    const QString copy = directory.filePath(QStringLiteral("copy.db"));
    {
        EngineStore store;
        QVERIFY(killedAfterThreeCommits(&store, original, copy, damage == QLatin1String("value")));
    }
    if (damage == QLatin1String("journal")) {
        QByteArray content = readFile(copy + QStringLiteral("-intake"));
        const int second = IntakeJournal::HeaderSize + qFromLittleEndian<qint32>(content.constData() + 8);
        content[second + IntakeJournal::HeaderSize + 2] = char(content.at(second + IntakeJournal::HeaderSize + 2) ^ 4);
        QVERIFY(writeFile(copy + QStringLiteral("-intake"), content));
    } else if (damage == QLatin1String("value")) {
        QVERIFY(execSql(copy, "UPDATE held_messages SET value = x'00' WHERE key = 7"));
    } else if (damage == QLatin1String("development")) {
        QFile::remove(copy + QStringLiteral("-wal"));
        QVERIFY(QFile::remove(copy));
        QVERIFY(execSql(copy, "CREATE TABLE schema_version (version INTEGER NOT NULL)"));
    }
    const QHash<QString, QByteArray> before = filesIn(directory.path(), QStringLiteral("copy.db*"));

    QStringList lines;
    QString error;
    const bool recovered = StoreRecovery::recover(copy, &lines, &error);
    QCOMPARE(recovered, damage != QLatin1String("development"));
    const QStringList copies = QDir(directory.path()).entryList({QStringLiteral("damaged-*")}, QDir::Dirs);
    if (report.isEmpty()) {
        QVERIFY2(recovered || error.contains(QLatin1String("development build")), qPrintable(error));
        QCOMPARE(lines, QStringList());
        QCOMPARE(copies, QStringList());
        QCOMPARE(filesIn(directory.path(), QStringLiteral("copy.db*")), before);
    } else {
        QVERIFY2(recovered, qPrintable(error));
        QCOMPARE(copies.size(), 1);
        const QString saved = directory.filePath(copies.first());
        QCOMPARE(lines.value(0), QStringLiteral("copied the damaged state to %1").arg(saved));
        QCOMPARE(lines.size(), report.size() + 1);
        for (int line = 0; line < report.size(); ++line)
            QVERIFY2(lines.at(line + 1).startsWith(report.at(line).arg(copy)), qPrintable(lines.at(line + 1)));
        QCOMPARE(filesIn(saved, QStringLiteral("copy.db*")), before);
    }
    if (!recovered)
        return;
    EngineStore store;
    QVERIFY2(store.open(copy), qPrintable(store.errorString()));
    QStringList found;
    for (EngineStore::Table table : {EngineStore::Settings, EngineStore::HeldMessages, EngineStore::Channels}) {
        for (const auto &record : store.load(table))
            found.append(record.first);
    }
    QVERIFY2(store.startWriting(), qPrintable(store.errorString()));
    QCOMPARE(found, kept);
}

QTEST_GUILESS_MAIN(TestEngineStore)
#include "tst_enginestore.moc"
