#ifndef ENGINEPROTOCOL_H
#define ENGINEPROTOCOL_H

#include <QLatin1String>

/*
    The engine's wire vocabulary, written once for both sides: the library maps these codes and
    texts to its own values (src/private/enginemapping), the engine sends them. docs/engine.md
    tells when the engine sends which. Which reply answers which request is a column of the
    message schema (MessageSchema::Entry::replyType).
*/
namespace EngineProtocol {

/*!
    The engine error codes (XmppBaseMessage::zelError()). Codes the engine of this project does
    not send keep a number for a name: only the library's mapping gives them a meaning.
*/
enum ErrorCode : int {
    NoError = 0,
    BadRequest = 1,          //!< a required field is missing or out of range
    Error2 = 2,
    Error3 = 3,
    Error4 = 4,
    NotAuthorized = 5,       //!< no registration, a suspended one, or an unknown certificate
    Error6 = 6,
    UnknownApplication = 7,  //!< the destination application is not in the registry
    QueueFull = 8,           //!< the destination holds as many messages as it may
    Error9 = 9,
    TimedOut = 10,           //!< set on time-out notices
    Error11 = 11,
    ForeignAccount = 12,     //!< the destination JID is not this engine's account
    ShuttingDown = 13,       //!< the engine stops
    Unregistered = 14,       //!< the registration was ended on the application's request
    Error15 = 15,
    Error16 = 16,
    Error17 = 17,
    Error18 = 18,
    Error19 = 19,
    Replaced = 20,           //!< another connection registered as the same application
    CertificateTimeout = 21  //!< a certificate demand was not answered in time
};

/*!
    The engine connection states (XmppConnectionMessage::state()). States 1, 2, 6 and 7 are
    named after what the library makes of them; the engine of this project does not send them.
*/
enum ConnectionState : int {
    StateStopping = 0,         //!< the engine goes away
    StateConnected = 1,        //!< connected; the library treats it as StateRegistered
    StateConnectionState2 = 2, //!< reported to the application as Session::ConnectionState2
    StateRefused = 3,          //!< registration refused or lost
    StateUnregistered = 4,     //!< unregistered on the application's request
    StateRegistered = 5,       //!< registered; the message carries the application id
    StateIgnored = 6,          //!< the library does nothing with it
    StateConnectionState3 = 7, //!< reported to the application as Session::ConnectionState3
    StateCertificateDemand = 8 //!< the engine asks for the certificate again
};

/*! The access models as a create request carries them. */
enum AccessModel : int {
    AccessOpen = 0,      //!< everyone but outcasts
    AccessWhitelist = 1, //!< the affiliated only
    AccessClosed = 2     //!< the owner subscribes; publishers and subscribers publish
};

/*! The codes a configuration reply gives the access models. */
enum AccessModelReplyCode : int {
    ReplyAccessOpen = 1,
    ReplyAccessClosed = 2,
    ReplyAccessWhitelist = 6
};

/*! Returns the reply code of the access model \a model; ReplyAccessOpen for an unknown one. */
constexpr int accessModelReplyCode(int model)
{
    return model == AccessWhitelist ? ReplyAccessWhitelist
        : model == AccessClosed     ? ReplyAccessClosed
                                    : ReplyAccessOpen;
}

/*! Returns the access model of the reply code \a code; AccessOpen for any code not listed. */
constexpr int accessModelOfReplyCode(int code)
{
    return code == ReplyAccessWhitelist ? AccessWhitelist
        : code == ReplyAccessClosed     ? AccessClosed
                                        : AccessOpen;
}

/*! The node types as create requests and configuration replies carry them. */
enum NodeType : int {
    NodeLeaf = 0,      //!< carries messages
    NodeCollection = 1 //!< carries channels
};

// QLatin1String(const char *) is not constexpr with every compiler (it calls strlen).
template <int N>
constexpr QLatin1String latin1Text(const char (&text)[N])
{
    return QLatin1String(text, N - 1);
}

// The node type texts of a discovery reply.
constexpr QLatin1String LeafText = latin1Text("leaf");
constexpr QLatin1String CollectionText = latin1Text("collection");

// The affiliation texts of affiliation maps, in the order of the library's enum (0 to 5).
constexpr QLatin1String OwnerText = latin1Text("owner");
constexpr QLatin1String PublisherText = latin1Text("publisher");
constexpr QLatin1String PublishOnlyText = latin1Text("publish-only");
constexpr QLatin1String MemberText = latin1Text("member");
constexpr QLatin1String NoAffiliationText = latin1Text("none");
constexpr QLatin1String OutcastText = latin1Text("outcast");

// The subscription texts of subscription notifications and subscriber lists.
constexpr QLatin1String NotSubscribedText = latin1Text("none");
constexpr QLatin1String SubscribedText = latin1Text("subscribed");

} // namespace EngineProtocol

#endif // ENGINEPROTOCOL_H
