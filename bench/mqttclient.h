#ifndef KORVANE_BENCH_MQTTCLIENT_H
#define KORVANE_BENCH_MQTTCLIENT_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;

/*!
    \class MqttClient
    \brief One MQTT client of the broker baseline, driven by the Qt event loop: libmosquitto's
    socket is watched with socket notifiers, as an application that uses both would do it.

    Publishes with QoS 1, so the broker acknowledges each message, and subscribes with QoS 1.
*/
class MqttClient : public QObject
{
    Q_OBJECT

public:
    explicit MqttClient(QObject *parent = nullptr);
    ~MqttClient() override;

    /*!
        Connects to the broker's Unix socket \a path and subscribes to \a topic, waiting for
        the broker's acknowledgements; returns false when that fails.
    */
    bool connectAndSubscribe(const QString &path, const QByteArray &topic);

    /*! Publishes \a payload on \a topic with QoS 1; returns false when libmosquitto refuses. */
    bool publish(const QByteArray &topic, const QByteArray &payload);

Q_SIGNALS:
    /*! A message arrived on the subscribed topic; \a size is the length of its payload. */
    void messageReceived(int size);
    /*! The broker acknowledged the subscription. */
    void subscribed();

private:
    void readAvailable();
    void writePending();
    void updateWriteNotifier();

    struct mosquitto *m_client = nullptr;
    QSocketNotifier *m_reader = nullptr;
    QSocketNotifier *m_writer = nullptr;
    QTimer m_housekeeping;
};

#endif // KORVANE_BENCH_MQTTCLIENT_H
