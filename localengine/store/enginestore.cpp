#include "enginestore.h"
#include "storevfs.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QtEndian>

#include <sqlite3.h>

#include <cstring>

namespace Korvane {

// The store logs in the engine's own category: it is one of the engine's rooms, built apart
// only so that it cannot reach into the others.
Q_LOGGING_CATEGORY(lcStore, "korvane.engine", QtWarningMsg)

namespace {

const char *tableName(EngineStore::Table table)
{
    switch (table) {
    case EngineStore::HeldMessages:
        return "held_messages";
    case EngineStore::ReceiptRoutes:
        return "receipt_routes";
    case EngineStore::Settings:
        return "settings";
    case EngineStore::Channels:
        return "channels";
    case EngineStore::RemoteMessages:
        return "remote_messages";
    case EngineStore::ServerChannels:
        return "server_channels";
    case EngineStore::ReceiptRouteLog:
        return "receipt_route_log";
    }
    return "";
}

constexpr EngineStore::Table AllTables[] = {EngineStore::HeldMessages, EngineStore::ReceiptRoutes,
                                            EngineStore::Settings, EngineStore::Channels,
                                            EngineStore::RemoteMessages, EngineStore::ServerChannels,
                                            EngineStore::ReceiptRouteLog};

// A journal record's payload: for each change a byte (its table, with RemovedFlag for a
// removal), the key (a number as 8 bytes; a text as its UTF-8's length in 4 bytes and the
// UTF-8), and for a put the value's length in 4 bytes and the value. All little-endian.
constexpr quint8 RemovedFlag = 0x80;

bool hasNumberKeys(EngineStore::Table table)
{
    return table == EngineStore::HeldMessages || table == EngineStore::ReceiptRouteLog;
}

// One B-tree per table: serial and batch numbers are the row ids, the other keys the primary key
// of a table without row ids.
QByteArray createStatement(EngineStore::Table table, const char *name)
{
    return hasNumberKeys(table)
        ? QByteArray("CREATE TABLE ") + name + " (key INTEGER PRIMARY KEY NOT NULL, value BLOB NOT NULL)"
        : QByteArray("CREATE TABLE ") + name + " (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID";
}

// A statement and its reset when it goes out of scope, whatever the path.
class Statement
{
public:
    Statement(sqlite3 *db, const QByteArray &text) { sqlite3_prepare_v2(db, text.constData(), -1, &m_statement, nullptr); }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() const { return m_statement; }

private:
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace

EngineStore::EngineStore() = default;

EngineStore::~EngineStore()
{
    close();
}

bool EngineStore::fail(const QString &what)
{
    m_errorString = m_db ? QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db))) : what;
    return false;
}

bool EngineStore::exec(const QByteArray &statements)
{
    if (sqlite3_exec(m_db, statements.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(QStringLiteral("The state database refused \"%1\"").arg(QString::fromUtf8(statements)));
    return true;
}

bool EngineStore::open(const QString &fileName)
{
    close();
    m_errorString.clear();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(fileName).constData(), &m_db, flags, StoreVfs::name()) != SQLITE_OK) {
        fail(QStringLiteral("Cannot open the state database %1").arg(fileName));
        close();
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // The engine is the file's only user: locked once for as long as it is open, a transaction
    // takes no file locks of its own, and the log's index lives in memory instead of a -shm file.
    if (!exec("PRAGMA locking_mode=EXCLUSIVE")) {
        close();
        return false;
    }
    const auto refuse = [this] {
        const QString error = m_errorString;
        close();
        m_errorString = error;
        return false;
    };
    // Reading the schema is the first thing that touches the file: a file that is not a database
    // fails here, before anything could be written to it.
    {
        Statement check(m_db, "PRAGMA quick_check");
        const bool stepped = check.get() && sqlite3_step(check.get()) == SQLITE_ROW;
        const QString verdict = stepped ? QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(check.get(), 0)))
                                        : QString();
        if ((sqlite3_errcode(m_db) & 0xff) == SQLITE_BUSY) {
            fail(QStringLiteral("The state database %1 is in use by another engine").arg(fileName));
            return refuse();
        }
        if (verdict != QLatin1String("ok")) {
            fail(QStringLiteral("The state database %1 is damaged; it was left as it is").arg(fileName));
            if (stepped)
                m_errorString = QStringLiteral("The state database %1 is damaged; it was left as it is: %2").arg(fileName, verdict);
            return refuse();
        }
    }
    int found = 0;
    {
        Statement version(m_db, "SELECT version FROM schema_version");
        if (version.get() && sqlite3_step(version.get()) == SQLITE_ROW)
            found = sqlite3_column_int(version.get(), 0);
    }
    if (found > OpenSchemaVersion) {
        m_errorString = QStringLiteral("The state database %1 was written by a newer engine (schema version %2; this "
                                       "engine knows version %3); it was left as it is")
                            .arg(fileName).arg(found).arg(SchemaVersion);
        return refuse();
    }
    // Migrated first, in the file's own journal mode: a migration that fails leaves the file as
    // it was, header included.
    if (found < SchemaVersion && !migrate())
        return refuse();
    // The exclusive lock taken by this empty write is held until close().
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=8192; "
              "BEGIN EXCLUSIVE; COMMIT"))
        return refuse();
    for (int index = 0; index < StatementCount; ++index) {
        if (!prepared(index))
            return refuse();
    }
    // Opened under the database's lock: no other engine reads or writes it meanwhile.
    QList<QByteArray> records;
    const QString journalName = fileName + QStringLiteral("-intake");
    if (!m_journal.open(journalName, &records)) {
        m_errorString = m_journal.errorString();
        return refuse();
    }
    if (!replay(records, journalName))
        return refuse();
    if (!exec("UPDATE schema_version SET version = " + QByteArray::number(OpenSchemaVersion)))
        return refuse();
    m_marked = true;
    QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// Folds the records that a crash left in the journal into the database, then empties it. A
