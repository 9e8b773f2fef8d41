#include <korvane/authenticator.h>
#include <korvane/localengine.h>
#include <korvane/session.h>
#include <korvane/sessionstate.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

// An application's test as the package promises it: the engine in-process, an application
// registered with it through the public API.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir directory;
    Korvane::LocalEngineOptions options;
    options.serverName = directory.filePath(QStringLiteral("engine"));
    options.registryFile = directory.filePath(QStringLiteral("registry.json"));
    options.stateDirectory = directory.filePath(QStringLiteral("state"));
    Korvane::LocalEngine engine(options);
    const QString certificate = engine.addApplication(QStringLiteral("com.example.consumer"));
    if (certificate.isEmpty() || !engine.start()) {
        std::printf("localengine consumer: %s\n", qPrintable(engine.errorString()));
        return 1;
    }
    qputenv("KORVANE_ENGINE", options.serverName.toLocal8Bit());
    Korvane::Session session;
    QObject::connect(&session, &Korvane::Session::authenticationRequired,
                     [&](Korvane::Authenticator &a) { a.setCertificate(certificate); });
    bool registered = false;
    QObject::connect(&session, &Korvane::Session::stateChanged, [&](const Korvane::SessionState &state) {
        if (state.state() == Korvane::Session::Connected) {
            registered = true;
            QCoreApplication::quit();
        }
    });
    session.registerApplication();
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("localengine consumer: %s\n", registered ? "ok" : "failed");
    return registered ? 0 : 1;
}
