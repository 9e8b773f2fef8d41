#include "intakejournal.h"
#include "journalrecord.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvane {

namespace {

constexpr char Magic[4] = {'K', 'V', 'J', '1'};
// A record larger than this is no record of ours: a payload is one commit's changes.
constexpr quint32 MaximumPayload = 1u << 30;
// The store folds the journal at 1 MiB, so it holds a commit of the largest size and little
// more; a larger file is none of ours (and would not fit in one QByteArray).
constexpr qint64 MaximumFile = qint64(MaximumPayload) + (qint64(1) << 28);

// Over the sequence number and length (header bytes 4 to 12) and then the payload.
quint32 checksum(const char *header, const char *payload, quint32 length)
{
    return JournalRecord::checksum(payload, length, JournalRecord::checksum(header + 4, 8));
}

// Reads the whole of the file open as \a fd into \a content; returns 0, or the error.
int readWhole(int fd, QByteArray *content)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return errno;
    if (status.st_size > MaximumFile)
        return EFBIG;
    content->resize(qsizetype(status.st_size));
    qint64 done = 0;
    while (done < content->size()) {
        const ssize_t got = ::pread(fd, content->data() + done, size_t(content->size() - done), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        done += got;
    }
    return 0;
}

} // namespace

IntakeJournal::IntakeJournal() = default;

IntakeJournal::~IntakeJournal()
{
    close();
}

