#ifndef KORVANE_ERRORRESPONSE_H
#define KORVANE_ERRORRESPONSE_H

#include <korvane/korvane_export.h>

#include <QMetaType>
#include <QSharedDataPointer>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Korvane {

class ErrorResponseData;
class MessageBuilder;
class ResponseHandler;
class Session;
class SessionPrivate;

/*!
    \class Korvane::ErrorResponse
    \brief The error the XMPP server sent back for a request: type, condition, application
    condition and unsupported feature.

    An Acknowledgement of type Acknowledgement::ServerError holds one in
    Acknowledgement::serverError(). The enums carry the engine's values unchanged; in each,
    0 means none, and a type() of NoErrorType means that no XMPP error is present.
*/
class KORVANE_EXPORT ErrorResponse
{
public:
    /*! The XMPP error type. */
    enum Type : int {
        NoErrorType = 0, //!< no XMPP error
        Auth,            //!< retry after providing credentials
        Cancel,          //!< do not retry; the error cannot be remedied
        Continue,        //!< proceed; the condition was only a warning
        Modify,          //!< retry after changing the data sent
        Wait             //!< retry after waiting; the error is temporary
    };

    /*! The XMPP defined condition. */
    enum Condition : int {
        NoCondition = 0,       //!< no condition
        BadRequest,            //!< the request was malformed
        Conflict,              //!< a resource or session with the name exists
        FeatureNotImplemented, //!< the feature is not implemented by the service
        Forbidden,             //!< the requester lacks the permissions
        Gone,                  //!< the recipient is no longer at this address
        InternalServerError,   //!< the server failed internally
        ItemNotFound,          //!< the addressed item does not exist
        JidMalformed,          //!< the address is not a well-formed JID
        NotAcceptable,         //!< the request breaks the service's criteria
        NotAllowed,            //!< no entity may perform the action
        NotAuthorized,         //!< the requester must authenticate first
        PolicyViolation,       //!< the request breaks a local policy
        RecipientUnavailable,  //!< the recipient is temporarily unavailable
        Redirect,              //!< the recipient is at another address
        RegistrationRequired,  //!< the requester must register first
        RemoteServerNotFound,  //!< the remote server does not exist
        RemoteServerTimeout,   //!< the remote server did not answer in time
        ResourceConstraint,    //!< the server lacks the resources
        ServiceUnavailable,    //!< the service is not available
        SubscriptionRequired,  //!< the requester must subscribe first
        UndefinedCondition,    //!< a condition not defined otherwise
        UnexpectedRequest      //!< the request was not expected at this point
    };

    /*! The publish-subscribe application-specific condition. */
    enum ApplicationCondition : int {
        NoApplicationCondition = 0,   //!< no application condition
        ClosedNode,                   //!< the channel is closed to the requester
        ConfigurationRequired,        //!< the subscription must be configured first
        InvalidJid,                   //!< the address does not match the requester
        InvalidOptions,               //!< the options are not valid
        InvalidPayload,               //!< the payload does not match the channel
        InvalidSubid,                 //!< the subscription identifier is not valid
        ItemForbidden,                //!< an item may not be included
        ItemRequired,                 //!< an item must be included
        JidRequired,                  //!< an address must be given
        MaxItemsExceeded,             //!< the channel holds too many items
        MaxNodesExceeded,             //!< the service holds too many channels
        NodeidRequired,               //!< a channel identifier must be given
        NotInRosterGroup,             //!< the requester is not in an allowed roster group
        NotSubscribed,                //!< the requester is not subscribed
        PayloadTooBig,                //!< the payload exceeds the limit
        PayloadRequired,              //!< a payload must be included
        PendingSubscription,          //!< the subscription awaits approval
        PresenceSubscriptionRequired, //!< a presence subscription is needed
        SubidRequired,                //!< a subscription identifier must be given
        TooManySubscriptions,         //!< the requester has too many subscriptions
        Unsupported                   //!< the feature named by unsupportedFeature() is missing
    };

