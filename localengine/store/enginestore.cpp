#include "enginestore.h"

#include "intakejournal.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Korvane {

namespace {

// Written and synced, directory entry included, once the database first holds its tables.
bool writeMarker(const QString &fileName, QString *errorString)
{
    QFile marker(fileName);
    const QByteArray text = "A state database was made beside this file; should it be missing or empty, the engine "
                            "refuses to start rather than begin again with nothing.\n";
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate) || marker.write(text) != text.size() || !marker.flush()) {
        *errorString = QStringLiteral("Cannot write the state marker %1: %2").arg(fileName, marker.errorString());
        return false;
    }
    marker.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    bool ok = ::fsync(marker.handle()) == 0;
    const int directory = ok ? ::open(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(), O_RDONLY | O_CLOEXEC) : -1;
    ok = directory >= 0 && ::fsync(directory) == 0;
    if (!ok)
        *errorString = QStringLiteral("Cannot write the state marker %1: %2").arg(fileName, QString::fromLocal8Bit(std::strerror(errno)));
    if (directory >= 0)
        ::close(directory);
    return ok;
}

} // namespace

EngineStore::EngineStore() = default;

EngineStore::~EngineStore()
{
    close();
}

bool EngineStore::open(const QString &fileName, Safety safety)
{
    close();
    const auto refuse = [this] {
        const QString error = m_database.errorString();
        close();
        m_database.setErrorString(error);
        return false;
    };
    m_fileName = fileName;
    const QString journal = fileName + QStringLiteral("-intake");
    const QString marker = fileName + QStringLiteral("-created");
    const QString log = fileName + QStringLiteral("-wal");
    // Checked before SQLite sees the files: it would make a missing database, or take an empty
    // one for a new store, and write to a database whose journal may be damaged.
    const QFileInfo database(fileName);
    if (!database.exists() || database.size() == 0) {
        const QString state = database.exists() ? QStringLiteral("empty") : QStringLiteral("missing");
        const QString evidence = QFile::exists(marker) ? marker : QFile::exists(journal) ? journal : QString();
        if (!evidence.isEmpty()) {
            m_database.setErrorString(QStringLiteral("The state database %1 is %2, though %3 shows that it was made; "
                                                     "the files were left as they are")
                                          .arg(fileName, state, evidence));
            return false;
        }
        // A log holds the latest changes of a database, never a database of its own.
        const qint64 logSize = QFileInfo(log).size();
        if (logSize > 0) {
            m_database.setErrorString(QStringLiteral("The state database %1 is %2, though its write-ahead log %3 holds %4 "
                                                     "bytes of it; the files were left as they are")
                                          .arg(fileName, state, log)
                                          .arg(logSize));
            return false;
        }
    }
    QString damage;
    if (!IntakeJournal::check(journal, &damage)) {
        m_database.setErrorString(damage);
        return false;
    }
    // SQLite folds the log into the database when its last connection closes: not before the
    // store may write.
    m_newLog = !QFile::exists(log);
    if (!m_database.open(fileName))
        return refuse();
    m_database.setCheckpointOnClose(false);
    if (!StoreSchema::bringUpToDate(m_database, fileName) || !m_database.prepareForWrites())
        return refuse();
    // Opened under the database's lock: no other engine reads or writes it meanwhile. Its
    // commits are folded by startWriting().
    const QFileInfo journalFile(journal);
    m_emptyJournal = journalFile.exists() && journalFile.size() == 0;
    if (!m_journal.open(journal, m_database, safety == PowerSafe))
        return refuse();
    return true;
}

