// The engine's delivery promise, end to end: two real Sessions through the real zelengined
// process. Every message the engine acknowledged without error arrives (once, or again with the
// same id after a reconnection), in order; every refused one got its error in the reply; and
// neither a slow or stalled receiver, nor SIGKILL and a restart, nor a full disk loses one.

#include "applicationsession.h"
#include "engineprocess.h"
#include "intakejournal.h"
#include "journalrecord.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <memory>

#include <unistd.h>

using namespace Korvane;

namespace {

const QString AccountJid = QStringLiteral("user@localhost.localdomain/engine");
const QString Alice = QStringLiteral("com.example.alice");
const QString Bob = QStringLiteral("com.example.bob");

// The peak resident memory of process \a pid, in KiB, from /proc.
qint64 peakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression hwm(QStringLiteral("VmHWM:\\s+(\\d+)"));
    const QRegularExpressionMatch match = hwm.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The names and contents of the files in \a directory.
QHash<QString, QByteArray> filesIn(const QString &directory)
{
    QHash<QString, QByteArray> files;
    for (const QString &name : QDir(directory).entryList(QDir::Files)) {
        QFile file(QDir(directory).filePath(name));
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return files;
}

bool writeFile(const QString &fileName, const QByteArray &content)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

int indexOf(const QString &payload)
{
    return payload.section(QLatin1Char(':'), 0, 0).toInt();
}

// The receiving application, in a thread of its own so that it reads while the sender writes
// without returning to its event loop. It may be slow per message or stall once.
class Receiver : public QObject
{
    Q_OBJECT

public:
    Receiver(const QString &certificate, int microsecondsPerMessage, int stallMs)
        : m_certificate(certificate)
        , m_microseconds(microsecondsPerMessage)
        , m_stallMs(stallMs)
    {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(this, &Receiver::open, Qt::BlockingQueuedConnection);
    }

    ~Receiver() override
    {
        QMetaObject::invokeMethod(this, &Receiver::close, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool isRegistered() const
    {
        QMutexLocker lock(&m_mutex);
        return m_registered;
    }

    QVector<QPair<int, QString>> received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

    int receivedCount() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received.size();
    }


private:
    void open()
    {
        m_session = std::make_unique<Session>();
        connect(m_session.get(), &Session::authenticationRequired, this,
                [this](Authenticator &a) { a.setCertificate(m_certificate); });
        connect(m_session.get(), &Session::stateChanged, this, [this](const SessionState &state) {
            QMutexLocker lock(&m_mutex);
            m_registered = state.state() == Session::Connected;
        });
        connect(m_session.get(), qOverload<PointToPointMessage>(&Session::received), this,
                [this](const PointToPointMessage &message) {
                    if (m_stallMs > 0) {
                        QThread::msleep(ulong(m_stallMs));
                        m_stallMs = 0;
                    }
                    if (m_microseconds > 0)
                        QThread::usleep(ulong(m_microseconds));
                    // A receipt on demand for the first message only.
                    if (m_received.isEmpty())
                        message.sendReceipt();
                    QMutexLocker lock(&m_mutex);
                    m_received.append({indexOf(message.payload()), message.id()});
                });
        m_session->registerApplication();
    }

    void close() { m_session.reset(); }

    QThread m_thread;
    QString m_certificate;
    int m_microseconds;
    int m_stallMs;
    std::unique_ptr<Session> m_session;
    mutable QMutex m_mutex;
    bool m_registered = false;
    QVector<QPair<int, QString>> m_received;
};

// The sending application, in the test's thread: what each of its sends came to.
struct Sender : ApplicationSession {
    explicit Sender(const QString &certificate)
        : ApplicationSession(certificate)
    {
        QObject::connect(session.get(), &Session::pointToPointMessageSent, [this](const Acknowledgement &ack) {
            const int index = requests.value(ack.id(), -1);
            if (index < 0)
                return;
            // The library's buffer was full, or the link down: the request was not sent.
            if (ack.errorType() == Acknowledgement::OutputBufferFull
                || ack.errorType() == Acknowledgement::EngineNotReachable)
                failedLocally.insert(index);
            else if (ack.errorType() == Acknowledgement::Timeout)
                unknown.insert(index); // waiting at a link loss: it may arrive or not
            else if (ack.isError())
                refused.insert(index, ack.errorType());
            else
                accepted.insert(index);
        });
        QObject::connect(session.get(), &Session::receiptReceived,
                         [this](const Receipt &receipt) { receipts.append(receipt.id()); });
    }

    bool registerAndWait() { return ApplicationSession::registerAndWait(10000); }

    // Sends messages \a first to \a last - 1 without returning to the event loop; each asks
    // for a receipt when \a receipt is set.
    void burst(int first, int last, int payloadBytes, bool receipt = false)
    {
        Address address;
        address.setJid(Jid(AccountJid));
        address.setApplicationId(Bob);
        PointToPointMessage message;
        message.setToAddress(address);
        message.setRequestReceipt(receipt);
        for (int i = first; i < last; ++i) {
            QString payload = QString::number(i) + QLatin1Char(':');
            if (payload.size() < payloadBytes)
                payload += QString(payloadBytes - payload.size(), QLatin1Char('p'));
            message.setPayload(payload);
            // A send the library could not hand to the engine fails through its own outcome.
            requests.insert(session->sendMessage(&message).id(), i);
        }
    }

    int settled() const { return accepted.size() + refused.size() + failedLocally.size() + unknown.size(); }

    QHash<QString, int> requests;
    QSet<int> accepted;
    QHash<int, Acknowledgement::Type> refused;
    QSet<int> failedLocally;
    QSet<int> unknown;
    QStringList receipts;
};

// A receiving application in the test's thread that keeps what it gets and confirms nothing
// by itself.
struct Keeper : ApplicationSession {
    explicit Keeper(const QString &certificate)
        : ApplicationSession(certificate)
    {
        QObject::connect(session.get(), qOverload<PointToPointMessage>(&Session::received),
                         [this](const PointToPointMessage &message) { kept.append(message); });
    }
    QList<PointToPointMessage> kept;
};

// An in-process engine on \a state, with its registry there, for the limits \a options set.
std::unique_ptr<LocalEngine> startLocalEngine(const QTemporaryDir &state, LocalEngineOptions options)
{
    options.stateDirectory = state.filePath(QStringLiteral("state"));
    options.registryFile = state.filePath(QStringLiteral("registry.json"));
    auto engine = std::make_unique<LocalEngine>(options);
    return engine->start() ? std::move(engine) : nullptr;
}

} // namespace

class TestDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void burst_data();
    void burst();
    void survivesEngineRestart_data();
    void survivesEngineRestart();
    void settingsAndChannelsSurviveARestart();
    void refusesStateItCannotRead_data();
    void refusesStateItCannotRead();
    void refusesADamagedJournal();
    void recoversWhatIsReadableWhenAsked();
    void saysWhichRecordItCannotRead_data();
    void saysWhichRecordItCannotRead();
    void promisedReceiptOutlivesTheWindow_data();
    void promisedReceiptOutlivesTheWindow();
    void promisedReceiptsAreBounded_data();
    void promisedReceiptsAreBounded();

private:
    // Starts zelengined on \a stateDirectory, which must refuse it; returns what it said.
    QString refusal(const QString &stateDirectory);
    bool startEngine(const QString &limits = QString(), const QString &durability = QStringLiteral("crash"));
    // Has \a sender make three rounds of 100 accepted sends for an absent receiver, then kills
    // the engine: its journal holds their commits.
    void acceptAndKill(Sender &sender);
    // Where the second record of \a journal starts, the first one being whole.
    static int secondRecordOf(const QByteArray &journal);
    // Checks that \a received holds every accepted message, in order, and nothing refused.
    void checkDelivery(const Sender &sender, const QVector<QPair<int, QString>> &received, bool repeatsAllowed);

    QTemporaryDir m_directory;
    QString m_registry;
    QString m_stateDirectory;
    QString m_alice;
    QString m_bob;
    std::unique_ptr<EngineProcess> m_engine;
};

void TestDelivery::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_registry = m_directory.filePath(QStringLiteral("registry.json"));
    const QStringList certificates = EngineProcess::addApplications(m_registry, {Alice, Bob});
    QCOMPARE(certificates.size(), 2);
    m_alice = certificates.at(0);
    m_bob = certificates.at(1);
}

