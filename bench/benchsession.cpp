/*
 * Registers a session as a blocking step: the constructor answers the certificate question and
 * runs a local event loop until the first state change or the timeout.
 */
#include "benchsession.h"

#include <korvane/authenticator.h>
#include <korvane/sessionstate.h>

#include <QEventLoop>
#include <QTimer>

using namespace Korvane;

BenchSession::BenchSession(const QString &certificate, int timeoutMs)
    : m_session(new Session)
{
    QEventLoop loop;
    QObject::connect(m_session.get(), &Session::authenticationRequired, &loop,
                     [certificate](Authenticator &authenticator) { authenticator.setCertificate(certificate); });
    QObject::connect(m_session.get(), &Session::stateChanged, &loop, [this, &loop](const SessionState &state) {
        m_registered = state.state() == Session::Connected;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    m_session->registerApplication();
    // A state change during registerApplication() itself would quit a loop that does not run yet,
    // so the outcome is looked at first, and an unreachable engine is not waited for.
    if (!m_registered && m_session->state().stateError() != Session::EngineNotReachable)
        loop.exec();
    // The connections die with the loop; the certificate question is not asked again here.
}

BenchSession::~BenchSession() = default;
