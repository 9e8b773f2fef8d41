/*
 * Reads zelengined's command line, then either edits or lists the registry of applications and
 * exits, or serves until a termination signal. The engine is built as soon as the registry file is
 * settled, because the registry commands need nothing more. Serving goes on to settle the state
 * directory and the listening socket, gives the engine the completed options, connects the
 * signals, repairs damaged state if asked, and only then starts the engine and enters the event
 * loop. A failure that main finds itself is returned through refuse(), which prints the reason and
 * yields the exit status.
 */
#include "enginelocations.h"
#include "enginesocket.h"
#include "messagelimits.h"
#include "socketactivation.h"
#include "storerecovery.h"
#include "terminationwatcher.h"
#include "xmppcommandline.h"

#include <korvane/localengine.h>
#include <korvane/version.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>

#include <sys/prctl.h>

using Korvane::EngineLocations;
using Korvane::LocalEngine;
using Korvane::LocalEngineOptions;

namespace {

// Exit statuses; docs/engine.md and the manual page list them.
enum ExitStatus { Success = 0, CannotStart = 1, Usage = 2 };

// The engine library's category, by name: --verbose turns its info lines on for both.
const QLoggingCategory &engineLog()
{
    // The threshold is QtWarningMsg, so info lines such as the one for SIGHUP stay silent until
    // --verbose sets its filter rule.
    static const QLoggingCategory category("korvane.engine", QtWarningMsg);
    return category;
}

// Hands the status back so that main can return it and leave normally, destroying the engine and
// the watcher if they exist, which a call of exit() would skip. The stream is a temporary, so the
// text is flushed at the end of its statement.
int refuse(int status, const QString &text)
{
    QTextStream(stderr) << "zelengined: " << text << '\n';
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    ::prctl(PR_SET_DUMPABLE, 0); // no core file or same-user debugger gets the certificates
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelengined"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION_STRING));

    // Supplies the server name and the JID that the help shows and that value() gives when the
    // option is absent.
    const LocalEngineOptions defaults;
    const QString defaultRegistry = EngineLocations::defaultRegistryFile();
    const QString defaultState = EngineLocations::defaultStateDirectory();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The local messaging engine for Korvane applications. It serves until SIGTERM or SIGINT;\n"
        "SIGHUP reads the registry again. Started by systemd's socket activation, it serves the\n"
        "socket passed (LISTEN_FDS). Exit status: 0 stopped cleanly, 1 could not start,\n"
        "2 usage (a bad option, an extra argument, a directory that does not exist)."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption serverName(
        QStringLiteral("server-name"),
        QStringLiteral("Serve on the local server <name>, in $XDG_RUNTIME_DIR or else the temporary "
                       "directory, or on the socket at an absolute path (default: %1).")
            .arg(defaults.serverName),
        QStringLiteral("name"), defaults.serverName);
    // No default value is attached, unlike for --server-name. The code further down asks isSet()
    // instead, because a file named by the user must lie in an existing directory, while the
    // default's directory is created.
    const QCommandLineOption registry(
        QStringLiteral("registry"),
        QStringLiteral("Read the registered applications from <file>, JSON (default: %1).").arg(defaultRegistry),
        QStringLiteral("file"));
    const QCommandLineOption stateDirectory(
        QStringLiteral("state-dir"),
        QStringLiteral("Keep the engine's files in <directory> (default: %1).").arg(defaultState),
        QStringLiteral("directory"));
    const QCommandLineOption account(
        QStringLiteral("account"),
        QStringLiteral("Serve the account with the full JID <jid> (default: %1).").arg(defaults.accountJid),
        QStringLiteral("jid"), defaults.accountJid);
    const QCommandLineOption addApplication(
        QStringLiteral("add-application"),
        QStringLiteral("Register <id> in the registry, print its new certificate and exit (repeatable). An id\n"
                       "already registered is refused unless --replace is given."),
        QStringLiteral("id"));
    const QCommandLineOption replace(
        QStringLiteral("replace"),
        QStringLiteral("With --add-application: give an id already registered a new certificate; its running\n"
                       "application is asked for it and loses its registration."));
    const QCommandLineOption listApplications(
        QStringLiteral("list-applications"),
        QStringLiteral("Print the registered application ids, one per line, sorted, and exit."));
    const QCommandLineOption removeApplication(
        QStringLiteral("remove-application"),
        QStringLiteral("Remove <id> from the registry and exit (repeatable); an id not registered is an error.\n"
                       "A running engine drops the application when it reads the registry again."),
        QStringLiteral("id"));
    const QCommandLineOption durability(
        QStringLiteral("durability"),
        QStringLiteral("What an acknowledged message survives: \"crash\", a crash of the engine (the default), or "
                       "\"power\", a power failure too, at the cost of a sync to the disk per commit."),
        QStringLiteral("crash|power"), QStringLiteral("crash"));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("Log registrations, refusals, disconnections and limits reached (category korvane.engine)."));
    const QCommandLineOption recoverState(
        QStringLiteral("recover-state"),
        QStringLiteral("Start even when the state is damaged record by record: copy its files into a directory\n"
                       "beside them named after the time, then drop the intake journal's records from the first\n"
                       "damaged one on and the database records that fail their checksum, each named."));
    parser.addOptions({serverName, registry, stateDirectory, account, addApplication, replace, listApplications,
                       removeApplication, durability, verbose, recoverState});
    const Korvane::XmppCommandLine xmpp;
    xmpp.addTo(parser);