void TestDelivery::cleanup()
{
    m_engine.reset(); // killed if still running
}

// A \a limits shell snippet may set limits for the engine before it runs.
bool TestDelivery::startEngine(const QString &limits, const QString &durability)
{
    m_engine = std::make_unique<EngineProcess>();
    return m_engine->startServing({QStringLiteral("--registry"), m_registry, QStringLiteral("--state-dir"),
                                   m_stateDirectory, QStringLiteral("--durability"), durability},
                                  QByteArray(), limits);
}

void TestDelivery::checkDelivery(const Sender &sender, const QVector<QPair<int, QString>> &received,
                                 bool repeatsAllowed)
{
    QSet<int> seen;
    QHash<int, QString> ids;
    int last = -1;
    for (const auto &item : received) {
        QVERIFY2(!sender.refused.contains(item.first), qPrintable(QStringLiteral("refused %1 arrived").arg(item.first)));
        QVERIFY2(!sender.failedLocally.contains(item.first),
                 qPrintable(QStringLiteral("unsent %1 arrived").arg(item.first)));
        if (seen.contains(item.first)) {
            // A repeat after a reconnection carries the id it had the first time.
            QVERIFY2(repeatsAllowed, qPrintable(QStringLiteral("%1 arrived twice").arg(item.first)));
            QCOMPARE(item.second, ids.value(item.first));
            continue;
        }
        QVERIFY2(item.first > last, qPrintable(QStringLiteral("%1 after %2").arg(item.first).arg(last)));
        last = item.first;
        seen.insert(item.first);
        ids.insert(item.first, item.second);
    }
    for (int index : sender.accepted)
        QVERIFY2(seen.contains(index), qPrintable(QStringLiteral("accepted %1 never arrived").arg(index)));
    for (auto it = sender.refused.begin(); it != sender.refused.end(); ++it)
        QCOMPARE(it.value(), Acknowledgement::EngineError4);
}