bool EngineStore::startWriting()
{
    if (m_writing)
        return true;
    if (!isOpen())
        return m_database.fail(QStringLiteral("The state database is not open"));
    if (m_refused || !m_journal.fold(m_database))
        return false;
    const QString marker = m_fileName + QStringLiteral("-created");
    QString error;
    if (!QFile::exists(marker) && !writeMarker(marker, &error)) {
        m_database.setErrorString(error);
        return false;
    }
    QFile::setPermissions(m_fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_database.setCheckpointOnClose(true);
    m_writing = true;
    return true;
}

bool EngineStore::refuse(const QString &error)
{
    m_database.setErrorString(error);
    m_refused = true;
    m_pending.clear();
    return false;
}

void EngineStore::close()
{
    const bool wrote = m_writing;
    m_writing = false;
    m_refused = false;
    m_pending.clear();
    // What the journal holds is folded when the database is opened again.
    m_journal.close();
    m_database.close();
    // Unwritten, the state directory is left as it was: the journal closes by removing itself
    // when empty, so one that was there is put back, and the log SQLite made when it read the
    // file, empty, goes.
    const QString journal = m_fileName + QStringLiteral("-intake");
    if (!wrote && m_emptyJournal && !QFile::exists(journal)) {
        QFile empty(journal);
        if (empty.open(QIODevice::WriteOnly))
            empty.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const QString log = m_fileName + QStringLiteral("-wal");
    if (!wrote && m_newLog && QFile::exists(log) && QFileInfo(log).size() == 0)
        QFile::remove(log);
    m_emptyJournal = false;
    m_newLog = false;
}

QList<QPair<QString, QByteArray>> EngineStore::load(Table table)
{
    QList<QPair<QString, QByteArray>> records;
    if (m_refused)
        return records;
    QStringList damaged;
    if (!m_database.read(table, &records, &damaged)) {
        refuse(QStringLiteral("%1; the files were left as they are").arg(m_database.errorString()));
        return {};
    }
    if (!damaged.isEmpty()) {
        refuse(QStringLiteral("The state database %1 is damaged: the record %2 of the table %3 fails its checksum; the "
                              "files were left as they are")
                   .arg(m_fileName, damaged.first(), QString::fromLatin1(StoreSchema::tableName(table))));
        return {};
    }
    m_journal.addTo(table, &records);
    return records;
}

bool EngineStore::put(Table table, const QString &key, const QByteArray &value, Novelty novelty,
                      Durability durability)
{
    m_pending.put(table, key, value, novelty, durability);
    return isOpen();
}

bool EngineStore::remove(Table table, const QString &key)
{
    m_pending.remove(table, key);
    return isOpen();
}

bool EngineStore::put(Table table, quint64 key, const QByteArray &value, Novelty novelty, Durability durability)
{
    m_pending.put(table, key, value, novelty, durability);
    return isOpen();
}

bool EngineStore::remove(Table table, quint64 key)
{
    m_pending.remove(table, key);
    return isOpen();
}

QByteArray *EngineStore::appendable(Table table, quint64 key)
{
    return m_pending.appendable(table, key);
}

bool EngineStore::putHeldLater(quint64 serial, qint64 size, Novelty novelty, Durability durability)
{
    m_pending.putLater(serial, size, novelty, durability);
    return isOpen();
}

bool EngineStore::putHeld(quint64 serial, const QByteArray &value, Novelty novelty, Durability durability)
{
    return put(HeldMessages, serial, value, novelty, durability);
}

void EngineStore::relaxHeld(quint64 serial)
{
    m_pending.relax(serial);
}

bool EngineStore::removeHeld(quint64 serial)
{
    return remove(HeldMessages, serial);
}

bool EngineStore::commit(Scope scope)
{
    if (m_pending.count() == 0 && (scope == Due || m_journal.isEmpty()))
        return true;
    if (!isOpen()) {
        m_pending.clear();
        return m_database.fail(QStringLiteral("The state database is not open"));
    }
    if (!startWriting()) {
        m_pending.clear();
        return false;
    }
    m_pending.startCommit(scope);
    bool ok = m_journal.size() < FoldBytes || m_journal.fold(m_database);
    // On a full disk, the fold gives back the room the journal's records took, and the record
    // gets one more try; a commit never goes to the database but through the journal.
    if (ok && !m_journal.append(m_pending.changes(), m_database))
        ok = !m_journal.isEmpty() && m_journal.fold(m_database) && m_journal.append(m_pending.changes(), m_database);
    if (!ok) {
        m_pending.clear();
        return false;
    }
    m_pending.keepYoung();
    // What the journal took is lasting already: should this fold fail, the next open() folds it.
    return scope == Due || m_journal.fold(m_database);
}

QString EngineStore::errorString() const
{
    return m_database.errorString();
}

bool EngineStore::refuseRecord(Table table, const QString &key)
{
    return refuse(QStringLiteral("The state database holds a record this engine cannot read: the record %1 of the table %2 "
                                 "of %3 does not read as this engine wrote it; the files were left as they are")
                      .arg(key, QString::fromLatin1(StoreSchema::tableName(table)), m_fileName));
}

} // namespace Korvane
