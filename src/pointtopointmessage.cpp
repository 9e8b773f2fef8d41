/*
 * Adds a recipient address to the message base, kept in a reference-counted data block of its own,
 * and gives the type its debug output.
 */
#include <korvane/pointtopointmessage.h>

#include <QDebug>

namespace Korvane {

class PointToPointMessageData : public QSharedData
{
public:
    virtual ~PointToPointMessageData() = default;

    Address toAddress;
};

PointToPointMessage::PointToPointMessage()
    : d(new PointToPointMessageData)
{
}

PointToPointMessage::PointToPointMessage(const PointToPointMessage &other) = default;
PointToPointMessage &PointToPointMessage::operator=(const PointToPointMessage &other) = default;
PointToPointMessage::~PointToPointMessage() = default;

Address PointToPointMessage::toAddress() const
{
    return d->toAddress;
}

void PointToPointMessage::setToAddress(const Address &address)
{
    d->toAddress = address;
}

QDebug operator<<(QDebug debug, const PointToPointMessage &message)
{
    // Puts the caller's stream settings back on return; without it nospace() would stay in effect
    // for whatever is streamed next.
    QDebugStateSaver saver(debug);
    // Writes the payload's length and not its text, so message contents stay out of the log.
    debug.nospace() << "PointToPointMessage(id=" << message.id() << ", from=" << message.fromAddress()
                    << ", to=" << message.toAddress() << ", payload=" << message.payload().length()
                    << " chars)";
    return debug;
}

} // namespace Korvane
