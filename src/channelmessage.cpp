/*
 * Adds to a message the path of the channel it belongs to. The path has a data object of its own,
 * apart from the id, sender and payload that the debug operator prints beside it.
 */
#include <korvane/channelmessage.h>

#include <QDebug>

namespace Korvane {

class ChannelMessageData : public QSharedData
{
public:
    virtual ~ChannelMessageData() = default;

    QString channelPath;
};

ChannelMessage::ChannelMessage()
    : d(new ChannelMessageData)
{
}

ChannelMessage::ChannelMessage(const ChannelMessage &other) = default;
ChannelMessage &ChannelMessage::operator=(const ChannelMessage &other) = default;
ChannelMessage::~ChannelMessage() = default;

void ChannelMessage::setChannelPath(const QString &path)
{
    d->channelPath = path;
}

// Returns a reference into the data object, without a copy; it must not be kept beyond the life of
// this message.
const QString &ChannelMessage::channelPath() const
{
    return d->channelPath;
}

QDebug operator<<(QDebug debug, const ChannelMessage &message)
{
    QDebugStateSaver saver(debug);
    // The payload is given by its length, so the text of a message stays out of the log.
    debug.nospace() << "ChannelMessage(id=" << message.id() << ", from=" << message.fromAddress()
                    << ", channel=" << message.channelPath() << ", payload="
                    << message.payload().length() << " chars)";
    return debug;
}

} // namespace Korvane
