/*
 * Measures how the engine's costs change as subscribers, connections, channels and held messages
 * grow, and sets the same fan-out through mosquitto and dbus-daemon beside it. ScaleBench::run()
 * keeps one engine child for the whole sequence, so the order of the sections matters: later ones
 * meet the channels and the memory that earlier ones left behind. Rows are stored in m_table under
 * string keys, and the ratios at the end name those keys again, so both places must change
 * together. The helpers wait by running this process's event loop, which also delivers the signals
 * they wait for.
 */
#include "scalebench.h"

#include "backlogdelivery.h"
#include "benchsession.h"
#include "benchtable.h"
#include "childprocess.h"
#include "framesizes.h"
#ifdef KORVANE_BENCH_MQTT
#include "mqttclient.h"
#endif
#include "roundtriprunner.h"
#include "sessionroundtrip.h"

#include <korvane/acknowledgement.h>
#include <korvane/channel.h>
#include <korvane/channelmessage.h>
#include <korvane/session.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Korvane;

namespace {

// run() creates this channel before the first subscriber asks for it, and FanOut publishes on it.
const QString fanOutChannel = QStringLiteral("/scale/fan");
const QString engineJid = QStringLiteral("user@localhost.localdomain/engine");

// Waits in the event loop until \a done says so or \a timeoutMs pass; returns \a done().
bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    // done() is asked before the clock, so a condition that already holds returns without
    // processing events. It is called once per pass and has to be cheap and free of side effects.
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Asked once more, because the awaited event may have been handled in the very pass in which
    // the time ran out.
    return done();
}

// A request of \a session and its acknowledgement: false when it failed or none came.
bool awaitRequest(Session *session, const std::function<void()> &request, bool created = false)
{
    // Both flags start as false, so a request that gets no answer within waitFor()'s default of 30
    // seconds counts as failed.
    bool answered = false;
    bool ok = false;
    const auto answer = [&](const QString &, const Acknowledgement &ack) {
        answered = true;
        ok = !ack.isError();
    };
    // Connected before the request is made, so that the answer cannot be missed. The handler
    // ignores the path and takes the first signal of its kind, so a session may have just one such
    // request open at a time.
    const QMetaObject::Connection connection = created ? QObject::connect(session, &Session::channelCreated, answer)
                                                       : QObject::connect(session, &Session::channelSubscribed, answer);
    request();
    waitFor([&] { return answered; });
    // The handler refers to local variables of this call; left connected, a late answer would
    // write to a stack frame that is gone.
    QObject::disconnect(connection);
    return ok;
}

// The peak and the present resident memory of \a pid in KiB, from /proc.
double residentKiB(qint64 pid, const char *field = "VmRSS:")
{
    // A line such as "VmRSS:  5324 kB" loses the field name, is trimmed to "5324 kB" and split at
    // the space, which leaves 5324. A process that is not running, a file that does not open or a
    // field that is not there gives -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble();
    }
    return -1;
}

// The engine's CPU time in microseconds over \a work, from its own count (see the engine role).
double engineCpu(ChildProcess &engine, const std::function<bool()> &work)
{
    // The engine has to confirm with "counting" before the work starts, so that none of the work
    // escapes the count.
    if (engine.ask("count") != QLatin1String("counting"))
        return -1;
    const bool ok = work();
    // Asked even when the work failed, so that each confirmed "count" is followed by its "report".
    // The second word of the answer is the figure: "x 840" would give 840, and an answer of one
    // word gives -1.
    const QStringList report = engine.ask("report").split(QLatin1Char(' '));
    return ok ? report.value(1, QStringLiteral("-1")).toDouble() : -1;
}

// One message published on the fan-out channel at a time; a trip ends when every subscriber has it.
class FanOut
{
public:
    // The publisher is borrowed and has to outlive this object. The function given to the runner
    // sends one message; the handlers made in add() tell the runner when that message has reached
    // all subscribers.
    explicit FanOut(Session *publisher)
        : m_publisher(publisher)
        , m_runner([this] {
            ChannelMessage message;
            message.setChannelPath(fanOutChannel);
            message.setPayload(QString::fromLatin1(FrameSizes::payload()));
            m_publisher->sendMessage(&message);
        })
    {
    }

