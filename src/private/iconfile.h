#ifndef KORVANE_ICONFILE_H
#define KORVANE_ICONFILE_H

#include <QImage>
#include <QString>

namespace Korvane {

/*!
    \class Korvane::IconFile
    \internal
    \brief Loads the notification icon file that the engine names, without trusting the name.

    Only a regular file is read (checked on the open descriptor, which is opened without
    blocking, so a FIFO or a device never stalls the event loop), at most MaximumBytes of it,
    and it is decoded only when its header declares at most MaximumDimension pixels each way.
    Anything else gives a null image.
*/
class IconFile
{
public:
    /*! The engine's documented limit for a stored icon, in bytes. */
    static constexpr qint64 MaximumBytes = 1024 * 1024;
    /*! The largest width or height decoded, in pixels. */
    static constexpr int MaximumDimension = 1024;

    /*! Returns the image in the file at \a path, or a null image. */
    static QImage load(const QString &path);
};

} // namespace Korvane

#endif // KORVANE_ICONFILE_H
