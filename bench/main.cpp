// The benchmark program: prints one table of round trips, codec rates and copy costs.
// It also runs, started by itself, as the far end of each measurement (--role).

#include "allocationcounter.h"
#include "backlogdelivery.h"
#include "benchtable.h"
#include "childprocess.h"
#include "codecbench.h"
#include "copybench.h"
#include "dbusechoserver.h"
#include "dbusroundtrip.h"
#include "enginestore.h"
#include "framesizes.h"
#ifdef KORVANE_BENCH_MQTT
#include "mqttclient.h"
#include "mqttroundtrip.h"
#endif
#include "rawechoserver.h"
#include "rawrelay.h"
#include "rawrelaypeer.h"
#include "rawroundtrip.h"
#include "sessionechopeer.h"
#include "sessionroundtrip.h"
#include "stdinwatcher.h"
#include "xmppbench.h"

#include <korvane/localengine.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <deque>

#include <sys/resource.h>

namespace {

const QString applicationA = QStringLiteral("org.korvane.bench.a");
const QString applicationB = QStringLiteral("org.korvane.bench.b");
// The receiver that is away while its backlog builds up.
const QString applicationC = QStringLiteral("org.korvane.bench.c");
const QString busServiceB = QStringLiteral("org.korvane.bench.B");
const QString engineJid = QStringLiteral("user@localhost.localdomain/engine");

struct Options {
    int repetitions = 7;
    int serialTotal = 1000;
    int pipelinedTotal = 5000;
    int inFlight = 100;
    int burstTotal = 100000;
    int burstInFlight = 1000;
    int codecCount = 20000;
    int copyCount = 5000000;
    int backlogSmall = 5000;
    int backlogLarge = 10000;
};

void announceReady(const QString &info = QString())
{
    std::fprintf(stdout, "ready %s\n", qPrintable(info));
    std::fflush(stdout);
}

int value(const QCommandLineParser &parser, const char *name)
{
    return parser.value(QString::fromLatin1(name)).toInt();
}

// The CPU time the calling thread has used, user and system, in microseconds.
qint64 threadCpuMicroseconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
        + usage.ru_stime.tv_usec;
}

// The parent's commands to a child: count its heap allocations and CPU time from now, and say
// how many and how much.
void answerCommands(StdinWatcher *watcher)
{
    static qint64 cpuAtStart = 0;
    QObject::connect(watcher, &StdinWatcher::lineReceived, qApp, [](const QByteArray &line) {
        if (line == "count") {
            cpuAtStart = threadCpuMicroseconds();
            AllocationCounter::start();
            std::fprintf(stdout, "counting\n");
        } else if (line == "report") {
            const long allocations = AllocationCounter::stop();
            std::fprintf(stdout, "%ld %lld\n", allocations, static_cast<long long>(threadCpuMicroseconds() - cpuAtStart));
        } else {
            std::fprintf(stdout, "unknown command\n");
        }
        std::fflush(stdout);
    });
}

