/*
 * Times asynchronous D-Bus calls over one connection, to a peer or through a bus. sample() leaves
 * the pacing to the runner, which calls issue() to send a call and hears of the answer through
 * complete(). One of the two connect methods has to succeed first, since issue() uses the stored
 * connection.
 */
#include "dbusroundtrip.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

DBusRoundTrip::DBusRoundTrip(int requestSize, QObject *parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("korvane-bench"))
    , m_request(requestSize, 'x')
    , m_runner([this] { issue(); })
{
}

DBusRoundTrip::~DBusRoundTrip()
{
    if (m_onBus)
        QDBusConnection::disconnectFromBus(m_connectionName);
    else
        QDBusConnection::disconnectFromPeer(m_connectionName);
}

bool DBusRoundTrip::connectTo(const QString &address)
{
    m_connection = QDBusConnection::connectToPeer(address, m_connectionName);
    return m_connection.isConnected();
}

bool DBusRoundTrip::connectToBus(const QString &address, const QString &service)
{
    m_onBus = true;
    m_service = service;
    m_connection = QDBusConnection::connectToBus(address, m_connectionName);
    return m_connection.isConnected();
}

void DBusRoundTrip::issue()
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, QStringLiteral("/bench"),
                                                       QStringLiteral("org.korvane.Bench"),
                                                       QStringLiteral("ping"));
    call << m_request;
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        if (w->isError())
            ++m_failures;
        w->deleteLater();
        m_runner.complete();
    });
}

double DBusRoundTrip::sample(int inFlight, int total)
{
    m_failures = 0;
    const double nanoseconds = m_runner.run(inFlight, total);
    // The runner's nanoseconds become microseconds per call: 50,000,000 ns over 1000 calls is 50
    // us. A negative time or a single failed call gives -1.
    return nanoseconds < 0 || m_failures ? -1 : nanoseconds / total / 1000.0;
}
