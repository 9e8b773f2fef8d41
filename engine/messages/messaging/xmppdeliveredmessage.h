#ifndef XMPPDELIVEREDMESSAGE_H
#define XMPPDELIVEREDMESSAGE_H

#include "xmppbasemessage.h"

/*!
    \class XmppDeliveredMessage
    \brief The link's delivery acknowledgement: the library handed this many more of the
    engine's frames to the application.

    The IPC client sends one after each read pass, for the frames whose received() emission
    returned during it. The engine keeps a message in its care until the frame that carried it
    is acknowledged this way.
*/
class XmppDeliveredMessage : public XmppBaseMessage
{
public:
    /*! Constructs an acknowledgement of no frames, of type TypeDelivered. */
    XmppDeliveredMessage();
    ~XmppDeliveredMessage() override;

    /*! Returns how many frames, counted on from the previous acknowledgement, were handed over. */
    int frameCount() const;
    /*! Sets frameCount() to \a value. */
    void setFrameCount(int value);

private:
    int m_frameCount = 0;
};

#endif // XMPPDELIVEREDMESSAGE_H
