/*
 * Pairs a JID with the affiliation it has to a channel. The channel itself is not recorded here:
 * ChannelAffiliations holds a list of these pairs together with the channel's path.
 */
#include <korvane/channelaffiliation.h>

#include <QDebug>

namespace Korvane {

class ChannelAffiliationData : public QSharedData
{
public:
    virtual ~ChannelAffiliationData() = default;

    Jid jid;
    // Starts as NoAffiliation, so a pair with only its JID set grants nothing by itself.
    int affiliation = ChannelAffiliation::NoAffiliation;
};

ChannelAffiliation::ChannelAffiliation()
    : d(new ChannelAffiliationData)
{
}

ChannelAffiliation::ChannelAffiliation(const ChannelAffiliation &other) = default;
ChannelAffiliation &ChannelAffiliation::operator=(const ChannelAffiliation &other) = default;
ChannelAffiliation::~ChannelAffiliation() = default;

Jid ChannelAffiliation::jid() const
{
    return d->jid;
}

void ChannelAffiliation::setJid(const Jid &jid)
{
    d->jid = jid;
}

ChannelAffiliation::Affiliation ChannelAffiliation::affiliation() const
{
    return static_cast<Affiliation>(d->affiliation);
}

void ChannelAffiliation::setAffiliation(Affiliation affiliation)
{
    d->affiliation = affiliation;
}

// Prints the full JID, resource included, and the affiliation as a number.
QDebug operator<<(QDebug debug, const ChannelAffiliation &affiliation)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "ChannelAffiliation(jid=" << affiliation.jid().fullJid()
                    << ", affiliation=" << int(affiliation.affiliation()) << ')';
    return debug;
}

} // namespace Korvane