    void add(Session *subscriber)
    {
        // With 10 subscribers, deliveries 10, 20 and 30 each end a trip. This works because
        // sample() keeps one message in flight, so deliveries of two messages do not mix.
        // Subscribers may be added between samples but not during one, since a new m_subscribers
        // shifts the multiples.
        QObject::connect(subscriber, qOverload<ChannelMessage>(&Session::received), [this](const ChannelMessage &) {
            if (++m_delivered % m_subscribers == 0)
                m_runner.complete();
        });
        ++m_subscribers;
    }

    int subscribers() const { return m_subscribers; }

    // Microseconds per delivery over \a messages messages.
    double sample(int messages)
    {
        // The count has to start at a multiple of m_subscribers. If a sample that timed out left
        // it at 5 with 10 subscribers, the next trip would end after half of its deliveries.
        m_delivered = 0;
        const double nanoseconds = m_runner.run(1, messages);
        // At least one subscriber is needed, as the time is divided by their number. For example,
        // 40,000,000 ns for 200 messages to 100 subscribers is 200,000 ns per message and 2 us per
        // delivery.
        return nanoseconds < 0 ? -1 : nanoseconds / messages / m_subscribers / 1000.0;
    }

private:
    Session *m_publisher;
    RoundTripRunner m_runner;
    long m_delivered = 0;
    int m_subscribers = 0;
};

// Messages for a fan-out of \a subscribers: some 20,000 deliveries, at least 20 messages.
int fanOutMessages(int subscribers, bool quick)
{
    // One subscriber gets 20,000 messages, 100 get 200 each and 1000 get 20 each, so the samples
    // take a similar amount of work. In a quick run, 1000 subscribers would leave 1 message, and
    // the lower bound makes it 5. The argument must not be 0.
    return qMax(quick ? 5 : 20, (quick ? 1000 : 20000) / subscribers);
}

} // namespace

ScaleBench::ScaleBench(BenchTable &table, const QString &directory, const QProcessEnvironment &environment,
                       Starter startMosquitto, Starter startBus, bool quick)
    : m_table(table)
    , m_directory(directory)
    , m_environment(environment)
    , m_startMosquitto(std::move(startMosquitto))
    , m_startBus(std::move(startBus))
    , m_quick(quick)
{
}

