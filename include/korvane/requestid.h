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

    Session hands one back from each operation aimed at a single channel or message, before
    the engine has seen the request. The answer comes later in an Acknowledgement; comparing
    its id() with this one's tells which request it belongs to. An empty id() from Session
    means the request was never sent, so no answer will come.

    The subclasses keep their own identifier in this one field: a received Message its message
    id, a Receipt the id of the receipt, and an Acknowledgement or a ChannelAffiliations the id
    of the request they answer.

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

    /*! Returns the identifier text, which stays a null string until setId() is called. */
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
