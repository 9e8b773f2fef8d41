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
#include "framesocket.h"
#ifdef KORVANE_BENCH_MQTT
#include "mqttclient.h"
#include "mqttroundtrip.h"
#endif
#include "rawechoserver.h"
#include "rawrelay.h"
#include "rawrelaypeer.h"
#include "rawroundtrip.h"
#include "scalebench.h"
#include "sessionechopeer.h"
#include "sessionroundtrip.h"
#include "stdinwatcher.h"
#include "wirecounter.h"
#include "xmppbench.h"

#include <korvane/localengine.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <deque>

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString applicationA = QStringLiteral("org.korvane.bench.a");
const QString applicationB = QStringLiteral("org.korvane.bench.b");
// The receiver that is away while its backlog builds up.
const QString applicationC = QStringLiteral("org.korvane.bench.c");
const QString busServiceB = QStringLiteral("org.korvane.bench.B");
const QString engineJid = QStringLiteral("user@localhost.localdomain/engine");

// How much work one sample does: the totals are per sample, not per run of the program. --quick
// lowers the totals, the counts and the burst's window but leaves inFlight at 100, which goes with
// the fixed "-100" in the row keys.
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

// Tells the parent that the far end can be used, so a role calls it only after its server listens
// or its client is connected. The info travels on the same line: an address, the certificates or
// nothing. The flush is needed because stdout is block buffered on a pipe, and the line would
// otherwise stay in this process while the event loop runs.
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
    // RUSAGE_THREAD is a Linux extension that covers the calling thread alone, so work done by
    // other threads of the process is not in the figure.
    struct rusage usage = {};
    ::getrusage(RUSAGE_THREAD, &usage);
    // Seconds are scaled and microseconds added: 1 s 250000 us of user time and 0 s 50000 us of
    // system time give 1300000. The cast comes before the multiplication, so that the product is
    // computed in 64 bits.
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
        + usage.ru_stime.tv_usec;
}