int runRole(const QCommandLineParser &parser)
{
    const QString role = parser.value(QStringLiteral("role"));
    const QString path = parser.value(QStringLiteral("path"));
    const int replySize = value(parser, "reply-size");
    if (role == QLatin1String("session-echo")) {
        // The certificate comes on standard input, before the watcher takes it over.
        const QString certificate = QString::fromUtf8(StdinWatcher::readLine());
        SessionEchoPeer peer(certificate);
        if (!peer.isRegistered())
            return 1;
        StdinWatcher watcher;
        QObject::connect(&watcher, &StdinWatcher::closed, qApp, &QCoreApplication::quit);
        answerCommands(&watcher);
        announceReady();
        return QCoreApplication::exec();
    }

    StdinWatcher watcher;
    QObject::connect(&watcher, &StdinWatcher::closed, qApp, &QCoreApplication::quit);
    answerCommands(&watcher);
    if (role == QLatin1String("echo")) {
        RawEchoServer server(replySize, value(parser, "push-size"));
        if (!server.listen(path))
            return 1;
        announceReady();
        return QCoreApplication::exec();
    }
    if (role == QLatin1String("relay")) {
        RawRelay relay(value(parser, "to-b"), value(parser, "to-a"), value(parser, "push-size"));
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
    if (role == QLatin1String("dbus-bus")) {
        DBusEchoServer server(replySize);
        if (!server.serveOnBus(path, busServiceB))
            return 1;
        announceReady();
        return QCoreApplication::exec();
    }
#ifdef KORVANE_BENCH_MQTT
    if (role == QLatin1String("mqtt-echo")) {
        MqttClient client;
        const QByteArray answer(replySize, 'x');
        QObject::connect(&client, &MqttClient::messageReceived, &client,
                         [&client, &answer] { client.publish(MqttRoundTrip::toA(), answer); });
        if (!client.connectAndSubscribe(path.toInt(), MqttRoundTrip::toB()))
            return 1;
        announceReady();
        return QCoreApplication::exec();
    }
#endif
    if (role == QLatin1String("engine")) {
        Korvane::LocalEngine engine;
        Korvane::LocalEngineOptions engineOptions = engine.options();
        // Room for the largest backlog the benchmark holds.
        engineOptions.maximumHeldMessages = 20000;
        engineOptions.maximumHeldBytes = 64 * 1024 * 1024;
        if (parser.value(QStringLiteral("durability")) == QLatin1String("power"))
            engineOptions.setDurability(Korvane::LocalEngineOptions::SurvivesPowerFailure);
        engine.setOptions(engineOptions);
        const QString certificateA = engine.addApplication(applicationA);
        const QString certificateB = engine.addApplication(applicationB);
        const QString certificateC = engine.addApplication(applicationC);
        if (!engine.start())
            return 1;
        // Certificates go to the parent over the pipe, never on a command line.
        announceReady(certificateA + QLatin1Char(' ') + certificateB + QLatin1Char(' ') + certificateC);
        return QCoreApplication::exec();
    }
    QTextStream(stderr) << "korvane-bench: unknown role " << role << Qt::endl;
    return 2;
}

QStringList roleArguments(const QString &role, const QString &path, int replySize = 0)
{
    return {QStringLiteral("--role"), role, QStringLiteral("--path"), path,
            QStringLiteral("--reply-size"), QString::number(replySize)};
}

void measureRoundTrips(BenchTable &table, const Options &options, const QString &key, const QString &label,
                       const std::function<double(int, int)> &sample)
{
    table.measure(key + QStringLiteral("-1"), label + QStringLiteral(", one at a time"), QStringLiteral("us"),
                  [&] { return sample(1, options.serialTotal); });
    table.measure(key + QStringLiteral("-100"), label + QStringLiteral(", %1 in flight").arg(options.inFlight),
                  QStringLiteral("us"), [&] { return sample(options.inFlight, options.pipelinedTotal); });
}

// A round trip measured by measureRoundTripsAlternately(): its key, label and sample.
struct RoundTrip {
    QString key;
    QString label;
    std::function<double(int, int)> sample;
};

// Measures \a first and \a second as measureRoundTrips() does, but their samples taken in turn
// (first, second, second, first, ...), so that a change in the machine's load while they run
// weighs on both alike and their ratio keeps to what they cost. The rows of \a second go under
// the section \a secondSection.
void measureRoundTripsAlternately(BenchTable &table, const Options &options, const RoundTrip &first,
                                  const QString &secondSection, const RoundTrip &second)
{
    struct Column {
        int inFlight;
        int total;
        QString suffix;
        QString name;
        std::deque<double> samples[2];
    };
    Column columns[] = {{1, options.serialTotal, QStringLiteral("-1"), QStringLiteral(", one at a time"), {}},
                        {options.inFlight, options.pipelinedTotal, QStringLiteral("-100"),
                         QStringLiteral(", %1 in flight").arg(options.inFlight), {}}};
    const RoundTrip *trips[] = {&first, &second};
    for (Column &column : columns) {
        if (!table.wants(first.label + column.name) && !table.wants(second.label + column.name))
            continue;
        // One warm-up run each, then the repetitions.
        for (int i = 0; i <= table.repetitions(); ++i) {
            for (int j = 0; j < 2; ++j) {
                const int side = (i % 2) ^ j;
                column.samples[side].push_back(trips[side]->sample(column.inFlight, column.total));
            }
        }
    }
    for (int side = 0; side < 2; ++side) {
        if (side == 1)
            table.section(secondSection);
        for (Column &column : columns) {
            std::deque<double> &samples = column.samples[side];
            table.measure(trips[side]->key + column.suffix, trips[side]->label + column.name, QStringLiteral("us"),
                          [&samples] {
                              if (samples.empty())
                                  return -1.0;
                              const double value = samples.front();
                              samples.pop_front();
                              return value;
                          });
        }
    }
}

// One side of a round trip whose heap allocations are counted: this process or a child.
struct Side {
    QString name;
    ChildProcess *child = nullptr;
};

// Counts each side's heap allocations and the CPU time of its main thread over one run of round
// trips and records them per round trip: the allocations do not depend on the machine's speed,
// and the CPU time not on what else it runs.
void countAllocations(BenchTable &table, const Options &options, const QString &key, const QString &label,
                      const QList<Side> &sides, const std::function<double(int, int)> &sample)
{
    const QString n = QString::number(options.inFlight);
    for (const int inFlight : {1, options.inFlight}) {
        const QString column = inFlight == 1 ? QStringLiteral("one at a time") : n + QStringLiteral(" in flight");
        const int total = inFlight == 1 ? options.serialTotal : options.pipelinedTotal;
        const QString rowLabel = QStringLiteral("%1, %2: ").arg(label, column);
        if (!table.wants(rowLabel))
            continue;
        if (!AllocationCounter::isAvailable()) {
            table.skip(rowLabel + QStringLiteral("allocations"), QStringLiteral("n/a here"));
            continue;
        }
        bool started = true;
        for (const Side &side : sides)
            started = started && (!side.child || side.child->ask("count") == QLatin1String("counting"));
        const qint64 cpuAtStart = threadCpuMicroseconds();
        AllocationCounter::start();
        const double result = started ? sample(inFlight, total) : -1;
        const long own = AllocationCounter::stop();
        const qint64 ownCpu = threadCpuMicroseconds() - cpuAtStart;
        QList<QPair<double, double>> counts;
        for (const Side &side : sides) {
            const QStringList answer = side.child ? side.child->ask("report").split(QLatin1Char(' '))
                                                  : QStringList{QString::number(own), QString::number(ownCpu)};
            counts.append({answer.value(0, QStringLiteral("-1")).toDouble(), answer.value(1, QStringLiteral("-1")).toDouble()});
        }
        for (int column = 0; column < 2; ++column) {
            for (int i = 0; i < sides.size(); ++i) {
                const double value = column == 0 ? counts.at(i).first : counts.at(i).second;
                const QString name = sides.at(i).name + (column == 0 ? QString() : QStringLiteral(", CPU"));
                if (result < 0 || value < 0)
                    table.skip(rowLabel + name, QStringLiteral("failed"));
                else
                    table.record(QStringLiteral("%1-%2-%3-%4").arg(key, column == 0 ? QStringLiteral("allocations") : QStringLiteral("cpu")).arg(inFlight).arg(sides.at(i).name),
                                 rowLabel + name, column == 0 ? QStringLiteral("allocs") : QStringLiteral("us cpu"), value / total);
            }
        }
    }
}

// The peak resident memory of process \a pid in KiB, from /proc; -1 where there is none.
double peakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return -1;
}