// record that passed its checksum but does not read as changes is not one this engine wrote:
// the engine refuses to start and both files are left as they are.
bool EngineStore::replay(const QList<QByteArray> &records, const QString &fileName)
{
    for (const QByteArray &record : records) {
        const char *at = record.constData();
        const char *end = at + record.size();
        const auto take = [&](int bytes, quint64 *number) {
            if (end - at < bytes)
                return false;
            char encoded[8] = {};
            std::memcpy(encoded, at, size_t(bytes));
            *number = qFromLittleEndian<quint64>(encoded);
            at += bytes;
            return true;
        };
        // A 4-byte length and as many bytes.
        const auto takeBytes = [&](QByteArray *bytes) {
            quint64 length = 0;
            if (!take(4, &length) || quint64(end - at) < length)
                return false;
            *bytes = QByteArray(at, int(length));
            at += length;
            return true;
        };
        while (at < end) {
            const auto kind = quint8(*at++);
            const auto table = Table(kind & ~RemovedFlag);
            Change change;
            change.removed = (kind & RemovedFlag) != 0;
            quint64 number = 0;
            QByteArray text;
            const bool ok = int(table) < TableCount && (hasNumberKeys(table) ? take(8, &number) : takeBytes(&text))
                && (change.removed || takeBytes(&change.value));
            if (!ok) {
                m_errorString = QStringLiteral("The intake journal %1 is damaged; it was left as it is").arg(fileName);
                return false;
            }
            // The last change of a key is what the database gets.
            if (hasNumberKeys(table))
                m_journaled.numbered(table).insert(number, change);
            else
                m_journaled.text[table].insert(QString::fromUtf8(text), change);
        }
    }
    if (!records.isEmpty())
        qCInfo(lcStore) << "folded" << records.size() << "commits from the intake journal into the state database";
    return fold();
}

// Brings a database of an older schema version (or a new file) to this version, in one
// transaction: the tables it lacks are made, and the records of the older layout move over.
bool EngineStore::migrate()
{
    bool ok = exec("BEGIN")
        && exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL); DELETE FROM schema_version; "
                "INSERT INTO schema_version (version) VALUES (" + QByteArray::number(SchemaVersion) + ")");
    for (Table table : AllTables) {
        if (!ok)
            break;
        const QByteArray name = tableName(table);
        bool exists = false;
        {
            Statement lookup(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'");
            exists = lookup.get() && sqlite3_step(lookup.get()) == SQLITE_ROW;
        }
        if (!exists) {
            ok = exec(createStatement(table, name.constData()));
            continue;
        }
        const QByteArray old = name + "_old";
        ok = exec("ALTER TABLE " + name + " RENAME TO " + old) && exec(createStatement(table, name.constData()));
        if (ok && table == HeldMessages) {
            // Serial numbers were text: each must be a number, or the file is not one this
            // engine wrote, and it is left as it is.
            Statement bad(m_db, "SELECT count(*) FROM " + old + " WHERE CAST(CAST(key AS INTEGER) AS TEXT) <> key");
            if (!bad.get() || sqlite3_step(bad.get()) != SQLITE_ROW || sqlite3_column_int(bad.get(), 0) != 0) {
                m_errorString = QStringLiteral("The state database holds a held message whose key is not a serial "
                                               "number; it was left as it is");
                ok = false;
            }
        }
        ok = ok
            && exec("INSERT INTO " + name + " (key, value) SELECT "
                    + (table == HeldMessages ? "CAST(key AS INTEGER)" : "key") + ", value FROM " + old
                    + "; DROP TABLE " + old);
    }
    if (ok && exec("COMMIT"))
        return true;
    const QString error = m_errorString;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_errorString = error;
    return false;
}

