#ifndef BASEMESSAGE_H
#define BASEMESSAGE_H

#include <QString>

/*!
    \class BaseMessage
    \brief The root of every engine message object: identifier, direction and XMPP error.

    The four XMPP error enums travel on the wire as integers; 0 means "no error" in each. They
    have an int underlying type so that any number the engine sends is a valid value.
*/
class BaseMessage
{
public:
    /*! Who asked: 1 for a request of the application, 2 for its answer to a question of the engine. */
    enum XmppMessageDirection : int {
        DirectionNone = 0,
        DirectionRequest = 1,
        DirectionResponse = 2
    };

    /*! The XMPP error type of a failed stanza. */
    enum XmppErrorType : int {
        ErrorTypeNone = 0,
        ErrorTypeAuth,
        ErrorTypeCancel,
        ErrorTypeContinue,
        ErrorTypeModify,
        ErrorTypeWait
    };

    /*! The XMPP stanza error conditions. */
    enum XmppGeneralError : int {
        GeneralNone = 0,
        GeneralBadRequest,
        GeneralConflict,
        GeneralFeatureNotImplemented,
        GeneralForbidden,
        GeneralGone,
        GeneralInternalServerError,
        GeneralItemNotFound,
        GeneralJidMalformed,
        GeneralNotAcceptable,
        GeneralNotAllowed,
        GeneralNotAuthorized,
        GeneralPolicyViolation,
        GeneralRecipientUnavailable,
        GeneralRedirect,
        GeneralRegistrationRequired,
        GeneralRemoteServerNotFound,
        GeneralRemoteServerTimeout,
        GeneralResourceConstraint,
        GeneralServiceUnavailable,
        GeneralSubscriptionRequired,
        GeneralUndefinedCondition,
        GeneralUnexpectedRequest
    };

    /*! The publish-subscribe error conditions. */
    enum XmppChannelError : int {
        ChannelNone = 0,
        ChannelClosedNode,
        ChannelConfigurationRequired,
        ChannelInvalidJid,
        ChannelInvalidOptions,
        ChannelInvalidPayload,
        ChannelInvalidSubid,
        ChannelItemForbidden,
        ChannelItemRequired,
        ChannelJidRequired,
        ChannelMaxItemsExceeded,
        ChannelMaxNodesExceeded,
        ChannelNodeidRequired,
        ChannelNotInRosterGroup,
        ChannelNotSubscribed,
        ChannelPayloadTooBig,
        ChannelPayloadRequired,
        ChannelPendingSubscription,
        ChannelPresenceSubscriptionRequired,
        ChannelSubidRequired,
        ChannelTooManySubscriptions,
        ChannelUnsupported
    };

    /*! The publish-subscribe feature that a server reported as unsupported. */
    enum XmppErrorFeature : int {
        FeatureNone = 0,
        FeatureAccessAuthorize,
        FeatureAccessOpen,
        FeatureAccessPresence,
        FeatureAccessRoster,
        FeatureAccessWhitelist,
        FeatureAutoCreate,
        FeatureAutoSubscribe,
        FeatureCollections,
        FeatureConfigNode,
        FeatureCreateAndConfigure,
        FeatureCreateNodes,
        FeatureDeleteItems,
        FeatureDeleteNodes,
        FeatureFilteredNotifications,
        FeatureGetPending,
        FeatureInstantNodes,
        FeatureItemIds,
        FeatureLastPublished,
        FeatureLeasedSubscription,
        FeatureManageSubscriptions,
        FeatureMemberAffiliation,
        FeatureMetaData,
        FeatureModifyAffiliations,
        FeatureMultiCollection,
        FeatureMultiSubscribe,
        FeatureOutcastAffiliation,
        FeaturePersistentItems,
        FeaturePresenceNotifications,
        FeaturePresenceSubscribe,
        FeaturePublish,
        FeaturePublishOptions,
        FeaturePublishOnlyAffiliation,
        FeaturePublisherAffiliation,
        FeaturePurgeNodes,
        FeatureRetractItems,
        FeatureRetrieveAffiliations,
        FeatureRetrieveDefault,
        FeatureRetrieveItems,
        FeatureRetrieveSubscriptions,
        FeatureSubscribe,
        FeatureSubscriptionOptions,
        FeatureSubscriptionNotifications
    };

    /*! Constructs a message without identifier, direction or error. */
    BaseMessage();
    /*! Destroys the message. */
    virtual ~BaseMessage();

    /*! Returns whether the engine marked this message a failure (the "hasError" field). */
    virtual bool hasError() const;
    /*! Sets whether the message reports a failure to \a hasError. */
    void setHasError(bool hasError) { m_hasError = hasError; }

    /*! For a request or its reply, the request identifier; for a pushed message, its own id. */
    const QString &messageId() const { return m_messageId; }
    // The text setters of the message classes copy and swap: all inline, where QString's
    // assignment is a call into Qt; the codec sets every text of every frame through them.
    /*! Sets the message identifier to \a messageId. */
    void setMessageId(const QString &messageId) { QString(messageId).swap(m_messageId); }

    /*! Returns the direction of the message. */
    XmppMessageDirection direction() const { return m_direction; }
    /*! Sets the direction of the message to \a direction. */
    void setDirection(XmppMessageDirection direction) { m_direction = direction; }

    /*! Returns the XMPP stanza error condition, or GeneralNone. */
    XmppGeneralError generalError() const { return m_generalError; }
    /*! Sets the XMPP stanza error condition to \a error. */
    void setGeneralError(XmppGeneralError error) { m_generalError = error; }

    /*! Returns the publish-subscribe error condition, or ChannelNone. */
    XmppChannelError channelError() const { return m_channelError; }
    /*! Sets the publish-subscribe error condition to \a error. */
    void setChannelError(XmppChannelError error) { m_channelError = error; }

    /*! Returns the XMPP error type; ErrorTypeNone when the server returned no error. */
    XmppErrorType xmppErrorType() const { return m_xmppErrorType; }
    /*! Sets the XMPP error type to \a type. */
    void setXmppErrorType(XmppErrorType type) { m_xmppErrorType = type; }

    /*! Returns the unsupported feature of a failed request, or FeatureNone. */
    XmppErrorFeature xmppErrorFeature() const { return m_xmppErrorFeature; }
    /*! Sets the unsupported feature to \a feature. */
    void setXmppErrorFeature(XmppErrorFeature feature) { m_xmppErrorFeature = feature; }

private:
    QString m_messageId;
    XmppMessageDirection m_direction = DirectionNone;
    XmppGeneralError m_generalError = GeneralNone;
    XmppChannelError m_channelError = ChannelNone;
    XmppErrorType m_xmppErrorType = ErrorTypeNone;
    XmppErrorFeature m_xmppErrorFeature = FeatureNone;
    bool m_hasError = false;
};

#endif // BASEMESSAGE_H