void recordPeak(BenchTable &table, const QString &key, const QString &label, qint64 pid)
{
    const double kib = peakKiB(pid);
    if (kib < 0)
        table.skip(label, QStringLiteral("n/a here"));
    else
        table.record(key, label, QStringLiteral("KiB"), kib);
}

// The Session round trips, each measured in turn with its raw QLocalSocket baseline (see
// measureRoundTripsAlternately()): the baselines' own figures move by a third with the state of
// the machine from one part of a run to another, and their ratios would move with them.
void measureLibrary(BenchTable &table, const Options &options, const FrameSizes &sizes, const QString &directory,
                    const QProcessEnvironment &environment)
{
    ChildProcess engine;
    QString certificates;
    if (!engine.start(roleArguments(QStringLiteral("engine"), QString()), environment, QByteArray(), &certificates)) {
        table.section(QStringLiteral("Session through the engine core in another process"));
        table.skip(QStringLiteral("engine"), engine.errorString());
        return;
    }
    const QStringList certificate = certificates.split(QLatin1Char(' '));

    const QString requestSection = QStringLiteral("Session request round trip: subscribeChannel -> acknowledgement");
    SessionRoundTrip a(certificate.value(0));
    if (!a.isRegistered() || !a.prepareRequests()) {
        table.section(requestSection);
        table.skip(QStringLiteral("request round trip"), QStringLiteral("no registration"));
        return;
    }
    const auto requests = [&a](int inFlight, int total) { return a.sampleRequests(inFlight, total); };
    table.section(QStringLiteral("raw QLocalSocket ping-pong, two processes (%1 B out; %2 B push + %3 B reply back)")
                      .arg(sizes.request).arg(sizes.notification).arg(sizes.reply));
    {
        const QString path = directory + QStringLiteral("/echo");
        QStringList arguments = roleArguments(QStringLiteral("echo"), path, sizes.reply);
        arguments << QStringLiteral("--push-size") << QString::number(sizes.notification);
        ChildProcess echo;
        RawRoundTrip client(sizes.request);
        if (!echo.start(arguments, environment) || !client.connectTo(path)) {
            table.skip(QStringLiteral("ping-pong"), echo.errorString());
            table.section(requestSection);
            measureRoundTrips(table, options, QStringLiteral("session"), QStringLiteral("request round trip"), requests);
        } else {
            measureRoundTripsAlternately(
                table, options,
                {QStringLiteral("raw"), QStringLiteral("ping-pong"),
                 [&client](int inFlight, int total) { return client.sample(inFlight, total); }},
                requestSection, {QStringLiteral("session"), QStringLiteral("request round trip"), requests});
        }
    }
    countAllocations(table, options, QStringLiteral("session"), QStringLiteral("request round trip"),
                     {{QStringLiteral("library"), nullptr}, {QStringLiteral("engine"), &engine}}, requests);

    const QString applicationSection =
        QStringLiteral("Session application round trip: A -> engine -> B's received slot -> engine -> A");
    ChildProcess b;
    if (!b.start(roleArguments(QStringLiteral("session-echo"), QString()), environment,
                 certificate.value(1).toUtf8() + '\n')) {
        table.section(applicationSection);
        table.skip(QStringLiteral("application round trip"), b.errorString());
        return;
    }
    a.prepareMessages(engineJid, applicationB);
    const auto messages = [&a](int inFlight, int total) { return a.sampleMessages(inFlight, total); };
    table.section(QStringLiteral("raw QLocalSocket relay A -> relay -> B -> relay -> A (%1 B in, %2 B on, %3 B ack)")
                      .arg(sizes.sendRequest).arg(sizes.receivedMessage).arg(sizes.sendReply));
    // Kept until the end: the relay's burst is measured beside the engine's.
    const QString relayPath = directory + QStringLiteral("/relay");
    QStringList relayArguments = roleArguments(QStringLiteral("relay"), relayPath);
    relayArguments << QStringLiteral("--to-a") << QString::number(sizes.receivedMessage) << QStringLiteral("--to-b")
                   << QString::number(sizes.receivedMessage) << QStringLiteral("--push-size")
                   << QString::number(sizes.sendReply);
    ChildProcess relay;
    ChildProcess peer;
    RawRoundTrip relayClient(sizes.sendRequest);
    const bool relayRuns = relay.start(relayArguments, environment)
        && peer.start(roleArguments(QStringLiteral("relay-peer"), relayPath, sizes.sendRequest), environment)
        && relayClient.connectTo(relayPath, "A");
    if (!relayRuns) {
        table.skip(QStringLiteral("relay"), relay.errorString() + peer.errorString());
        table.section(applicationSection);
        measureRoundTrips(table, options, QStringLiteral("application"), QStringLiteral("application round trip"),
                          messages);
    } else {
        measureRoundTripsAlternately(
            table, options,
            {QStringLiteral("relay"), QStringLiteral("relay"),
             [&relayClient](int inFlight, int total) { return relayClient.sample(inFlight, total); }},
            applicationSection,
            {QStringLiteral("application"), QStringLiteral("application round trip"), messages});
    }
    countAllocations(table, options, QStringLiteral("application"), QStringLiteral("application round trip"),
                     {{QStringLiteral("library A"), nullptr}, {QStringLiteral("engine"), &engine},
                      {QStringLiteral("library B"), &b}},
                     messages);

    // Every message is committed to the engine's database before its acknowledgement, and
    // leaves the engine's care only when B's library acknowledged it.
    table.section(QStringLiteral("burst: %1 messages A -> engine -> B -> engine -> A, %2 in flight, "
                                 "acknowledged and on disk")
                      .arg(options.burstTotal).arg(options.burstInFlight));
    table.measure(QStringLiteral("burst"), QStringLiteral("per message"), QStringLiteral("us"),
                  [&] { return a.sampleMessages(options.burstInFlight, options.burstTotal); });
    recordPeak(table, QStringLiteral("burst-peak-engine"), QStringLiteral("peak memory, engine"), engine.processId());
    recordPeak(table, QStringLiteral("burst-peak-a"), QStringLiteral("peak memory, application A"),
               QCoreApplication::applicationPid());
    recordPeak(table, QStringLiteral("burst-peak-b"), QStringLiteral("peak memory, application B"), b.processId());

    if (relayRuns) {
        table.section(QStringLiteral("raw QLocalSocket relay: the same burst, %1 in flight").arg(options.burstInFlight));
        table.measure(QStringLiteral("relay-burst"),
                      QStringLiteral("burst of %1, %2 in flight, per message").arg(options.burstTotal).arg(options.burstInFlight),
                      QStringLiteral("us"),
                      [&] { return relayClient.sample(options.burstInFlight, options.burstTotal); });
        recordPeak(table, QStringLiteral("relay-burst-peak"), QStringLiteral("peak memory, relay"), relay.processId());
    }

    // The time per message must not grow with the backlog: the same per message for both sizes.
    table.section(QStringLiteral("backlog: messages held for an application that is away, delivered when it registers"));
    BacklogDelivery backlog(a.session(), engineJid, applicationC, certificate.value(2));
    for (const int count : {options.backlogSmall, options.backlogLarge}) {
        table.measure(QStringLiteral("backlog-%1").arg(count),
                      QStringLiteral("%1 held, per message from registration to the last received").arg(count),
                      QStringLiteral("us"), [&] { return backlog.sample(count); });
    }
}

