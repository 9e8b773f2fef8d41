#ifndef XMPPTIMEOUTMESSAGE_H
#define XMPPTIMEOUTMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppTimeoutMessage
    \brief The engine reports that a request timed out.
*/
class XmppTimeoutMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeTimeout. */
    XmppTimeoutMessage();
    ~XmppTimeoutMessage() override;

    /*! Returns the type code of the request that timed out. */
    XmppBaseMessage::XmppMessageType timedOutMessageType() const;
    /*! Sets timedOutMessageType() to \a value. */
    void setTimedOutMessageType(XmppBaseMessage::XmppMessageType value);

private:
    XmppBaseMessage::XmppMessageType m_timedOutMessageType = XmppBaseMessage::TypeNone;
};

#endif // XMPPTIMEOUTMESSAGE_H
