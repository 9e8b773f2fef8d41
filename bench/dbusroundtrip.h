#ifndef KORVANE_BENCH_DBUSROUNDTRIP_H
#define KORVANE_BENCH_DBUSROUNDTRIP_H

#include "roundtriprunner.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>

/*!
    \class DBusRoundTrip
    \brief The near end of the QtDBus baselines, application A: asynchronous calls of
    DBusEchoObject::ping(), through a bus to application B or over a peer-to-peer connection,
    with a request of the size a library request has.
*/
class DBusRoundTrip : public QObject
{
    Q_OBJECT

public:
    /*! Constructs a client whose requests carry \a requestSize bytes. */
    explicit DBusRoundTrip(int requestSize, QObject *parent = nullptr);
    ~DBusRoundTrip() override;

    /*! Connects to the peer at \a address; returns false when that fails. */
    bool connectTo(const QString &address);
    /*!
        Connects to the bus at \a address, to call the service \a service there; returns false
        when that fails.
    */
    bool connectToBus(const QString &address, const QString &service);

    /*!
        Runs \a total calls with \a inFlight outstanding; returns microseconds per call, or -1
        when they did not all come back.
    */
    double sample(int inFlight, int total);

private:
    void issue();

    QString m_connectionName;
    QString m_service; // empty on a peer-to-peer connection
    bool m_onBus = false;
    // Kept, so that no call in the timed loop looks the connection up by name.
    QDBusConnection m_connection{QString()};
    QByteArray m_request;
    RoundTripRunner m_runner;
    int m_failures = 0;
};

#endif // KORVANE_BENCH_DBUSROUNDTRIP_H