// The round trips and the burst again, through an engine that syncs each commit to the disk
// (zelengined --durability power): a request is answered once its change is synced, a send once
// its message is synced or its receiver acknowledged it (then it is never written). The request
// here, a subscription the application already has, changes nothing and waits for no sync: the
// store commit rows give the cost of one.
void measurePowerSafe(BenchTable &table, const Options &options, const QProcessEnvironment &environment)
{
    table.section(QStringLiteral("durability power: the engine syncs each commit to the disk"));
    QStringList arguments = roleArguments(QStringLiteral("engine"), QString());
    arguments << QStringLiteral("--durability") << QStringLiteral("power");
    ChildProcess engine;
    ChildProcess b;
    QString certificates;
    if (!engine.start(arguments, environment, QByteArray(), &certificates)) {
        table.skip(QStringLiteral("power: application round trip"), engine.errorString());
        return;
    }
    const QStringList certificate = certificates.split(QLatin1Char(' '));
    SessionRoundTrip a(certificate.value(0));
    if (!a.isRegistered() || !a.prepareRequests()
        || !b.start(roleArguments(QStringLiteral("session-echo"), QString()), environment,
                    certificate.value(1).toUtf8() + '\n')) {
        table.skip(QStringLiteral("power: application round trip"), b.errorString());
        return;
    }
    measureRoundTrips(table, options, QStringLiteral("power-session"), QStringLiteral("power: request round trip"),
                      [&a](int inFlight, int total) { return a.sampleRequests(inFlight, total); });
    a.prepareMessages(engineJid, applicationB);
    measureRoundTrips(table, options, QStringLiteral("power-application"), QStringLiteral("power: application round trip"),
                      [&a](int inFlight, int total) { return a.sampleMessages(inFlight, total); });
    table.measure(QStringLiteral("power-burst"),
                  QStringLiteral("power: burst of %1, %2 in flight, per message").arg(options.burstTotal).arg(options.burstInFlight),
                  QStringLiteral("us"), [&] { return a.sampleMessages(options.burstInFlight, options.burstTotal); });
}

