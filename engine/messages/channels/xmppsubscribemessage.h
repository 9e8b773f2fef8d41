#ifndef XMPPSUBSCRIBEMESSAGE_H
#define XMPPSUBSCRIBEMESSAGE_H

#include "xmppsubscriptionchangemessage.h"

/*!
    \class XmppSubscribeMessage
    \brief A request to subscribe to a channel, and its reply.
*/
class XmppSubscribeMessage : public XmppSubscriptionChangeMessage
{
public:
    /*! Constructs an empty message of type TypeSubscribe. */
    XmppSubscribeMessage();
    ~XmppSubscribeMessage() override;
};

#endif // XMPPSUBSCRIBEMESSAGE_H
