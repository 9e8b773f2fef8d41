#ifndef KORVANE_BENCH_XMPPBENCH_H
#define KORVANE_BENCH_XMPPBENCH_H

#include "roundtriprunner.h"

#include <QObject>
#include <QString>

#include <memory>

class QXmppClient;
class XmppTestServer;

namespace Korvane {
class LocalEngine;
class Session;
} // namespace Korvane

/*!
    \class XmppBench
    \brief Cross-account round trips through one throw-away XMPP server: two engines in XMPP mode
    with a Session each (A's send with receipt -> server -> B's received slot -> receipt -> A),
    beside two raw QXmpp clients exchanging a message and its receipt through the same server.

    Everything runs in this process and thread, the raw clients as well as the engines and the
    sessions, so neither side gets a core of its own that the other lacks.
*/
class XmppBench : public QObject
{
    Q_OBJECT

public:
    XmppBench();
    ~XmppBench() override;

    /*! Starts the server, the raw clients, the engines and the sessions; false with \a error set. */
    bool start(QString *error);
    /*! Returns microseconds per raw message+receipt round trip, or -1. */
    double sampleRaw(int inFlight, int total);
    /*! Returns microseconds per application round trip across the accounts, or -1. */
    double sampleEngines(int inFlight, int total);
    /*!
        Returns the median microseconds of one round trip in the last one-at-a-time sample of
        the raw clients (\a raw) or of the engines, or -1.
    */
    double medianTrip(bool raw) const;
    /*!
        Returns the server's CPU time in microseconds per round trip over \a total raw round trips
        (\a raw) or round trips across the engines, \a inFlight at a time; -1 when it is not known.
    */
    double serverCpuPerTrip(bool raw, int inFlight, int total);
    /*! Prepares a channel each for the raw clients and for the engines; false with \a error set. */
    bool prepareChannels(QString *error);
    /*! Returns microseconds from a raw publish to the subscriber's event, or -1. */
    double sampleRawEvents(int inFlight, int total);
    /*! Returns microseconds from a Session's publish to the other account's Session's message, or -1. */
    double sampleEngineEvents(int inFlight, int total);

private:
    bool startRaw(QString *error);
    bool startEngines(QString *error);
    qint64 serverCpuMicroseconds() const;
    void sendRaw();
    void sendThroughEngines();
    void publishRaw();
    void publishThroughEngines();

    std::unique_ptr<XmppTestServer> m_server;
    std::unique_ptr<QXmppClient> m_rawA;
    std::unique_ptr<QXmppClient> m_rawB;
    RoundTripRunner m_raw;
    RoundTripRunner m_engines;
    RoundTripRunner m_rawEvents;
    RoundTripRunner m_engineEvents;
    struct Account;
    std::unique_ptr<Account> m_a;
    std::unique_ptr<Account> m_b;
    int m_failures = 0;
    QString m_rawNode;
    QString m_engineNode;
};

#endif // KORVANE_BENCH_XMPPBENCH_H
