#include "intakejournal.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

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

// Over the sequence number and length (header bytes 4 to 12) and then the payload.
quint32 checksum(const char *header, const char *payload, quint32 length)
{
    uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(header + 4), 8);
    // zlib takes lengths as uInt: a payload is at most MaximumPayload.
    crc = crc32(crc, reinterpret_cast<const Bytef *>(payload), uInt(length));
    return quint32(crc);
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

bool IntakeJournal::open(const QString &fileName, QList<QByteArray> *records)
{
    close();
    m_fileName = fileName;
    m_errorString.clear();
    m_fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (m_fd < 0)
        return fail(QStringLiteral("Cannot open the intake journal"), errno);
    // Owner-only, as the database, whatever made the file.
    struct stat status = {};
    if (::fchmod(m_fd, S_IRUSR | S_IWUSR) != 0 || ::fstat(m_fd, &status) != 0) {
        fail(QStringLiteral("Cannot read the intake journal"), errno);
        abandon();
        return false;
    }
    // The store folds the journal at 1 MiB, so it holds a commit of the largest size and little
    // more; a larger file is none of ours (and would not fit in one QByteArray).
    if (status.st_size > off_t(MaximumPayload) + (off_t(1) << 28)) {
        fail(QStringLiteral("Cannot read the intake journal"), EFBIG);
        abandon();
        return false;
    }
    QByteArray content(qsizetype(status.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < content.size()) {
        const ssize_t got = ::pread(m_fd, content.data() + done, size_t(content.size() - done), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            fail(QStringLiteral("Cannot read the intake journal"), got < 0 ? errno : EIO);
            abandon();
            return false;
        }
        done += got;
    }
    qint64 at = 0;
    while (content.size() - at >= HeaderSize) {
        const char *header = content.constData() + at;
        const quint32 sequence = qFromLittleEndian<quint32>(header + 4);
        const quint32 length = qFromLittleEndian<quint32>(header + 8);
        if (std::memcmp(header, Magic, sizeof Magic) != 0 || sequence != m_sequence + 1 || length > MaximumPayload
            || length > content.size() - at - HeaderSize
            || qFromLittleEndian<quint32>(header + 12) != checksum(header, header + HeaderSize, length))
            break;
        records->append(content.mid(at + HeaderSize, length));
        m_sequence = sequence;
        at += HeaderSize + length;
    }
    // The rest is a record that a crash cut short: it was never acknowledged. It is cut off
    // before the next write, so the file stays as it is should the store refuse it.
    m_size = at;
    m_cutShort = at < content.size();
    return true;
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
    return true;
}

} // namespace Korvane