// The fold of an intake journal of nearly a full MiB into the database, the one time the
// store writes to SQLite in normal running (every MiB of commits, and at a stop). Each sample
// folds into a new database, as the first fold after a start does.
double sampleFold(const QString &directory)
{
    QTemporaryDir state(directory + QStringLiteral("/fold-XXXXXX"));
    Korvane::EngineStore store;
    if (!state.isValid() || !store.open(state.filePath(QStringLiteral("engine.db"))))
        return -1;
    // 49 commits of 100 messages of 200 bytes take just under the MiB that folds by itself.
    const QByteArray value(200, 'x');
    quint64 serial = 0;
    for (int commit = 0; commit < 49; ++commit) {
        for (int message = 0; message < 100; ++message)
            store.putHeld(++serial, value, Korvane::EngineStore::New);
        if (!store.commit())
            return -1;
    }
    QElapsedTimer timer;
    timer.start();
    if (!store.commit(Korvane::EngineStore::Everything))
        return -1;
    return timer.nsecsElapsed() / 1000.0;
}

// One commit of one message, what a read pass that must commit costs the store: one write to
// the journal, and with PowerSafe one sync.
double sampleCommits(const QString &directory, Korvane::EngineStore::Safety safety)
{
    QTemporaryDir state(directory + QStringLiteral("/commit-XXXXXX"));
    Korvane::EngineStore store;
    if (!state.isValid() || !store.open(state.filePath(QStringLiteral("engine.db")), safety))
        return -1;
    constexpr int Commits = 200;
    const QByteArray value(200, 'x');
    QElapsedTimer timer;
    timer.start();
    for (quint64 serial = 1; serial <= Commits; ++serial) {
        store.putHeld(serial, value, Korvane::EngineStore::New);
        if (!store.commit())
            return -1;
    }
    return timer.nsecsElapsed() / 1000.0 / Commits;
}

void measureStore(BenchTable &table, const QString &directory)
{
    table.section(QStringLiteral("store: a commit, and the intake journal folded into the state database"));
    table.measure(QStringLiteral("store-commit-crash"), QStringLiteral("store commit of one message, crash"),
                  QStringLiteral("us"), [&directory] { return sampleCommits(directory, Korvane::EngineStore::CrashSafe); });
    table.measure(QStringLiteral("store-commit-power"), QStringLiteral("store commit of one message, power"),
                  QStringLiteral("us"), [&directory] { return sampleCommits(directory, Korvane::EngineStore::PowerSafe); });
    table.measure(QStringLiteral("store-fold"), QStringLiteral("store fold of 1 MiB of commits"), QStringLiteral("us"),
                  [&directory] { return sampleFold(directory); });
}

// A port on 127.0.0.1 that nothing listens on right now.
int freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The bus baseline: application A calls B through a private dbus-daemon, B answers.
void measureDBusDaemon(BenchTable &table, const Options &options, const FrameSizes &sizes,
                       const QString &directory, const QProcessEnvironment &environment)
{
    table.section(QStringLiteral("QtDBus A -> dbus-daemon -> B -> dbus-daemon -> A (%1 B call, %2 B reply)")
                      .arg(sizes.sendRequest).arg(sizes.receivedMessage));
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        table.skip(QStringLiteral("bus round trip"), QStringLiteral("n/a here"));
        return;
    }
    ChildProcess daemon;
    QString address;
    ChildProcess b;
    DBusRoundTrip a(sizes.sendRequest);
    if (!daemon.startProgram(program,
                             {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--print-address=1"),
                              QStringLiteral("--address=unix:dir=") + directory},
                             &address)
        || !b.start(roleArguments(QStringLiteral("dbus-bus"), address, sizes.receivedMessage), environment)
        || !a.connectToBus(address, busServiceB)) {
        table.skip(QStringLiteral("bus round trip"), daemon.errorString() + b.errorString());
        return;
    }
    measureRoundTrips(table, options, QStringLiteral("dbus-daemon"), QStringLiteral("bus round trip"),
                      [&a](int inFlight, int total) { return a.sample(inFlight, total); });
}

// The broker baseline: A publishes to B through a mosquitto broker, B publishes its answer back;
// QoS 1, so the broker acknowledges every message as the engine does.
void measureMosquitto(BenchTable &table, const Options &options, const FrameSizes &sizes,
                      const QString &directory, const QProcessEnvironment &environment)
{
    table.section(QStringLiteral("MQTT A -> mosquitto -> B -> mosquitto -> A, QoS 1 over 127.0.0.1 (%1 B, %2 B)")
                      .arg(sizes.sendRequest).arg(sizes.receivedMessage));
#ifdef KORVANE_BENCH_MQTT
    QString program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")});
    const int port = freePort();
    if (program.isEmpty() || port == 0) {
        table.skip(QStringLiteral("broker round trip"), QStringLiteral("n/a here"));
        return;
    }
    QFile configuration(directory + QStringLiteral("/mosquitto.conf"));
    if (!configuration.open(QIODevice::WriteOnly)) {
        table.skip(QStringLiteral("broker round trip"), configuration.errorString());
        return;
    }
    configuration.write(QStringLiteral("listener %1 127.0.0.1\n"
                                       "allow_anonymous true\n"
                                       "persistence false\n"
                                       "set_tcp_nodelay true\n"
                                       "max_inflight_messages 0\n"
                                       "max_queued_messages 100000\n"
                                       "log_dest none\n")
                            .arg(port)
                            .toUtf8());
    configuration.close();
    ChildProcess broker;
    ChildProcess b;
    MqttRoundTrip a(sizes.sendRequest);
    bool started = broker.startProgram(program, {QStringLiteral("-c"), configuration.fileName()});
    // The broker prints nothing when it listens: wait until it takes a connection.
    bool listening = false;
    for (int attempt = 0; started && !listening && attempt < 50; ++attempt) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        listening = probe.waitForConnected(100);
        if (!listening)
            QThread::msleep(100);
    }
    if (!listening
        || !b.start(roleArguments(QStringLiteral("mqtt-echo"), QString::number(port), sizes.receivedMessage),
                    environment)
        || !a.connectTo(port)) {
        table.skip(QStringLiteral("broker round trip"), broker.errorString() + b.errorString());
        return;
    }
    measureRoundTrips(table, options, QStringLiteral("mosquitto"), QStringLiteral("broker round trip"),
                      [&a](int inFlight, int total) { return a.sample(inFlight, total); });