void ScaleBench::run()
{
    // The ratios at the end of run() name rows of these sizes, such as 1000 and 1 for the fan-out
    // or 1024, 64 and 1 for the requests. A size taken out of a list here needs its ratio changed
    // too.
    const QList<int> fanOuts = {1, 10, 100, 1000};
    const QList<int> subscribes = {10, 100, 1000};
    const QList<int> connected = {1, 64, 256, 1024};
    const int applications = 1024;

    m_table.section(QStringLiteral("scale: the engine with %1 applications").arg(applications));
    ChildProcess engine;
    QString ready;
    if (!engine.start({QStringLiteral("--role"), QStringLiteral("engine"), QStringLiteral("--path"), QString(),
                       QStringLiteral("--applications"), QString::number(applications)},
                      m_environment, QByteArray(), &ready)) {
        m_table.skip(QStringLiteral("scale engine"), engine.errorString());
        return;
    }
    // The engine's first line holds the certificates, separated by spaces. Index 0 goes to a, 1 to
    // the requester, 2 to the backlog section, and subscriber number i, counted from 0, takes i +
    // 3, so no index is used twice.
    const QStringList certificates = ready.split(QLatin1Char(' '));
    SessionRoundTrip a(certificates.value(0));
    // The conditions are evaluated from left to right, so the channel is created only on a session
    // that is registered and prepared. The fan-out section depends on that channel.
    if (!a.isRegistered() || !a.prepareRequests()
        || !awaitRequest(a.session(), [&] { a.session()->createChannel(fanOutChannel); }, true)) {
        m_table.skip(QStringLiteral("scale engine"), QStringLiteral("no registration"));
        return;
    }

    // The request rows' application A runs in a child (see its role), registered as B.
    ChildProcess requester;
    if (!requester.start({QStringLiteral("--role"), QStringLiteral("session-requests")}, m_environment,
                         certificates.value(1).toUtf8() + '\n')) {
        m_table.skip(QStringLiteral("scale requests"), requester.errorString());
        return;
    }

    // Discovery in an engine of two channels, against the same after 4,096 more (below).
    QString discoverPath;
    // The path is captured by reference, so discover() can change it between runs while the runner
    // and its signal connection stay the same.
    RoundTripRunner discovery([&a, &discoverPath] { a.session()->discoverChannels(discoverPath); });
    QObject::connect(a.session(), &Session::discoveredChannelsReceived,
                     [&discovery](const QList<Channel> &, const Acknowledgement &) { discovery.complete(); });
    const auto discover = [&](const QString &path) {
        discoverPath = path;
        // Requests go out one at a time, 200 per sample; 30,000,000 ns then gives 150 us per
        // request. The two literals 200 have to stay equal.
        const double nanoseconds = discovery.run(1, 200);
        return nanoseconds < 0 ? -1 : nanoseconds / 200 / 1000.0;
    };
    m_table.section(QStringLiteral("scale: discoverChannels(\"/\") in an engine of 2 channels"));
    // This row has to come before the channels below /many are created, because it is the base of
    // the last ratio.
    m_table.measure(QStringLiteral("scale-discover-small"), QStringLiteral("discover \"/\", 2 channels, per request"),
                    QStringLiteral("us"), [&] { return discover(QStringLiteral("/")); });

    // The subscribers grow to each size of the series in turn; every one is subscribed to the
    // fan-out channel and stays connected.
    std::vector<std::unique_ptr<BenchSession>> subscribers;
    FanOut fanOut(a.session());
    const QString n100 = QStringLiteral("100 in flight");
    // The three series are merged into one ascending list without duplicates: 1, 10, 64, 100, 256,
    // 1000, 1024. Sorting is needed twice over: std::unique() removes only neighbours that are
    // equal, and the set of subscribers can grow but not shrink between steps.
    QList<int> sizes = fanOuts + subscribes + connected;
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    m_table.section(QStringLiteral("scale: %1 subscribed applications, one message of %2 B text at a time")
                        .arg(QStringLiteral("1 / 10 / 100 / 1000")).arg(qstrlen(FrameSizes::payload())));
    for (const int size : sizes) {
        // The last ten subscribes before the size is reached are timed, with the engine's CPU.
        const int timed = subscribes.contains(size) ? qMin(10, size) : 0;
        bool ok = true;
        // At size 100, for example, the 64 subscribers of the step before grow to 90 here, and the
        // timed batch below adds the last ten.
        while (ok && int(subscribers.size()) < size - timed) {
            subscribers.push_back(std::make_unique<BenchSession>(certificates.value(int(subscribers.size()) + 3)));
            Session *session = subscribers.back()->session();
            ok = subscribers.back()->isRegistered()
                && awaitRequest(session, [session] { session->subscribeChannel(fanOutChannel); });
            fanOut.add(session);
        }
        if (ok && timed > 0) {
            // The batch is connected and registered before the clock starts, so that the figures
            // hold the cost of subscribing and not that of registration.
            std::vector<std::unique_ptr<BenchSession>> batch;
            for (int i = 0; ok && i < timed; ++i) {
                batch.push_back(std::make_unique<BenchSession>(certificates.value(int(subscribers.size() + batch.size()) + 3)));
                ok = batch.back()->isRegistered();
            }
            QElapsedTimer timer;
            timer.start();
            // The subscribes run one after the other, each waiting for its acknowledgement. The
            // wall time also contains the two exchanges with the engine child that engineCpu()
            // makes around them, while the CPU figure is the one the engine reports.
            const double cpu = engineCpu(engine, [&] {
                for (const auto &session : batch) {
                    Session *s = session->session();
                    if (!awaitRequest(s, [s] { s->subscribeChannel(fanOutChannel); }))
                        return false;
                }
                return true;
            });
            // Nanoseconds to microseconds, then per subscribe: 3,000,000 ns for ten is 300 us
            // each.
            const double wall = timer.nsecsElapsed() / 1000.0 / timed;
            for (auto &session : batch) {
                // Called before the move in the next line, which leaves the pointer in the batch
                // empty. Joining the fan-out after the timing keeps this step out of the figures.
                fanOut.add(session->session());
                subscribers.push_back(std::move(session));
            }
            if (cpu < 0) {
                m_table.skip(QStringLiteral("subscribe at %1").arg(size), QStringLiteral("failed"));
            } else {
                m_table.record(QStringLiteral("scale-subscribe-%1").arg(size),
                               QStringLiteral("subscribe, the %1 last of %2 subscribers, per subscribe").arg(timed).arg(size),
                               QStringLiteral("us"), wall);
                m_table.record(QStringLiteral("scale-subscribe-cpu-%1").arg(size),
                               QStringLiteral("subscribe, the %1 last of %2 subscribers, engine CPU").arg(timed).arg(size),
                               QStringLiteral("us cpu"), cpu / timed);
            }
        }
        // This leaves run() as a whole: the larger sizes build on these subscribers, and the
        // sections and ratios further down are not reached either.
        if (!ok) {
            m_table.skip(QStringLiteral("%1 subscribers").arg(size), QStringLiteral("a subscriber failed"));
            return;
        }
        if (fanOuts.contains(size)) {
            m_table.measure(QStringLiteral("scale-fanout-%1").arg(size),
                            QStringLiteral("fan-out to %1, per delivery").arg(size), QStringLiteral("us"),
                            [&] { return fanOut.sample(fanOutMessages(size, m_quick)); });
        }
        if (connected.contains(size)) {
            // One request in flight shows the latency, 100 show how the engine copes with a full
            // pipeline. The requests come from the child process, so the thousand sessions held in
            // this one do not slow the side that measures.
            for (const int inFlight : {1, 100}) {
                const int total = m_quick ? 200 : (inFlight == 1 ? 1000 : 5000);
                m_table.measure(QStringLiteral("scale-request-%1-%2").arg(size).arg(inFlight),
                                QStringLiteral("request round trip, %1 more applications connected, %2")
                                    .arg(size)
                                    .arg(inFlight == 1 ? QStringLiteral("one at a time") : n100),
                                QStringLiteral("us"), [&requester, inFlight, total] {
                                    bool ok = false;
                                    // The child gets a line such as "100 5000" and answers with
                                    // microseconds per trip. An answer that is no number becomes
                                    // -1, the value the other samples use for a failure.
                                    const double microseconds =
                                        requester.ask(QByteArray::number(inFlight) + ' ' + QByteArray::number(total)).toDouble(&ok);
                                    return ok ? microseconds : -1.0;
                                });
            }
        }
    }
    // Our sessions leave first: the event loop of this process polls every descriptor it watches,
    // and a thousand idle ones would weigh on the peer's small fan-outs (276 us per delivery to
    // one subscriber with them, against some 70 without).
    subscribers.clear();
    // The FanOut object still counts the sessions that have just left, so fanOut.sample() can no
    // longer complete a trip from here on.
    measureMosquittoFanOut();
    measureDBusFanOut();

    // 4,096 channels below one collection.
    const int channels = m_quick ? 256 : 4096;
    m_table.section(QStringLiteral("scale: %1 channels below /many").arg(channels));
    // Padding to four digits gives /many/c0000 up to /many/c4095, so all paths have the same
    // length and the last creates do not carry longer names than the first.
    const auto channelPath = [](int i) { return QStringLiteral("/many/c%1").arg(i, 4, 10, QLatin1Char('0')); };
    double firstCreates = 0;
    double lastCreates = 0;
    // Even the quick run with 256 channels keeps the two timed windows apart: channels 0 to 63 and
    // 192 to 255. In the full run the second window is 4032 to 4095.
    constexpr int Timed = 64;
    // The engine's work left from the series before (its commits, its output) is done first,
    // so that it does not fall on the first creates.
    a.sampleRequests(1, 200);
    for (int i = 0; i < channels; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Each create waits for its acknowledgement before the next is sent, so the time measured
        // is that of a single request and not of a queue.
        if (!awaitRequest(a.session(), [&] { a.session()->createChannel(channelPath(i)); }, true)) {
            m_table.skip(QStringLiteral("create channel %1").arg(i), QStringLiteral("failed"));
            return;
        }
        const double microseconds = timer.nsecsElapsed() / 1000.0;
        // Adding a 64th of each time builds the mean directly: 64 creates of 128 us add 2 us each
        // and end at 128. The creates between the two windows are not recorded.
        if (i < Timed)
            firstCreates += microseconds / Timed;
        else if (i >= channels - Timed)
            lastCreates += microseconds / Timed;
    }
    m_table.record(QStringLiteral("scale-create-first"), QStringLiteral("create, the first %1 channels, per create").arg(Timed),
                   QStringLiteral("us"), firstCreates);
    m_table.record(QStringLiteral("scale-create-last"), QStringLiteral("create, the last %1 channels, per create").arg(Timed),
                   QStringLiteral("us"), lastCreates);
    // The oldest and the newest channel get the same messages, so a lookup that slows down with
    // the number of channels shows up as a difference between the two rows.
    for (const int index : {0, channels - 1}) {
        const QString path = channelPath(index);
        RoundTripRunner publishing([&a, path] {
            ChannelMessage message;
            message.setChannelPath(path);
            message.setPayload(QString::fromLatin1(FrameSizes::payload()));
            a.session()->sendMessage(&message);
        });
        // Without a subscriber there is no delivery to wait for, so the engine's acknowledgement
        // of the publish ends the trip.
        const QMetaObject::Connection sent = QObject::connect(
            a.session(), &Session::channelMessageSent, [&publishing](const Acknowledgement &) { publishing.complete(); });
        m_table.measure(QStringLiteral("scale-publish-%1").arg(index == 0 ? QStringLiteral("first") : QStringLiteral("last")),
                        QStringLiteral("publish on the %1 channel, no subscriber, per acknowledged publish")
                            .arg(index == 0 ? QStringLiteral("first") : QStringLiteral("last")),
                        QStringLiteral("us"), [&publishing] {
                            const double nanoseconds = publishing.run(1, 500);
                            return nanoseconds < 0 ? -1 : nanoseconds / 500 / 1000.0;
                        });
        // The handler refers to the runner of this pass, which is destroyed at the closing brace.
        // The session lives on and is used again, so a connection left behind would call into a
        // dead object.
        QObject::disconnect(sent);
    }
    // The same path as in scale-discover-small, so the ratio of the two shows what the channels
    // below /many add to a request that does not ask for them.
    m_table.measure(QStringLiteral("scale-discover-one"),
                    QStringLiteral("discover \"/\" (a few collections) beside %1 channels, per request").arg(channels),
                    QStringLiteral("us"), [&] { return discover(QStringLiteral("/")); });
    m_table.measure(QStringLiteral("scale-discover-all"), QStringLiteral("discover \"/many\" (all %1), per request").arg(channels),
                    QStringLiteral("us"), [&] { return discover(QStringLiteral("/many")); });

    // The backlog: the time per message must not grow with it, and the memory it took must go back.
    m_table.section(QStringLiteral("scale: backlog held for an application that is away, delivered when it registers"));
    // Read after the fan-out and channel sections, so the memory those left in the engine is
    // already part of the base. The later reading then differs by what happened in between, which
    // is the backlogs.
    const double before = residentKiB(engine.processId());
    m_table.record(QStringLiteral("scale-backlog-rss-before"), QStringLiteral("engine memory before the backlogs (RSS)"),
                   QStringLiteral("KiB"), before);
    BacklogDelivery backlog(a.session(), engineJid, QStringLiteral("org.korvane.bench.c"), certificates.value(2));
    // Keep these in ascending order: the memory label and the backlog ratio take last() as the
    // largest and first() as the smallest.
    const QList<int> backlogs = m_quick ? QList<int>{100, 1000, 10000} : QList<int>{1000, 10000, 100000};
    for (const int count : backlogs) {
        m_table.measure(QStringLiteral("scale-backlog-%1").arg(count),
                        QStringLiteral("%1 held, per message from registration to the last received").arg(count),
                        QStringLiteral("us"), [&] { return backlog.sample(count); });
    }
    m_table.record(QStringLiteral("scale-backlog-rss-after"),
                   QStringLiteral("engine memory after %1 held and drained (RSS)").arg(backlogs.last()),
                   QStringLiteral("KiB"), residentKiB(engine.processId()));
    // VmHWM is the high-water mark since the process started, so it also covers the fan-out and
    // channel sections and may stem from one of them.
    m_table.record(QStringLiteral("scale-backlog-rss-peak"), QStringLiteral("engine peak memory (VmHWM)"),
                   QStringLiteral("KiB"), residentKiB(engine.processId(), "VmHWM:"));

    m_table.section(QStringLiteral("scale: growth, largest over smallest (1 = flat)"));
    // The row named first is the one divided, here 1000 subscribers over 1. The figures are
    // already per delivery, so a cost that grows in step with the subscribers gives about 1.
    m_table.ratio(QStringLiteral("fan-out per delivery, 1000 / 1"), QStringLiteral("scale-fanout-1000"), QStringLiteral("scale-fanout-1"));
    m_table.ratio(QStringLiteral("fan-out per delivery, 1000 / 100"), QStringLiteral("scale-fanout-1000"), QStringLiteral("scale-fanout-100"));
    m_table.ratio(QStringLiteral("mosquitto fan-out per delivery, 1000 / 1"), QStringLiteral("scale-mosquitto-fanout-1000"),
                  QStringLiteral("scale-mosquitto-fanout-1"));
    m_table.ratio(QStringLiteral("dbus-daemon fan-out per delivery, 1000 / 1"), QStringLiteral("scale-dbus-fanout-1000"),
                  QStringLiteral("scale-dbus-fanout-1"));
    m_table.ratio(QStringLiteral("fan-out per delivery at 1000, ours / mosquitto"), QStringLiteral("scale-fanout-1000"),
                  QStringLiteral("scale-mosquitto-fanout-1000"));
    m_table.ratio(QStringLiteral("subscribe at 1000 / at 10, time"), QStringLiteral("scale-subscribe-1000"), QStringLiteral("scale-subscribe-10"));
    m_table.ratio(QStringLiteral("subscribe at 1000 / at 10, engine CPU"), QStringLiteral("scale-subscribe-cpu-1000"),
                  QStringLiteral("scale-subscribe-cpu-10"));
    for (const int inFlight : {1, 100}) {
        const QString column = inFlight == 1 ? QStringLiteral("one at a time") : n100;
        m_table.ratio(QStringLiteral("request round trip, 1024 / 1 connected, %1").arg(column),
                      QStringLiteral("scale-request-1024-%1").arg(inFlight), QStringLiteral("scale-request-1-%1").arg(inFlight));
        m_table.ratio(QStringLiteral("request round trip, 1024 / 64 connected, %1").arg(column),
                      QStringLiteral("scale-request-1024-%1").arg(inFlight), QStringLiteral("scale-request-64-%1").arg(inFlight));
    }
    // Label and keys are built from the list, so a quick run compares 10000 with 100 and a full
    // run 100000 with 1000.
    m_table.ratio(QStringLiteral("backlog per message, %1 / %2").arg(backlogs.last()).arg(backlogs.first()),
                  QStringLiteral("scale-backlog-%1").arg(backlogs.last()), QStringLiteral("scale-backlog-%1").arg(backlogs.first()));
    m_table.ratio(QStringLiteral("engine memory, after the backlogs / before"), QStringLiteral("scale-backlog-rss-after"),
                  QStringLiteral("scale-backlog-rss-before"));
    m_table.ratio(QStringLiteral("create, last / first"), QStringLiteral("scale-create-last"), QStringLiteral("scale-create-first"));
    m_table.ratio(QStringLiteral("publish, last channel / first"), QStringLiteral("scale-publish-last"), QStringLiteral("scale-publish-first"));
    m_table.ratio(QStringLiteral("discover \"/\", %1 channels / 2").arg(channels), QStringLiteral("scale-discover-one"),
                  QStringLiteral("scale-discover-small"));
}

