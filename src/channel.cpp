/*
 * Describes a channel by its path and its type. Both are plain stored values: the path is not
 * parsed or checked, and setting one does not touch the other.
 */
#include <korvane/channel.h>

#include <QDebug>

namespace Korvane {

class ChannelPrivate : public QSharedData
{
public:
    virtual ~ChannelPrivate() = default;

    QString channelPath;
    // A channel is a Leaf until setChannelType() is called, so code that builds another kind must
    // set the type itself.
    int channelType = Channel::Leaf;
};

Channel::Channel()
    : d(new ChannelPrivate)
{
}

Channel::Channel(const Channel &other) = default;
Channel &Channel::operator=(const Channel &other) = default;
Channel::~Channel() = default;

QString Channel::channelPath() const
{
    return d->channelPath;
}

void Channel::setChannelPath(const QString &path)
{
    d->channelPath = path;
}

Channel::ChannelType Channel::channelType() const
{
    return static_cast<ChannelType>(d->channelType);
}

void Channel::setChannelType(ChannelType type)
{
    d->channelType = type;
}

// The type appears as the number of its enumerator, not as its name.
QDebug operator<<(QDebug debug, const Channel &channel)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "Channel(path=" << channel.channelPath() << ", type=" << int(channel.channelType())
                    << ')';
    return debug;
}

} // namespace Korvane
