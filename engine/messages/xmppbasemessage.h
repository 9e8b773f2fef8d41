#ifndef XMPPBASEMESSAGE_H
#define XMPPBASEMESSAGE_H

#include "basemessage.h"
#include "protocol.h"

/*!
    \class XmppBaseMessage
    \brief An engine message: its type code, the session's IPC id, the application id and the
    engine error code.

    A plain XmppBaseMessage is also what a frame with an unknown type code decodes to; its type()
    is then that code.
*/
class XmppBaseMessage : public BaseMessage
{
public:
    /*! The engine message type codes; docs/protocol.md gives the class of each. */
    enum XmppMessageType : int {
        TypeNone = 0,
        TypeRegister = 1,
        TypeUnregister = 2,
        TypeCertificateRequest = 3,
        TypeCreateChannel = 7,
        TypeDeleteChannel = 9,
        TypeChannelDeleteNotification = 10,
        TypeSubscribe = 11,
        TypeUnsubscribe = 12,
        TypePublish = 13,
        TypeDiscoverSubscribedChannels = 14,
        TypeDiscoverChannels = 15,
        TypeSend = 16,
        TypeEventNotification = 18,
        TypeReceive = 19,
        TypeReceipt = 21,
        TypeTimeout = 22,
        TypeRetrieveAffiliation = 23,
        TypeRetrieveAffiliationResponse = 24,
        TypeModifyAffiliation = 25,
        TypeChannelSubscriptionRequest = 26,
        TypeChannelSubscriptionResponse = 27,
        TypeSubscriptionNotification = 29,
        TypeConsumed = 30,
        TypeConnection = 41,
        TypeRequestChannelConfiguration = 44,
        TypeChannelConfigurationResponse = 45,
        TypeAccount = 46,
        TypeSettings = 59,
        TypeGetSettings = 60,
        TypeRemoveMessages = 61,
        TypeGetWakeupMessages = 62,
        TypeDelivered = 63
    };

    /*! The engine error codes, 0 for none; named in EngineProtocol. */
    using XmppZelError = EngineProtocol::ErrorCode;

    /*! Constructs a message of type \a type. */
    explicit XmppBaseMessage(XmppMessageType type = TypeNone);
    ~XmppBaseMessage() override;

    /*! Returns the engine message type code. */
    XmppMessageType type() const { return m_type; }
    /*! Sets the engine message type code to \a type. */
    void setType(XmppMessageType type) { m_type = type; }

    /*! Returns the IPC id of the session the message belongs to. */
    const QString &ipcId() const { return m_ipcId; }
    /*! Sets the IPC id to \a ipcId. */
    void setIpcId(const QString &ipcId) { QString(ipcId).swap(m_ipcId); }

    /*! Returns the application id; in a connection message, the id the engine assigned. */
    const QString &applicationId() const { return m_applicationId; }
    /*! Sets the application id to \a applicationId. */
    void setApplicationId(const QString &applicationId) { QString(applicationId).swap(m_applicationId); }

    /*! Returns the engine error code, 0 for none. */
    XmppZelError zelError() const { return m_zelError; }
    /*! Sets the engine error code to \a error. */
    void setZelError(XmppZelError error) { m_zelError = error; }

    /*! Returns the maximum delay in milliseconds of a message to send or publish; 0 otherwise. */
    int maximumDelay() const { return m_maximumDelay; }
    /*! Sets the maximum delay to \a delay. */
    void setMaximumDelay(int delay) { m_maximumDelay = delay; }

private:
    XmppMessageType m_type;
    QString m_ipcId;
    QString m_applicationId;
    XmppZelError m_zelError = EngineProtocol::NoError;
    int m_maximumDelay = 0;
};

/*!
    Returns \a message as the class \a Message, which its type code names. The codec makes every
    decoded message the class of its type code's schema entry (and every type code has one), and
    the classes' constructors set their own code; so once type() has been checked, the cast is
    known to hold, and a debug build asserts it.
*/
template <class Message>
const Message &knownAs(const XmppBaseMessage &message)
{
    Q_ASSERT(dynamic_cast<const Message *>(&message));
    return static_cast<const Message &>(message);
}

#endif // XMPPBASEMESSAGE_H
