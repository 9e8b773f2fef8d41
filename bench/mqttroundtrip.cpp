/*
 * Times round trips through the broker: m_runner publishes to toB(), and each message that arrives
 * on toA() completes one trip. connectTo() has to succeed before sample() is called.
 */
#include "mqttroundtrip.h"

MqttRoundTrip::MqttRoundTrip(int payloadSize, QObject *parent)
    : QObject(parent)
    , m_payload(payloadSize, 'x')
    , m_runner([this] {
        if (!m_client.publish(toB(), m_payload))
            ++m_failures;
    })
{
    connect(&m_client, &MqttClient::messageReceived, this, [this] { m_runner.complete(); });
}

bool MqttRoundTrip::connectTo(const QString &path)
{
    return m_client.connectAndSubscribe(path, toA());
}

double MqttRoundTrip::sample(int inFlight, int total)
{
    m_failures = 0;
    const double nanoseconds = m_runner.run(inFlight, total);
    // One refused publish voids the sample. Otherwise 2,000,000 ns for 100 trips gives 20 us.
    return nanoseconds < 0 || m_failures ? -1 : nanoseconds / total / 1000.0;
}
