#ifndef KORVANE_CHANNELMESSAGE_H
#define KORVANE_CHANNELMESSAGE_H

#include <korvane/korvane_export.h>
#include <korvane/message.h>

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

namespace Korvane {

class ChannelMessageData;
class MessageBuilder;
class ResponseHandler;
class Session;
class SessionPrivate;

/*!
    \class Korvane::ChannelMessage
    \brief A Message published to a channel.

    Publish it with Session::sendMessage(); received ones arrive with Session::received(),
    their channelPath() naming the channel they came from.
*/
class KORVANE_EXPORT ChannelMessage : public Message
{
public:
    /*! Constructs an empty message with a null channel path. */
    ChannelMessage();
    /*! Constructs a copy of \a other that shares its data. */
    ChannelMessage(const ChannelMessage &other);
    /*! Makes this value share the data of \a other and returns it. */
    ChannelMessage &operator=(const ChannelMessage &other);
    /*! Destroys the value. */
    ~ChannelMessage() override;

    /*! Sets the channel path to \a path. */
    void setChannelPath(const QString &path);
    /*!
        Returns the channel path. The reference stays valid while this value lives unchanged.
    */
    const QString &channelPath() const;

private:
    friend class Session;
    friend class SessionPrivate;
    friend class MessageBuilder;
    friend class ResponseHandler;

    QSharedDataPointer<ChannelMessageData> d;
};

/*! Writes \a message to \a debug in one line; the body appears only as its length. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const ChannelMessage &message);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::ChannelMessage)

#endif // KORVANE_CHANNELMESSAGE_H
