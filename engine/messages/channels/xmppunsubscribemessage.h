#ifndef XMPPUNSUBSCRIBEMESSAGE_H
#define XMPPUNSUBSCRIBEMESSAGE_H

#include "xmppsubscriptionchangemessage.h"

/*!
    \class XmppUnsubscribeMessage
    \brief A request to unsubscribe from a channel, and its reply.
*/
class XmppUnsubscribeMessage : public XmppSubscriptionChangeMessage
{
public:
    /*! Constructs an empty message of type TypeUnsubscribe. */
    XmppUnsubscribeMessage();
    ~XmppUnsubscribeMessage() override;
};

#endif // XMPPUNSUBSCRIBEMESSAGE_H