void TestDelivery::burst_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("payloadBytes");
    QTest::addColumn<int>("microsecondsPerMessage");
    QTest::addColumn<int>("stallMs");
    QTest::addRow("full speed") << 20000 << 16 << 0 << 0;
    QTest::addRow("slow receiver, 200 us a message") << 3000 << 16 << 200 << 0;
    QTest::addRow("receiver stalled for 3 s") << 20000 << 16 << 0 << 3000;
    QTest::addRow("4 KiB payloads") << 4000 << 4096 << 0 << 0;
}

void TestDelivery::burst()
{
    QFETCH(int, count);
    QFETCH(int, payloadBytes);
    QFETCH(int, microsecondsPerMessage);
    QFETCH(int, stallMs);
    QTemporaryDir state;
    m_stateDirectory = state.path();
    QVERIFY(startEngine());

    Receiver bob(m_bob, microsecondsPerMessage, stallMs);
    QTRY_VERIFY_WITH_TIMEOUT(bob.isRegistered(), 10000);
    Sender alice(m_alice);
    QVERIFY(alice.registerAndWait());

    alice.burst(0, count, payloadBytes);
    QTRY_COMPARE_WITH_TIMEOUT(alice.settled(), count, 120000);
    const bool arrived = QTest::qWaitFor([&] { return bob.receivedCount() >= alice.accepted.size(); }, 60000);
    QTest::qWait(100); // nothing more may arrive
    qInfo("%d sent: %d accepted, %d refused (queue full), %d not handed to the engine, %d received; "
          "peak memory: engine %lld KiB, both applications %lld KiB",
          count, int(alice.accepted.size()), int(alice.refused.size()), int(alice.failedLocally.size()),
          bob.receivedCount(), peakKiB(m_engine->processId()), peakKiB(QCoreApplication::applicationPid()));
    QVERIFY2(arrived, "accepted messages did not arrive");
    checkDelivery(alice, bob.received(), false);
    QCOMPARE(bob.receivedCount(), alice.accepted.size());
    QVERIFY(alice.accepted.size() > 0);

    // The routes of the first deliveries aged out of the bound of 4096: the records that held
    // them are gone from the file, which does not grow with the messages that passed.
    if (bob.receivedCount() <= 2 * 4096)
        return;
    QVERIFY(m_engine->stop(SIGTERM));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("routes"));
        db.setDatabaseName(QDir(m_stateDirectory).filePath(QStringLiteral("engine.db")));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT min(key) FROM receipt_route_log")) && query.next());
        QVERIFY2(query.value(0).toLongLong() > 1, "the first batch of routes is still there");
    }
    QSqlDatabase::removeDatabase(QStringLiteral("routes"));
}

