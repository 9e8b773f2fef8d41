#ifndef KORVANE_TESTS_XMPPSIDE_H
#define KORVANE_TESTS_XMPPSIDE_H

#include "xmppapp.h"
#include "xmpptestserver.h"

#include <korvane/localengine.h>

#include <QDebug>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace XmppTesting {

using namespace Korvane;

inline const QString Password = QStringLiteral("secret");

// One account's engine with its own temporary directory, so that its local socket (and the
// Sessions that connect to it) are its own. Sessions find the engine through TMPDIR when they
// are made, so every Session of a side is made inside in().
class Side
{
public:
    Side(XmppTestServer &server, const QString &user, const QString &password = Password)
    {
        options.setXmppJid(server.jid(user));
        options.setXmppPassword(password);
        options.setXmppServer(QStringLiteral("127.0.0.1"));
        options.setXmppPort(server.port());
        options.setXmppCaFile(server.caFile());
    }

    template<typename F>
    auto in(F f)
    {
        const QByteArray previous = qgetenv("TMPDIR");
        const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", directory.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", directory.path().toLocal8Bit()); // where the socket goes
        auto result = f();
        qputenv("TMPDIR", previous);
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
        return result;
    }

    bool start()
    {
        engine.setOptions(options);
        return in([this] { return engine.start(); });
    }
    std::unique_ptr<App> app(const QString &id)
    {
        const QString certificate = engine.addApplication(id);
        auto app = in([&] { return std::make_unique<App>(certificate); });
        app->session->registerApplication();
        if (!QTest::qWaitFor([&] { return app->registered(); }, 5000))
            qWarning() << id << "did not register";
        return app;
    }

    QTemporaryDir directory;
    LocalEngineOptions options;
    LocalEngine engine;
};


} // namespace XmppTesting

#endif // KORVANE_TESTS_XMPPSIDE_H
