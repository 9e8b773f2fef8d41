/*
 * Carries one command from registration to its exit status. run() registers the application and
 * spins an event loop; the first Connected state makes stateChanged() call the command's callback,
 * which sends requests and uses await(), stopWaiting() and check() around them. Every ending
 * passes through finish(), which stores the status and quits the loop, and fail() prints the
 * reason before that. m_finished makes the first ending count and later ones do nothing. A single
 * timer serves all waits, so only one can be pending.
 */
#include "client.h"

#include "enginesocket.h"
#include "eventprinter.h"
#include "signalwatcher.h"
#include "valueformatter.h"

#include <korvane/acknowledgement.h>
#include <korvane/authenticator.h>
#include <korvane/requestid.h>
#include <korvane/session.h>
#include <korvane/sessionstate.h>

#include <QMetaEnum>

using namespace Korvane;

Client::Client(const QString &certificate, int timeoutMs, const Output &output, QObject *parent)
    : QObject(parent)
    , m_session(new Session)
    , m_certificate(certificate)
    , m_timeoutMs(timeoutMs)
    , m_output(output)
{
    // Before any command connects, so that what arrives is printed before a command ends.
    m_events.reset(new EventPrinter(*this));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Client::timedOut);
    // Registration and every later certificate demand are answered with the same certificate;
    // the Authenticator lives only during the emission, so the slot must be a direct one.
    connect(m_session.get(), &Session::authenticationRequired, this,
            [this](Authenticator &authenticator) { authenticator.setCertificate(m_certificate); },
            Qt::DirectConnection);
    connect(m_session.get(), &Session::stateChanged, this, &Client::stateChanged);
}

Client::~Client() = default;

// Returns the exit status once something has called finish(). The callback is stored before
// registering, because stateChanged() calls it.
int Client::run(const std::function<void()> &registered)
{
    m_registered = registered;
    SignalWatcher signalWatcher;
    // An interrupt is a normal ending when m_interruptedStatus is Success; otherwise it is printed
    // as a failure with that status.
    connect(&signalWatcher, &SignalWatcher::interrupted, this, [this] {
        if (m_interruptedStatus == ExitStatus::Success)
            finish(ExitStatus::Success);
        else
            fail(m_interruptedStatus, QStringLiteral("interrupted before the command was done"));
    });

    // The wait starts before registering because the call may already end the client: finish()
    // then stops the timer, which a later await() would start again.
    await(QStringLiteral("the registration"));
    m_session->registerApplication(); // an unreachable engine is reported inside this call
    // quit() has no effect on a loop that is not running, so entering exec() after an early
    // finish() would block.
    if (!m_finished)
        m_loop.exec();
    return int(m_status);
}

// Replaces any wait in progress: starting a running timer restarts it with the full timeout. The
// text is kept for the message in timedOut().
void Client::await(const QString &what)
{
    m_waitingFor = what;
    m_timer.start(m_timeoutMs);
}

void Client::stopWaiting()
{
    m_timer.stop();
}

// Returns true for a success; otherwise it prints the failure, ends the client and returns false,
// so the caller only has to return. The keys inserted here replace equal ones in result.
bool Client::check(const Acknowledgement &ack, const QString &what, const QJsonObject &result)
{
    if (!ack.isError())
        return true;
    const QString meaning = m_refusalReader ? m_refusalReader(ack) : QString();
    QJsonObject details = result;
    details.insert(QStringLiteral("request"), what);
    details.insert(QStringLiteral("error"), ValueFormatter::acknowledgementTypeName(ack.errorType()));
    details.insert(QStringLiteral("errorString"), meaning.isEmpty() ? ack.errorString() : meaning);
    details.insert(QStringLiteral("acknowledgement"), ValueFormatter::toJson(ack));
    // A meaning from the command's reader comes first, so a refused create can read "creating news
    // failed: the channel exists". Without one, a timeout given by the engine still gets its own
    // exit status.
    if (!meaning.isEmpty())
        fail(ExitStatus::RequestFailed, QStringLiteral("%1 failed: %2 (request %3)").arg(what, meaning, ack.id()), details);
    else if (ack.errorType() == Acknowledgement::Timeout)
        fail(ExitStatus::Timeout,
             QStringLiteral("the engine gave up on %1: %2 (request %3)").arg(what, ack.errorString(), ack.id()), details);
    else
        fail(ExitStatus::RequestFailed,
             QStringLiteral("%1 failed: %2 (request %3)").arg(what, ValueFormatter::failureText(ack), ack.id()), details);
    return false;
}

