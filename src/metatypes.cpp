/*
 * Makes the library's value types known by name to Qt's meta-type system, from one function that
 * runs while the binary is being loaded.
 */
#include <korvane/korvane.h>

#include <QMetaType>

namespace {

// Registered once at load, under the names the signals use, so that every value also works in
// queued connections and QSignalSpy without the application registering anything.
void registerMetaTypes()
{
    using namespace Korvane;
    qRegisterMetaType<RequestId>("Korvane::RequestId");
    // Qt finds the type of a queued argument by its name as text, so the string has to be the
    // fully qualified spelling. A list is a type of its own: registering RequestId alone would not
    // register a list of them under this name.
    qRegisterMetaType<QList<RequestId>>("QList<Korvane::RequestId>");
    qRegisterMetaType<SessionState>("Korvane::SessionState");
    qRegisterMetaType<Authenticator>("Korvane::Authenticator");
    qRegisterMetaType<Acknowledgement>("Korvane::Acknowledgement");
    qRegisterMetaType<ErrorResponse>("Korvane::ErrorResponse");
    qRegisterMetaType<Jid>("Korvane::Jid");
    qRegisterMetaType<Address>("Korvane::Address");
    qRegisterMetaType<Message>("Korvane::Message");
    qRegisterMetaType<PointToPointMessage>("Korvane::PointToPointMessage");
    qRegisterMetaType<ChannelMessage>("Korvane::ChannelMessage");
    qRegisterMetaType<Receipt>("Korvane::Receipt");
    qRegisterMetaType<Channel>("Korvane::Channel");
    qRegisterMetaType<QList<Channel>>("QList<Korvane::Channel>");
    qRegisterMetaType<ChannelConfiguration>("Korvane::ChannelConfiguration");
    qRegisterMetaType<ChannelAffiliation>("Korvane::ChannelAffiliation");
    qRegisterMetaType<QList<ChannelAffiliation>>("QList<Korvane::ChannelAffiliation>");
    qRegisterMetaType<ChannelAffiliations>("Korvane::ChannelAffiliations");
    qRegisterMetaType<Subscription>("Korvane::Subscription");
    qRegisterMetaType<Subscriber>("Korvane::Subscriber");
    qRegisterMetaType<QList<Subscriber>>("QList<Korvane::Subscriber>");
    qRegisterMetaType<AccountInformation>("Korvane::AccountInformation");
    qRegisterMetaType<ApplicationSettings>("Korvane::ApplicationSettings");
}

} // namespace

// Expands to a static object whose constructor calls the function, so it runs during static
// initialisation, normally before main() and before a QCoreApplication exists; the function may
// use nothing that needs one.
Q_CONSTRUCTOR_FUNCTION(registerMetaTypes)
