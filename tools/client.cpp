#include "client.h"

#include "signalwatcher.h"
#include "valueformatter.h"

#include <korvane/acknowledgement.h>
#include <korvane/authenticator.h>
#include <korvane/requestid.h>
#include <korvane/session.h>
#include <korvane/sessionstate.h>

using namespace Korvane;

Client::Client(const QString &certificate, int timeoutMs, const Output &output, QObject *parent)
    : QObject(parent)
    , m_session(new Session)
    , m_certificate(certificate)
    , m_timeoutMs(timeoutMs)
    , m_output(output)
{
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

int Client::run(const std::function<void()> &registered)
{
    m_registered = registered;
    SignalWatcher signalWatcher;
    connect(&signalWatcher, &SignalWatcher::interrupted, this, [this] { finish(m_interruptedStatus); });

    await(QStringLiteral("the registration"));
    m_session->registerApplication(); // an unreachable engine is reported inside this call
    if (!m_finished)
        m_loop.exec();
    return int(m_status);
}

void Client::await(const QString &what)
{
    m_waitingFor = what;
    m_timer.start(m_timeoutMs);
}

void Client::stopWaiting()
{
    m_timer.stop();
}

bool Client::check(const Acknowledgement &ack, const QString &what, const QJsonObject &result)
{
    if (!ack.isError())
        return true;
    if (m_output.isJson()) {
        QJsonObject event = result;
        event.insert(QStringLiteral("request"), what);
        event.insert(QStringLiteral("acknowledgement"), ValueFormatter::toJson(ack));
        m_output.print(QStringLiteral("failed"), event, QString());
    }
    if (ack.errorType() == Acknowledgement::Timeout)
        fail(ExitStatus::Timeout, QStringLiteral("the engine gave up on %1 (request %2)").arg(what, ack.id()));
    else
        fail(ExitStatus::RequestFailed,
             QStringLiteral("%1 failed: %2 (request %3)").arg(what, ValueFormatter::failureText(ack), ack.id()));
    return false;
}

bool Client::check(const RequestId &id, const QString &what)
{
    if (!id.id().isEmpty())
        return true;
    fail(ExitStatus::RequestFailed, QStringLiteral("the library issued no request for %1").arg(what));
    return false;
}

void Client::fail(ExitStatus status, const QString &text)
{
    if (m_finished)
        return;
    Output::error(text);
    finish(status);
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
        stopWaiting();
        m_registered();
        return;
    }
    if (state.stateError() == Session::EngineNotReachable) {
        fail(ExitStatus::NoEngine,
             QStringLiteral("cannot reach the engine (is zelengined running, with the same TMPDIR?)"));
    } else if (!m_isRegistered) {
        fail(ExitStatus::RegistrationRefused,
             QStringLiteral("the engine refused the registration: %1").arg(ValueFormatter::stateText(state)));
    } else if (state.stateError() == Session::ConnectionError10) {
        fail(ExitStatus::NoEngine,
             QStringLiteral("the engine ended the session: another session registered as this application"));
    } else {
        fail(ExitStatus::NoEngine,
             QStringLiteral("the engine ended the session: %1").arg(ValueFormatter::stateText(state)));
    }
}

void Client::timedOut()
{
    fail(ExitStatus::Timeout, QStringLiteral("no answer to %1 within %2 s")
                                  .arg(m_waitingFor, QString::number(m_timeoutMs / 1000.0)));
}