#else
    Q_UNUSED(options)
    Q_UNUSED(directory)
    Q_UNUSED(environment)
    table.skip(QStringLiteral("broker round trip"), QStringLiteral("n/a here"));
#endif
}

void measureBaselines(BenchTable &table, const Options &options, const FrameSizes &sizes, const QString &directory,
                      const QProcessEnvironment &environment)
{
    measureDBusDaemon(table, options, sizes, directory, environment);
    measureMosquitto(table, options, sizes, directory, environment);

    table.section(QStringLiteral("QtDBus peer to peer, no bus daemon (%1 B call, %2 B reply)")
                      .arg(sizes.request).arg(sizes.notification + sizes.reply));
    {
        ChildProcess server;
        QString address;
        DBusRoundTrip client(sizes.request);
        if (!server.start(roleArguments(QStringLiteral("dbus"), directory, sizes.notification + sizes.reply),
                          environment, QByteArray(), &address)
            || !client.connectTo(address))
            table.skip(QStringLiteral("call round trip"), server.errorString());
        else
            measureRoundTrips(table, options, QStringLiteral("dbus"), QStringLiteral("call round trip"),
                              [&client](int inFlight, int total) { return client.sample(inFlight, total); });
    }
}

// Across two accounts of one XMPP server, beside raw QXmpp clients on the same server.
void measureXmpp(BenchTable &table, const Options &options)
{
    table.section(QStringLiteral("XMPP: raw QXmpp message + receipt, client -> prosody -> client -> prosody -> client"));
    XmppBench bench;
    QString error;
    if (!bench.start(&error)) {
        table.skip(QStringLiteral("XMPP round trips"), error);
        return;
    }
    // The raw figure moves with the machine's load by a third between runs: the two are taken in turn.
    // One at a time, the trips are bimodal (now and then one server hop takes some 600 us more,
    // for both alike), so the median trip of each sample is kept beside its mean.
    std::deque<double> medianTrips[2];
    const auto sample = [&bench, &medianTrips](bool raw, int inFlight, int total) {
        const double microseconds = raw ? bench.sampleRaw(inFlight, total) : bench.sampleEngines(inFlight, total);
        if (inFlight == 1)
            medianTrips[raw].push_back(microseconds < 0 ? -1 : bench.medianTrip(raw));
        return microseconds;
    };
    measureRoundTripsAlternately(
        table, options,
        {QStringLiteral("xmpp-raw"), QStringLiteral("message + receipt"),
         [&sample](int inFlight, int total) { return sample(true, inFlight, total); }},
        QStringLiteral("XMPP mode: A's send with receipt -> engine -> prosody -> engine -> B's slot -> receipt -> A"),
        {QStringLiteral("xmpp-engines"), QStringLiteral("cross-account round trip"),
         [&sample](int inFlight, int total) { return sample(false, inFlight, total); }});
    if (!medianTrips[0].empty() && !medianTrips[1].empty()) {
        table.section(QStringLiteral("XMPP: the median trip of each one-at-a-time sample above"));
        for (const bool raw : {true, false}) {
            std::deque<double> &medians = medianTrips[raw];
            table.measure(raw ? QStringLiteral("xmpp-raw-median") : QStringLiteral("xmpp-engines-median"),
                          raw ? QStringLiteral("message + receipt, one at a time, median trip")
                              : QStringLiteral("cross-account round trip, one at a time, median trip"),
                          QStringLiteral("us"), [&medians] {
                              if (medians.empty())
                                  return -1.0;
                              const double value = medians.front();
                              medians.pop_front();
                              return value;
                          });
        }
    }
    // Both clients, both engines and both Sessions run in this thread: its CPU time per round
    // trip is what they cost, apart from the server and from the wait for it.
    table.section(QStringLiteral("XMPP: heap allocations and CPU time of this process per round trip"));
    countAllocations(table, options, QStringLiteral("xmpp-raw"), QStringLiteral("raw QXmpp"), {Side{QStringLiteral("clients")}},
                     [&bench](int inFlight, int total) { return bench.sampleRaw(inFlight, total); });
    countAllocations(table, options, QStringLiteral("xmpp-engines"), QStringLiteral("cross-account"),
                     {Side{QStringLiteral("engines and Sessions")}},
                     [&bench](int inFlight, int total) { return bench.sampleEngines(inFlight, total); });
    // The server is the other half of each round trip: what our traffic costs it.
    table.section(QStringLiteral("XMPP: the server's CPU time per round trip"));
    for (const bool raw : {true, false}) {
        for (const int inFlight : {1, options.inFlight}) {
            const int total = inFlight == 1 ? options.serialTotal : options.pipelinedTotal;
            table.measure(QStringLiteral("%1-server-%2").arg(raw ? QStringLiteral("xmpp-raw") : QStringLiteral("xmpp-engines")).arg(inFlight),
                          QStringLiteral("%1, %2: server CPU")
                              .arg(raw ? QStringLiteral("raw QXmpp") : QStringLiteral("cross-account"),
                                   inFlight == 1 ? QStringLiteral("one at a time")
                                                 : QStringLiteral("%1 in flight").arg(inFlight)),
                          QStringLiteral("us cpu"), [&bench, raw, inFlight, total] {
                              return bench.serverCpuPerTrip(raw, inFlight, total);
                          });
        }
    }
    table.section(QStringLiteral("XMPP: raw QXmpp publish -> prosody pubsub -> subscriber's event"));
    if (!bench.prepareChannels(&error)) {
        table.skip(QStringLiteral("publish -> event"), error);
        return;
    }
    measureRoundTrips(table, options, QStringLiteral("xmpp-raw-events"), QStringLiteral("publish -> event"),
                      [&bench](int inFlight, int total) { return bench.sampleRawEvents(inFlight, total); });
    table.section(QStringLiteral("XMPP mode: A's channel message -> engine -> pubsub -> engine -> B's slot"));
    measureRoundTrips(table, options, QStringLiteral("xmpp-engine-events"), QStringLiteral("publish -> event"),
                      [&bench](int inFlight, int total) { return bench.sampleEngineEvents(inFlight, total); });
    table.section(QStringLiteral("XMPP: heap allocations and CPU time of this process per publish -> event"));
    countAllocations(table, options, QStringLiteral("xmpp-raw-events"), QStringLiteral("raw QXmpp"),
                     {Side{QStringLiteral("clients")}},
                     [&bench](int inFlight, int total) { return bench.sampleRawEvents(inFlight, total); });
    countAllocations(table, options, QStringLiteral("xmpp-engine-events"), QStringLiteral("channel"),
                     {Side{QStringLiteral("engines and Sessions")}},
                     [&bench](int inFlight, int total) { return bench.sampleEngineEvents(inFlight, total); });
}

