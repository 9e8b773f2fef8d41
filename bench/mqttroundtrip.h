#ifndef KORVANE_BENCH_MQTTROUNDTRIP_H
#define KORVANE_BENCH_MQTTROUNDTRIP_H

#include "mqttclient.h"
#include "roundtriprunner.h"

#include <QByteArray>
#include <QObject>
#include <QString>

/*!
    \class MqttRoundTrip
    \brief Application A of the broker baseline: publishes to B's topic and counts a round trip
    for every answer that B publishes back to A's topic, both through the broker with QoS 1.
*/
class MqttRoundTrip : public QObject
{
    Q_OBJECT

public:
    /*! Constructs a client whose messages carry \a payloadSize bytes. */
    explicit MqttRoundTrip(int payloadSize, QObject *parent = nullptr);

    /*! Connects to the broker's Unix socket \a path; returns false when that fails. */
    bool connectTo(const QString &path);

    /*!
        Runs \a total round trips with \a inFlight outstanding; returns microseconds per round
        trip, or -1 when they did not all come back.
    */
    double sample(int inFlight, int total);

    /*! The topic B listens on, and the one A listens on. */
    static QByteArray toB() { return QByteArrayLiteral("bench/b"); }
    static QByteArray toA() { return QByteArrayLiteral("bench/a"); }

private:
    MqttClient m_client;
    QByteArray m_payload;
    RoundTripRunner m_runner;
    int m_failures = 0;
};

#endif // KORVANE_BENCH_MQTTROUNDTRIP_H
