/*
 * Connects a Session to the test's bookkeeping: it answers certificate questions and appends each
 * reported state to a list, which registerAndWait() watches for growth.
 */
#include "applicationsession.h"

#include <korvane/authenticator.h>

#include <QTest>

using namespace Korvane;

ApplicationSession::ApplicationSession(const QString &certificate)
    : certificate(certificate)
    , session(std::make_unique<Session>())
{
    QObject::connect(session.get(), &Session::authenticationRequired, [this](Authenticator &authenticator) {
        ++certificateQuestions;
        authenticator.setCertificate(this->certificate);
    });
    QObject::connect(session.get(), &Session::stateChanged, [this](const SessionState &state) { states.append(state); });
}

ApplicationSession::~ApplicationSession() = default;

bool ApplicationSession::registerAndWait(int timeoutMs)
{
    // Counted before the call, so a state reported inside registerApplication() also ends the
    // wait. Older entries do not.
    const int before = states.size();
    session->registerApplication();
    return QTest::qWaitFor([&] { return states.size() > before; }, timeoutMs)
        && states.last().state() == Session::Connected;
}
