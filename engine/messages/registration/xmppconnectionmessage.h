#ifndef XMPPCONNECTIONMESSAGE_H
#define XMPPCONNECTIONMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppConnectionMessage
    \brief The engine reports the state of its connection.
*/
class XmppConnectionMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeConnection. */
    XmppConnectionMessage();
    ~XmppConnectionMessage() override;

    /*! Returns the engine connection state, 0 to 8. */
    int state() const;
    /*! Sets state() to \a value. */
    void setState(int value);

private:
    int m_state = 0;
};

#endif // XMPPCONNECTIONMESSAGE_H