// The parent's commands to a child: count its heap allocations and CPU time from now, and say
// how many and how much.
void answerCommands(StdinWatcher *watcher)
{
    // Static, so that the lambda can use it without a capture and the value lasts from "count" to
    // "report", long after this function has returned. It holds one start at a time: a second
    // "count" begins anew.
    static qint64 cpuAtStart = 0;
    // Each command gets one line in answer, flushed at once, because the parent waits for it in
    // ask(). The lambda runs in the thread of the event loop, so the CPU time it reads is that of
    // the role's main thread.
    QObject::connect(watcher, &StdinWatcher::lineReceived, qApp, [](const QByteArray &line) {
        if (line == "count") {
            cpuAtStart = threadCpuMicroseconds();
            AllocationCounter::start();
            std::fprintf(stdout, "counting\n");
        } else if (line == "report") {
            // Stopped first, so that formatting and printing the answer do not count as
            // allocations of the measured run.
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
    if (role == QLatin1String("session-requests")) {
        // Application A of the scale series' request rows, in a process of its own, so that the
        // idle applications' descriptors weigh on the engine's event loop and not on A's.
        const QString certificate = QString::fromUtf8(StdinWatcher::readLine());
        SessionRoundTrip requester(certificate);
        if (!requester.isRegistered())
            return 1;
        requester.prepareRequests(); // or the channel is there already: either is fine
        StdinWatcher watcher;
        QObject::connect(&watcher, &StdinWatcher::closed, qApp, &QCoreApplication::quit);
        QObject::connect(&watcher, &StdinWatcher::lineReceived, qApp, [&requester](const QByteArray &line) {
            const QList<QByteArray> numbers = line.split(' ');
            const double microseconds = numbers.size() == 2
                ? requester.sampleRequests(numbers.at(0).toInt(), numbers.at(1).toInt())
                : -1;
            std::fprintf(stdout, "%.3f\n", microseconds);
            std::fflush(stdout);
        });
        announceReady();
        return QCoreApplication::exec();
    }

    StdinWatcher watcher;
    QObject::connect(&watcher, &StdinWatcher::closed, qApp, &QCoreApplication::quit);
    answerCommands(&watcher);
    if (role == QLatin1String("echo")) {
        RawEchoServer server(replySize);
        if (!server.listen(path))
            return 1;
        announceReady();
        return QCoreApplication::exec();
    }
    if (role == QLatin1String("relay")) {
        RawRelay relay(value(parser, "to-b"), value(parser, "to-a"));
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
        if (!client.connectAndSubscribe(path, MqttRoundTrip::toB()))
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
        // The scale series: many applications connected at once, a large backlog, 4,096 channels
        // beside the few of the other rows.
        const int scaleApplications = value(parser, "applications");
        if (scaleApplications > 0) {
            engineOptions.maximumClients = scaleApplications + 64;
            engineOptions.maximumHeldMessages = 200000;
            engineOptions.maximumHeldBytes = 512 * 1024 * 1024;
            engineOptions.maximumChannels = 8192;
        }
        engine.setOptions(engineOptions);
        QStringList certificates{engine.addApplication(applicationA), engine.addApplication(applicationB),
                                 engine.addApplication(applicationC)};
        for (int i = 0; i < scaleApplications; ++i)
            certificates.append(engine.addApplication(QStringLiteral("org.korvane.bench.s%1").arg(i)));
        if (!engine.start())
            return 1;
        // Certificates go to the parent over the pipe, never on a command line.
        announceReady(certificates.join(QLatin1Char(' ')));
        return QCoreApplication::exec();
    }
    QTextStream(stderr) << "korvane-bench: unknown role " << role << Qt::endl;
    return 2;
}

// The arguments common to the roles; --reply-size is passed even where a role has no use for it,
// then as 0. Callers append what a single role needs, such as --push-size.
QStringList roleArguments(const QString &role, const QString &path, int replySize = 0)
{
    return {QStringLiteral("--role"), role, QStringLiteral("--path"), path,
            QStringLiteral("--reply-size"), QString::number(replySize)};
}

// Measures one kind of round trip twice, one at a time and with many in flight. The sample
// function takes the number in flight and the total and returns microseconds per trip, negative on
// failure. The keys end in "-1" and "-100" whatever options.inFlight holds, because addRatios()
// looks the rows up by these endings.
void measureRoundTrips(BenchTable &table, const Options &options, const QString &key, const QString &label,
                       const std::function<double(int, int)> &sample)
{
    table.measure(key + QStringLiteral("-1"), label + QStringLiteral(", one at a time"), QStringLiteral("us"),
                  [&] { return sample(1, options.serialTotal); });
    table.measure(key + QStringLiteral("-100"), label + QStringLiteral(", %1 in flight").arg(options.inFlight),
                  QStringLiteral("us"), [&] { return sample(options.inFlight, options.pipelinedTotal); });
}

// A round trip measured in turn with others by measureInTurn(): its key, the section its rows
// go under (none when empty), its label and its sample.
struct RoundTrip {
    QString key;
    QString section;
    QString label;
    std::function<double(int, int)> sample;
};

// Measures \a trips as measureRoundTrips() does, but their samples taken in turn, each
// repetition starting one further (a b c, b c a, c a b, ...), so that a change in the machine's
// load while they run weighs on all alike and their ratios keep to what they cost: a peer
// measured minutes after ours moved by up to 2.5 times between runs.
void measureInTurn(BenchTable &table, const Options &options, const QList<RoundTrip> &trips)
{
    struct Column {
        int inFlight;
        int total;
        QString suffix;
        QString name;
    };
    const Column columns[] = {{1, options.serialTotal, QStringLiteral("-1"), QStringLiteral(", one at a time")},
                              {options.inFlight, options.pipelinedTotal, QStringLiteral("-100"),
                               QStringLiteral(", %1 in flight").arg(options.inFlight)}};
    const int count = trips.size();
    std::vector<std::deque<double>> samples(size_t(count) * 2);
    for (int c = 0; c < 2; ++c) {
        bool wanted = false;
        for (const RoundTrip &trip : trips)
            wanted = wanted || table.wants(trip.label + columns[c].name);
        if (!wanted)
            continue;
        // One warm-up run each, then the repetitions.
        for (int i = 0; i <= table.repetitions(); ++i) {
            for (int j = 0; j < count; ++j) {
                const int side = (i + j) % count;
                samples[size_t(side * 2 + c)].push_back(trips.at(side).sample(columns[c].inFlight, columns[c].total));
            }
        }
    }
    for (int side = 0; side < count; ++side) {
        const RoundTrip &trip = trips.at(side);
        if (!trip.section.isEmpty())
            table.section(trip.section);
        for (int c = 0; c < 2; ++c) {
            std::deque<double> &taken = samples[size_t(side * 2 + c)];
            table.measure(trip.key + columns[c].suffix, trip.label + columns[c].name, QStringLiteral("us"), [&taken] {
                if (taken.empty())
                    return -1.0;
                const double value = taken.front();
                taken.pop_front();
                return value;
            });
        }
    }
}

// A baseline whose near end is a child that runs the round trips itself and says how long they
// took: "IN_FLIGHT TOTAL" in, microseconds per round trip out (the C programs).
std::function<double(int, int)> askChild(ChildProcess *child)
{
    return [child](int inFlight, int total) {
        bool ok = false;
        const double microseconds = child->ask(QByteArray::number(inFlight) + ' ' + QByteArray::number(total)).toDouble(&ok);
        return ok ? microseconds : -1.0;
    };
}

// Starts the C program \a name, built beside this one, with \a arguments; true once it is ready.
bool startHelper(ChildProcess &child, const QString &name, const QStringList &arguments)
{
    const QString program = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    QString line;
    return QFile::exists(program) && child.startProgram(program, arguments, &line) && line == QLatin1String("ready");
}

// The bytes this process sent and read per round trip of \a sample, one at a time: the bytes our
// link puts on the socket each way, which the baselines then carry. What it reads comes from
// /proc/self/io, where the event loop's own wake-ups add 8 bytes now and then, under one per
// round trip; what it sends (with sendto(), which /proc does not count) from WireCounter.
struct Traffic {
    int out = 0;
    int in = 0;
};

Traffic measureTraffic(const std::function<double(int, int)> &sample)
{
    const auto bytesRead = [] {
        QFile io(QStringLiteral("/proc/self/io"));
        if (!io.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : io.readAll().split('\n')) {
            if (line.startsWith("rchar:"))
                return line.mid(6).trimmed().toLongLong();
        }
        return qint64(-1);
    };
    constexpr int Trips = 500;
    sample(1, 50); // warm up
    const qint64 readBefore = bytesRead();
    WireCounter::start();
    const bool ok = sample(1, Trips) >= 0;
    const long long sent = WireCounter::stop();
    const qint64 readAfter = bytesRead();
    if (!ok || readBefore < 0)
        return {};
    return {int(sent / Trips), int((readAfter - readBefore) / Trips)};
}

// A private dbus-daemon in \a directory; \a address receives where it listens.
bool startBus(ChildProcess &daemon, const QString &directory, QString *address)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    return !program.isEmpty()
        && daemon.startProgram(program,
                               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:dir=") + directory},
                               address);
}

// A mosquitto broker on a Unix socket in \a directory, which \a socketPath receives; QoS 1
// traffic without caps, so that 100 in flight are really in flight.
bool startMosquitto(ChildProcess &broker, const QString &directory, QString *socketPath)
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")});
    *socketPath = directory + QStringLiteral("/mosquitto.socket");
    QFile configuration(directory + QStringLiteral("/mosquitto.conf"));
    if (program.isEmpty() || !configuration.open(QIODevice::WriteOnly))
        return false;
    // Port 0 and a path: the broker listens on a Unix socket, as the engine does. Started by
    // root it would become the user "mosquitto", who may not write here: it stays who we are.
    const struct passwd *user = ::getpwuid(::getuid());
    configuration.write(QStringLiteral("listener 0 %1\n"
                                       "user %2\n"
                                       "allow_anonymous true\n"
                                       "persistence false\n"
                                       "max_inflight_messages 0\n"
                                       "max_queued_messages 1000000\n"
                                       "max_connections -1\n"
                                       "log_dest none\n")
                            .arg(*socketPath, QString::fromLocal8Bit(user ? user->pw_name : "root"))
                            .toUtf8());
    configuration.close();
    if (!broker.startProgram(program, {QStringLiteral("-c"), configuration.fileName()}))
        return false;
    // The broker prints nothing when it listens: wait until it takes a connection.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int probe = FrameSocket::connectTo(*socketPath);
        if (probe >= 0) {
            ::close(probe);
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

// One side of a round trip whose heap allocations are counted: this process or a child.
struct Side {
    QString name;
    // Null for this process, whose own counters are read directly instead of being asked for over
    // a pipe.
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
        // The children begin to count first, and once one of them fails to confirm, the rest are
        // not asked. This process starts its own counters afterwards, so that this exchange over
        // the pipes stays out of its figures.
        for (const Side &side : sides)
            started = started && (!side.child || side.child->ask("count") == QLatin1String("counting"));
        const qint64 cpuAtStart = threadCpuMicroseconds();
        AllocationCounter::start();
        // With a side that does not count, the run would be of no use, so -1 takes its place and
        // the rows of all sides are marked as failed.
        const double result = started ? sample(inFlight, total) : -1;
        // Read before the children are asked to report, since asking costs allocations and CPU
        // time here.
        const long own = AllocationCounter::stop();
        const qint64 ownCpu = threadCpuMicroseconds() - cpuAtStart;
        QList<QPair<double, double>> counts;
        for (const Side &side : sides) {
            // A child answers with two numbers, say "25000 100000", which are split at the space.
            // This process's own figures are put in the same form, so that both are parsed alike.
            // If the second number is missing, it becomes -1 and its row fails.
            const QStringList answer = side.child ? side.child->ask("report").split(QLatin1Char(' '))
                                                  : QStringList{QString::number(own), QString::number(ownCpu)};
            counts.append({answer.value(0, QStringLiteral("-1")).toDouble(), answer.value(1, QStringLiteral("-1")).toDouble()});
        }
        // This column is a number and hides the text of the same name in the outer loop: 0 stands
        // for allocations, 1 for CPU time. The allocation rows of all sides thus come before the
        // CPU rows.
        for (int column = 0; column < 2; ++column) {
            for (int i = 0; i < sides.size(); ++i) {
                const double value = column == 0 ? counts.at(i).first : counts.at(i).second;
                const QString name = sides.at(i).name + (column == 0 ? QString() : QStringLiteral(", CPU"));
                // A failed run spoils the figures of all sides, as the division below assumes that
                // total trips were made: 25000 allocations over 5000 trips are recorded as 5.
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
        // For a line such as "VmHWM:   51234 kB", mid(6) drops the label, trimmed() the blanks
        // around the rest, and the split leaves 51234. The mark covers the whole life of the
        // process, not just the last measurement.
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

// The Session round trips, each measured in turn with its baselines (see measureInTurn()). Each
// baseline carries the bytes that our link put on the socket in that round trip, measured first.
void measureLibrary(BenchTable &table, const Options &options, const QString &directory,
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

    SessionRoundTrip a(certificate.value(0));
    if (!a.isRegistered() || !a.prepareRequests()) {
        table.section(QStringLiteral("Session request round trip"));
        table.skip(QStringLiteral("request round trip"), QStringLiteral("no registration"));
        return;
    }
    const auto requests = [&a](int inFlight, int total) { return a.sampleRequests(inFlight, total); };
    const Traffic request = measureTraffic(requests);
    const QString requestBytes = QStringLiteral("%1 B out, %2 B back").arg(request.out).arg(request.in);
    QList<RoundTrip> trips{{QStringLiteral("session"),
                            QStringLiteral("Session request round trip: subscribeChannel -> acknowledgement (%1)").arg(requestBytes),
                            QStringLiteral("request round trip"), requests}};
    // The same bytes in one frame each way, written to the descriptor as our link writes them.
    ChildProcess echo;
    RawRoundTrip echoClient(request.out - 4);
    const QString echoPath = directory + QStringLiteral("/echo");
    if (echo.start(roleArguments(QStringLiteral("echo"), echoPath, request.in - 4), environment)
        && echoClient.connectTo(echoPath)) {
        trips.append({QStringLiteral("raw"),
                      QStringLiteral("raw ping-pong on the descriptor, Qt event loop, two processes (%1)").arg(requestBytes),
                      QStringLiteral("ping-pong"),
                      [&echoClient](int inFlight, int total) { return echoClient.sample(inFlight, total); }});
    } else {
        table.skip(QStringLiteral("ping-pong"), echo.errorString());
    }
    // The least a ping-pong of these bytes costs here: C on epoll, no Qt.
    ChildProcess floorEcho;
    ChildProcess floorClient;
    const QString floorEchoPath = directory + QStringLiteral("/floor-echo");
    if (startHelper(floorEcho, QStringLiteral("korvane-floor"),
                    {QStringLiteral("echo"), floorEchoPath, QString::number(request.in - 4)})
        && startHelper(floorClient, QStringLiteral("korvane-floor"),
                       {QStringLiteral("client"), floorEchoPath, QString::number(request.out - 4)})) {
        trips.append({QStringLiteral("floor-ping-pong"),
                      QStringLiteral("C floor, epoll, no Qt: ping-pong (%1)").arg(requestBytes),
                      QStringLiteral("floor ping-pong"), askChild(&floorClient)});
    } else {
        table.skip(QStringLiteral("floor ping-pong"), floorEcho.errorString() + floorClient.errorString());
    }
    // Kept: what a Qt application pays for Qt's own IPC, peer to peer.
    ChildProcess dbusPeer;
    QString dbusPeerAddress;
    DBusRoundTrip dbusPeerClient(request.out);
    if (dbusPeer.start(roleArguments(QStringLiteral("dbus"), directory, request.in), environment, QByteArray(),
                       &dbusPeerAddress)
        && dbusPeerClient.connectTo(dbusPeerAddress)) {
        trips.append({QStringLiteral("dbus"),
                      QStringLiteral("QtDBus peer to peer, no bus daemon (%1 B call, %2 B reply payload)")
                          .arg(request.out).arg(request.in),
                      QStringLiteral("call round trip"),
                      [&dbusPeerClient](int inFlight, int total) { return dbusPeerClient.sample(inFlight, total); }});
    } else {
        table.skip(QStringLiteral("call round trip"), dbusPeer.errorString());
    }
    measureInTurn(table, options, trips);
    countAllocations(table, options, QStringLiteral("session"), QStringLiteral("request round trip"),
                     {{QStringLiteral("library"), nullptr}, {QStringLiteral("engine"), &engine}}, requests);

    ChildProcess b;
    if (!b.start(roleArguments(QStringLiteral("session-echo"), QString()), environment,
                 certificate.value(1).toUtf8() + '\n')) {
        table.section(QStringLiteral("Session application round trip"));
        table.skip(QStringLiteral("application round trip"), b.errorString());
        return;
    }
    a.prepareMessages(engineJid, applicationB);
    const auto messages = [&a](int inFlight, int total) { return a.sampleMessages(inFlight, total); };
    // A and B each send this and get that: the send with the delivery acknowledgement of the
    // last message received; the message with the acknowledgement of the last send.
    const Traffic message = measureTraffic(messages);
    const QString messageBytes = QStringLiteral("A and B each send %1 B, get %2 B").arg(message.out).arg(message.in);
    trips = {{QStringLiteral("application"),
              QStringLiteral("Session application round trip: A -> engine -> B's received slot -> engine -> A (%1)")
                  .arg(messageBytes),
              QStringLiteral("application round trip"), messages}};
    // Kept until the end: the relay's burst is measured beside the engine's.
    const QString relayPath = directory + QStringLiteral("/relay");
    QStringList relayArguments = roleArguments(QStringLiteral("relay"), relayPath);
    relayArguments << QStringLiteral("--to-a") << QString::number(message.in - 4) << QStringLiteral("--to-b")
                   << QString::number(message.in - 4);
    ChildProcess relay;
    ChildProcess peer;
    RawRoundTrip relayClient(message.out - 4);
    const bool relayRuns = relay.start(relayArguments, environment)
        && peer.start(roleArguments(QStringLiteral("relay-peer"), relayPath, message.out - 4), environment)
        && relayClient.connectTo(relayPath, "A");
    if (relayRuns) {
        trips.append({QStringLiteral("relay"),
                      QStringLiteral("raw relay on the descriptor, Qt event loop, A -> relay -> B -> relay -> A (%1)")
                          .arg(messageBytes),
                      QStringLiteral("relay"),
                      [&relayClient](int inFlight, int total) { return relayClient.sample(inFlight, total); }});
    } else {
        table.skip(QStringLiteral("relay"), relay.errorString() + peer.errorString());
    }
    ChildProcess floorRelay;
    ChildProcess floorPeer;
    ChildProcess floorA;
    const QString floorRelayPath = directory + QStringLiteral("/floor-relay");
    if (startHelper(floorRelay, QStringLiteral("korvane-floor"),
                    {QStringLiteral("relay"), floorRelayPath, QString::number(message.in - 4),
                     QString::number(message.in - 4)})
        && startHelper(floorPeer, QStringLiteral("korvane-floor"),
                       {QStringLiteral("peer"), floorRelayPath, QString::number(message.out - 4)})
        && startHelper(floorA, QStringLiteral("korvane-floor"),
                       {QStringLiteral("client"), floorRelayPath, QString::number(message.out - 4), QStringLiteral("A")})) {
        trips.append({QStringLiteral("floor-relay"), QStringLiteral("C floor, epoll, no Qt: relay (%1)").arg(messageBytes),
                      QStringLiteral("floor relay"), askChild(&floorA)});
    } else {
        table.skip(QStringLiteral("floor relay"), floorRelay.errorString() + floorPeer.errorString() + floorA.errorString());
    }
    const QString peerBytes = QStringLiteral("%1 B message, %2 B answer payload").arg(message.out).arg(message.in);
#ifdef KORVANE_BENCH_MQTT
    // QoS 1, so that the broker acknowledges every message as the engine does.
    ChildProcess broker;
    ChildProcess mqttB;
    QString brokerPath;
    MqttRoundTrip mqttA(message.out);
    if (startMosquitto(broker, directory, &brokerPath)
        && mqttB.start(roleArguments(QStringLiteral("mqtt-echo"), brokerPath, message.in), environment)
        && mqttA.connectTo(brokerPath)) {
        trips.append({QStringLiteral("mosquitto"),
                      QStringLiteral("MQTT A -> mosquitto -> B -> mosquitto -> A, QoS 1, Unix socket (%1)").arg(peerBytes),
                      QStringLiteral("broker round trip"),
                      [&mqttA](int inFlight, int total) { return mqttA.sample(inFlight, total); }});
    } else {
        table.skip(QStringLiteral("broker round trip"), broker.errorString() + mqttB.errorString());
    }
#else
    table.skip(QStringLiteral("broker round trip"), QStringLiteral("n/a here"));
#endif
    ChildProcess bus;
    QString busAddress;
    const bool busRuns = startBus(bus, directory, &busAddress);
    // The daemon with its own library on both ends.
    ChildProcess libdbusB;
    ChildProcess libdbusA;
    if (busRuns
        && startHelper(libdbusB, QStringLiteral("korvane-dbus-peer"),
                       {QStringLiteral("server"), busAddress, QString::number(message.in)})
        && startHelper(libdbusA, QStringLiteral("korvane-dbus-peer"),
                       {QStringLiteral("client"), busAddress, QString::number(message.out)})) {
        trips.append({QStringLiteral("dbus-daemon"),
                      QStringLiteral("libdbus A -> dbus-daemon -> B -> dbus-daemon -> A (%1)").arg(peerBytes),
                      QStringLiteral("bus round trip"), askChild(&libdbusA)});
    } else {
        table.skip(QStringLiteral("bus round trip"), bus.errorString() + libdbusB.errorString());
    }
    // Kept: the same daemon through Qt's binding, what a Qt application would use.
    ChildProcess qtdbusB;
    DBusRoundTrip qtdbusA(message.out);
    if (busRuns && qtdbusB.start(roleArguments(QStringLiteral("dbus-bus"), busAddress, message.in), environment)
        && qtdbusA.connectToBus(busAddress, busServiceB)) {
        trips.append({QStringLiteral("qtdbus-daemon"),
                      QStringLiteral("QtDBus A -> dbus-daemon -> B -> dbus-daemon -> A (%1)").arg(peerBytes),
                      QStringLiteral("QtDBus bus round trip"),
                      [&qtdbusA](int inFlight, int total) { return qtdbusA.sample(inFlight, total); }});
    } else {
        table.skip(QStringLiteral("QtDBus bus round trip"), bus.errorString() + qtdbusB.errorString());
    }
    measureInTurn(table, options, trips);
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
        table.section(QStringLiteral("raw relay on the descriptor: the same burst, %1 in flight").arg(options.burstInFlight));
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
    measureInTurn(
        table, options,
        {{QStringLiteral("xmpp-raw"), QString(), QStringLiteral("message + receipt"),
          [&sample](int inFlight, int total) { return sample(true, inFlight, total); }},
         {QStringLiteral("xmpp-engines"),
          QStringLiteral("XMPP mode: A's send with receipt -> engine -> prosody -> engine -> B's slot -> receipt -> A"),
          QStringLiteral("cross-account round trip"),
          [&sample](int inFlight, int total) { return sample(false, inFlight, total); }}});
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
    // A trial with one copy: a negative count means that allocations cannot be counted here, which
    // makes a skipped row and not a failed one. The real samples use a tenth of copyCount, 500000
    // by default.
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
        {QStringLiteral("request round trip / C floor ping-pong"), QStringLiteral("session:floor-ping-pong")},
        {QStringLiteral("application round trip / raw relay"), QStringLiteral("application:relay")},
        {QStringLiteral("application round trip / C floor relay"), QStringLiteral("application:floor-relay")},
        {QStringLiteral("application round trip / mosquitto, Unix socket"), QStringLiteral("application:mosquitto")},
        {QStringLiteral("application round trip / dbus-daemon, libdbus"), QStringLiteral("application:dbus-daemon")},
        {QStringLiteral("application round trip / dbus-daemon, QtDBus"), QStringLiteral("application:qtdbus-daemon")},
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
    parser.addOption({QStringLiteral("scale"),
                      QStringLiteral("Only the scale series: fan-out, subscribe, connections, backlog and channels, "
                                     "beside mosquitto and dbus-daemon (takes minutes).")});
    parser.addOption({QStringLiteral("rows"),
                      QStringLiteral("Only the rows whose label contains <text>, for instance "
                                     "\"application round trip, 100\" to profile one row; "
                                     "\"request round trip|ping-pong\" for either."),
                      QStringLiteral("text")});
    // The roles in which the program serves as the far end of a measurement.
    for (const char *name : {"role", "path", "reply-size", "to-a", "to-b", "durability", "applications"}) {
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

    BenchTable table(options.repetitions);
    table.setFilter(parser.value(QStringLiteral("rows")));
    QTextStream(stderr) << "korvane-bench: measuring" << Qt::endl;
    if (parser.isSet(QStringLiteral("scale"))) {
        // A thousand connections and more, on both ends: as many descriptors as we may have.
        struct rlimit files = {};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        ScaleBench(table, directory.path(), environment, startMosquitto, startBus, parser.isSet(QStringLiteral("quick"))).run();
        QTextStream out(stdout);
        table.print(out);
        return table.hasFailures() ? 1 : 0;
    }
    const bool onlyXmpp = parser.isSet(QStringLiteral("only-xmpp"));
    if (!onlyXmpp) {
        measureLibrary(table, options, directory.path(), environment);
        measurePowerSafe(table, options, environment);
        measureStore(table, directory.path());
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
