#ifndef KORVANE_ENGINEMAPPING_H
#define KORVANE_ENGINEMAPPING_H

#include <korvane/acknowledgement.h>
#include <korvane/channel.h>
#include <korvane/channelaffiliation.h>
#include <korvane/channelconfiguration.h>
#include <korvane/session.h>
#include <korvane/subscriber.h>

#include <QString>

namespace Korvane {
namespace EngineMapping {

// The library's reading of the engine's codes and texts (engine/protocol.h), for requests and
// replies alike.

// The acknowledgement type of a reply without XMPP error that carries the engine error \a code;
// NoError for 0, 4, 14, 15 and any code the library does not map.
Acknowledgement::Type acknowledgementTypeFromCode(int code);

// The state error a connection message with the engine error \a code reports; NoError for 0
// and any code the library does not map.
Session::StateError stateErrorFromCode(int code);

// The text a request sends: "owner", "publisher", "publish-only", "member", "none" and
// "outcast" for 0 to 5, and "none" for any other value.
QString affiliationText(int affiliation);

// The affiliation a reply names, by exact comparison; NoAffiliation for any other text.
ChannelAffiliation::Affiliation affiliationFromText(const QString &text);

// "collection" gives Collection, any other text Leaf.
Channel::ChannelType channelTypeFromText(const QString &text);

// The engine's access-model codes of a configuration reply: 2 and 6 are named, the rest is
// AccessModel0. Requests send the enumerator's own value instead.
ChannelConfiguration::AccessModel accessModelFromCode(int code);

// For subscription notifications: "none", "subscribed", or else SubscriptionUnknown.
Subscription subscriptionFromText(const QString &text);

// For subscriber lists: sets *subscription and returns true for "none" and "subscribed";
// leaves it and returns false for any other text.
bool subscriberSubscriptionFromText(const QString &text, Subscription *subscription);

} // namespace EngineMapping
} // namespace Korvane

#endif // KORVANE_ENGINEMAPPING_H
