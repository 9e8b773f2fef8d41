/*
 * Uses the library as a separate program would and exits with 0 only if the missing link was
 * reported, the bare JID is right and the version matches the headers.
 */
#include <korvane/jid.h>
#include <korvane/pointtopointmessage.h>
#include <korvane/session.h>
#include <korvane/sessionstate.h>
#include <korvane/version.h>

#include <QCoreApplication>

#include <cstdio>

// Without an engine the session reports the missing link on its first request.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Korvane::Session session;
    bool reported = false;
    QObject::connect(&session, &Korvane::Session::stateChanged, [&](const Korvane::SessionState &state) {
        reported = state.stateError() == Korvane::Session::EngineNotReachable;
    });
    // No event loop runs here, so the state must be reported before this call returns.
    session.getAccountInformation();
    Korvane::Jid jid(QStringLiteral("ab@cd.ef/gh"));
    const bool ok = reported && jid.bareJid() == QLatin1String("ab@cd.ef")
        && session.version() == QLatin1String(KORVANE_VERSION_STRING);
    std::printf("consumer: %s\n", ok ? "ok" : "failed");
    return ok ? 0 : 1;
}
