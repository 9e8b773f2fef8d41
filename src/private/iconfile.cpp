#include "iconfile.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvane {

namespace {

// The whole file, or nothing when it is not a regular file or longer than the limit.
QByteArray readRegularFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Checked before opening too: opening some devices has effects of its own.
    struct stat status = {};
    if (name.isEmpty() || ::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return QByteArray();
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray data;
    // Checked again on the descriptor: the name may have been swapped in between.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= IconFile::MaximumBytes) {
        data.resize(int(IconFile::MaximumBytes) + 1);
        qint64 total = 0;
        while (total < data.size()) {
            const ssize_t n = ::read(fd, data.data() + total, size_t(data.size() - total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += n;
        }
        // A file that grew past the limit while it was read is refused as well.
        data.resize(total > IconFile::MaximumBytes ? 0 : int(total));
    }
    ::close(fd);
    return data;
}

} // namespace

QImage IconFile::load(const QString &path)
{
    QByteArray data = readRegularFile(path);
    if (data.isEmpty())
        return QImage();
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header's size decides before any pixel is allocated; a format that does not tell
    // its size is not decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaximumDimension || size.height() > MaximumDimension)
        return QImage();
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}

} // namespace Korvane