void EngineStore::close()
{
    // Nothing left in the journal: an engine of an earlier version may open the file again.
    if (m_marked && m_journal.isEmpty() && m_journaled.isEmpty())
        exec("UPDATE schema_version SET version = " + QByteArray::number(SchemaVersion));
    m_marked = false;
    for (sqlite3_stmt *&statement : m_statements) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    clearChanges();
    // What the journal holds is folded when the database is opened again.
    m_journaled.clear();
    m_journal.close();
    m_record = QByteArray();
    if (m_db) {
        // Deferred until the last statement is finalized, should one still be alive here.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool EngineStore::Changes::isEmpty() const
{
    if (!held.isEmpty() || !log.isEmpty())
        return false;
    for (const auto &changes : text) {
        if (!changes.isEmpty())
            return false;
    }
    return true;
}

// After a fold that failed, which may have reached the file all the same (only its flush
// failed): a later removal of a record put as new must reach the database.
void EngineStore::Changes::forgetNovelty()
{
    for (auto *changes : {&held, &log}) {
        for (Change &change : *changes)
            change.isNew = false;
    }
    for (auto &changes : text) {
        for (Change &change : changes)
            change.isNew = false;
    }
}

void EngineStore::Changes::clear()
{
    held.clear();
    log.clear();
    for (auto &changes : text)
        changes.clear();
}

void EngineStore::clearChanges()
{
    m_pending.clear();
    m_changeCount = 0;
    m_urgentCount = 0;
    m_deferredBytes[0] = m_deferredBytes[1] = {};
}

sqlite3_stmt *EngineStore::prepared(int index)
{
    sqlite3_stmt *&statement = m_statements[index];
    if (statement)
        return statement;
    QByteArray text;
    if (index == BeginStatement) {
        text = "BEGIN";
    } else if (index == CommitStatement) {
        text = "COMMIT";
    } else if (index == RollbackStatement) {
        text = "ROLLBACK";
    } else {
        const QByteArray name = tableName(Table(index / 2));
        text = index % 2 == 0 ? "INSERT OR REPLACE INTO " + name + " (key, value) VALUES (?, ?)"
                              : "DELETE FROM " + name + " WHERE key = ?";
    }
    if (sqlite3_prepare_v3(m_db, text.constData(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        fail(QStringLiteral("The state database refused a statement"));
        statement = nullptr;
    }
    return statement;
}

QList<QPair<QString, QByteArray>> EngineStore::load(Table table)
{
    QList<QPair<QString, QByteArray>> records;
    if (!m_db) {
        fail(QStringLiteral("The state database is not open"));
        return records;
    }
    Statement query(m_db, QByteArray("SELECT key, value FROM ") + tableName(table) + " ORDER BY key");
    if (!query.get()) {
        fail(QStringLiteral("Cannot read the state database"));
        return records;
    }
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(query.get())) == SQLITE_ROW) {
        const QString key = hasNumberKeys(table)
            ? QString::number(sqlite3_column_int64(query.get(), 0))
            : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query.get(), 0)),
                                sqlite3_column_bytes(query.get(), 0));
        const auto *value = static_cast<const char *>(sqlite3_column_blob(query.get(), 1));
        records.append({key, QByteArray(value, sqlite3_column_bytes(query.get(), 1))});
    }
    if (status != SQLITE_DONE)
        fail(QStringLiteral("Cannot read the state database"));
    addJournaled(table, &records);
    return records;
}

