#ifndef KORVANE_TOOLS_CANCELLATION_H
#define KORVANE_TOOLS_CANCELLATION_H

#include <korvane/requestid.h>

#include <QList>
#include <QObject>

class Client;

/*!
    \class Cancellation
    \brief Cancels messages not yet sent and reports, per message, whether the engine removed
    it; the run succeeds only when every one was.
*/
class Cancellation : public QObject
{
    Q_OBJECT

public:
    /*! Constructs a cancellation of the messages \a ids on \a client. */
    Cancellation(Client &client, const QList<Korvane::RequestId> &ids, QObject *parent = nullptr);

    /*! Asks the engine to cancel and waits for its answer. */
    void start();

private:
    void cancelled(const QList<Korvane::RequestId> &removed);

    Client &m_client;
    QList<Korvane::RequestId> m_ids;
    bool m_started = false;
};

#endif // KORVANE_TOOLS_CANCELLATION_H
