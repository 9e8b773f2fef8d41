/*
 * Runs a libmosquitto client inside the Qt event loop, with no network thread of its own. The
 * constructor turns the library's callbacks into Qt signals. connectAndSubscribe() must succeed
 * before publishing: it opens the connection, creates the two socket notifiers and waits for the
 * subscription to be acknowledged. After that readAvailable() and writePending() move the packets,
 * and both finish in updateWriteNotifier(), because either may change whether output is waiting.
 */
#include "mqttclient.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <sys/ioctl.h>

MqttClient::MqttClient(QObject *parent)
    : QObject(parent)
{
    // A function-local static, so the library's global set-up runs once per process and before the
    // first mosquitto_new(), however many clients are made.
    static const int initialised = mosquitto_lib_init();
    Q_UNUSED(initialised)
    m_client = mosquitto_new(nullptr, true, this);
    // No cap on messages in flight, so that 100 in flight are really in flight.
    mosquitto_max_inflight_messages_set(m_client, 0);
    mosquitto_message_callback_set(m_client, [](struct mosquitto *, void *self, const struct mosquitto_message *m) {
        Q_EMIT static_cast<MqttClient *>(self)->messageReceived(m->payloadlen);
    });
    mosquitto_subscribe_callback_set(m_client, [](struct mosquitto *, void *self, int, int, const int *) {
        Q_EMIT static_cast<MqttClient *>(self)->subscribed();
    });
    connect(&m_housekeeping, &QTimer::timeout, this, [this] { mosquitto_loop_misc(m_client); });
}

MqttClient::~MqttClient()
{
    // The notifiers have no parent, so they are deleted here, and before the library closes the
    // descriptor they watch.
    delete m_reader;
    delete m_writer;
    mosquitto_disconnect(m_client);
    mosquitto_destroy(m_client);
}

bool MqttClient::connectAndSubscribe(const QString &path, const QByteArray &topic)
{
    // Port 0 makes libmosquitto take the host for a Unix socket's path.
    if (mosquitto_connect(m_client, QFile::encodeName(path).constData(), 0, 60) != MOSQ_ERR_SUCCESS)
        return false;
    const int socket = mosquitto_socket(m_client);
    m_reader = new QSocketNotifier(socket, QSocketNotifier::Read);
    m_writer = new QSocketNotifier(socket, QSocketNotifier::Write);
    connect(m_reader, &QSocketNotifier::activated, this, &MqttClient::readAvailable);
    connect(m_writer, &QSocketNotifier::activated, this, &MqttClient::writePending);
    m_housekeeping.start(1000);
    if (mosquitto_subscribe(m_client, nullptr, topic.constData(), 1) != MOSQ_ERR_SUCCESS)
        return false;
    updateWriteNotifier();
    // The acknowledgement can only come in through readAvailable(), which needs a running event
    // loop, hence the nested one. It ends with the signal or after 5 seconds; done tells the two
    // apart.
    QEventLoop loop;
    bool done = false;
    connect(this, &MqttClient::subscribed, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    return done;
}

bool MqttClient::publish(const QByteArray &topic, const QByteArray &payload)
{
    const int rc = mosquitto_publish(m_client, nullptr, topic.constData(), payload.size(), payload.constData(), 1,
                                     false);
    updateWriteNotifier();
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttClient::readAvailable()
{
    // Every packet the socket holds, not one per wake-up: libmosquitto reads one at a time.
    int pending = 0;
    do {
        // After an error the notifier is switched off, since a closed socket stays readable and
        // would wake the loop again and again.
        if (mosquitto_loop_read(m_client, 1) != MOSQ_ERR_SUCCESS) {
            m_reader->setEnabled(false);
            break;
        }
    } while (::ioctl(mosquitto_socket(m_client), FIONREAD, &pending) == 0 && pending > 0);
    updateWriteNotifier();
}

void MqttClient::writePending()
{
    mosquitto_loop_write(m_client, 1);
    updateWriteNotifier();
}

void MqttClient::updateWriteNotifier()
{
    // A socket is writable nearly all the time, so the notifier is enabled only while libmosquitto
    // has output left; otherwise the event loop would spin.
    if (m_writer)
        m_writer->setEnabled(mosquitto_want_write(m_client));
}