void ScaleBench::measureMosquittoFanOut()
{
    m_table.section(QStringLiteral("scale: mosquitto, QoS 1, Unix socket, the same fan-out (%1 B payload)")
                        .arg(qstrlen(FrameSizes::payload())));
#ifdef KORVANE_BENCH_MQTT
    ChildProcess broker;
    QString path;
    MqttClient publisher;
    // connectAndSubscribe() cannot connect without subscribing, so the publisher takes a topic
    // that nothing here publishes on. With "scale/fan" it would receive its own messages and add
    // to the load it measures.
    if (!m_startMosquitto(broker, m_directory, &path) || !publisher.connectAndSubscribe(path, "scale/none")) {
        m_table.skip(QStringLiteral("mosquitto fan-out"), broker.errorString());
        return;
    }
    std::vector<std::unique_ptr<MqttClient>> subscribers;
    long delivered = 0;
    RoundTripRunner runner([&publisher] { publisher.publish("scale/fan", FrameSizes::payload()); });
    for (const int size : {1, 10, 100, 1000}) {
        // The clients stay connected from one size to the next, so the step to 10 adds nine to the
        // one already there.
        while (int(subscribers.size()) < size) {
            subscribers.push_back(std::make_unique<MqttClient>());
            if (!subscribers.back()->connectAndSubscribe(path, "scale/fan")) {
                m_table.skip(QStringLiteral("mosquitto fan-out to %1").arg(size), QStringLiteral("a subscriber failed"));
                return;
            }
            // Connected only after the subscription has succeeded. The handler reads the size of
            // the vector at each delivery, so clients added at a small size still count correctly
            // at a larger one: with 100 clients, each hundredth delivery ends a trip.
            QObject::connect(subscribers.back().get(), &MqttClient::messageReceived, [&delivered, &runner, &subscribers] {
                if (++delivered % long(subscribers.size()) == 0)
                    runner.complete();
            });
        }
        const int messages = fanOutMessages(size, m_quick);
        m_table.measure(QStringLiteral("scale-mosquitto-fanout-%1").arg(size),
                        QStringLiteral("mosquitto fan-out to %1, per delivery").arg(size), QStringLiteral("us"), [&] {
                            // Starts each sample at a multiple of the number of clients, as
                            // FanOut::sample() does, in case an earlier one stopped halfway.
                            delivered = 0;
                            const double nanoseconds = runner.run(1, messages);
                            return nanoseconds < 0 ? -1 : nanoseconds / messages / size / 1000.0;
                        });
    }
#else
    // Built without KORVANE_BENCH_MQTT there is no client to measure with, so the table gets a
    // skipped row instead.
    m_table.skip(QStringLiteral("mosquitto fan-out"), QStringLiteral("n/a here"));
#endif
}