    // parse() leaves an error to the caller, whereas process() would exit with status 1, which
    // means CannotStart here. In return, the help and version options have to be handled by hand.
    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(Usage, parser.errorText() + QStringLiteral(" (see zelengined --help)"));
    // showHelp() and showVersion() end the process. They come before the other checks, so --help
    // with a stray argument still prints the help.
    if (parser.isSet(help))
        parser.showHelp(Success);
    // parse() leaves the help's --help-all (with Qt's own options) to process(), which shows it.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(QCoreApplication::arguments());
    if (parser.isSet(version))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return refuse(Usage, QStringLiteral("unexpected argument \"%1\": zelengined takes options only (see --help)")
                                 .arg(parser.positionalArguments().first()));
    // The trailing wildcard takes in each category whose name starts with korvane.engine. Only the
    // info level is switched on.
    if (parser.isSet(verbose))
        QLoggingCategory::setFilterRules(QStringLiteral("korvane.engine*.info=true"));

    LocalEngineOptions options;
    options.serverName = parser.value(serverName);
    options.accountJid = parser.value(account);
    // The comparison is exact, so "Power" is refused. Without --durability the value is "crash",
    // from the option's default.
    const QString survives = parser.value(durability);
    if (survives != QLatin1String("crash") && survives != QLatin1String("power"))
        return refuse(Usage, QStringLiteral("--durability takes \"crash\" or \"power\", not \"%1\"").arg(survives));
    options.setDurability(survives == QLatin1String("power") ? LocalEngineOptions::SurvivesPowerFailure
                                                             : LocalEngineOptions::SurvivesCrash);
    // The registry commands edit the file and exit; one at a time, so that nothing is half done.
    const int commands = int(parser.isSet(addApplication)) + int(parser.isSet(listApplications))
        + int(parser.isSet(removeApplication));
    // The sum counts kinds of command, not uses: --add-application given twice makes 1 and passes,
    // while --add-application with --list-applications makes 2 and is refused. Zero means that the
    // engine is to serve.
    if (commands > 1)
        return refuse(Usage, QStringLiteral("--add-application, --list-applications and --remove-application "
                                            "are used one at a time"));
    if (parser.isSet(replace) && !parser.isSet(addApplication))
        return refuse(Usage, QStringLiteral("--replace goes with --add-application"));
    QString error;
    // Skipped for the registry commands, so that they need neither a complete XMPP account nor its
    // password.
    if (commands == 0 && !xmpp.apply(parser, &options, &error))
        return refuse(Usage, error);
    // Only the directory is checked here, not whether the file exists. A relative path is resolved
    // against the working directory.
    if (parser.isSet(registry)) {
        options.registryFile = parser.value(registry);
        const QString directory = QFileInfo(options.registryFile).absolutePath();
        if (!QFileInfo(directory).isDir())
            return refuse(Usage, QStringLiteral("the registry's directory %1 does not exist").arg(directory));
    } else {
        // The permissions are set even when the directory exists, so each run that uses the
        // default registry, --list-applications included, makes it owner-only again.
        options.registryFile = defaultRegistry;
        if (!EngineLocations::makePrivateDirectory(QFileInfo(defaultRegistry).absolutePath(), &error))
            return refuse(CannotStart, error);
    }

