#ifndef KORVANE_PUBSUBSERVICE_H
#define KORVANE_PUBSUBSERVICE_H

#include "engineerror.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QDomElement;
class QXmppElement;

namespace Korvane {

class XmppBackend;

/*!
    \class Korvane::PubSubService
    \internal
    \brief The channels' line to the account's publish-subscribe service: sends an IQ whose child
    PubSubPayloads built and gives back its outcome, the service's error as the engine's error.

    A request ends exactly once: with the answer, after a time-out, or at once when the link is
    down or goes down meanwhile. Once this object is gone its requests end without a word.
*/
class PubSubService : public QObject
{
    Q_OBJECT

public:
    //! The outcome of a request: its error (none on success) and the service's answer, if any.
    using Done = std::function<void(const EngineError &error, const QDomElement &answer)>;

    /*! Sends to the service at \a address through \a backend. */
    PubSubService(XmppBackend *backend, const QString &address);
    ~PubSubService() override;

    /*! Returns the service's address. */
    QString address() const { return m_address; }
    /*! Sends an IQ (a set when \a set) with \a payload to the service; \a done follows once. */
    void request(bool set, const QXmppElement &payload, const Done &done);
    /*! Sends the IQs of \a payloads one after the other, stopping at the first error. */
    void requestAll(bool set, const QList<QXmppElement> &payloads, const Done &done);

private:
    XmppBackend *m_backend;
    QString m_address;
};

} // namespace Korvane

#endif // KORVANE_PUBSUBSERVICE_H