void TestDelivery::survivesEngineRestart_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("limits");
    QTest::addColumn<bool>("receiverReads");
    QTest::addColumn<QString>("durability");
    const QString crash = QStringLiteral("crash");
    QTest::addRow("SIGKILL mid-burst") << int(SIGKILL) << QString() << false << crash;
    QTest::addRow("SIGTERM mid-burst") << int(SIGTERM) << QString() << false << crash;
    // The database cannot grow past 256 KiB: sends are refused or their connection dropped,
    // never acknowledged and lost.
    QTest::addRow("full disk") << int(SIGKILL) << QStringLiteral("trap '' XFSZ; ulimit -f 256") << false << crash;
    // A sender's yes may leave once the receiver acknowledged the message, before any commit:
    // what was accepted arrived before the kill or arrives after the restart.
    QTest::addRow("SIGKILL while the receiver reads") << int(SIGKILL) << QString() << true << crash;
    // Every commit synced: the same promise after a crash, on the same files.
    QTest::addRow("SIGKILL mid-burst, durability power") << int(SIGKILL) << QString() << false
                                                         << QStringLiteral("power");
}

// The receiver is away while the sender writes (or reads along): everything waits in the
// engine's database. The engine dies, comes back on the same state directory, and a new Session
// of the receiver gets every accepted message it had not had; its receipt reaches the sender's
// Session, reconnected, and no other Session of the sender.
void TestDelivery::survivesEngineRestart()
{
    QFETCH(int, signal);
    QFETCH(QString, limits);
    QFETCH(bool, receiverReads);
    QFETCH(QString, durability);
    QTemporaryDir state;
    m_stateDirectory = state.path();
    QVERIFY(startEngine(limits, durability));
    auto reader = receiverReads ? std::make_unique<Receiver>(m_bob, 0, 0) : nullptr;
    if (reader)
        QTRY_VERIFY_WITH_TIMEOUT(reader->isRegistered(), 10000);

    auto alice = std::make_unique<Sender>(m_alice);
    QVERIFY(alice->registerAndWait());
    const int count = 2000;
    const int chunk = 100;
    for (int first = 0; first < count; first += chunk) {
        alice->burst(first, first + chunk, 200);
        QTest::qWait(1);
        if (first == count / 2)
            break;
    }
    // Killed while answers are still on their way; with the disk full, once a commit failed,
    // which dropped the sender or refused its sends (the messages outgrow the limit).
    const auto bitten = [&alice] {
        return alice->refused.size() > 0
            || std::any_of(alice->states.cbegin(), alice->states.cend(),
                           [](const SessionState &s) { return s.state() == Session::Disconnected; });
    };
    const bool limited = !limits.isEmpty();
    QTRY_VERIFY2_WITH_TIMEOUT(limited ? bitten() : alice->accepted.size() + alice->refused.size() > 100,
                              limited ? "the limit did not bite" : "too few answers", 20000);
    QVERIFY(m_engine->stop(signal));
    QVector<QPair<int, QString>> received = reader ? reader->received() : QVector<QPair<int, QString>>();
    reader.reset();

    QVERIFY(startEngine(QString(), durability));
    Receiver bob(m_bob, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(bob.isRegistered(), 10000);
    const auto all = [&] { return received + bob.received(); };
    QTRY_VERIFY_WITH_TIMEOUT(all().size() >= alice->accepted.size(), 30000);
    QTest::qWait(100);
    checkDelivery(*alice, all(), true);
    QVERIFY(all().size() > 0);
    qInfo("%d accepted, %d refused, %d received before and %d after the restart", int(alice->accepted.size()),
          int(alice->refused.size()), int(received.size()), bob.receivedCount());
    if (receiverReads)
        return; // the first receiver confirmed its first message already

    // The receipt is keyed by the sender's session and request id: it waits for the session,
    // which reconnects by itself.
    const QString firstRequest = alice->requests.key(bob.received().first().first);
    QVERIFY(!firstRequest.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(alice->receipts, QStringList{firstRequest}, 10000);
}

// Channels with their configuration, affiliations and subscriptions, and the settings, are in the
// database too: after SIGKILL and a restart, new Sessions find them as they were.
void TestDelivery::settingsAndChannelsSurviveARestart()
{
    QTemporaryDir state;
    m_stateDirectory = state.path();
    QVERIFY(startEngine());
    {
        Sender alice(m_alice);
        Sender bob(m_bob);
        QVERIFY(alice.registerAndWait());
        QVERIFY(bob.registerAndWait());
        QSignalSpy created(alice.session.get(), &Session::channelCreated);
        ChannelConfiguration configuration;
        configuration.setTitle(QStringLiteral("News"));
        configuration.setPublishers({Bob});
        alice.session->createChannel(QStringLiteral("/news"), &configuration);
        QTRY_COMPARE(created.size(), 1);
        QVERIFY(!created.at(0).at(1).value<Acknowledgement>().isError());
        QSignalSpy subscribed(bob.session.get(), &Session::channelSubscribed);
        bob.session->subscribeChannel(QStringLiteral("/news"));
        QTRY_COMPARE(subscribed.size(), 1);
        QVERIFY(!subscribed.at(0).at(1).value<Acknowledgement>().isError());
        QSignalSpy settings(alice.session.get(), &Session::applicationSettingsReceived);
        ApplicationSettings wanted;
        wanted.setWakeUp(true);
        wanted.setAudioNotification(true);
        alice.session->setApplicationSettings(&wanted);
        QTRY_COMPARE(settings.size(), 1);
    }
    QVERIFY(m_engine->stop(SIGKILL));
    QVERIFY(startEngine());

    Sender alice(m_alice);
    Sender bob(m_bob);
    QVERIFY(alice.registerAndWait());
    QVERIFY(bob.registerAndWait());
    QSignalSpy settings(alice.session.get(), &Session::applicationSettingsReceived);
    alice.session->getApplicationSettings();
    QTRY_COMPARE(settings.size(), 1);
    const auto kept = settings.at(0).at(0).value<ApplicationSettings>();
    QVERIFY(kept.isWakeUpEnabled());
    QVERIFY(kept.isAudioNotificationEnabled());

    QSignalSpy channels(bob.session.get(), &Session::subscribedChannelsReceived);
    bob.session->subscribedChannels();
    QTRY_COMPARE(channels.size(), 1);
    QCOMPARE(channels.at(0).at(0).toStringList(), QStringList{QStringLiteral("/news")});
    QSignalSpy configurations(alice.session.get(), &Session::channelConfigurationReceived);
    alice.session->channelConfiguration(QStringLiteral("/news"));
    QTRY_COMPARE(configurations.size(), 1);
    const auto read = configurations.at(0).at(0).value<ChannelConfiguration>();
    QCOMPARE(read.title(), QStringLiteral("News"));
    QVERIFY(read.publishers().join(QLatin1Char(' ')).contains(Bob));
}

void TestDelivery::refusesStateItCannotRead_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::addRow("newer layout") << QByteArray("PRAGMA application_id = 1265594998; PRAGMA user_version = 99; "
                                                "CREATE TABLE held_messages (key INTEGER PRIMARY KEY);")
                                  << QByteArray() << QStringLiteral("newer");
    QTest::addRow("a development build's layout") << QByteArray("CREATE TABLE schema_version (version INTEGER); "
                                                                "INSERT INTO schema_version VALUES (7);")
                                                  << QByteArray() << QStringLiteral("development build");
    QTest::addRow("not a database") << QByteArray() << QByteArray(8192, 'x') << QStringLiteral("damaged");
}

// The engine refuses to start on a database it cannot trust, says why, and leaves it as it is.
void TestDelivery::refusesStateItCannotRead()
{
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir state;
    const QString database = QDir(state.path()).filePath(QStringLiteral("engine.db"));
    if (!sql.isEmpty()) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("future"));
            db.setDatabaseName(database);
            QVERIFY(db.open());
            for (const QByteArray &statement : sql.split(';')) {
                if (!statement.trimmed().isEmpty())
                    QVERIFY(QSqlQuery(db).exec(QString::fromLatin1(statement)));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("future"));
    } else {
        QVERIFY(writeFile(database, content));
    }
    const QHash<QString, QByteArray> before = filesIn(state.path());

    const QString error = refusal(state.path());
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(filesIn(state.path()), before);
}

