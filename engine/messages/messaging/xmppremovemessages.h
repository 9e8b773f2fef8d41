#ifndef XMPPREMOVEMESSAGES_H
#define XMPPREMOVEMESSAGES_H

#include "xmpprequestermessage.h"

#include <QList>
#include <QString>

/*!
    \class XmppRemoveMessages
    \brief A request to cancel messages not yet sent, and the reply saying which were.
*/
class XmppRemoveMessages : public XmppRequesterMessage
{
public:
    /*! One message to cancel. */
    struct RemoveItem {
        QString requestId; //!< the request identifier of the message
        bool removed = false; //!< true when the engine removed the message before sending it
    };

    /*! Constructs an empty message of type TypeRemoveMessages. */
    XmppRemoveMessages();
    ~XmppRemoveMessages() override;

    /*! Returns one item per message to cancel. */
    QList<RemoveItem> removedItems() const;
    /*! Sets removedItems() to \a value. */
    void setRemovedItems(const QList<RemoveItem> &value);

private:
    QList<RemoveItem> m_removedItems;
};

#endif // XMPPREMOVEMESSAGES_H
