#include "xmppremovemessages.h"

XmppRemoveMessages::XmppRemoveMessages()
    : XmppBaseMessage(TypeRemoveMessages)
{
}

XmppRemoveMessages::~XmppRemoveMessages() = default;

const QString &XmppRemoveMessages::requesterApplicationId() const { return m_requesterApplicationId; }
void XmppRemoveMessages::setRequesterApplicationId(const QString &value) { QString(value).swap(m_requesterApplicationId); }

QList<XmppRemoveMessages::RemoveItem> XmppRemoveMessages::removedItems() const { return m_removedItems; }
void XmppRemoveMessages::setRemovedItems(const QList<RemoveItem> &value) { m_removedItems = value; }