// Puts the changes of \a table that the journal holds into \a records, in the database's order.
void EngineStore::addJournaled(Table table, QList<QPair<QString, QByteArray>> *records) const
{
    const auto merge = [records](const auto &changes, auto keyOf, auto textOf) {
        if (changes.isEmpty())
            return;
        QMap<decltype(keyOf(QString())), QPair<QString, QByteArray>> merged;
        for (const auto &record : qAsConst(*records))
            merged.insert(keyOf(record.first), record);
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            const QString text = textOf(it.key());
            if (it->removed)
                merged.remove(keyOf(text));
            else
                merged.insert(keyOf(text), {text, it->value});
        }
        *records = merged.values();
    };
    if (hasNumberKeys(table)) {
        merge(m_journaled.numbered(table), [](const QString &key) { return key.toULongLong(); },
              [](quint64 key) { return QString::number(key); });
    } else {
        // SQLite orders text keys by their UTF-8's bytes.
        merge(m_journaled.text[table], [](const QString &key) { return key.toUtf8(); },
              [](const QString &key) { return key; });
    }
}

template<typename Key>
void EngineStore::change(QHash<Key, Change> &changes, const Key &key, const QByteArray *value, Novelty novelty,
                         Durability durability, qint64 laterSize)
{
    auto it = changes.find(key);
    if (it == changes.end()) {
        it = changes.insert(key, Change());
        it->isNew = novelty == New;
        ++m_changeCount;
    } else if (!it->removed) {
        count(it->durability, it->size, -1);
    }
    if (value) {
        // The strictest durability holds until the commit: what was written out may acknowledge it.
        if (it->removed || durability < it->durability)
            it->durability = durability;
        it->generation = m_generation;
        it->encodeLater = laterSize >= 0;
        it->value = it->encodeLater ? QByteArray() : *value;
        it->size = it->encodeLater ? laterSize : value->size();
        it->removed = false;
        count(it->durability, it->size, 1);
        return;
    }
    it->durability = Lazy;
    if (it->isNew) {
        // Never written: nothing to remove from the file. By key: erase(iterator) looks for the
        // next entry through every empty bucket after it, and the table stays as large as the
        // most changes a commit had.
        changes.remove(key);
        --m_changeCount;
        return;
    }
    it->value.clear();
    it->size = 0;
    it->encodeLater = false;
    it->removed = true;
}

void EngineStore::count(Durability durability, qint64 size, int step)
{
    if (durability == BeforeOutput) {
        m_urgentCount += step;
    } else if (durability == Deferrable || durability == Patient) {
        QPair<int, qint64> &deferred = m_deferredBytes[durability == Deferrable ? 0 : 1];
        deferred.first += step;
        deferred.second += step * size;
    }
}

bool EngineStore::put(Table table, const QString &key, const QByteArray &value, Novelty novelty,
                      Durability durability)
{
    if (hasNumberKeys(table))
        return put(table, key.toULongLong(), value, novelty, durability);
    change(m_pending.text[table], key, &value, novelty, durability);
    return m_db != nullptr;
}

bool EngineStore::remove(Table table, const QString &key)
{
    if (hasNumberKeys(table))
        return remove(table, key.toULongLong());
    change(m_pending.text[table], key, nullptr, MayExist, BeforeOutput);
    return m_db != nullptr;
}

bool EngineStore::put(Table table, quint64 key, const QByteArray &value, Novelty novelty, Durability durability)
{
    Q_ASSERT(hasNumberKeys(table));
    change(m_pending.numbered(table), key, &value, novelty, durability);
    return m_db != nullptr;
}

bool EngineStore::remove(Table table, quint64 key)
{
    Q_ASSERT(hasNumberKeys(table));
    change(m_pending.numbered(table), key, nullptr, MayExist, BeforeOutput);
    return m_db != nullptr;
}

QByteArray *EngineStore::appendable(Table table, quint64 key)
{
    Q_ASSERT(hasNumberKeys(table));
    QHash<quint64, Change> &changes = m_pending.numbered(table);
    const auto it = changes.find(key);
    return it == changes.end() || it->removed ? nullptr : &it->value;
}

bool EngineStore::putHeldLater(quint64 serial, qint64 size, Novelty novelty, Durability durability)
{
    static const QByteArray none;
    change(m_pending.held, serial, &none, novelty, durability, size);
    return m_db != nullptr;
}

