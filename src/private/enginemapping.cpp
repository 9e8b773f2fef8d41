/*
 * Translates between the engine's integer codes and texts and the library's enumerations, keeping
 * no state. Error codes go through switches, and affiliations through one table that is searched
 * by value for requests and by text for replies. MessageBuilder uses the request direction and
 * ResponseHandler the reply direction. Input that nothing matches gives a fallback value or false;
 * none of the functions reports an error.
 */
#include "enginemapping.h"

#include <protocol.h>

namespace Korvane {
namespace EngineMapping {

namespace {

// One row serves both directions, so an affiliation added to the table is at once sent and
// understood.
struct AffiliationText {
    ChannelAffiliation::Affiliation affiliation;
    QLatin1String text;
};

// In the order replies are compared.
const AffiliationText affiliationTexts[] = {
    {ChannelAffiliation::Owner, EngineProtocol::OwnerText},
    {ChannelAffiliation::Publisher, EngineProtocol::PublisherText},
    {ChannelAffiliation::PublishOnly, EngineProtocol::PublishOnlyText},
    {ChannelAffiliation::Member, EngineProtocol::MemberText},
    {ChannelAffiliation::Outcast, EngineProtocol::OutcastText},
    {ChannelAffiliation::NoAffiliation, EngineProtocol::NoAffiliationText},
};

} // namespace

// Several codes fold into one type, so the engine's code cannot be recovered from the result. The
// same code can also read differently in stateErrorFromCode(): QueueFull gives EngineError4 here
// and ConnectionError7 there.
Acknowledgement::Type acknowledgementTypeFromCode(int code)
{
    using namespace EngineProtocol;
    switch (code) {
    case BadRequest:
    case Error2:
    case Error3:
        return Acknowledgement::EngineError1;
    case NotAuthorized:
    case Error6:
        return Acknowledgement::EngineError2;
    case UnknownApplication:
    case ForeignAccount:
        return Acknowledgement::EngineError3;
    case QueueFull:
        return Acknowledgement::EngineError4;
    case Error9:
        return Acknowledgement::EngineError5;
    case TimedOut:
        return Acknowledgement::Timeout;
    case Error11:
        return Acknowledgement::EngineError7;
    case ShuttingDown:
        return Acknowledgement::EngineError10;
    case Error16:
        return Acknowledgement::EngineError13;
    default:
        return Acknowledgement::NoError;
    }
}

Session::StateError stateErrorFromCode(int code)
{
    using namespace EngineProtocol;
    switch (code) {
    case Error2:
    case ShuttingDown:
    case Error15:
        return Session::ConnectionError2;
    case NotAuthorized:
        return Session::ConnectionError3;
    case Error4:
        return Session::ConnectionError4;
    case CertificateTimeout:
        return Session::ConnectionError5;
    case Unregistered:
        return Session::ConnectionError6;
    case QueueFull:
        return Session::ConnectionError7;
    case Error18:
        return Session::ConnectionError9;
    case Replaced:
        return Session::ConnectionError10;
    default:
        return Session::NoError;
    }
}

QString affiliationText(int affiliation)
{
    for (const AffiliationText &entry : affiliationTexts) {
        // Compares the enumerator with a plain int, so a value outside the enumeration matches no
        // row and ends at the fallback below.
        if (entry.affiliation == affiliation)
            return entry.text;
    }
    return EngineProtocol::NoAffiliationText;
}

ChannelAffiliation::Affiliation affiliationFromText(const QString &text)
{
    for (const AffiliationText &entry : affiliationTexts) {
        if (text == entry.text)
            return entry.affiliation;
    }
    // The caller cannot tell this from a reply that really names no affiliation.
    return ChannelAffiliation::NoAffiliation;
}

Channel::ChannelType channelTypeFromText(const QString &text)
{
    return text == EngineProtocol::CollectionText ? Channel::Collection : Channel::Leaf;
}

ChannelConfiguration::AccessModel accessModelFromCode(int code)
{
    // The library's enumerators have the engine's request values.
    return ChannelConfiguration::AccessModel(EngineProtocol::accessModelOfReplyCode(code));
}

Subscription subscriptionFromText(const QString &text)
{
    // This preset is the result for unrecognised text, because the call below writes only on a
    // match; its return value is therefore not needed.
    Subscription subscription = SubscriptionUnknown;
    subscriberSubscriptionFromText(text, &subscription);
    return subscription;
}

bool subscriberSubscriptionFromText(const QString &text, Subscription *subscription)
{
    if (text == EngineProtocol::NotSubscribedText) {
        *subscription = SubscriptionNone;
        return true;
    }
    if (text == EngineProtocol::SubscribedText) {
        *subscription = SubscriptionSubscribed;
        return true;
    }
    return false;
}

} // namespace EngineMapping
} // namespace Korvane
