// The benchmark program: prints one table of round trips, codec rates and copy costs.
// It also runs, started by itself, as the far end of each measurement (--role).

#include "benchtable.h"
#include "childprocess.h"
#include "dbusechoserver.h"
#include "dbusroundtrip.h"
#include "rawechoserver.h"
#include "rawrelay.h"
#include "rawrelaypeer.h"
#include "rawroundtrip.h"
#include "stdinwatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

// Payload sizes of the frames the library and the engine exchange, in bytes.
struct FrameSizes {
    int request = 0;       // a small request (subscribe)
    int reply = 0;         // its reply
    int sendRequest = 0;   // a point-to-point send request
    int receivedMessage = 0; // the message the receiver gets for it
};

FrameSizes frameSizes()
{
    FrameSizes sizes;
    sizes.request = 150;
    sizes.reply = 150;
    sizes.sendRequest = 400;
    sizes.receivedMessage = 450;
    return sizes;
}

struct Options {
    int repetitions = 7;
    int serialTotal = 2000;
    int pipelinedTotal = 20000;
    int inFlight = 100;
};

void announceReady(const QString &info = QString())
{
    std::fprintf(stdout, "ready %s\n", qPrintable(info));
    std::fflush(stdout);
}

int runRole(const QCommandLineParser &parser)
{
    const QString role = parser.value(QStringLiteral("role"));
    const QString path = parser.value(QStringLiteral("path"));
    const int replySize = parser.value(QStringLiteral("reply-size")).toInt();
    StdinWatcher watcher;
    QObject::connect(&watcher, &StdinWatcher::closed, qApp, &QCoreApplication::quit);

    if (role == QLatin1String("echo")) {
        RawEchoServer server(replySize);
        if (!server.listen(path))
            return 1;
        announceReady();
        return QCoreApplication::exec();
    }
    if (role == QLatin1String("relay")) {
        RawRelay relay(parser.value(QStringLiteral("to-b")).toInt(), parser.value(QStringLiteral("to-a")).toInt());
        if (!relay.listen(path))
            return 1;
        announceReady();
        return QCoreApplication::exec();
    }
    if (role == QLatin1String("relay-peer")) {
        RawRelayPeer peer(replySize);
        if (!peer.connectToRelay(path))
            return 1;
        announceReady();
        return QCoreApplication::exec();
    }
    if (role == QLatin1String("dbus")) {
        DBusEchoServer server(replySize);
        if (!server.listen(path))
            return 1;
        announceReady(server.address());
        return QCoreApplication::exec();
    }
    QTextStream(stderr) << "korvane-bench: unknown role " << role << Qt::endl;
    return 2;
}

QStringList roleArguments(const QString &role, const QString &path, int replySize)
{
    return {QStringLiteral("--role"), role, QStringLiteral("--path"), path,
            QStringLiteral("--reply-size"), QString::number(replySize)};
}

void measureRawBaselines(BenchTable &table, const Options &options, const FrameSizes &sizes,
                         const QString &directory)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    table.section(QStringLiteral("raw QLocalSocket, two processes (request %1 B, reply %2 B)")
                      .arg(sizes.request).arg(sizes.reply));
    {
        const QString path = directory + QStringLiteral("/echo");
        ChildProcess echo;
        RawRoundTrip client(sizes.request);
        if (!echo.start(roleArguments(QStringLiteral("echo"), path, sizes.reply), environment)
            || !client.connectTo(path)) {
            table.skip(QStringLiteral("ping-pong"), echo.errorString());
        } else {
            table.measure(QStringLiteral("raw-1"), QStringLiteral("ping-pong, one at a time"), QStringLiteral("us"),
                          [&] { return client.sample(1, options.serialTotal); });
            table.measure(QStringLiteral("raw-100"),
                          QStringLiteral("ping-pong, %1 in flight").arg(options.inFlight), QStringLiteral("us"),
                          [&] { return client.sample(options.inFlight, options.pipelinedTotal); });
        }
    }

    table.section(QStringLiteral("raw QLocalSocket relay A -> relay -> B -> relay -> A (%1 B in, %2 B out)")
                      .arg(sizes.sendRequest).arg(sizes.receivedMessage));
    {
        const QString path = directory + QStringLiteral("/relay");
        ChildProcess relay;
        ChildProcess peer;
        RawRoundTrip client(sizes.sendRequest);
        QStringList relayArguments = roleArguments(QStringLiteral("relay"), path, 0);
        relayArguments << QStringLiteral("--to-a") << QString::number(sizes.receivedMessage)
                       << QStringLiteral("--to-b") << QString::number(sizes.receivedMessage);
        if (!relay.start(relayArguments, environment)
            || !peer.start(roleArguments(QStringLiteral("relay-peer"), path, sizes.sendRequest), environment)
            || !client.connectTo(path, "A")) {
            table.skip(QStringLiteral("relay"), relay.errorString() + peer.errorString());
        } else {
            table.measure(QStringLiteral("relay-1"), QStringLiteral("relay, one at a time"), QStringLiteral("us"),
                          [&] { return client.sample(1, options.serialTotal); });
            table.measure(QStringLiteral("relay-100"),
                          QStringLiteral("relay, %1 in flight").arg(options.inFlight), QStringLiteral("us"),
                          [&] { return client.sample(options.inFlight, options.pipelinedTotal); });
        }
    }

    table.section(QStringLiteral("QtDBus peer to peer, no bus daemon (request %1 B, reply %2 B)")
                      .arg(sizes.request).arg(sizes.reply));
    {
        ChildProcess server;
        QString address;
        DBusRoundTrip client(sizes.request);
        if (!server.start(roleArguments(QStringLiteral("dbus"), directory, sizes.reply), environment,
                          QByteArray(), &address)
            || !client.connectTo(address)) {
            table.skip(QStringLiteral("call round trip"), server.errorString());
        } else {
            table.measure(QStringLiteral("dbus-1"), QStringLiteral("call round trip, one at a time"),
                          QStringLiteral("us"), [&] { return client.sample(1, options.serialTotal); });
            table.measure(QStringLiteral("dbus-100"),
                          QStringLiteral("call round trip, %1 in flight").arg(options.inFlight),
                          QStringLiteral("us"),
                          [&] { return client.sample(options.inFlight, options.pipelinedTotal); });
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-bench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures the library's round trips against raw local sockets and QtDBus, the codec, and "
        "the cost of copying a message, and prints one table of medians."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("repetitions"), QStringLiteral("Samples per figure (default 7)."),
                      QStringLiteral("n"), QStringLiteral("7")});
    parser.addOption({QStringLiteral("quick"), QStringLiteral("Few round trips per sample, to check that it runs.")});
    // The roles in which the program serves as the far end of a measurement.
    for (const char *name : {"role", "path", "reply-size", "to-a", "to-b"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.process(app);

    if (parser.isSet(QStringLiteral("role")))
        return runRole(parser);

    Options options;
    options.repetitions = parser.value(QStringLiteral("repetitions")).toInt();
    if (parser.isSet(QStringLiteral("quick"))) {
        options.serialTotal = 50;
        options.pipelinedTotal = 500;
    }

    QTemporaryDir directory;
    if (!directory.isValid()) {
        QTextStream(stderr) << "korvane-bench: cannot create a temporary directory" << Qt::endl;
        return 1;
    }
    const FrameSizes sizes = frameSizes();
    BenchTable table(options.repetitions);
    QTextStream(stderr) << "korvane-bench: measuring" << Qt::endl;
    measureRawBaselines(table, options, sizes, directory.path());

    QTextStream out(stdout);
    table.print(out);
    return 0;
}
