#ifndef KORVANE_CHANNELAFFILIATION_H
#define KORVANE_CHANNELAFFILIATION_H

#include <korvane/korvane_export.h>
#include <korvane/jid.h>

#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>

namespace Korvane {

class ChannelAffiliationData;

/*!
    \class Korvane::ChannelAffiliation
    \brief Which affiliation (owner, publisher, outcast, ...) one JID holds in a channel.
*/
class KORVANE_EXPORT ChannelAffiliation
{
public:
    /*! The affiliation of a JID to a channel. */
    enum Affiliation : int {
        Owner = 0,         //!< engine text "owner"
        Publisher = 1,     //!< engine text "publisher"
        PublishOnly = 2,   //!< engine text "publish-only"
        Member = 3,        //!< engine text "member"
        NoAffiliation = 4, //!< engine text "none"; also sent for any value outside 0 to 5
        Outcast = 5        //!< engine text "outcast"
    };

    /*! Constructs an affiliation of NoAffiliation with an empty Jid. */
    ChannelAffiliation();
    /*! Constructs a copy of \a other that shares its data. */
    ChannelAffiliation(const ChannelAffiliation &other);
    /*! Makes this value share the data of \a other and returns it. */
    ChannelAffiliation &operator=(const ChannelAffiliation &other);
    /*! Destroys the value. */
    virtual ~ChannelAffiliation();

    /*! Returns the member's JID. */
    Jid jid() const;
    /*! Sets the member's JID to \a jid. */
    void setJid(const Jid &jid);
    /*! Returns the affiliation, which may be a value outside the enumerators. */
    Affiliation affiliation() const;
    /*! Sets the affiliation to \a affiliation, unchecked. */
    void setAffiliation(Affiliation affiliation);

private:
    QSharedDataPointer<ChannelAffiliationData> d;
};

/*! Writes \a affiliation to \a debug in one line. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const ChannelAffiliation &affiliation);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::ChannelAffiliation)
Q_DECLARE_METATYPE(QList<Korvane::ChannelAffiliation>)

#endif // KORVANE_CHANNELAFFILIATION_H