    // The options still lack the state directory and the listening socket. That is enough for the
    // registry commands; setOptions() brings the rest and has to come before start().
    LocalEngine engine(options);
    if (commands > 0) {
        const QStringList registered = engine.applicationIds();
        // An empty list alone is no failure: a registry without applications lists nothing and
        // exits with 0. Only together with an error text does it mean that the registry could not
        // be used.
        if (registered.isEmpty() && !engine.errorString().isEmpty())
            return refuse(CannotStart, engine.errorString());
        QTextStream out(stdout);
        if (parser.isSet(listApplications)) {
            for (const QString &id : registered)
                out << id << '\n';
            return Success;
        }
        const bool adding = parser.isSet(addApplication);
        const QStringList ids = parser.values(adding ? addApplication : removeApplication);
        // Every id is checked before the file changes.
        for (const QString &id : ids) {
            // Only an id to be added is checked for its form; one to be removed just has to be
            // registered.
            if (adding && !MessageLimits::isValidApplicationId(id))
                return refuse(CannotStart, QStringLiteral("Not a valid application id: %1").arg(id));
            // The list dates from before any change, so this finds ids registered by earlier runs,
            // not ones repeated on this command line.
            if (adding && registered.contains(id) && !parser.isSet(replace))
                return refuse(CannotStart, QStringLiteral("the application %1 is registered already; "
                                                          "--replace gives it a new certificate").arg(id));
            if (!adding && !registered.contains(id))
                return refuse(CannotStart, QStringLiteral("no application %1 is registered").arg(id));
            // A repeated id can pass the checks above, since they look at the old list. Removing
            // it twice would find it gone the second time, and adding it twice would ask for two
            // certificates for one application.
            if (ids.count(id) > 1)
                return refuse(Usage, QStringLiteral("the application %1 is named twice").arg(id));
        }
        for (const QString &id : ids) {
            if (!adding) {
                if (!engine.removeApplication(id))
                    return refuse(CannotStart, engine.errorString());
                continue;
            }
            // The certificate is shown this once; the registry keeps only its hash.
            const QString certificate = engine.addApplication(id);
            // An empty certificate is how addApplication() reports failure; errorString() has the
            // reason.
            if (certificate.isEmpty())
                return refuse(CannotStart, engine.errorString());
            out << certificate << '\n';
        }
        // The registry commands end here, before main makes a state directory, takes a socket or
        // installs signal handlers.
        return Success;
    }

