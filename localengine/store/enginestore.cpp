#include "enginestore.h"

#include <QFile>

namespace Korvane {

EngineStore::EngineStore() = default;

EngineStore::~EngineStore()
{
    close();
}

bool EngineStore::open(const QString &fileName)
{
    close();
    const auto refuse = [this] {
        const QString error = m_database.errorString();
        close();
        m_database.setErrorString(error);
        return false;
    };
    if (!m_database.open(fileName) || !StoreSchema::bringUpToDate(m_database, fileName)
        || !m_database.prepareForWrites())
        return refuse();
    // Opened under the database's lock: no other engine reads or writes it meanwhile.
    if (!m_journal.open(fileName + QStringLiteral("-intake"), m_database)
        || !StoreSchema::setVersion(m_database, OpenSchemaVersion))
        return refuse();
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
    bool ok = true;
    if (scope == Everything || m_journal.size() >= FoldBytes)
        ok = m_journal.fold(m_database);
    if (ok && scope == Due && m_journal.isOpen()) {
        if (m_journal.append(m_pending.changes(), m_database)) {
            m_pending.keepYoung();
            return true;
        }
        // A full disk: the changes go to the database, behind what the journal held.
        ok = m_journal.fold(m_database);
    }
    ok = ok && (m_pending.count() == 0 || m_database.write(m_pending.changes()));
    if (ok)
        m_pending.keepYoung();
    else
        m_pending.clear();
    return ok;
}

QString EngineStore::errorString() const
{
    return m_database.errorString();
}

} // namespace Korvane