void measureValues(BenchTable &table, const Options &options)
{
    CodecBench codec;
    table.section(QStringLiteral("a typical send-request frame: codec (%1 B) beside QDataStream (%2 B)")
                      .arg(codec.frameSize()).arg(codec.dataStreamSize()));
    table.measure(QStringLiteral("encode"), QStringLiteral("encode, codec"), QStringLiteral("ns"),
                  [&] { return codec.encode(options.codecCount); });
    table.measure(QStringLiteral("encode-datastream"), QStringLiteral("encode, QDataStream"), QStringLiteral("ns"),
                  [&] { return codec.encodeDataStream(options.codecCount); });
    table.measure(QStringLiteral("decode"), QStringLiteral("decode, codec"), QStringLiteral("ns"),
                  [&] { return codec.decode(options.codecCount); });
    table.measure(QStringLiteral("decode-datastream"), QStringLiteral("decode, QDataStream"), QStringLiteral("ns"),
                  [&] { return codec.decodeDataStream(options.codecCount); });
    table.measure(QStringLiteral("decode-stream"), QStringLiteral("decode, codec, a stream through a frame decoder"),
                  QStringLiteral("ns"), [&] { return codec.decodeStream(options.codecCount); });

    CopyBench copy;
    table.section(QStringLiteral("copying a filled PointToPointMessage"));
    table.measure(QStringLiteral("copy"), QStringLiteral("copy"), QStringLiteral("ns"),
                  [&] { return copy.nanosecondsPerCopy(options.copyCount); });
    if (copy.allocationsPerCopy(1) < 0)
        table.skip(QStringLiteral("heap allocations per copy"), QStringLiteral("n/a here"));
    else
        table.measure(QStringLiteral("copy-allocations"), QStringLiteral("heap allocations per copy"),
                      QStringLiteral("allocs"), [&] { return copy.allocationsPerCopy(options.copyCount / 10); });
}

