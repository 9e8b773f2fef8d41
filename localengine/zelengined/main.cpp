#include "terminationwatcher.h"

#include <korvane/localengine.h>
#include <korvane/version.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using Korvane::LocalEngine;
using Korvane::LocalEngineOptions;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelengined"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION_STRING));

    const LocalEngineOptions defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The local messaging engine for Korvane applications."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverName(QStringLiteral("server-name"),
                                        QStringLiteral("Serve on the local server <name>."),
                                        QStringLiteral("name"), defaults.serverName);
    const QCommandLineOption registry(QStringLiteral("registry"),
                                      QStringLiteral("Read the registered applications from <file> (JSON)."),
                                      QStringLiteral("file"));
    const QCommandLineOption stateDirectory(QStringLiteral("state-dir"),
                                            QStringLiteral("Keep the engine's files in <directory>."),
                                            QStringLiteral("directory"));
    const QCommandLineOption account(QStringLiteral("account"),
                                     QStringLiteral("Serve the account with the full JID <jid>."),
                                     QStringLiteral("jid"), defaults.accountJid);
    const QCommandLineOption addApplication(
        QStringLiteral("add-application"),
        QStringLiteral("Register <id> in the registry, print its new certificate and exit."),
        QStringLiteral("id"));
    parser.addOptions({serverName, registry, stateDirectory, account, addApplication});
    parser.process(app);

    LocalEngineOptions options;
    options.serverName = parser.value(serverName);
    options.registryFile = parser.value(registry);
    options.stateDirectory = parser.value(stateDirectory);
    options.accountJid = parser.value(account);
    LocalEngine engine(options);

    QTextStream err(stderr);
    if (parser.isSet(addApplication)) {
        if (options.registryFile.isEmpty()) {
            err << "zelengined: --add-application needs --registry\n";
            return 2;
        }
        // The certificate is shown this once; the registry keeps only its hash.
        QTextStream out(stdout);
        for (const QString &id : parser.values(addApplication)) {
            const QString certificate = engine.addApplication(id);
            if (certificate.isEmpty()) {
                err << "zelengined: " << engine.errorString() << '\n';
                return 1;
            }
            out << certificate << '\n';
        }
        return 0;
    }

    Korvane::TerminationWatcher watcher;
    if (!watcher.isValid()) {
        err << "zelengined: cannot watch for termination signals\n";
        return 1;
    }
    QObject::connect(&watcher, &Korvane::TerminationWatcher::terminationRequested, &app, [&engine] {
        engine.stop();
        QCoreApplication::quit();
    });
    if (!engine.start()) {
        err << "zelengined: " << engine.errorString() << '\n';
        return 1;
    }
    err << "zelengined: serving " << engine.fullServerName() << '\n';
    err.flush();
    return app.exec();
}