    // A directory from --state-dir is passed on as given; only the default one is created and made
    // owner-only here.
    if (parser.isSet(stateDirectory)) {
        options.stateDirectory = parser.value(stateDirectory);
    } else {
        options.stateDirectory = defaultState;
        if (!EngineLocations::makePrivateDirectory(defaultState, &error))
            return refuse(CannotStart, error);
    }
    // Started by systemd's socket activation, the engine serves the socket it was given.
    const int activated = Korvane::SocketActivation::takeListeningSocket(&error);
    // A result of -2 means that a descriptor was passed but cannot be used. The other two cases,
    // -1 for none and a usable descriptor, both go to setListeningSocket() as they are.
    if (activated == -2)
        return refuse(CannotStart, error);
    options.setListeningSocket(activated);
    engine.setOptions(options);
    // A socket directory that names nothing would otherwise surface as a puzzling listen error.
    // QDir::tempPath() is empty when TMPDIR names nothing.
    const QString socketDirectory = QDir::isAbsolutePath(options.serverName)
        ? QFileInfo(options.serverName).absolutePath()
        : EngineSocket::directory();
    // Skipped when a socket was passed, since the server name then needs no directory. With
    // --server-name /run/x/engine.sock the directory tested is /run/x; with a plain name it is the
    // one from EngineSocket::directory().
    if (activated < 0 && (socketDirectory.isEmpty() || !QFileInfo(socketDirectory).isDir())) {
        // Finds the setting to name in the message: --server-name if it is an absolute path, then
        // XDG_RUNTIME_DIR if that is one, else TMPDIR. A relative XDG_RUNTIME_DIR does not count,
        // so the message then names TMPDIR.
        const bool runtime = !QDir::isAbsolutePath(options.serverName) && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
            && QDir::isAbsolutePath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        const QString named = QDir::isAbsolutePath(options.serverName) ? QStringLiteral("--server-name")
            : runtime                                                  ? QStringLiteral("XDG_RUNTIME_DIR")
                                                                       : QStringLiteral("TMPDIR");
        // For TMPDIR the variable's own value is shown, because socketDirectory may be empty: with
        // TMPDIR=/nowhere the message names /nowhere, not a blank.
        return refuse(Usage, QStringLiteral("the socket's directory %1 (%2) does not exist")
                                 .arg(named == QLatin1String("TMPDIR") ? qEnvironmentVariable("TMPDIR", socketDirectory)
                                                                       : socketDirectory,
                                      named));
    }

    // In place before recovery and start, so that a SIGTERM during either does not kill the
    // process midway: it waits in the pipe until exec() runs the event loop. Declared after the
    // engine, the watcher is destroyed before it, and the handlers' reference to the engine stays
    // valid.
    Korvane::TerminationWatcher watcher;
    if (!watcher.isValid())
        return refuse(CannotStart, QStringLiteral("cannot watch for termination signals"));
    // The engine is stopped before the loop is told to end. quit() makes exec() return 0, the
    // status of a clean stop.
    QObject::connect(&watcher, &Korvane::TerminationWatcher::terminationRequested, &app, [&engine] {
        engine.stop();
        QCoreApplication::quit();
    });
    QObject::connect(&watcher, &Korvane::TerminationWatcher::reloadRequested, &app, [&engine] {
        qCInfo(engineLog) << "SIGHUP: reading the registry again";
        // A broken file keeps the applications read before; the registry logs why.
        engine.reloadRegistry();
    });
    if (parser.isSet(recoverState)) {
        // Before the engine opens the files, which it would refuse.
        QStringList report;
        const QString database = QDir(options.stateDirectory).filePath(QStringLiteral("engine.db"));
        if (!Korvane::StoreRecovery::recover(database, &report, &error))
            return refuse(CannotStart, error);
        // This stream ends with the block, which flushes the report before start() can write
        // messages of its own.
        QTextStream err(stderr);
        for (const QString &line : qAsConst(report))
            err << "zelengined: " << line << '\n';
    }
    if (!engine.start())
        return refuse(CannotStart, engine.errorString());
    QTextStream err(stderr);
    err << "zelengined: serving " << engine.fullServerName() << '\n';
    // The stream lives until main returns, so without the flush this line could stay in its buffer
    // for as long as the engine serves.
    err.flush();
    return app.exec();
}