// The counterpart for sending: an empty id is taken as a request that was never issued, for which
// no answer would come.
bool Client::check(const RequestId &id, const QString &what)
{
    if (!id.id().isEmpty())
        return true;
    fail(ExitStatus::RequestFailed, QStringLiteral("the library issued no request for %1").arg(what),
         {{QStringLiteral("request"), what}, {QStringLiteral("error"), QStringLiteral("NoRequest")}});
    return false;
}

void Client::fail(ExitStatus status, const QString &text, const QJsonObject &details)
{
    if (m_finished)
        return;
    QJsonObject event = details;
    // A more exact error name from the caller is kept; the name of the exit status only fills the
    // gap.
    if (!event.contains(QStringLiteral("error")))
        event.insert(QStringLiteral("error"), errorName(status));
    m_output.failed(status, text, event);
    finish(status);
}

QString Client::errorName(ExitStatus status)
{
    switch (status) {
    case ExitStatus::Success:
        break;
    case ExitStatus::Usage:
        return QStringLiteral("Usage");
    case ExitStatus::NoEngine:
        return QStringLiteral("EngineNotReachable");
    case ExitStatus::RegistrationRefused:
        return QStringLiteral("RegistrationRefused");
    case ExitStatus::RequestFailed:
        return QStringLiteral("RequestFailed");
    case ExitStatus::Timeout:
        return QStringLiteral("Timeout");
    case ExitStatus::Certificate:
        return QStringLiteral("CertificateUnreadable");
    case ExitStatus::Interrupted:
        return QStringLiteral("Interrupted");
    }
    return QString();
}

void Client::finish(ExitStatus status)
{
    if (m_finished)
        return;
    m_finished = true;
    m_status = status;
    m_timer.stop();
    m_loop.quit();
}

void Client::stateChanged(const SessionState &state)
{
    if (m_finished)
        return;
    if (state.state() == Session::Connected) {
        if (m_isRegistered)
            return; // registered again after a certificate demand
        m_isRegistered = true;
        // Stops the registration's wait before the callback, which may start a wait of its own
        // that a later stop would cancel.
        stopWaiting();
        m_registered();
        return;
    }
    // The engine's link to the XMPP server came and went: the local session goes on.
    if (m_isRegistered && (state.state() == Session::ConnectionState2 || state.state() == Session::ConnectionState3))
        return;
    // valueToKey() gives null for a value without a name, and the number is printed in its place.
    const char *errorKey = QMetaEnum::fromType<Session::StateError>().valueToKey(state.stateError());
    const QJsonObject details{
        {QStringLiteral("error"), errorKey ? QString::fromLatin1(errorKey) : QString::number(state.stateError())},
        {QStringLiteral("errorString"), state.errorString()},
        {QStringLiteral("state"), ValueFormatter::stateText(state)}};
    // Tested first, since an unreachable engine is reported the same way before and after the
    // registration.
    if (state.stateError() == Session::EngineNotReachable) {
        // Where the library looked, by the same rule; another user's socket is said as such.
        const QString socket = EngineSocket::forApplication();
        const QString owner = EngineSocket::ownerProblem(socket);
        fail(ExitStatus::NoEngine,
             owner.isEmpty() ? QStringLiteral("cannot reach the engine at %1 (is zelengined running?)").arg(socket)
                             : QStringLiteral("cannot reach the engine: %1").arg(owner),
             details);
    } else if (!m_isRegistered) {
        fail(ExitStatus::RegistrationRefused,
             QStringLiteral("the engine refused the registration: %1").arg(state.errorString()), details);
    } else {
        fail(ExitStatus::NoEngine, QStringLiteral("the engine ended the session: %1").arg(state.errorString()), details);
    }
}

// Dividing by 1000.0 keeps fractions: 1500 ms reads as "1.5 s" and 30000 as "30 s".
void Client::timedOut()
{
    fail(ExitStatus::Timeout, QStringLiteral("no answer to %1 within %2 s")
                                  .arg(m_waitingFor, QString::number(m_timeoutMs / 1000.0)),
         {{QStringLiteral("error"), QStringLiteral("Timeout")}, {QStringLiteral("waitingFor"), m_waitingFor}});
}