void ScaleBench::measureDBusFanOut()
{
    m_table.section(QStringLiteral("scale: dbus-daemon signals to N libdbus connections, the same fan-out"));
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/korvane-dbus-peer");
    ChildProcess bus;
    QString address;
    // The helper program is looked for first, so no bus is started when there is nothing to
    // connect to it.
    if (!QFile::exists(program) || !m_startBus(bus, m_directory, &address)) {
        m_table.skip(QStringLiteral("dbus-daemon fan-out"), QStringLiteral("n/a here"));
        return;
    }
    for (const int size : {1, 10, 100, 1000}) {
        // Each size gets a new helper process that opens all its connections afresh, while the bus
        // stays the same for the whole series. The helper receives the bus address, the number of
        // connections and the payload length.
        ChildProcess peers;
        QString line;
        if (!peers.startProgram(program, {QStringLiteral("fanout"), address, QString::number(size),
                                          QString::number(qstrlen(FrameSizes::payload()))},
                                &line)
            || line != QLatin1String("ready")) {
            // A failure ends the series, because the next size would ask for even more
            // connections.
            m_table.skip(QStringLiteral("dbus-daemon fan-out to %1").arg(size), peers.errorString());
            return;
        }
        const int messages = fanOutMessages(size, m_quick);
        m_table.measure(QStringLiteral("scale-dbus-fanout-%1").arg(size),
                        QStringLiteral("dbus-daemon fan-out to %1, per delivery").arg(size), QStringLiteral("us"), [&] {
                            bool ok = false;
                            // The helper does the timing itself and is given only the number of
                            // messages. Its answer is stored as it comes, without the division by
                            // messages and size that the mosquitto samples need.
                            const double microseconds = peers.ask(QByteArray::number(messages)).toDouble(&ok);
                            return ok ? microseconds : -1.0;
                        });
    }
}
