#ifndef KORVANE_RECEIPT_H
#define KORVANE_RECEIPT_H

#include <korvane/korvane_export.h>
#include <korvane/address.h>
#include <korvane/requestid.h>

#include <QMetaType>
#include <QSharedDataPointer>

namespace Korvane {

class ReceiptData;

/*!
    \class Korvane::Receipt
    \brief Confirms the delivery of a message.

    Its id() is the receipt identifier, and address() the address the receipt names.
    Received receipts arrive with Session::receiptReceived().
*/
class KORVANE_EXPORT Receipt : public RequestId
{
public:
    /*! Constructs a receipt with a null id() and a default address(). */
    Receipt();
    /*! Constructs a copy of \a other that shares its data. */
    Receipt(const Receipt &other);
    /*! Makes this value share the data of \a other and returns it. */
    Receipt &operator=(const Receipt &other);
    /*! Destroys the value. */
    ~Receipt() override;

    /*! Returns a copy of the address. */
    Address address() const;
    /*! Sets the address to \a address. */
    void setAddress(const Address &address);

private:
    QSharedDataPointer<ReceiptData> d;
};

/*! Writes \a receipt to \a debug in one line. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const Receipt &receipt);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::Receipt)

#endif // KORVANE_RECEIPT_H
