#ifndef KORVANE_REQUESTID_H
#define KORVANE_REQUESTID_H

#include <korvane/korvane_export.h>

#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Korvane {

class RequestIdData;

/*!
    \class Korvane::RequestId
    \brief The identifier of one request sent to the engine.

    Every Session operation that concerns one channel or message returns a RequestId. Its
    outcome arrives later in an Acknowledgement with the same id(); compare the two id()
    strings to match them. An empty id() means that no request was issued.

    Derived classes use the same field for the identifier of what they stand for: the message
    identifier of a received Message, the receipt identifier of a Receipt, the request
    identifier of an Acknowledgement or a ChannelAffiliations.

    RequestId is implicitly shared: copies share their data until one of them is changed.
*/
class KORVANE_EXPORT RequestId
{
public:
    /*! Constructs a RequestId with a null id(). */
    RequestId();
    /*! Constructs a copy of \a other that shares its data. */
    RequestId(const RequestId &other);
    /*! Makes this value share the data of \a other and returns it. */
    RequestId &operator=(const RequestId &other);
    /*! Destroys the value; a derived value may be destroyed through a RequestId pointer. */
    virtual ~RequestId();

    /*! Returns the identifier; a null string for a new RequestId. */
    QString id() const;
    /*! Sets the identifier to \a id, unchanged. */
    void setId(const QString &id);

private:
    QSharedDataPointer<RequestIdData> d;
};

/*! Writes \a requestId to \a debug in one line, as \c{RequestId(id="...")}. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const RequestId &requestId);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::RequestId)
Q_DECLARE_METATYPE(QList<Korvane::RequestId>)

#endif // KORVANE_REQUESTID_H
