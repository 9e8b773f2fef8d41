/*
 * Holds five independent texts of a delivery receipt, empty until set. Nothing is derived or
 * compared between them, so whoever builds a receipt fills in each one that its reader needs.
 */
#include "xmppreceiptmessage.h"

XmppReceiptMessage::XmppReceiptMessage()
    : XmppBaseMessage(TypeReceipt)
{
}

XmppReceiptMessage::~XmppReceiptMessage() = default;

const QString &XmppReceiptMessage::receiptId() const { return m_receiptId; }
void XmppReceiptMessage::setReceiptId(const QString &value) { QString(value).swap(m_receiptId); }

const QString &XmppReceiptMessage::addressId() const { return m_addressId; }
void XmppReceiptMessage::setAddressId(const QString &value) { QString(value).swap(m_addressId); }

const QString &XmppReceiptMessage::addressApplication() const { return m_addressApplication; }
void XmppReceiptMessage::setAddressApplication(const QString &value) { QString(value).swap(m_addressApplication); }

const QString &XmppReceiptMessage::targetApplication() const { return m_targetApplication; }
// Does not follow setAddressApplication(): the two ids are separate fields, and changing one
// leaves the other as it was.
void XmppReceiptMessage::setTargetApplication(const QString &value) { QString(value).swap(m_targetApplication); }

const QString &XmppReceiptMessage::senderApplication() const { return m_senderApplication; }
void XmppReceiptMessage::setSenderApplication(const QString &value) { QString(value).swap(m_senderApplication); }
