#include "journalfold.h"
#include "journalrecord.h"

#include <QLoggingCategory>
#include <QMap>

namespace Korvane {

// The store logs in the engine's own category: it is one of the engine's rooms, built apart
// only so that it cannot reach into the others.
Q_LOGGING_CATEGORY(lcStore, "korvane.engine", QtWarningMsg)

// A record that passed its checksum but does not read as changes is not one this engine wrote:
// the engine refuses to start and both files are left as they are.
bool JournalFold::open(const QString &fileName, StoreDatabase &database, bool synced)
{
    QList<QByteArray> records;
    if (!m_journal.open(fileName, &records, synced)) {
        database.setErrorString(m_journal.errorString());
        return false;
    }
    qint64 offset = 0;
    for (int index = 0; index < records.size(); ++index) {
        if (!JournalRecord::read(records.at(index), &m_changes)) {
            database.setErrorString(QStringLiteral("The intake journal %1 is damaged at byte %2: record %3 holds no changes "
                                                   "this engine can read; it was left as it is")
                                        .arg(fileName).arg(offset).arg(index + 1));
            return false;
        }
        offset += IntakeJournal::HeaderSize + records.at(index).size();
    }
    if (!records.isEmpty())
        qCInfo(lcStore) << "read" << records.size() << "commits from the intake journal, to be folded into the state database";
    return true;
}

void JournalFold::close()
{
    m_changes.clear();
    m_journal.close();
    m_record = QByteArray();
}

bool JournalFold::append(const StoreChanges &pending, StoreDatabase &database)
{
    m_record.resize(IntakeJournal::HeaderSize);
    pending.forEachDue([this](Table table, quint64 number, const QString *text, const StoreChanges::Change &change) {
        JournalRecord::append(&m_record, table, number, text, change);
        return true;
    });
    if (m_record.size() == IntakeJournal::HeaderSize)
        return true;
    const bool ok = m_journal.append(&m_record);
    // A record of a large commit is not kept around.
    if (m_record.capacity() > 64 * 1024)
        m_record = QByteArray();
    if (!ok)
        return database.fail(m_journal.errorString());
    keep(pending);
    return true;
}

// The due changes, appended to the journal, wait here for the next fold.
void JournalFold::keep(const StoreChanges &pending)
{
    const auto keep = [](auto &journaled, const auto &key, const StoreChanges::Change &change) {
        auto it = journaled.find(key);
        if (change.removed) {
            if (it == journaled.end()) {
                StoreChanges::Change removal;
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
            StoreChanges::Change put;
            put.value = change.value;
            put.isNew = change.isNew;
            journaled.insert(key, put);
            return;
        }
        it->value = change.value;
        it->removed = false;
    };
    pending.forEachDue([&](Table table, quint64 number, const QString *text, const StoreChanges::Change &change) {
        if (text)
            keep(m_changes.text[table], *text, change);
        else
            keep(m_changes.numbered(table), number, change);
        return true;
    });
}

bool JournalFold::fold(StoreDatabase &database)
{
    if (!m_changes.isEmpty()) {
        if (!database.write(m_changes)) {
            m_changes.forgetNovelty();
            return false;
        }
        m_changes.clear();
    }
    // The database's commit was synced before the journal is emptied (synchronous=FULL). Should
    // emptying fail, the journal's records are folded again after a crash: they leave the
    // database as it is, since nothing reaches the database but the journal's folds.
    return m_journal.isEmpty() || m_journal.reset() || database.fail(m_journal.errorString());
}

void JournalFold::addTo(Table table, StoreDatabase::Records *records) const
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
    if (StoreSchema::hasNumberKeys(table)) {
        merge(m_changes.numbered(table), [](const QString &key) { return key.toULongLong(); },
              [](quint64 key) { return QString::number(key); });
    } else {
        // SQLite orders text keys by their UTF-8's bytes.
        merge(m_changes.text[table], [](const QString &key) { return key.toUtf8(); },
              [](const QString &key) { return key; });
    }
}

} // namespace Korvane
