/*
 * Implements Receipt as a handle to a shared data object that holds its address, with a debug
 * printer that adds the id.
 */
#include <korvane/receipt.h>

#include <QDebug>

namespace Korvane {

class ReceiptData : public QSharedData
{
public:
    virtual ~ReceiptData() = default;

    Address address;
};

Receipt::Receipt()
    : d(new ReceiptData)
{
}

// Defaulted at this point, where ReceiptData is complete, as copying and releasing d needs.
Receipt::Receipt(const Receipt &other) = default;
Receipt &Receipt::operator=(const Receipt &other) = default;
Receipt::~Receipt() = default;

Address Receipt::address() const
{
    return d->address;
}

void Receipt::setAddress(const Address &address)
{
    d->address = address;
}

QDebug operator<<(QDebug debug, const Receipt &receipt)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "Receipt(id=" << receipt.id() << ", address=" << receipt.address() << ')';
    return debug;
}

} // namespace Korvane
