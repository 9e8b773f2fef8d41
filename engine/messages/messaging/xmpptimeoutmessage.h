#ifndef XMPPTIMEOUTMESSAGE_H
#define XMPPTIMEOUTMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppTimeoutMessage
    \brief Sent by the engine when a request got no answer in time.
*/
class XmppTimeoutMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeTimeout. */
    XmppTimeoutMessage();
    ~XmppTimeoutMessage() override;

    /*! Returns which kind of request went unanswered, as its type code. */
    XmppBaseMessage::XmppMessageType timedOutMessageType() const;
    /*! Sets timedOutMessageType() to \a value. */
    void setTimedOutMessageType(XmppBaseMessage::XmppMessageType value);

private:
    XmppBaseMessage::XmppMessageType m_timedOutMessageType = XmppBaseMessage::TypeNone;
};

#endif // XMPPTIMEOUTMESSAGE_H
