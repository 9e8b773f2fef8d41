/*
 * Keeps the run open to print what arrives. start() hooks up the event printer and the session,
 * then requests the subscriptions; when the last one is acknowledged, or at once if there are
 * none, listening() announces the state and starts the timers. After that the run ends through the
 * message count, the duration, a failure or an interruption.
 */
#include "listencommand.h"

#include "client.h"
#include "eventprinter.h"
#include "messageoptions.h"
#include "valueformatter.h"

#include <korvane/acknowledgement.h>
#include <korvane/session.h>

#include <QCommandLineParser>
#include <QJsonArray>

using namespace Korvane;

void ListenCommand::addArguments(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("count"), QStringLiteral("Stop after <n> messages (receipts and notices do not count)."), QStringLiteral("n")},
        {QStringLiteral("duration"),
         QStringLiteral("Stop after <seconds>; with --count, fail with a time-out if fewer messages came."),
         QStringLiteral("seconds")},
        {QStringLiteral("subscribe"), QStringLiteral("Subscribe to the channel <path> first (repeatable)."),
         QStringLiteral("path")},
        {QStringLiteral("no-receipts"), QStringLiteral("Do not send the receipts that senders ask for.")},
        {QStringLiteral("consume"), QStringLiteral("Mark every received message as consumed.")},
    });
}

bool ListenCommand::readArguments(const QCommandLineParser &parser, QString *error)
{
    // CommandLine::parse() has already removed the word "listen", so whatever is left here is
    // surplus.
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("takes no arguments");
        return false;
    }
    if (parser.isSet(QStringLiteral("count"))) {
        bool ok = false;
        m_count = parser.value(QStringLiteral("count")).toInt(&ok);
        // Text that is no number or does not fit an int clears ok. Zero is refused because
        // counted() and durationPassed() read a count above 0 as the sign that --count was given.
        if (!ok || m_count < 1) {
            *error = QStringLiteral("--count takes a positive number");
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("duration"))
        && !MessageOptions::parseSeconds(parser.value(QStringLiteral("duration")), &m_duration)) {
        *error = QStringLiteral("--duration takes a number of seconds");
        return false;
    }
    m_subscribe = parser.values(QStringLiteral("subscribe"));
    m_sendReceipts = !parser.isSet(QStringLiteral("no-receipts"));
    m_consume = parser.isSet(QStringLiteral("consume"));
    return true;
}

void ListenCommand::start(Client &client)
{
    m_client = &client;
    client.setInterruptedStatus(ExitStatus::Success);
    Session *session = client.session();

    EventPrinter *events = client.events();
    // Set before any subscription is requested, so that messages arriving in the meantime are
    // already treated as the options ask.
    events->setSendReceipts(m_sendReceipts);
    events->setConsume(m_consume);
    // Messages count from here on, even while subscriptions are pending, so a small --count can
    // end the run before "listening" is printed.
    connect(events, &EventPrinter::printed, this, [this](bool isMessage) {
        if (isMessage)
            counted();
    });
    // A refusal or time-out of a send reaches the session that made it; a listener shows it
    // rather than let it pass unseen.
    const auto refused = [this](const QString &kind) {
        // The returned lambda holds its own copy of kind, since it is called long after refused()
        // has returned. Successful acknowledgements are passed over in silence.
        return [this, kind](const Acknowledgement &ack) {
            if (m_client->isFinished() || !ack.isError())
                return;
            m_client->output().print(QStringLiteral("refused"),
                                     {{QStringLiteral("id"), ack.id()},
                                      {QStringLiteral("kind"), kind},
                                      {QStringLiteral("error"), ValueFormatter::acknowledgementTypeName(ack.errorType())},
                                      {QStringLiteral("errorString"), ack.errorString()}},
                                     QStringLiteral("%1 %2 refused: %3").arg(kind, ack.id(), ValueFormatter::failureText(ack)));
        };
    };
    connect(session, &Session::pointToPointMessageSent, this, refused(QStringLiteral("message")));
    connect(session, &Session::channelMessageSent, this, refused(QStringLiteral("channel-message")));
    connect(session, &Session::channelSubscribed, this, [this](const QString &path, const Acknowledgement &ack) {
        // Only answers to the requests made below are handled; the map is keyed by request id, not
        // by path.
        if (m_client->isFinished() || !m_pendingSubscriptions.contains(ack.id()))
            return;
        m_pendingSubscriptions.remove(ack.id());
        // One refused subscription ends the whole run, even if others were accepted.
        if (!m_client->check(ack, QStringLiteral("subscribing to %1").arg(path), {{QStringLiteral("path"), path}}))
            return;
        m_client->output().print(QStringLiteral("subscribed"), {{QStringLiteral("path"), path}, {QStringLiteral("id"), ack.id()}},
                                 QStringLiteral("subscribed to %1").arg(path));
        // With two --subscribe options the first answer leaves one entry in the map, and the
        // second empties it and starts the listening.
        if (m_pendingSubscriptions.isEmpty())
            listening();
    });

    for (const QString &path : qAsConst(m_subscribe)) {
        const RequestId id = session->subscribeChannel(path);
        // A request that was not issued has no answer to wait for; check() has ended the run, and
        // the remaining paths are not requested.
        if (!client.check(id, QStringLiteral("subscribing to %1").arg(path)))
            return;
        m_pendingSubscriptions.insert(id.id(), path);
    }
    // A single wait covers all the subscriptions together; an individual answer does not restart
    // it.
    if (m_pendingSubscriptions.isEmpty())
        listening();
    else
        client.await(QStringLiteral("the subscription"));
}

// Runs once per start(), because later answers find no pending entry. A second call would double
// the timer connections.
void ListenCommand::listening()
{
    // Without this the time-out for the subscriptions would still be running and would end the
    // listener.
    m_client->stopWaiting();
    m_client->output().print(QStringLiteral("listening"), {{QStringLiteral("channels"), QJsonArray::fromStringList(m_subscribe)}},
                             QStringLiteral("listening"));
    // A negative value means no limit. Zero is a valid duration and ends the run as soon as the
    // event loop handles the timer.
    if (m_duration >= 0) {
        m_durationTimer.setSingleShot(true);
        connect(&m_durationTimer, &QTimer::timeout, this, &ListenCommand::durationPassed);
        m_durationTimer.start(m_duration);
    }
    // The library reports a lost engine only when a request cannot be sent; a small request
    // now and then makes a listener notice that its engine went away.
    connect(&m_linkCheck, &QTimer::timeout, m_client->session(), &Session::getAccountInformation);
    m_linkCheck.start(2000);
}

void ListenCommand::counted()
{
    ++m_events;
    // Without a count, m_count is not above 0 and messages alone do not end the run.
    if (m_count > 0 && m_events >= m_count)
        m_client->finish(ExitStatus::Success);
}

void ListenCommand::durationPassed()
{
    // With --count 5 and three messages so far, this reports "only 3 of 5 messages arrived" and
    // ends with Timeout. Without a count, the end of the duration is the expected finish.
    if (m_count > 0 && m_events < m_count)
        m_client->fail(ExitStatus::Timeout,
                       QStringLiteral("only %1 of %2 messages arrived").arg(m_events).arg(m_count));
    else
        m_client->finish(ExitStatus::Success);
}