void TestDelivery::acceptAndKill(Sender &sender)
{
    for (int first = 0; first < 300; first += 100) {
        sender.burst(first, first + 100, 16);
        QTRY_COMPARE_WITH_TIMEOUT(sender.settled(), first + 100, 10000);
    }
    QCOMPARE(sender.accepted.size(), 300);
    QVERIFY(m_engine->stop(SIGKILL));
    sender.session.reset();
}

int TestDelivery::secondRecordOf(const QByteArray &journal)
{
    // A record is a 16-byte header, whose length field is at byte 8, and its payload.
    return 16 + int(qFromLittleEndian<quint32>(journal.constData() + 8));
}

// Three rounds of 100 accepted sends for an absent receiver, and the engine killed: its journal
// holds their commits. One bit flipped in the first record, the others intact, and zelengined
// refuses to start, naming the file and where it is damaged, and leaves the files as they were.
// With the journal put back, every accepted message arrives: none was given up silently.
// Stopped cleanly and its database emptied, the engine refuses to start as well.
void TestDelivery::refusesADamagedJournal()
{
    QTemporaryDir state;
    m_stateDirectory = state.path();
    QVERIFY(startEngine());
    Sender alice(m_alice);
    QVERIFY(alice.registerAndWait());
    acceptAndKill(alice);
    if (QTest::currentTestFailed())
        return;

    const QString journal = QDir(state.path()).filePath(QStringLiteral("engine.db-intake"));
    const QHash<QString, QByteArray> killed = filesIn(state.path());
    const QByteArray original = killed.value(QStringLiteral("engine.db-intake"));
    QVERIFY(original.size() > 16);
    const int firstRecord = secondRecordOf(original);
    QVERIFY2(firstRecord + 16 < original.size(), "the journal holds one record");
    QByteArray damaged = original;
    damaged[firstRecord / 2] = char(damaged.at(firstRecord / 2) ^ 0x08);
    QVERIFY(writeFile(journal, damaged));
    const QHash<QString, QByteArray> before = filesIn(state.path());
    for (int start = 0; start < 2; ++start) {
        const QString error = refusal(state.path());
        QVERIFY2(error.contains(journal + QLatin1String(" is damaged at byte 0")), qPrintable(error));
        QCOMPARE(filesIn(state.path()), before);
    }

    QVERIFY(writeFile(journal, original));
    QCOMPARE(filesIn(state.path()), killed);
    QVERIFY(startEngine());
    Receiver bob(m_bob, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(bob.isRegistered(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(bob.receivedCount() >= 300, 30000);
    QTest::qWait(100);
    checkDelivery(alice, bob.received(), false);
    QCOMPARE(bob.receivedCount(), 300);

    // After a clean stop only the database and its marker are left: emptied, it is refused too.
    QVERIFY(m_engine->stop(SIGTERM));
    QVERIFY(!QFile::exists(journal));
    QVERIFY(QFile::resize(QDir(state.path()).filePath(QStringLiteral("engine.db")), 0));
    const QHash<QString, QByteArray> emptied = filesIn(state.path());
    const QString error = refusal(state.path());
    QVERIFY2(error.contains(QDir(state.path()).filePath(QStringLiteral("engine.db")) + QLatin1String(" is empty")),
             qPrintable(error));
    QCOMPARE(filesIn(state.path()), emptied);
}

// Asked to with --recover-state, the engine starts on a journal damaged in its last record: the
// state's files are kept as they were in a copy beside them, and the commits before the damaged
// one are delivered.
void TestDelivery::recoversWhatIsReadableWhenAsked()
{
    QTemporaryDir state;
    m_stateDirectory = state.path();
    QVERIFY(startEngine());
    Sender alice(m_alice);
    QVERIFY(alice.registerAndWait());
    acceptAndKill(alice);
    if (QTest::currentTestFailed())
        return;
    const QString journal = QDir(state.path()).filePath(QStringLiteral("engine.db-intake"));
    QByteArray damaged = filesIn(state.path()).value(QStringLiteral("engine.db-intake"));
    QVERIFY2(secondRecordOf(damaged) + 16 < damaged.size(), "the journal holds one record");
    damaged[damaged.size() - 2] = char(damaged.at(damaged.size() - 2) ^ 0x10);
    QVERIFY(writeFile(journal, damaged));
    const QHash<QString, QByteArray> before = filesIn(state.path());
    QVERIFY2(refusal(state.path()).contains(journal + QLatin1String(" is damaged at byte")), "refused without the option");

    m_engine = std::make_unique<EngineProcess>();
    QVERIFY(m_engine->startServing({QStringLiteral("--registry"), m_registry, QStringLiteral("--state-dir"), m_stateDirectory,
                                    QStringLiteral("--recover-state")}));
    const QStringList copies = QDir(state.path()).entryList({QStringLiteral("damaged-*")}, QDir::Dirs);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(filesIn(QDir(state.path()).filePath(copies.first())), before);
    Receiver bob(m_bob, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(bob.isRegistered(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(bob.receivedCount() >= 100, 10000);
    QTest::qWait(100);
    QVERIFY(bob.receivedCount() < 300);
}

void TestDelivery::saysWhichRecordItCannotRead_data()
{
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("message");
    QTest::addRow("a value changed at rest, after a stop")
        << false << QStringLiteral("%1 is damaged: the record %2 of the table held_messages fails its checksum");
    QTest::addRow("a held message the router cannot read, after SIGKILL")
        << true << QStringLiteral("cannot read: the record %2 of the table held_messages of %1");
}

// A held message that fails its checksum, or that passes it but does not read as the engine
// wrote it: the refusal names the file, the table and the key, and leaves every file of the
// state directory as it was (the router's refusal comes while it loads, once SQLite has the file).
void TestDelivery::saysWhichRecordItCannotRead()
{
    QFETCH(bool, killed);
    QFETCH(QString, message);
    QTemporaryDir state;
    m_stateDirectory = state.path();
    QVERIFY(startEngine());
    {
        Sender alice(m_alice);
        QVERIFY(alice.registerAndWait());
        alice.burst(0, 3, 16);
        QTRY_COMPARE(alice.accepted.size(), 3);
    }
    QVERIFY(m_engine->stop(killed ? SIGKILL : SIGTERM));
    const QString database = QDir(state.path()).filePath(QStringLiteral("engine.db"));
    QString key;
    if (killed) {
        // One commit more in the journal, as the store writes them, of a held message of no shape.
        key = QStringLiteral("999");
        IntakeJournal journal;
        QList<QByteArray> records;
        QVERIFY(journal.open(database + QStringLiteral("-intake"), &records));
        QVERIFY(!records.isEmpty());
        QByteArray record(IntakeJournal::HeaderSize, '\0');
        StoreChanges::Change put;
        put.value = QByteArrayLiteral("\x00 no held message");
        JournalRecord::append(&record, EngineStoreBase::HeldMessages, key.toULongLong(), nullptr, put);
        QVERIFY(journal.append(&record));
    } else {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("held"));
        db.setDatabaseName(database);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT min(key) FROM held_messages")) && query.next());
        key = query.value(0).toString();
        QVERIFY(query.exec(QStringLiteral("UPDATE held_messages SET value = x'00' WHERE key = %1").arg(key)));
        query.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("held"));
    }
    const QHash<QString, QByteArray> before = filesIn(state.path());
    QVERIFY(before.contains(QStringLiteral("engine.db-intake")) == killed);
    for (int start = 0; start < 2; ++start) {
        const QString error = refusal(state.path());
        QVERIFY2(error.contains(message.arg(database, key)), qPrintable(error));
        QCOMPARE(filesIn(state.path()), before);
    }
}

QString TestDelivery::refusal(const QString &stateDirectory)
{
    QProcess engine;
    engine.start(QStringLiteral(ZELENGINED_PATH),
                 {QStringLiteral("--registry"), m_registry, QStringLiteral("--state-dir"), stateDirectory});
    if (!engine.waitForFinished(10000) || engine.exitStatus() != QProcess::NormalExit || engine.exitCode() != 1)
        return QStringLiteral("zelengined did not exit with status 1 (%1, %2)").arg(engine.exitStatus()).arg(engine.exitCode());
    return QString::fromUtf8(engine.readAllStandardError());
}

void TestDelivery::promisedReceiptOutlivesTheWindow_data()
{
    QTest::addColumn<bool>("restart");
    QTest::addRow("in the same run") << false;
    QTest::addRow("after a restart of the engine") << true;
}

// A message that asked for a receipt keeps its route while more deliveries than the routes kept
// without a promise go past it, and across a restart: the receiver's late receipt reaches the
// sender once.
void TestDelivery::promisedReceiptOutlivesTheWindow()
{
    QFETCH(bool, restart);
    QTemporaryDir state;
    auto engine = startLocalEngine(state, LocalEngineOptions());
    QVERIFY(engine);
    const QString aliceCertificate = engine->addApplication(Alice);
    const QString bobCertificate = engine->addApplication(Bob);
    auto alice = std::make_unique<Sender>(aliceCertificate);
    auto bob = std::make_unique<Keeper>(bobCertificate);
    QVERIFY(alice->registerAndWait());
    QVERIFY(bob->registerAndWait());

    constexpr int Later = 5000;
    alice->burst(0, 1, 10, true);
    for (int first = 1; first <= Later; first += 500)
        alice->burst(first, first + 500, 10);
    QTRY_COMPARE_WITH_TIMEOUT(bob->kept.size(), Later + 1, 30000);
    QTRY_COMPARE(alice->accepted.size(), Later + 1);
    const PointToPointMessage first = bob->kept.first();
    QVERIFY(first.isReceiptRequested());
    bob->kept.clear();

    if (restart) {
        // The sender's Session stays and reconnects: the receipt is for it alone.
        bob.reset();
        engine.reset();
        engine = startLocalEngine(state, LocalEngineOptions());
        QVERIFY(engine);
        bob = std::make_unique<Keeper>(bobCertificate);
        QVERIFY(bob->registerAndWait());
        QTRY_VERIFY_WITH_TIMEOUT(alice->session->state().state() == Session::Connected, 10000);
    }
    QVERIFY(bob->session->sendReceipt(&first));
    QVERIFY(bob->session->sendReceipt(&first)); // once only
    QTRY_COMPARE_WITH_TIMEOUT(alice->receipts.size(), 1, 10000);
    QTest::qWait(200);
    QCOMPARE(alice->receipts.size(), 1);
    // The receipt names the send request by its id.
    QCOMPARE(alice->requests.value(alice->receipts.first(), -1), 0);
}

void TestDelivery::promisedReceiptsAreBounded_data()
{
    QTest::addColumn<bool>("receipt");
    QTest::addColumn<int>("timeToLive");
    QTest::addRow("freed by the receipt") << true << 60 * 60 * 1000;
    QTest::addRow("freed by a time-to-live without receipt") << false << 1500;
}

// The receipts a sender waits for count against its bound: past it, a send that asks for one
// more is refused as to a full queue (one that asks none still goes), until a receipt comes or a
// route ends after the time-to-live. An ended route tells the sender nothing, and a receipt
// after it is not passed on.
void TestDelivery::promisedReceiptsAreBounded()
{
    QFETCH(bool, receipt);
    QFETCH(int, timeToLive);
    QTemporaryDir state;
    LocalEngineOptions options;
    options.maximumHeldMessages = 3;
    options.heldMessageTimeToLive = timeToLive;
    auto engine = startLocalEngine(state, options);
    QVERIFY(engine);
    Sender alice(engine->addApplication(Alice));
    Keeper bob(engine->addApplication(Bob));
    QVERIFY(alice.registerAndWait());
    QVERIFY(bob.registerAndWait());

    alice.burst(0, 3, 10, true);
    QTRY_COMPARE(bob.kept.size(), 3);
    QTRY_COMPARE(alice.accepted.size(), 3);
    alice.burst(3, 4, 10, true);
    alice.burst(4, 5, 10, false);
    QTRY_COMPARE(alice.settled(), 5);
    QCOMPARE(alice.refused.value(3), Acknowledgement::EngineError4);
    QVERIFY(alice.accepted.contains(4));

    if (!receipt)
        QTest::qWait(timeToLive + 300);
    QVERIFY(bob.session->sendReceipt(&bob.kept.first()));
    if (receipt)
        QTRY_COMPARE(alice.receipts.size(), 1);
    else
        QTest::qWait(200); // a receipt that is not passed on
    alice.burst(5, 6, 10, true);
    QTRY_COMPARE(alice.settled(), 6);
    QVERIFY(alice.accepted.contains(5));
    QTest::qWait(200);
    QCOMPARE(alice.receipts.size(), receipt ? 1 : 0);
    // Neither a time-out nor anything else for the messages delivered.
    QCOMPARE(alice.refused.size(), 1);
}

QTEST_GUILESS_MAIN(TestDelivery)
#include "tst_delivery.moc"
