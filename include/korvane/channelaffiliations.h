#ifndef KORVANE_CHANNELAFFILIATIONS_H
#define KORVANE_CHANNELAFFILIATIONS_H

#include <korvane/korvane_export.h>
#include <korvane/channelaffiliation.h>
#include <korvane/requestid.h>

#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

namespace Korvane {

class ChannelAffiliationsData;

/*!
    \class Korvane::ChannelAffiliations
    \brief The affiliations of one channel.

    Session::modifyChannelAffiliations() takes one naming the JIDs to change and what each is to
    become; Session::channelAffiliationsReceived() delivers the list a channel has now, and then
    id() holds the identifier of that reply.
*/
class KORVANE_EXPORT ChannelAffiliations : public RequestId
{
public:
    /*! Constructs an empty list for a null channel path. */
    ChannelAffiliations();
    /*! Constructs a copy of \a other that shares its data. */
    ChannelAffiliations(const ChannelAffiliations &other);
    /*! Makes this value share the data of \a other and returns it. */
    ChannelAffiliations &operator=(const ChannelAffiliations &other);
    /*! Destroys the value. */
    ~ChannelAffiliations() override;

    /*! Returns the channel path. */
    QString channelPath() const;
    /*! Sets the channel path to \a path. */
    void setChannel(const QString &path);
    /*! Returns the affiliations. */
    QList<ChannelAffiliation> affiliations() const;
    /*! Replaces the affiliations by \a affiliations. */
    void setAffiliationList(const QList<ChannelAffiliation> &affiliations);

private:
    QSharedDataPointer<ChannelAffiliationsData> d;
};

/*! Writes \a affiliations to \a debug in one line; the list appears as its length. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const ChannelAffiliations &affiliations);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::ChannelAffiliations)

#endif // KORVANE_CHANNELAFFILIATIONS_H
