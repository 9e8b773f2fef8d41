#ifndef XMPPUNREGISTERMESSAGE_H
#define XMPPUNREGISTERMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppUnregisterMessage
    \brief A request to unregister the application.
*/
class XmppUnregisterMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeUnregister. */
    XmppUnregisterMessage();
    ~XmppUnregisterMessage() override;

};

#endif // XMPPUNREGISTERMESSAGE_H
