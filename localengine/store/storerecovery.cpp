/*
 * Examines a store's intake journal and database first, and changes them only once copies of the
 * files as found are on disk. The first pass yields the length at which to cut the journal and a
 * change set of removals for the database. When both come out empty, nothing is copied or changed.
 * Otherwise the files are copied and synced, the journal is cut, and the removals are written
 * through a second connection.
 */
#include "storerecovery.h"

#include "intakejournal.h"
#include "journalrecord.h"
#include "storechanges.h"
#include "storedatabase.h"
#include "storeschema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace Korvane {

namespace {

// Opened read-only so that the same call serves the copied files and their directory, which cannot
// be opened for writing.
bool sync(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The bytes of the journal \a fileName's records before the first that is damaged or holds no
// changes; -1 when none is.
qint64 readableJournal(const QString &fileName)
{
    // The journal removes itself on close when it is empty: left alone then.
    if (QFileInfo(fileName).size() == 0)
        return -1;
    IntakeJournal journal;
    QList<QByteArray> records;
    // A damaged journal is refused once the records before the damage were read.
    bool whole = journal.open(fileName, &records);
    qint64 readable = 0;
    // Only scratch space: what counts is whether each record can be read, not what it changes.
    StoreChanges changes;
    for (const QByteArray &record : qAsConst(records)) {
        if (!JournalRecord::read(record, &changes)) {
            whole = false;
            break;
        }
        // Each record takes its header and its payload in the file: with good records of 100 and
        // 50 bytes before the bad one, the cut falls at 2 * HeaderSize + 150. When the first
        // record is bad it stays 0, and the whole journal goes.
        readable += IntakeJournal::HeaderSize + record.size();
    }
    journal.close();
    return whole ? -1 : readable;
}

} // namespace

bool StoreRecovery::recover(const QString &fileName, QStringList *report, QString *error)
{
    const QString journal = fileName + QStringLiteral("-intake");
    const qint64 readable = readableJournal(journal);

    // Read first, nothing written: a store that is damaged otherwise stays as it is.
    StoreChanges drops;
    // Kept apart from the report until the removals are written, so a failed write never reports
    // records as dropped.
    QStringList dropped;
    const QFileInfo database(fileName);
    if (!database.exists() || database.size() == 0) {
        // Without any of these files there is simply no store yet, and recovery succeeds with
        // nothing to do.
        for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-intake"), QStringLiteral("-created")}) {
            if (QFile::exists(fileName + suffix)) {
                *error = QStringLiteral("The state database %1 is missing or empty beside %2: nothing of it can be "
                                        "recovered; the files were left as they are")
                             .arg(fileName, fileName + suffix);
                return false;
            }
        }
    } else {
        StoreDatabase file;
        bool ok = file.open(fileName);
        // Otherwise closing this connection could fold the write-ahead log into the database
        // before the copy is taken.
        file.setCheckpointOnClose(false);
        ok = ok && StoreSchema::bringUpToDate(file, fileName);
        for (Table table : StoreSchema::AllTables) {
            StoreDatabase::Records records;
            QStringList damaged;
            // After the first failure the remaining tables are skipped, so the error reported is
            // that of the first.
            ok = ok && file.read(table, &records, &damaged);
            for (const QString &key : qAsConst(damaged)) {
                StoreChanges::Change removal;
                removal.removed = true;
                if (StoreSchema::hasNumberKeys(table))
                    drops.numbered(table).insert(key.toULongLong(), removal);
                else
                    drops.text[table].insert(key, removal);
                dropped.append(QStringLiteral("dropped the record %1 of the table %2 of %3: it fails its checksum")
                                   .arg(key, QString::fromLatin1(StoreSchema::tableName(table)), fileName));
            }
        }
        if (!ok) {
            *error = file.errorString();
            return false;
        }
    }
    if (readable < 0 && drops.isEmpty())
        return true;

    const QString copy = database.absoluteDir().filePath(
        QStringLiteral("damaged-%1").arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))));
    // Fails when the directory exists already, so a second run within the same second stops here
    // and leaves the earlier copy alone.
    if (!QDir().mkdir(copy)) {
        *error = QStringLiteral("Cannot make the directory %1 for a copy of the damaged state; nothing was changed").arg(copy);
        return false;
    }
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-intake"), QStringLiteral("-created")}) {
        const QString target = QDir(copy).filePath(database.fileName() + suffix);
        // A file that does not exist is skipped; one that does must be both copied and synced
        // before anything is changed.
        if (QFile::exists(fileName + suffix) && (!QFile::copy(fileName + suffix, target) || !sync(target))) {
            *error = QStringLiteral("Cannot copy %1 to %2; nothing was changed").arg(fileName + suffix, copy);
            return false;
        }
    }
    // Syncing the files covers their contents; the directory's own sync covers their names in it.
    if (!sync(copy)) {
        *error = QStringLiteral("Cannot write the copy %1 of the damaged state; nothing was changed").arg(copy);
        return false;
    }
    report->append(QStringLiteral("copied the damaged state to %1").arg(copy));

    if (readable >= 0) {
        if (!QFile::resize(journal, readable)) {
            *error = QStringLiteral("Cannot cut the intake journal %1 short").arg(journal);
            return false;
        }
        report->append(QStringLiteral("dropped the records of the intake journal %1 from byte %2 on: the first of them "
                                      "is damaged")
                           .arg(journal)
                           .arg(readable));
    }
    // The journal may already be cut by now: a failure from here on returns false with that cut in
    // place and reported.
    if (!drops.isEmpty()) {
        StoreDatabase file;
        if (!file.open(fileName) || !StoreSchema::bringUpToDate(file, fileName) || !file.prepareForWrites()
            || !file.write(drops)) {
            *error = file.errorString();
            return false;
        }
        *report += dropped;
    }
    return true;
}

} // namespace Korvane