void addRatios(BenchTable &table, const Options &options)
{
    // Rates, not times: "0.9" reads as "90% of the baseline's round trips per second".
    table.section(QStringLiteral("rate ratios, Korvane's round trips per second / the baseline's (the figures to track)"));
    const QString n = QString::number(options.inFlight);
    const QList<QPair<QString, QString>> comparisons = {
        {QStringLiteral("request round trip / raw ping-pong"), QStringLiteral("session:raw")},
        {QStringLiteral("application round trip / raw relay"), QStringLiteral("application:relay")},
        {QStringLiteral("application round trip / dbus-daemon bus"), QStringLiteral("application:dbus-daemon")},
        {QStringLiteral("application round trip / mosquitto broker"), QStringLiteral("application:mosquitto")},
        {QStringLiteral("request round trip / QtDBus peer to peer"), QStringLiteral("session:dbus")},
        {QStringLiteral("cross-account round trip / raw QXmpp message + receipt"),
         QStringLiteral("xmpp-engines:xmpp-raw")},
        {QStringLiteral("cross-account publish -> event / raw QXmpp publish -> event"),
         QStringLiteral("xmpp-engine-events:xmpp-raw-events")},
    };
    for (const QString &key : {QStringLiteral("-1"), QStringLiteral("-100")}) {
        const QString suffix = key == QLatin1String("-1") ? QStringLiteral(", one at a time")
                                                          : QStringLiteral(", %1 in flight").arg(n);
        for (const auto &comparison : comparisons) {
            const QStringList keys = comparison.second.split(QLatin1Char(':'));
            table.ratio(comparison.first + suffix, keys.at(1) + key, keys.at(0) + key);
        }
    }
    table.ratio(QStringLiteral("cross-account round trip / raw QXmpp message + receipt, one at a time, median trip"),
                QStringLiteral("xmpp-raw-median"), QStringLiteral("xmpp-engines-median"));
    table.ratio(QStringLiteral("burst, acknowledged and on disk / raw relay burst"), QStringLiteral("relay-burst"),
                QStringLiteral("burst"));
    table.ratio(QStringLiteral("backlog: per message, %1 held / %2 held (1 = no growth with the backlog)")
                    .arg(options.backlogLarge).arg(options.backlogSmall),
                QStringLiteral("backlog-%1").arg(options.backlogLarge), QStringLiteral("backlog-%1").arg(options.backlogSmall));
    table.section(QStringLiteral("time ratios, codec / QDataStream"));
    table.ratio(QStringLiteral("encode"), QStringLiteral("encode"), QStringLiteral("encode-datastream"));
    table.ratio(QStringLiteral("decode"), QStringLiteral("decode"), QStringLiteral("decode-datastream"));
    table.ratio(QStringLiteral("encode + decode"), QStringList{QStringLiteral("encode"), QStringLiteral("decode")},
                QStringList{QStringLiteral("encode-datastream"), QStringLiteral("decode-datastream")});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-bench"));
    // The session core's debug lines would be written once per session and cost nothing
    // measurable, but they clutter the table.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures the library's round trips against raw local sockets and QtDBus, the codec, and "
        "the cost of copying a message, and prints one table of medians."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("repetitions"), QStringLiteral("Samples per figure (default 7)."),
                      QStringLiteral("n"), QStringLiteral("7")});
    parser.addOption({QStringLiteral("quick"), QStringLiteral("Few round trips per sample, to check that it runs.")});
    parser.addOption({QStringLiteral("engine-only"),
                      QStringLiteral("Only the rows through the engine and the raw baselines (no XMPP, no codec).")});
    parser.addOption({QStringLiteral("only-xmpp"), QStringLiteral("Only the rows through the XMPP server.")});
    parser.addOption({QStringLiteral("rows"),
                      QStringLiteral("Only the rows whose label contains <text>, for instance "
                                     "\"application round trip, 100\" to profile one row; "
                                     "\"request round trip|ping-pong\" for either."),
                      QStringLiteral("text")});
    // The roles in which the program serves as the far end of a measurement.
    for (const char *name : {"role", "path", "reply-size", "push-size", "to-a", "to-b", "durability"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.process(app);

    if (parser.isSet(QStringLiteral("role")))
        return runRole(parser);

    Options options;
    options.repetitions = qMax(1, parser.value(QStringLiteral("repetitions")).toInt());
    if (parser.isSet(QStringLiteral("quick"))) {
        options.serialTotal = 50;
        options.pipelinedTotal = 500;
        options.burstTotal = 2000;
        options.burstInFlight = 200;
        options.codecCount = 1000;
        options.copyCount = 10000;
        options.backlogSmall = 500;
        options.backlogLarge = 1000;
    }

    QTemporaryDir directory;
    if (!directory.isValid()) {
        QTextStream(stderr) << "korvane-bench: cannot create a temporary directory" << Qt::endl;
        return 1;
    }
    // Sessions find the engine in XDG_RUNTIME_DIR, else TMPDIR: this one is the benchmark's own.
    qputenv("TMPDIR", QFile::encodeName(directory.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(directory.path()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    const FrameSizes sizes = FrameSizes::fromCodec();
    BenchTable table(options.repetitions);
    table.setFilter(parser.value(QStringLiteral("rows")));
    QTextStream(stderr) << "korvane-bench: measuring" << Qt::endl;
    const bool onlyXmpp = parser.isSet(QStringLiteral("only-xmpp"));
    if (!onlyXmpp) {
        measureLibrary(table, options, sizes, directory.path(), environment);
        measurePowerSafe(table, options, environment);
        measureStore(table, directory.path());
        measureBaselines(table, options, sizes, directory.path(), environment);
    }
    if (!parser.isSet(QStringLiteral("engine-only"))) {
        measureXmpp(table, options);
        if (!onlyXmpp)
            measureValues(table, options);
    }
    addRatios(table, options);

    QTextStream out(stdout);
    table.print(out);
    return table.hasFailures() ? 1 : 0;
}