    /*! The publish-subscribe feature that an Unsupported condition names. */
    enum UnsupportedFeature : int {
        NoUnsupportedFeature = 0, //!< no feature named
        AccessAuthorize,          //!< the authorize access model
        AccessOpen,               //!< the open access model
        AccessPresence,           //!< the presence access model
        AccessRoster,             //!< the roster access model
        AccessWhitelist,          //!< the whitelist access model
        AutoCreate,               //!< creating channels on publish
        AutoSubscribe,            //!< subscribing automatically
        Collections,              //!< collection channels
        ConfigNode,               //!< configuring channels
        CreateAndConfigure,       //!< creating and configuring in one request
        CreateNodes,              //!< creating channels
        DeleteItems,              //!< deleting items
        DeleteNodes,              //!< deleting channels
        FilteredNotifications,    //!< filtered notifications
        GetPending,               //!< listing pending subscriptions
        InstantNodes,             //!< channels with generated names
        ItemIds,                  //!< item identifiers
        LastPublished,            //!< sending the last published item
        LeasedSubscription,       //!< subscriptions that expire
        ManageSubscriptions,      //!< managing subscriptions
        MemberAffiliation,        //!< the member affiliation
        MetaData,                 //!< channel meta-data
        ModifyAffiliations,       //!< changing affiliations
        MultiCollection,          //!< channels in several collections
        MultiSubscribe,           //!< several subscriptions to one channel
        OutcastAffiliation,       //!< the outcast affiliation
        PersistentItems,          //!< persistent items
        PresenceNotifications,    //!< notifications by presence
        PresenceSubscribe,        //!< subscribing by presence
        Publish,                  //!< publishing
        PublishOptions,           //!< publishing options
        PublishOnlyAffiliation,   //!< the publish-only affiliation
        PublisherAffiliation,     //!< the publisher affiliation
        PurgeNodes,               //!< purging channels
        RetractItems,             //!< retracting items
        RetrieveAffiliations,     //!< reading affiliations
        RetrieveDefault,          //!< reading the default configuration
        RetrieveItems,            //!< reading items
        RetrieveSubscriptions,    //!< reading subscriptions
        Subscribe,                //!< subscribing
        SubscriptionOptions,      //!< subscription options
        SubscriptionNotifications //!< subscription notifications
    };

    /*! Constructs an ErrorResponse with all four parts 0. */
    ErrorResponse();
    /*! Constructs a copy of \a other that shares its data. */
    ErrorResponse(const ErrorResponse &other);
    /*! Makes this value share the data of \a other and returns it. */
    ErrorResponse &operator=(const ErrorResponse &other);
    /*! Destroys the value. */
    virtual ~ErrorResponse();

    /*! Returns the XMPP error type. */
    Type type();
    /*! Returns the XMPP defined condition. */
    Condition condition();
    /*! Returns the publish-subscribe application condition. */
    ApplicationCondition applicationCondition();
    /*! Returns the feature that an Unsupported application condition names. */
    UnsupportedFeature unsupportedFeature();

protected:
    /*! Sets the error type to \a type. */
    void setType(Type type);
    /*! Sets the defined condition to \a condition. */
    void setCondition(Condition condition);
    /*! Sets the application condition to \a condition. */
    void setApplicationCondition(ApplicationCondition condition);
    /*! Sets the unsupported feature to \a feature. */
    void setUnSupportedFeature(UnsupportedFeature feature);

private:
    friend class Session;
    friend class SessionPrivate;
    friend class MessageBuilder;
    friend class ResponseHandler;

    QSharedDataPointer<ErrorResponseData> d;
};

/*! Writes \a error to \a debug in one line with its four parts as numbers. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const ErrorResponse &error);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::ErrorResponse)

#endif // KORVANE_ERRORRESPONSE_H
