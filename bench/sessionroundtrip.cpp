/*
 * Times two kinds of round trip over one session: channel subscriptions and messages to a peer
 * that answers. Each kind has its own runner, and the session's signals complete the trips.
 * prepareRequests() or prepareMessages() comes before the matching sample, and errors are gathered
 * in m_failures.
 */
#include "sessionroundtrip.h"

#include "framesizes.h"

#include <korvane/acknowledgement.h>
#include <korvane/address.h>
#include <korvane/jid.h>

#include <QEventLoop>
#include <QTimer>

using namespace Korvane;

SessionRoundTrip::SessionRoundTrip(const QString &certificate, QObject *parent)
    : QObject(parent)
    , m_session(certificate)
    , m_channel(QStringLiteral("/bench/channel"))
    , m_requests([this] { m_session.session()->subscribeChannel(m_channel); })
    , m_messages([this] {
        ++m_sent;
        m_session.session()->sendMessage(&m_message);
    })
{
    Session *session = m_session.session();
    connect(session, &Session::channelSubscribed, this, [this](const QString &, const Acknowledgement &ack) {
        // A refused subscription still completes its trip, so the run ends promptly and the
        // failure is reported through the result.
        if (ack.isError())
            ++m_failures;
        m_requests.complete();
    });
    connect(session, &Session::pointToPointMessageSent, this, [this](const Acknowledgement &ack) {
        ++m_replies;
        if (ack.isError())
            ++m_failures;
    });
    connect(session, qOverload<PointToPointMessage>(&Session::received), this,
            [this](const PointToPointMessage &) { m_messages.complete(); });
}

bool SessionRoundTrip::prepareRequests()
{
    bool created = false;
    QEventLoop loop;
    // The loop is the context object, so the connection ends with it and the references to locals
    // do not outlive this call.
    connect(m_session.session(), &Session::channelCreated, &loop, [&](const QString &, const Acknowledgement &ack) {
        created = !ack.isError();
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    m_session.session()->createChannel(m_channel);
    loop.exec();
    return created;
}

void SessionRoundTrip::prepareMessages(const QString &jid, const QString &application)
{
    Address to;
    to.setJid(Jid(jid));
    to.setApplicationId(application);
    m_message.setToAddress(to);
    m_message.setPayload(QString::fromLatin1(FrameSizes::payload()));
    m_message.setTitle(QStringLiteral("Build finished"));
}

double SessionRoundTrip::sampleRequests(int inFlight, int total)
{
    m_failures = 0;
    const double nanoseconds = m_requests.run(inFlight, total);
    return nanoseconds < 0 || m_failures ? -1 : nanoseconds / total / 1000.0;
}

double SessionRoundTrip::sampleMessages(int inFlight, int total)
{
    m_failures = 0;
    const double nanoseconds = m_messages.run(inFlight, total);
    // Both counters run over the object's whole life. After 100 sends and 98 replies, the loop
    // below waits for the last two, for 5 seconds at the longest.
    if (m_replies < m_sent) {
        QEventLoop loop;
        const auto replied = connect(m_session.session(), &Session::pointToPointMessageSent, &loop, [this, &loop] {
            if (m_replies >= m_sent)
                loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        disconnect(replied);
    }
    // Checked after the wait, so that an error in a late reply also spoils the sample.
    return nanoseconds < 0 || m_failures || m_replies < m_sent ? -1 : nanoseconds / total / 1000.0;
}
