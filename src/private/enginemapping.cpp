#include "enginemapping.h"

namespace Korvane {
namespace EngineMapping {

const QString subscriptionNoneText = QStringLiteral("none");
const QString subscriptionSubscribedText = QStringLiteral("subscribed");

namespace {

struct AffiliationText {
    ChannelAffiliation::Affiliation affiliation;
    const char *text;
};

// In the order replies are compared.
const AffiliationText affiliationTexts[] = {
    {ChannelAffiliation::Owner, "owner"},
    {ChannelAffiliation::Publisher, "publisher"},
    {ChannelAffiliation::PublishOnly, "publish-only"},
    {ChannelAffiliation::Member, "member"},
    {ChannelAffiliation::Outcast, "outcast"},
    {ChannelAffiliation::NoAffiliation, "none"},
};

} // namespace

QString affiliationText(int affiliation)
{
    for (const AffiliationText &entry : affiliationTexts) {
        if (entry.affiliation == affiliation)
            return QLatin1String(entry.text);
    }
    return QStringLiteral("none");
}

ChannelAffiliation::Affiliation affiliationFromText(const QString &text)
{
    for (const AffiliationText &entry : affiliationTexts) {
        if (text == QLatin1String(entry.text))
            return entry.affiliation;
    }
    return ChannelAffiliation::NoAffiliation;
}

Channel::ChannelType channelTypeFromText(const QString &text)
{
    return text == QLatin1String("collection") ? Channel::Collection : Channel::Leaf;
}

ChannelConfiguration::AccessModel accessModelFromCode(int code)
{
    switch (code) {
    case 2:
        return ChannelConfiguration::AccessModel2;
    case 6:
        return ChannelConfiguration::AccessModel1;
    default:
        return ChannelConfiguration::AccessModel0;
    }
}

Subscription subscriptionFromText(const QString &text)
{
    Subscription subscription = SubscriptionUnknown;
    subscriberSubscriptionFromText(text, &subscription);
    return subscription;
}

bool subscriberSubscriptionFromText(const QString &text, Subscription *subscription)
{
    if (text == subscriptionNoneText) {
        *subscription = SubscriptionNone;
        return true;
    }
    if (text == subscriptionSubscribedText) {
        *subscription = SubscriptionSubscribed;
        return true;
    }
    return false;
}

} // namespace EngineMapping
} // namespace Korvane
