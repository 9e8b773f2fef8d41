/*
 * Joins a channel's path with the list of affiliations that belong to it. Path and list are set
 * separately and not compared, so whoever fills the object must keep them in step.
 */
#include <korvane/channelaffiliations.h>

#include <QDebug>

namespace Korvane {

class ChannelAffiliationsData : public QSharedData
{
public:
    virtual ~ChannelAffiliationsData() = default;

    QString channelPath;
    QList<ChannelAffiliation> affiliations;
};

ChannelAffiliations::ChannelAffiliations()
    : d(new ChannelAffiliationsData)
{
}

ChannelAffiliations::ChannelAffiliations(const ChannelAffiliations &other) = default;
ChannelAffiliations &ChannelAffiliations::operator=(const ChannelAffiliations &other) = default;
ChannelAffiliations::~ChannelAffiliations() = default;

QString ChannelAffiliations::channelPath() const
{
    return d->channelPath;
}

void ChannelAffiliations::setChannel(const QString &path)
{
    d->channelPath = path;
}

QList<ChannelAffiliation> ChannelAffiliations::affiliations() const
{
    return d->affiliations;
}

// Replaces the whole list. To add one entry, take the list from affiliations(), append to it and
// set it again; duplicate JIDs are kept as given.
void ChannelAffiliations::setAffiliationList(const QList<ChannelAffiliation> &affiliations)
{
    d->affiliations = affiliations;
}

QDebug operator<<(QDebug debug, const ChannelAffiliations &affiliations)
{
    QDebugStateSaver saver(debug);
    // Only the number of affiliations is printed, which keeps the line short for a channel with
    // many members.
    debug.nospace() << "ChannelAffiliations(id=" << affiliations.id()
                    << ", channel=" << affiliations.channelPath()
                    << ", affiliations=" << affiliations.affiliations().size() << ')';
    return debug;
}

} // namespace Korvane