bool IntakeJournal::fail(const QString &what, int error)
{
    m_errorString = QStringLiteral("%1 %2: %3").arg(what, m_fileName, QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

bool IntakeJournal::truncate(qint64 size)
{
    while (::ftruncate(m_fd, off_t(size)) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool IntakeJournal::open(const QString &fileName, QList<QByteArray> *records, bool synced)
{
    close();
    m_fileName = fileName;
    m_errorString.clear();
    m_synced = synced;
    const QByteArray path = QFile::encodeName(fileName);
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    const bool made = m_fd >= 0;
    if (!made && errno == EEXIST)
        m_fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0)
        return fail(QStringLiteral("Cannot open the intake journal"), errno);
    // A synced record is worth nothing while the file's name may vanish with a power failure;
    // and the name of a journal emptied and removed must not come back with its old records.
    if (made && !syncDirectory()) {
        fail(QStringLiteral("Cannot sync the directory of the intake journal"), errno);
        abandon();
        return false;
    }
    // Owner-only, as the database, whatever made the file.
    QByteArray content;
    const int error = ::fchmod(m_fd, S_IRUSR | S_IWUSR) != 0 ? errno : readWhole(m_fd, &content);
    if (error != 0) {
        fail(QStringLiteral("Cannot read the intake journal"), error);
        abandon();
        return false;
    }
    m_size = scan(fileName, content, records, &m_sequence, &m_errorString);
    if (m_size < 0) {
        abandon();
        return false;
    }
    // The rest is a record that a crash cut short: it was never acknowledged. It is cut off
    // before the next write, so the file stays as it is should the store refuse it.
    m_cutShort = m_size < content.size();
    return true;
}

bool IntakeJournal::check(const QString &fileName, QString *errorString)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return true;
    QByteArray content;
    const int error = fd < 0 ? errno : readWhole(fd, &content);
    if (fd >= 0)
        ::close(fd);
    if (error != 0) {
        *errorString = QStringLiteral("Cannot read the intake journal %1: %2").arg(fileName, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    QList<QByteArray> records;
    quint32 sequence = 0;
    return scan(fileName, content, &records, &sequence, errorString) >= 0;
}

// The torn tail against damage. An append is one write at the end of the file, and a crash of
// the engine during it leaves a prefix of the record: the file ends inside it. So what follows
// the last whole record is the interrupted commit only when it is such a prefix: the start of
// the header it would have (magic and next sequence number), or a whole header whose length runs
// past the end of the file, with no whole record of ours after it and with a checksum that does
// not match the bytes there as a whole record (a length changed at rest). Anything else was
// acknowledged once and is damage: a record that fails its checksum with more bytes after it or
// ending right at the end of the file, a bad magic, a record out of sequence.
qint64 IntakeJournal::scan(const QString &fileName, const QByteArray &content, QList<QByteArray> *records,
                           quint32 *sequence, QString *damage)
{
    const auto refuse = [&fileName, damage](qint64 offset, const QString &what) {
        *damage = QStringLiteral("The intake journal %1 is damaged at byte %2: %3; it was left as it is")
                      .arg(fileName, QString::number(offset), what);
        return qint64(-1);
    };
    const auto wholeRecordAt = [&content](qint64 offset) {
        const char *header = content.constData() + offset;
        const quint32 length = qFromLittleEndian<quint32>(header + 8);
        return std::memcmp(header, Magic, sizeof Magic) == 0 && length <= MaximumPayload
            && length <= content.size() - offset - HeaderSize
            && qFromLittleEndian<quint32>(header + 12) == checksum(header, header + HeaderSize, length);
    };
    qint64 at = 0;
    while (content.size() - at >= HeaderSize) {
        const char *header = content.constData() + at;
        const quint32 next = *sequence + 1;
        const quint32 length = qFromLittleEndian<quint32>(header + 8);
        if (std::memcmp(header, Magic, sizeof Magic) != 0)
            return refuse(at, QStringLiteral("no record starts there"));
        if (qFromLittleEndian<quint32>(header + 4) != next) {
            return refuse(at, QStringLiteral("record %1 is numbered %2")
                                  .arg(next).arg(qFromLittleEndian<quint32>(header + 4)));
        }
        const qint64 rest = content.size() - at - HeaderSize;
        if (length > MaximumPayload || length > rest) {
            // A whole record with its length changed still matches its checksum as one.
            char whole[12];
            std::memcpy(whole, header, 8);
            qToLittleEndian<quint32>(quint32(rest), whole + 8);
            if (rest <= qint64(MaximumPayload)
                && qFromLittleEndian<quint32>(header + 12) == checksum(whole, header + HeaderSize, quint32(rest)))
                return refuse(at, QStringLiteral("record %1 gives a wrong length").arg(next));
            for (qint64 later = content.indexOf(QByteArray::fromRawData(Magic, sizeof Magic), at + HeaderSize); later >= 0;
                 later = content.indexOf(QByteArray::fromRawData(Magic, sizeof Magic), later + 1)) {
                if (content.size() - later >= HeaderSize && wholeRecordAt(later))
                    return refuse(at, QStringLiteral("record %1 runs past the end, with a whole record at byte %2 after it")
                                          .arg(next).arg(later));
            }
            break; // the torn tail
        }
        if (qFromLittleEndian<quint32>(header + 12) != checksum(header, header + HeaderSize, length))
            return refuse(at, QStringLiteral("record %1 fails its checksum").arg(next));
        records->append(content.mid(at + HeaderSize, length));
        *sequence = next;
        at += HeaderSize + length;
    }
    // Less than a header left: the start of the next one, or damage.
    const qint64 rest = content.size() - at;
    if (rest > 0 && rest < HeaderSize) {
        char expected[8];
        std::memcpy(expected, Magic, sizeof Magic);
        qToLittleEndian<quint32>(*sequence + 1, expected + 4);
        if (std::memcmp(content.constData() + at, expected, size_t(qMin<qint64>(rest, 8))) != 0)
            return refuse(at, QStringLiteral("%1 bytes follow the last record that begin no record").arg(rest));
    }
    return at;
}

bool IntakeJournal::syncFile() const
{
    int synced = 0;
    while ((synced = ::fdatasync(m_fd)) != 0 && errno == EINTR) {
    }
    return synced == 0;
}

bool IntakeJournal::syncDirectory() const
{
    const int directory = ::open(QFile::encodeName(QFileInfo(m_fileName).absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return false;
    const bool ok = ::fsync(directory) == 0;
    const int error = errno;
    ::close(directory);
    errno = error;
    return ok;
}

// Closes a file whose records are not known: it stays as it is.
void IntakeJournal::abandon()
{
    ::close(m_fd);
    m_fd = -1;
    m_size = 0;
    m_sequence = 0;
}

void IntakeJournal::close()
{
    if (m_fd < 0)
        return;
    const bool empty = isEmpty();
    abandon();
    if (empty)
        QFile::remove(m_fileName);
    m_cutShort = false;
}

bool IntakeJournal::append(QByteArray *record)
{
    Q_ASSERT(record->size() >= HeaderSize);
    if (m_fd < 0) {
        m_errorString = QStringLiteral("The intake journal is not open");
        return false;
    }
    // A shorter record over the part could leave a piece of it to be read as a record.
    if (m_cutShort) {
        if (!truncate(m_size))
            return fail(QStringLiteral("Cannot write to the intake journal"), errno);
        m_cutShort = false;
    }
    const auto length = quint32(record->size() - HeaderSize);
    if (length > MaximumPayload) {
        m_errorString = QStringLiteral("A commit is too large for the intake journal %1").arg(m_fileName);
        return false;
    }
    char *header = record->data();
    std::memcpy(header, Magic, sizeof Magic);
    qToLittleEndian<quint32>(m_sequence + 1, header + 4);
    qToLittleEndian<quint32>(length, header + 8);
    qToLittleEndian<quint32>(checksum(header, header + HeaderSize, length), header + 12);
    qint64 done = 0;
    while (done < record->size()) {
        const ssize_t wrote = ::pwrite(m_fd, record->constData() + done, size_t(record->size() - done), off_t(m_size + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : EIO;
            // The part written goes, now or before the next record.
            if (done > 0 && !truncate(m_size))
                m_cutShort = true;
            return fail(QStringLiteral("Cannot write to the intake journal"), error);
        }
        done += wrote;
    }
    if (m_synced) {
        if (!syncFile()) {
            // Whether any of it reached the disk is not known: it was never acknowledged.
            const int error = errno;
            if (!truncate(m_size))
                m_cutShort = true;
            return fail(QStringLiteral("Cannot sync the intake journal"), error);
        }
    }
    m_size += record->size();
    ++m_sequence;
    return true;
}

bool IntakeJournal::reset()
{
    if (m_fd < 0)
        return true;
    if (!truncate(0))
        return fail(QStringLiteral("Cannot empty the intake journal"), errno);
    m_size = 0;
    m_sequence = 0;
    m_cutShort = false;
    // Records of a fold that come back after a power failure, behind a later fold, would undo it.
    return syncFile() || fail(QStringLiteral("Cannot empty the intake journal"), errno);
}

} // namespace Korvane
