#ifndef KORVANE_XMPPREQUESTTRACKER_H
#define KORVANE_XMPPREQUESTTRACKER_H

#include <QXmppClientExtension.h>

#include <QHash>
#include <QString>

#include <functional>

class QDomElement;
class QTimer;
class QXmppIq;

namespace Korvane {

/*!
    \class Korvane::XmppRequestTracker
    \internal
    \brief The one place that sends an IQ and waits for its answer: the reply is matched by id,
    and a request the server never answers ends after a time-out.

    QXmpp 1.4 has no request/response helper. The tracker is an extension of one client: it sees
    every arriving element first and takes the result or error whose id and sender it waits for.
    Every request ends exactly once: with the reply, with a null element after the time-out, or
    with a null element when failAll() ends the stream's requests.
*/
class XmppRequestTracker : public QXmppClientExtension
{
    Q_OBJECT

public:
    //! Called with the reply (an iq of type result or error), or with a null element.
    using Callback = std::function<void(const QDomElement &reply)>;

    XmppRequestTracker();
    ~XmppRequestTracker() override;

    /*!
        Sends \a iq and calls \a callback once, within \a timeout milliseconds. Returns false,
        and never calls \a callback, when the client could not send or when the iq's id (QXmpp
        gives every stanza a fresh one) is empty or already waits for its answer.
    */
    bool send(const QXmppIq &iq, int timeout, Callback callback);
    /*! Ends every pending request with a null element. */
    void failAll();
    /*! Returns the number of requests waiting for their answer. */
    int pendingCount() const { return m_pending.size(); }

    bool handleStanza(const QDomElement &stanza) override;

private:
    struct Pending {
        QString peer;
        Callback callback;
        QTimer *timer = nullptr;
    };

    void finish(const QString &id, const QDomElement &reply);

    QHash<QString, Pending> m_pending;
};

} // namespace Korvane

#endif // KORVANE_XMPPREQUESTTRACKER_H