bool EngineStore::putHeld(quint64 serial, const QByteArray &value, Novelty novelty, Durability durability)
{
    return put(HeldMessages, serial, value, novelty, durability);
}

void EngineStore::relaxHeld(quint64 serial)
{
    const auto it = m_pending.held.find(serial);
    if (it == m_pending.held.end() || it->removed || it->durability != Deferrable)
        return;
    count(Deferrable, it->size, -1);
    it->durability = Patient;
    it->generation = m_generation;
    count(Patient, it->size, 1);
}

// A Patient put made since the last commit waits for the next one: most are removed before it.
bool EngineStore::isYoung(const Change &change) const
{
    return m_scope == Due && !change.removed && change.durability == Patient && change.generation == m_generation;
}

// After a commit: what it left out stays, and becomes old enough for the next one.
void EngineStore::keepYoungChanges()
{
    for (auto &changes : m_pending.text)
        changes.clear();
    m_pending.log.clear();
    m_changeCount = 0;
    m_urgentCount = 0;
    m_deferredBytes[0] = m_deferredBytes[1] = {};
    for (auto it = m_pending.held.begin(); it != m_pending.held.end();) {
        if (!isYoung(*it)) {
            it = m_pending.held.erase(it);
            continue;
        }
        ++m_changeCount;
        count(Patient, it->size, 1);
        ++it;
    }
    ++m_generation;
}

bool EngineStore::removeHeld(quint64 serial)
{
    return remove(HeldMessages, serial);
}

// Values of held messages made only now, when they are written: a message no longer in the
// engine's care has none, and nothing of it is written.
void EngineStore::encodeLaterValues()
{
    for (auto it = m_pending.held.begin(); it != m_pending.held.end();) {
        if (!it->encodeLater || isYoung(*it)) {
            ++it;
            continue;
        }
        it->value = m_heldEncoder ? m_heldEncoder(it.key()) : QByteArray();
        it->encodeLater = false;
        if (it->value.isEmpty()) {
            count(it->durability, it->size, -1);
            it = m_pending.held.erase(it);
            --m_changeCount;
            continue;
        }
        ++it;
    }
}

// Calls visit(table, number, text, change) for each change of \a changes that a commit now
// writes, the key being number for the tables with numbers as keys and text for the others;
// stops at the first that returns false.
template<typename Visit>
bool EngineStore::forEachDue(const Changes &changes, Visit visit) const
{
    for (auto it = changes.held.cbegin(); it != changes.held.cend(); ++it) {
        if (!isYoung(*it) && !visit(HeldMessages, it.key(), nullptr, *it))
            return false;
    }
    for (auto it = changes.log.cbegin(); it != changes.log.cend(); ++it) {
        if (!visit(ReceiptRouteLog, it.key(), nullptr, *it))
            return false;
    }
    for (Table table : AllTables) {
        for (auto it = changes.text[table].cbegin(); it != changes.text[table].cend(); ++it) {
            if (!visit(table, 0, &it.key(), *it))
                return false;
        }
    }
    return true;
}

// Writes \a changes (those of them due, for m_pending) in one transaction.
bool EngineStore::writeTransaction(const Changes &changes)
{
    const auto step = [](sqlite3_stmt *statement) {
        const int status = sqlite3_step(statement);
        sqlite3_reset(statement);
        return status == SQLITE_DONE;
    };
    bool ok = step(m_statements[BeginStatement]);
    if (!ok)
        fail(QStringLiteral("Cannot begin a transaction"));
    QByteArray utf8;
    ok = ok && forEachDue(changes, [&](Table table, quint64 number, const QString *text, const Change &change) {
        sqlite3_stmt *statement = m_statements[table * 2 + (change.removed ? 1 : 0)];
        if (text) {
            utf8 = text->toUtf8();
            sqlite3_bind_text(statement, 1, utf8.constData(), utf8.size(), SQLITE_STATIC);
        } else {
            sqlite3_bind_int64(statement, 1, sqlite3_int64(number));
        }
        if (!change.removed)
            sqlite3_bind_blob(statement, 2, change.value.constData(), change.value.size(), SQLITE_STATIC);
        return step(statement) || fail(QStringLiteral("Cannot write to the state database"));
    });
    if (ok && !step(m_statements[CommitStatement]))
        ok = fail(QStringLiteral("Cannot commit to the state database"));
    // The commit's last page wrote it out, unless the commit ended by rewriting frame headers.
    if (ok && !StoreVfs::flush(m_db))
        ok = fail(QStringLiteral("Cannot write to the state database"));
    if (!ok && !sqlite3_get_autocommit(m_db))
        step(m_statements[RollbackStatement]);
    // The statements keep no pointer into the values once reset; bound blobs are cleared with them.
    for (int index = 0; index < BeginStatement; ++index)
        sqlite3_clear_bindings(m_statements[index]);
    return ok;
}

