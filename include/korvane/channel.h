#ifndef KORVANE_CHANNEL_H
#define KORVANE_CHANNEL_H

#include <korvane/korvane_export.h>

#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Korvane {

class ChannelPrivate;

/*!
    \class Korvane::Channel
    \brief A channel of the publish-subscribe service: its path and its type.

    Lists of channels arrive with Session::discoveredChannelsReceived().
*/
class KORVANE_EXPORT Channel
{
public:
    /*! The type of a channel. */
    enum ChannelType : int {
        Leaf = 0,      //!< a channel that holds messages; engine text "leaf"
        Collection = 1 //!< a channel that holds other channels; engine text "collection"
    };

    /*! Constructs a Leaf channel with a null path. */
    Channel();
    /*! Constructs a copy of \a other that shares its data. */
    Channel(const Channel &other);
    /*! Makes this value share the data of \a other and returns it. */
    Channel &operator=(const Channel &other);
    /*! Destroys the value; a ChannelConfiguration may be destroyed through a Channel pointer. */
    virtual ~Channel();

    /*! Returns the channel path. */
    QString channelPath() const;
    /*! Sets the channel path to \a path. */
    void setChannelPath(const QString &path);
    /*! Returns the channel type. */
    ChannelType channelType() const;
    /*! Sets the channel type to \a type. */
    void setChannelType(ChannelType type);

private:
    QSharedDataPointer<ChannelPrivate> d;
};

/*! Writes \a channel to \a debug in one line. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const Channel &channel);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::Channel)
Q_DECLARE_METATYPE(QList<Korvane::Channel>)

#endif // KORVANE_CHANNEL_H
