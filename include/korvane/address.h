#ifndef KORVANE_ADDRESS_H
#define KORVANE_ADDRESS_H

#include <korvane/korvane_export.h>
#include <korvane/jid.h>

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

namespace Korvane {

class AddressData;

/*!
    \class Korvane::Address
    \brief One application of one user or service: a Jid and an application identifier.

    It tells who sent a received message and where a PointToPointMessage is to go; a Receipt
    and a Subscriber name their application with one as well.
*/
class KORVANE_EXPORT Address
{
public:
    /*! Constructs an Address with a null Jid and an empty, non-null application identifier. */
    Address();
    /*! Constructs a copy of \a other that shares its data. */
    Address(const Address &other);
    /*! Makes this value share the data of \a other and returns it. */
    Address &operator=(const Address &other);
    /*! Destroys the value. */
    virtual ~Address();

    /*! Returns a copy of the stored Jid. */
    Jid jid() const;
    /*!
        Returns the application identifier. The reference stays valid while this value lives
        unchanged.
    */
    const QString &applicationId() const;
    /*! Sets the Jid to \a jid. */
    void setJid(const Jid &jid);
    /*! Sets the application identifier to \a id. */
    void setApplicationId(const QString &id);

private:
    QSharedDataPointer<AddressData> d;
};

/*! Writes \a address to \a debug in one line. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const Address &address);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::Address)

#endif // KORVANE_ADDRESS_H
