#ifndef XMPPRECEIPTMESSAGE_H
#define XMPPRECEIPTMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppReceiptMessage
    \brief A delivery receipt to send, or one the engine delivers.
*/
class XmppReceiptMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeReceipt. */
    XmppReceiptMessage();
    ~XmppReceiptMessage() override;

    /*! Returns the identifier of the message acknowledged. */
    const QString &receiptId() const;
    /*! Sets receiptId() to \a value. */
    void setReceiptId(const QString &value);
    /*! Returns the full JID of the address. */
    const QString &addressId() const;
    /*! Sets addressId() to \a value. */
    void setAddressId(const QString &value);
    /*! Returns the application id of the address. */
    const QString &addressApplication() const;
    /*! Sets addressApplication() to \a value. */
    void setAddressApplication(const QString &value);
    /*! Returns the application id of the address, as the engine routes it. */
    const QString &targetApplication() const;
    /*! Sets targetApplication() to \a value. */
    void setTargetApplication(const QString &value);
    /*! Returns the application id of the sender. */
    const QString &senderApplication() const;
    /*! Sets senderApplication() to \a value. */
    void setSenderApplication(const QString &value);

private:
    QString m_receiptId;
    QString m_addressId;
    QString m_addressApplication;
    QString m_targetApplication;
    QString m_senderApplication;
};

#endif // XMPPRECEIPTMESSAGE_H
