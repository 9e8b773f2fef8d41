/*
 * Measures how fast a held queue drains to an application that has just registered. hold() fills
 * the queue through the sender's session and returns true once every message was acknowledged
 * without an error. sample() then registers a fresh receiver session, times it up to the last
 * message, and finishes with an account request that settles the queue. Both turn signals into
 * blocking calls by running a local event loop, which a timer bounds.
 */
#include "backlogdelivery.h"

#include "framesizes.h"

#include <korvane/acknowledgement.h>
#include <korvane/address.h>
#include <korvane/authenticator.h>
#include <korvane/jid.h>
#include <korvane/session.h>
#include <korvane/sessionstate.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QTimer>

#include <memory>

using namespace Korvane;

namespace {

constexpr int TimeoutMs = 120000;

} // namespace

BacklogDelivery::BacklogDelivery(Session *sender, const QString &receiverJid, const QString &receiverApplication,
                                 const QString &receiverCertificate, QObject *parent)
    : QObject(parent)
    , m_sender(sender)
    , m_certificate(receiverCertificate)
{
    Address to;
    to.setJid(Jid(receiverJid));
    to.setApplicationId(receiverApplication);
    m_message.setToAddress(to);
    m_message.setPayload(QString::fromLatin1(FrameSizes::payload()));
    m_message.setTitle(QStringLiteral("Build finished"));
}

bool BacklogDelivery::hold(int count)
{
    // In windows, so that the sender's own output stays small.
    constexpr int Window = 200;
    int accepted = 0;
    int sent = 0;
    bool failed = false;
    QEventLoop loop;
    // Each acknowledgement releases one more message, which keeps the number in flight near the
    // window: for a count of 1000, 200 go out at first and the other 800 follow one by one. The
    // first error ends the wait.
    const auto connection = connect(m_sender, &Session::pointToPointMessageSent, &loop, [&](const Acknowledgement &ack) {
        failed = failed || ack.isError();
        ++accepted;
        if (sent < count) {
            ++sent;
            m_sender->sendMessage(&m_message);
        }
        if (accepted == count || failed)
            loop.quit();
    });
    QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
    for (; sent < qMin(Window, count); ++sent)
        m_sender->sendMessage(&m_message);
    loop.exec();
    disconnect(connection);
    return accepted == count && !failed;
}

double BacklogDelivery::sample(int count)
{
    if (!hold(count))
        return -1;
    Session receiver;
    int received = 0;
    int repeats = 0;
    QSet<QString> ids;
    bool registered = false;
    bool settled = false;
    // Declared after the session and the locals that the handlers capture, so it is destroyed
    // first and takes the connections with it; no handler can then touch a dead local while the
    // session closes.
    QEventLoop loop;
    connect(&receiver, &Session::authenticationRequired, &loop,
            [this](Authenticator &authenticator) { authenticator.setCertificate(m_certificate); });
    connect(&receiver, &Session::stateChanged, &loop,
            [&registered](const SessionState &state) { registered = registered || state.state() == Session::Connected; });
    connect(&receiver, qOverload<PointToPointMessage>(&Session::received), &loop, [&](const PointToPointMessage &message) {
        if (ids.contains(message.id()))
            ++repeats;
        ids.insert(message.id());
        if (++received == count)
            loop.quit();
    });
    connect(&receiver, &Session::accountInformationReceived, &loop, [&] {
        settled = true;
        loop.quit();
    });
    QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    receiver.registerApplication();
    loop.exec();
    // Read before the account request, whose round trip must not count. 50,000,000 ns for 1000
    // messages gives 50 microseconds each.
    const double elapsed = double(clock.nsecsElapsed());
    // A request after the last acknowledgement: once it is answered, the engine took every
    // message out of its care, and the next sample starts from an empty queue.
    receiver.getAccountInformation();
    if (!settled) {
        QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // A repeat within one session would be the engine writing a message twice.
    return registered && received == count && settled && repeats == 0 ? elapsed / count / 1000.0 : -1;
}
