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
    // Checked before SQLite sees the files: it would make a missing database, or take an empty
    // one for a new store, and write to a database whose journal may be damaged.
    const QFileInfo database(fileName);
    if (!database.exists() || database.size() == 0) {
        const QString evidence = QFile::exists(marker) ? marker : QFile::exists(journal) ? journal : QString();
        if (!evidence.isEmpty()) {
            m_database.setErrorString(QStringLiteral("The state database %1 is %2, though %3 shows that it was made; "
                                                     "the files were left as they are")
                                          .arg(fileName, database.exists() ? QStringLiteral("empty") : QStringLiteral("missing"),
                                               evidence));
            return false;
        }
    }
    QString damage;
    if (!IntakeJournal::check(journal, &damage)) {
        m_database.setErrorString(damage);
        return false;
    }
    if (!m_database.open(fileName) || !StoreSchema::bringUpToDate(m_database, fileName)
        || !m_database.prepareForWrites())
        return refuse();
    // Opened under the database's lock: no other engine reads or writes it meanwhile.
    if (!m_journal.open(journal, m_database, safety == PowerSafe) || !StoreSchema::setVersion(m_database, OpenSchemaVersion))
        return refuse();
    if (!QFile::exists(marker) && !writeMarker(marker, &damage)) {
        m_database.setErrorString(damage);
        return refuse();
    }
    m_marked = true;
    QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void EngineStore::close()
{
    // Nothing left in the journal: an engine of an earlier version may open the file again.
    if (m_marked && m_journal.isEmpty())
        StoreSchema::setVersion(m_database, SchemaVersion);
    m_marked = false;
    m_pending.clear();
    // What the journal holds is folded when the database is opened again.
    m_journal.close();
    m_database.close();
}

QList<QPair<QString, QByteArray>> EngineStore::load(Table table)
{
    QList<QPair<QString, QByteArray>> records;
    if (m_database.read(table, &records))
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
    m_database.setErrorString(QStringLiteral("the record %1 of the table %2 of %3 does not read as this engine wrote it")
                                  .arg(key, QString::fromLatin1(StoreSchema::tableName(table)), m_fileName));
    return false;
}

} // namespace Korvane