namespace {

void appendNumber(QByteArray *record, quint64 number, int bytes)
{
    char encoded[8];
    qToLittleEndian<quint64>(number, encoded);
    record->append(encoded, bytes);
}

} // namespace

// Appends the due changes to the journal as one record.
bool EngineStore::journalDue()
{
    m_record.resize(IntakeJournal::HeaderSize);
    forEachDue(m_pending, [this](Table table, quint64 number, const QString *text, const Change &change) {
        m_record.append(char(quint8(table) | (change.removed ? RemovedFlag : 0)));
        if (text) {
            const QByteArray utf8 = text->toUtf8();
            appendNumber(&m_record, quint64(utf8.size()), 4);
            m_record.append(utf8);
        } else {
            appendNumber(&m_record, number, 8);
        }
        if (!change.removed) {
            appendNumber(&m_record, quint64(change.value.size()), 4);
            m_record.append(change.value);
        }
        return true;
    });
    if (m_record.size() == IntakeJournal::HeaderSize)
        return true;
    const bool ok = m_journal.append(&m_record);
    // A record of a large commit is not kept around.
    if (m_record.capacity() > 64 * 1024)
        m_record = QByteArray();
    return ok || fail(m_journal.errorString());
}

// The due changes, appended to the journal, wait there for the next fold.
void EngineStore::keepJournaled()
{
    const auto keep = [](auto &journaled, const auto &key, const Change &change) {
        auto it = journaled.find(key);
        if (change.removed) {
            if (it == journaled.end()) {
                Change removal;
                removal.removed = true;
                journaled.insert(key, removal);
            } else if (it->isNew) {
                // Never in the database: the journal's put and removal cancel out there.
                journaled.erase(it);
            } else {
                it->value.clear();
                it->removed = true;
            }
            return;
        }
        if (it == journaled.end()) {
            Change put;
            put.value = change.value;
            put.isNew = change.isNew;
            journaled.insert(key, put);
            return;
        }
        it->value = change.value;
        it->removed = false;
    };
    forEachDue(m_pending, [&](Table table, quint64 number, const QString *text, const Change &change) {
        if (text)
            keep(m_journaled.text[table], *text, change);
        else
            keep(m_journaled.numbered(table), number, change);
        return true;
    });
}

// Writes what the journal holds to the database and empties the journal.
bool EngineStore::fold()
{
    if (!m_journaled.isEmpty()) {
        const Scope scope = m_scope;
        m_scope = Everything; // nothing in the journal is young
        const bool ok = writeTransaction(m_journaled);
        m_scope = scope;
        if (!ok) {
            m_journaled.forgetNovelty();
            return false;
        }
        m_journaled.clear();
    }
    // Should emptying fail, the journal's records are folded again after a crash: they leave
    // the database as it is, since nothing reaches it directly while the journal holds any.
    return m_journal.isEmpty() || m_journal.reset() || fail(m_journal.errorString());
}

bool EngineStore::commit(Scope scope)
{
    m_scope = scope;
    if (m_changeCount == 0 && (scope == Due || (m_journaled.isEmpty() && m_journal.isEmpty())))
        return true;
    if (!m_db) {
        clearChanges();
        return fail(QStringLiteral("The state database is not open"));
    }
    encodeLaterValues();
    bool ok = true;
    if (scope == Everything || m_journal.size() >= FoldBytes)
        ok = fold();
    if (ok && scope == Due && m_journal.isOpen()) {
        if (journalDue()) {
            keepJournaled();
            keepYoungChanges();
            return true;
        }
        // A full disk: the changes go to the database, behind what the journal held.
        ok = fold();
    }
    ok = ok && (m_changeCount == 0 || writeTransaction(m_pending));
    if (ok)
        keepYoungChanges();
    else
        clearChanges();
    return ok;
}

QString EngineStore::errorString() const
{
    return m_errorString;
}

} // namespace Korvane
