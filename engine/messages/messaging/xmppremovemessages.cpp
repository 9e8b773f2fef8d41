/*
 * Holds the items to cancel by value: after marking an item removed in the returned list, pass the
 * list back through setRemovedItems().
 */
#include "xmppremovemessages.h"

XmppRemoveMessages::XmppRemoveMessages()
    : XmppRequesterMessage(TypeRemoveMessages)
{
}

XmppRemoveMessages::~XmppRemoveMessages() = default;

QList<XmppRemoveMessages::RemoveItem> XmppRemoveMessages::removedItems() const { return m_removedItems; }
void XmppRemoveMessages::setRemovedItems(const QList<RemoveItem> &value) { m_removedItems = value; }
