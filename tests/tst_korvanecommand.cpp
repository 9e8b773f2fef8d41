/*
 * Runs the korvane command as a child process against an engine that lives in the test process
 * itself, and checks exit status, standard error and the text or JSON lines on standard output.
 * Before each test, or each data row of one, a fresh engine is started with two applications whose
 * certificates lie as files in a temporary directory. CommandRun drives the child and spins the Qt
 * event loop while it waits, because the engine can answer only while that loop runs. Where a test
 * needs a listener in place, it waits for its "listening" line before the next command starts.
 */
#include <korvane/localengine.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// One korvane process: its output split into lines, and JSON lines parsed.
class CommandRun
{
public:
    // Returns without waiting for the child. The input is queued and the write channel closes once
    // it has been written, so the command sees end of file after it; with the default empty input
    // it finds its standard input already at its end.
    explicit CommandRun(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        // KORVANE_COMMAND has to be a plain string literal, because QStringLiteral adds a prefix
        // to it at compile time.
        m_process.start(QStringLiteral(KORVANE_COMMAND), arguments);
        m_process.write(input);
        m_process.closeWriteChannel();
    }
    // A failing QVERIFY or QCOMPARE returns from the test at once, so a listener without an end of
    // its own may still run here. It is killed and reaped before the QProcess member goes.
    ~CommandRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits with the event loop running, so that the in-process engine keeps serving.
    bool finish(int timeoutMs = 20000)
    {
        // A process that has already ended, for instance during waitForLine(), sends no further
        // finished signal; waiting for one would use up the whole time and report a failure.
        if (m_process.state() != QProcess::NotRunning) {
            QSignalSpy finished(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
            if (!finished.wait(timeoutMs))
                return false;
        }
        // Collects the lines that came after the last wait. Standard error is read here alone, so
        // errorText() stays empty until finish() has succeeded.
        readOutput();
        m_error = QString::fromUtf8(m_process.readAllStandardError());
        return true;
    }

    // Waits until a line of standard output holds \a text.
    bool waitForLine(const QString &text, int timeoutMs = 10000)
    {
        // One deadline covers the whole wait; output that keeps coming without the text does not
        // extend it.
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            readOutput();
            // Searches the lines from the start of the run, not just the new ones, so a text that
            // was printed before the call is found at once.
            for (const QString &line : qAsConst(m_lines)) {
                if (line.contains(text))
                    return true;
            }
            // Stands after the read and the search, so the last words of a process that has just
            // ended still count.
            if (m_process.state() == QProcess::NotRunning)
                return false;
            // The signal is sent from the event loop, which does not run between the read above
            // and the wait below, so output cannot slip through in between.
            QSignalSpy ready(&m_process, &QProcess::readyReadStandardOutput);
            // The remaining time can reach 0 after the loop's own test; at least 1 ms is passed
            // on. Whether the wait succeeds or not, the loop then reads again and decides.
            ready.wait(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return false;
    }

    // A process ended by a signal gives -1, so that a crash cannot pass for status 0 or for one of
    // the command's own error statuses.
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    // The complete lines read so far, by waitForLine() or finish(), without their newlines.
    QStringList lines() const { return m_lines; }
    QString errorText() const { return m_error; }
    // Lets a test signal the running process, as channelRoundTrip() does to end its listener.
    QProcess &process() { return m_process; }

    // The JSON events of kind \a event, in order.
    QList<QJsonObject> events(const QString &event) const
    {
        // Parses the lines again on each call. Callers that want one event use value(0) on the
        // result, which gives an empty object when the list is empty, so their comparison fails
        // instead of reading out of range.
        QList<QJsonObject> found;
        for (const QString &line : m_lines) {
            // A line that is not JSON yields a null document and from it an empty object, which
            // has no "event" and is passed over.
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            if (object.value(QStringLiteral("event")).toString() == event)
                found.append(object);
        }
        return found;
    }

private:
    // Takes complete lines only: the start of a line stays in the QProcess buffer until its
    // newline arrives. A UTF-8 character that came in two pieces is therefore whole again before
    // it is decoded.
    void readOutput()
    {
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine()).chopped(1));
    }

    QProcess m_process;
    // Grows for the life of the run and is not cleared, so events() can still find what
    // waitForLine() has gone past.
    QStringList m_lines;
    // Everything from standard error, set by finish().
    QString m_error;
};

// The slots run in the order of their declaration, with init() and cleanup() around each one and
// around each data row. A slot whose name ends in _data supplies the rows for its namesake and
// runs before init(), so it cannot use the directory or the certificate files; its rows hold names
// that the test turns into paths.
class tst_KorvaneCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sendAndListen();
    void channelRoundTrip();
    void delayedMessageCancelled();
    void anotherProcessCannotCancel();
    void certificateFromStandardInput();
    void oneShotCommandShowsWhatArrives();
    void accountAddresses_data();
    void accountAddresses();
    void listenCountsMessagesOnly();
    void onlyMine();
    void groupAloneListsItsCommands();
    void otherUsersSocketSaidOnce();
    void channelRefusals_data();
    void channelRefusals();
    void newSessionReplacesTheOld();
    void engineOption();
    void interruptedPromptRestoresTheTerminal();
    void failures_data();
    void failures();

private:
    void startEngine(const Korvane::LocalEngineOptions &options = Korvane::LocalEngineOptions());
    // Puts the common options before the command's own arguments: certificate file, JSON output
    // and a time-out of 5 seconds. A test that needs another time-out passes it in the arguments,
    // where it stands after this one. The application must be one that startEngine() has
    // registered, as the map gives an empty file name for others.
    QStringList as(const QString &application, const QStringList &arguments) const
    {
        return QStringList{QStringLiteral("--certificate-file"), m_certificates.value(application),
                           QStringLiteral("--json"), QStringLiteral("--timeout"), QStringLiteral("5")}
            + arguments;
    }

    // Replaced as a whole by startEngine(), so a pointer to the engine must not be kept across
    // that call.
    std::unique_ptr<Korvane::LocalEngine> m_engine;
    // Holds the certificate files, and the sockets that some tests make; all of it goes with the
    // directory.
    std::unique_ptr<QTemporaryDir> m_directory;
    QHash<QString, QString> m_certificates; // application id -> certificate file
};

void tst_KorvaneCommand::initTestCase()
{
    // QSignalSpy records the arguments of the signal it watches and needs their types registered;
    // finish() spies on a signal that carries an ExitStatus.
    qRegisterMetaType<QProcess::ExitStatus>();
}

// The directory has to exist before startEngine() writes the certificates into it. If a check
// fails here, Qt Test does not run the test itself.
void tst_KorvaneCommand::init()
{
    m_directory.reset(new QTemporaryDir);
    QVERIFY(m_directory->isValid());
    startEngine();
}

// Replaces the engine and writes new certificate files. Tests that need other options call it
// again after init(), and must do so before they use as(), which reads the map filled here.
void tst_KorvaneCommand::startEngine(const Korvane::LocalEngineOptions &options)
{
    // Destroys the old engine first; reset() with a new one would build the second while the first
    // still exists.
    m_engine.reset();
    m_engine.reset(new Korvane::LocalEngine(options));
    // The entries belong to the engine that has just gone.
    m_certificates.clear();
    for (const QString &application : {QStringLiteral("com.test.alice"), QStringLiteral("com.test.bob")}) {
        const QString certificate = m_engine->addApplication(application);
        QVERIFY(!certificate.isEmpty());
        // The file is local to the loop body, so it is closed, and its content written out, before
        // a command can read it. After a second startEngine() the same name is opened again and
        // its old content is cut off.
        QFile file(m_directory->filePath(application + QStringLiteral(".cert")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(certificate.toUtf8() + '\n');
        m_certificates.insert(application, file.fileName());
    }
    // Started last, when both applications are registered and their files are in place.
    QVERIFY2(m_engine->start(), qPrintable(m_engine->errorString()));
}

// Also runs after a failed test. The processes are locals of the test function and are gone by
// now; the engine follows, then the directory, the reverse of the order in init().
void tst_KorvaneCommand::cleanup()
{
    m_engine.reset();
    m_directory.reset();
}

// One message from alice to bob, seen from both ends: the listener prints it and ends by its count
// of 1, and the sender stays until the receipt has come back.
void tst_KorvaneCommand::sendAndListen()
{
    CommandRun listener(as(QStringLiteral("com.test.bob"), {QStringLiteral("listen"), QStringLiteral("--count"), QStringLiteral("1")}));
    // Makes sure that bob's session is up, so the message reaches a running listener. A message
    // that has to wait for its receiver is tested in oneShotCommandShowsWhatArrives().
    QVERIFY(listener.waitForLine(QStringLiteral("\"listening\"")));

    // The accented letter in the payload has to survive the argument list, the engine and the JSON
    // output unchanged.
    CommandRun sender(as(QStringLiteral("com.test.alice"),
                         {QStringLiteral("send"), QStringLiteral("com.test.bob"), QStringLiteral("h\u00e9llo"),
                          QStringLiteral("--title"), QStringLiteral("Greeting"), QStringLiteral("--receipt")}));
    // The sender ends only when it has its receipt, which needs the listener; the event loop
    // inside finish() keeps the engine passing both on.
    QVERIFY(sender.finish());
    QCOMPARE(sender.exitCode(), 0);
    QVERIFY(listener.finish());
    QCOMPARE(listener.exitCode(), 0);

    const QList<QJsonObject> messages = listener.events(QStringLiteral("message"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().value(QStringLiteral("payload")).toString(), QStringLiteral("h\u00e9llo"));
    QCOMPARE(messages.first().value(QStringLiteral("title")).toString(), QStringLiteral("Greeting"));
    QCOMPARE(messages.first().value(QStringLiteral("from")).toObject().value(QStringLiteral("application")).toString(),
             QStringLiteral("com.test.alice"));

    // The receipt that the listener sent on demand names the sender's own request.
    const QList<QJsonObject> sent = sender.events(QStringLiteral("sent"));
    const QList<QJsonObject> receipts = sender.events(QStringLiteral("receipt"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(receipts.size(), 1);
    QCOMPARE(receipts.first().value(QStringLiteral("id")).toString(), sent.first().value(QStringLiteral("id")).toString());
    // Both name the other application under one key.
    QCOMPARE(sent.first().value(QStringLiteral("address")).toObject().value(QStringLiteral("application")).toString(),
             QStringLiteral("com.test.bob"));
    QCOMPARE(receipts.first().value(QStringLiteral("address")).toObject().value(QStringLiteral("application")).toString(),
             QStringLiteral("com.test.bob"));
    // A successful command leaves standard error empty.
    QVERIFY(sender.errorText().isEmpty());
}

// Takes one channel through its life: create, subscribe, publish, read the configuration, list the
// subscribers, delete. Bob's listener stays connected from the subscription to the deletion and
// has to see both the message and the end of the channel.
void tst_KorvaneCommand::channelRoundTrip()
{
    const QString alice = QStringLiteral("com.test.alice");
    const QString path = QStringLiteral("/test/news");
    CommandRun create(as(alice, {QStringLiteral("channel"), QStringLiteral("create"), path, QStringLiteral("--title"),
                                 QStringLiteral("News"), QStringLiteral("--publisher-access"), QStringLiteral("whitelist")}));
    QVERIFY(create.finish());
    QCOMPARE(create.exitCode(), 0);
    QCOMPARE(create.events(QStringLiteral("created")).size(), 1);

    // Has neither --count nor --duration, so it does not end by itself and is still there when the
    // channel is deleted.
    CommandRun listener(as(QStringLiteral("com.test.bob"), {QStringLiteral("listen"), QStringLiteral("--subscribe"), path}));
    QVERIFY(listener.waitForLine(QStringLiteral("\"listening\"")));

    CommandRun publish(as(alice, {QStringLiteral("channel"), QStringLiteral("publish"), path, QStringLiteral("news")}));
    QVERIFY(publish.finish());
    QCOMPARE(publish.exitCode(), 0);
    // Waits for the delivery before going on, so the message is known to have arrived before the
    // channel is deleted.
    QVERIFY(listener.waitForLine(QStringLiteral("\"channel-message\"")));

    CommandRun configuration(as(alice, {QStringLiteral("channel"), QStringLiteral("config"), path}));
    QVERIFY(configuration.finish());
    QCOMPARE(configuration.exitCode(), 0);
    const QJsonObject config = configuration.events(QStringLiteral("configuration")).value(0);
    QCOMPARE(config.value(QStringLiteral("title")).toString(), QStringLiteral("News"));
    QCOMPARE(config.value(QStringLiteral("publisherAccessModel")).toString(), QStringLiteral("whitelist"));

    // The text form ends no line in a blank (the description is empty).
    CommandRun configurationText({QStringLiteral("--certificate-file"), m_certificates.value(alice), QStringLiteral("channel"),
                                  QStringLiteral("config"), path});
    QVERIFY(configurationText.finish());
    // QStringList::contains compares whole lines, so "description: " with a blank at its end would
    // not match.
    QVERIFY(configurationText.lines().contains(QStringLiteral("description:")));
    for (const QString &line : configurationText.lines())
        QVERIFY2(!line.endsWith(QLatin1Char(' ')), qPrintable(line));

    CommandRun subscribers(as(alice, {QStringLiteral("channel"), QStringLiteral("subscribers"), path}));
    QVERIFY(subscribers.finish());
    QCOMPARE(subscribers.exitCode(), 0);
    const QJsonArray list = subscribers.events(QStringLiteral("subscribers")).value(0).value(QStringLiteral("subscribers")).toArray();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().toObject().value(QStringLiteral("address")).toObject().value(QStringLiteral("application")).toString(),
             QStringLiteral("com.test.bob"));

    CommandRun remove(as(alice, {QStringLiteral("channel"), QStringLiteral("delete"), path}));
    QVERIFY(remove.finish());
    QCOMPARE(remove.exitCode(), 0);
    // Compares the raw text of the line, so it depends on the compact JSON form without a blank
    // after the colon.
    QVERIFY(listener.waitForLine(QStringLiteral("\"channelDeleted\":true")));

    listener.process().terminate(); // a listener ends successfully when interrupted
    QVERIFY(listener.finish());
    // If the signal itself had killed the process, exitCode() would give -1; a 0 shows that the
    // command caught it and ended in its own way.
    QCOMPARE(listener.exitCode(), 0);
    const QList<QJsonObject> received = listener.events(QStringLiteral("channel-message"));
    // The notice of the deletion is an event of another kind, so it does not add to this count.
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().value(QStringLiteral("channel")).toString(), path);
    QCOMPARE(received.first().value(QStringLiteral("payload")).toString(), QStringLiteral("news"));
}

void tst_KorvaneCommand::delayedMessageCancelled()
{
    // The message may be held for up to 60 seconds and is withdrawn by the same process after 0.2
    // seconds, while the engine still has it.
    CommandRun send(as(QStringLiteral("com.test.alice"),
                       {QStringLiteral("send"), QStringLiteral("com.test.bob"), QStringLiteral("later"),
                        QStringLiteral("--max-delay"), QStringLiteral("60"), QStringLiteral("--cancel-after"), QStringLiteral("0.2")}));
    QVERIFY(send.finish());
    QCOMPARE(send.exitCode(), 0);
    const QList<QJsonObject> cancelled = send.events(QStringLiteral("cancelled"));
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(cancelled.first().value(QStringLiteral("removed")).toBool(), true);
    // The cancellation must name the id that this run's own "sent" line gave.
    QCOMPARE(cancelled.first().value(QStringLiteral("id")), send.events(QStringLiteral("sent")).value(0).value(QStringLiteral("id")));

    // Nothing is left for bob: a message without delay would take a waiting one along.
    CommandRun listener(as(QStringLiteral("com.test.bob"), {QStringLiteral("listen"), QStringLiteral("--duration"), QStringLiteral("1")}));
    QVERIFY(listener.waitForLine(QStringLiteral("\"listening\"")));
    CommandRun now(as(QStringLiteral("com.test.alice"), {QStringLiteral("send"), QStringLiteral("com.test.bob"), QStringLiteral("now")}));
    QVERIFY(now.finish());
    QCOMPARE(now.exitCode(), 0);
    QVERIFY(listener.finish());
    QCOMPARE(listener.exitCode(), 0);
    const QList<QJsonObject> messages = listener.events(QStringLiteral("message"));
    // Two messages here would mean that the cancelled one was still held and came along with the
    // second.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().value(QStringLiteral("payload")).toString(), QStringLiteral("now"));
}

// Every process's first request id is the same: a third process's cancel of it is not one of
// its own requests, and leaves both messages to their receiver.
void tst_KorvaneCommand::anotherProcessCannotCancel()
{
    // Sends two messages while bob has no session, so the engine keeps both until the listener at
    // the end fetches them.
    QStringList ids;
    for (const QString &payload : {QStringLiteral("first"), QStringLiteral("second")}) {
        CommandRun send(as(QStringLiteral("com.test.alice"), {QStringLiteral("send"), QStringLiteral("com.test.bob"), payload}));
        QVERIFY(send.finish());
        QCOMPARE(send.exitCode(), 0);
        ids.append(send.events(QStringLiteral("sent")).value(0).value(QStringLiteral("id")).toString());
    }
    // The rest of the test rests on this: with different ids, the cancel below could match one
    // message at most and would prove less.
    QCOMPARE(ids.at(0), ids.at(1));

    CommandRun cancel(as(QStringLiteral("com.test.alice"), {QStringLiteral("cancel"), ids.at(0)}));
    QVERIFY(cancel.finish());
    // Status 5 stands for a request that was not carried out, as in the "nothing held" row of
    // failures_data().
    QCOMPARE(cancel.exitCode(), 5);
    // The default of true makes a missing "removed" field fail the test; with the usual default of
    // false it would look like the expected answer.
    QCOMPARE(cancel.events(QStringLiteral("cancelled")).value(0).value(QStringLiteral("removed")).toBool(true), false);

    CommandRun listener(as(QStringLiteral("com.test.bob"), {QStringLiteral("listen"), QStringLiteral("--count"), QStringLiteral("2")}));
    // Ends by itself at the second message. Had the cancel removed one, the count of 2 would not
    // be reached and finish() would time out.
    QVERIFY(listener.finish());
    QCOMPARE(listener.exitCode(), 0);
    QStringList payloads;
    for (const QJsonObject &message : listener.events(QStringLiteral("message")))
        payloads.append(message.value(QStringLiteral("payload")).toString());
    // Compares the order as well: the messages arrive as they were sent.
    QCOMPARE(payloads, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

void tst_KorvaneCommand::certificateFromStandardInput()
{
    QFile file(m_certificates.value(QStringLiteral("com.test.alice")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Names no certificate file, so the command reads the certificate from its standard input,
    // with the newline that startEngine() put after it.
    CommandRun account({QStringLiteral("--json"), QStringLiteral("account")}, file.readAll());
    QVERIFY(account.finish());
    QCOMPARE(account.exitCode(), 0);
    QCOMPARE(account.events(QStringLiteral("account")).value(0).value(QStringLiteral("channelPath")).toString(),
             QStringLiteral("/user@localhost.localdomain/apps/com.test.alice/"));
}

// Alice's message waits for Bob; Bob's next command, whatever it is, shows it and sends the
// receipt Alice waits for. Alice's payload comes from her standard input.
void tst_KorvaneCommand::oneShotCommandShowsWhatArrives()
{
    // The run has to be still waiting for its receipt when bob's command has started, registered
    // and answered, hence 15 seconds instead of the 5 from as().
    CommandRun sender(as(QStringLiteral("com.test.alice"),
                         {QStringLiteral("send"), QStringLiteral("com.test.bob"), QStringLiteral("--payload-file"),
                          QStringLiteral("-"), QStringLiteral("--receipt"), QStringLiteral("--timeout"), QStringLiteral("15")}),
                      "from\nstandard input\n");
    // Shows that the message is with the engine before bob's command starts; otherwise that
    // command could end before there was anything to show.
    QVERIFY(sender.waitForLine(QStringLiteral("\"sent\"")));

    CommandRun account(as(QStringLiteral("com.test.bob"), {QStringLiteral("account")}));
    QVERIFY(account.finish());
    QCOMPARE(account.exitCode(), 0);
    const QList<QJsonObject> messages = account.events(QStringLiteral("message"));
    QCOMPARE(messages.size(), 1);
    // Both newlines are kept. In the JSON output they are escaped, so the event still takes a
    // single line and CommandRun can parse it.
    QCOMPARE(messages.first().value(QStringLiteral("payload")).toString(), QStringLiteral("from\nstandard input\n"));
    // The command's own answer comes besides the message, not instead of it.
    QCOMPARE(account.events(QStringLiteral("account")).size(), 1);

    // Ends with 0 because bob's account command sent the receipt, although it was not asked to
    // listen.
    QVERIFY(sender.finish());
    QCOMPARE(sender.exitCode(), 0);
    QCOMPARE(sender.events(QStringLiteral("receipt")).size(), 1);
}

// The account's whole address, dots, subdomains and one-label domains included, makes the
// channel path and the key of an application's affiliation: a cut one named another account.
void tst_KorvaneCommand::accountAddresses_data()
{
    // The address given to the engine, with a resource after the slash; the second column is the
    // same address without it, which is what the paths and keys must contain.
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("bare");
    QTest::addRow("default") << "user@localhost.localdomain/engine" << "user@localhost.localdomain";
    QTest::addRow("dotted node") << "first.last@b.test/engine" << "first.last@b.test";
    QTest::addRow("subdomain") << "dave@chat.b.test/engine" << "dave@chat.b.test";
    QTest::addRow("one-label domain") << "alice@localhost/engine" << "alice@localhost";
}

void tst_KorvaneCommand::accountAddresses()
{
    QFETCH(QString, account);
    QFETCH(QString, bare);
    Korvane::LocalEngineOptions options;
    options.accountJid = account;
    // Replaces the engine that init() started with the default address. The certificate files are
    // rewritten too, so the commands are built after this.
    startEngine(options);

    const QString alice = QStringLiteral("com.test.alice");
    CommandRun info(as(alice, {QStringLiteral("account")}));
    QVERIFY(info.finish());
    QCOMPARE(info.exitCode(), 0);
    QCOMPARE(info.events(QStringLiteral("account")).value(0).value(QStringLiteral("channelPath")).toString(),
             QStringLiteral("/%1/apps/com.test.alice/").arg(bare));

    const QString path = QStringLiteral("/test/team");
    CommandRun create(as(alice, {QStringLiteral("channel"), QStringLiteral("create"), path}));
    QVERIFY(create.finish());
    QCOMPARE(create.exitCode(), 0);
    // Names bob by application id alone; the account part of the key checked below has to be added
    // along the way.
    CommandRun set(as(alice, {QStringLiteral("channel"), QStringLiteral("set-affiliation"), path,
                              QStringLiteral("com.test.bob"), QStringLiteral("publisher")}));
    QVERIFY(set.finish());
    QCOMPARE(set.exitCode(), 0);

    CommandRun affiliations(as(alice, {QStringLiteral("channel"), QStringLiteral("affiliations"), path}));
    QVERIFY(affiliations.finish());
    QCOMPARE(affiliations.exitCode(), 0);
    // Keyed by address, so neither the order of the list nor entries for others matter to the
    // check.
    QVariantMap found;
    const QJsonArray list =
        affiliations.events(QStringLiteral("affiliations")).value(0).value(QStringLiteral("affiliations")).toArray();
    for (const QJsonValue &entry : list)
        found.insert(entry.toObject().value(QStringLiteral("jid")).toString(), entry.toObject().value(QStringLiteral("affiliation")).toVariant());
    QCOMPARE(found.value(bare + QStringLiteral("/com.test.bob")).toString(), QStringLiteral("publisher"));

    // In text, an application is spelt as in message lines: its id, then its account.
    CommandRun text({QStringLiteral("--certificate-file"), m_certificates.value(alice), QStringLiteral("channel"),
                     QStringLiteral("affiliations"), path});
    QVERIFY(text.finish());
    QVERIFY2(text.lines().contains(QStringLiteral("com.test.bob <%1> publisher").arg(bare)), qPrintable(text.lines().join('\n')));
}

// The notice of its own subscription does not end a listener that waits for one message.
void tst_KorvaneCommand::listenCountsMessagesOnly()
{
    const QString alice = QStringLiteral("com.test.alice");
    const QString path = QStringLiteral("/test/count");
    CommandRun create(as(alice, {QStringLiteral("channel"), QStringLiteral("create"), path}));
    QVERIFY(create.finish());
    QCOMPARE(create.exitCode(), 0);

    // Waits for one message while subscribing, which brings a notice of its own. If that notice
    // counted, the listener would end before the publish and the channel-message count below would
    // be 0.
    CommandRun listener(as(QStringLiteral("com.test.bob"),
                           {QStringLiteral("listen"), QStringLiteral("--subscribe"), path, QStringLiteral("--count"), QStringLiteral("1")}));
    QVERIFY(listener.waitForLine(QStringLiteral("\"listening\"")));
    CommandRun publish(as(alice, {QStringLiteral("channel"), QStringLiteral("publish"), path, QStringLiteral("one")}));
    QVERIFY(publish.finish());
    QCOMPARE(publish.exitCode(), 0);
    QVERIFY(listener.finish());
    QCOMPARE(listener.exitCode(), 0);
    QCOMPARE(listener.events(QStringLiteral("channel-message")).size(), 1);
    QCOMPARE(listener.events(QStringLiteral("subscription")).size(), 1); // printed, not counted
}

// A one-shot command with --only-mine shows and answers only its own traffic; what else
// arrives is left alone (no receipt sent for it).
void tst_KorvaneCommand::onlyMine()
{
    const QString alice = QStringLiteral("com.test.alice");
    const QString bob = QStringLiteral("com.test.bob");
    // Waits 3 seconds for a receipt that must not come; the first half of the test lasts at least
    // that long.
    CommandRun waiting(as(alice, {QStringLiteral("send"), bob, QStringLiteral("unseen"), QStringLiteral("--receipt"),
                                  QStringLiteral("--timeout"), QStringLiteral("3")}));
    QVERIFY(waiting.waitForLine(QStringLiteral("\"sent\"")));

    CommandRun account(as(bob, {QStringLiteral("--only-mine"), QStringLiteral("account")}));
    QVERIFY(account.finish());
    QCOMPARE(account.exitCode(), 0);
    QCOMPARE(account.events(QStringLiteral("account")).size(), 1);
    // The message was waiting for bob, yet it is neither printed here nor, as the sender's status
    // shows, answered.
    QCOMPARE(account.events(QStringLiteral("message")).size(), 0);
    QVERIFY(waiting.finish());
    QCOMPARE(waiting.exitCode(), 6); // bob's command did not answer for the application
    QCOMPARE(waiting.events(QStringLiteral("receipt")).size(), 0);

    // A send's own receipt is its own traffic, and is printed.
    CommandRun listener(as(bob, {QStringLiteral("listen"), QStringLiteral("--duration"), QStringLiteral("5")}));
    QVERIFY(listener.waitForLine(QStringLiteral("\"listening\"")));
    CommandRun send(as(alice, {QStringLiteral("--only-mine"), QStringLiteral("send"), bob, QStringLiteral("seen"),
                               QStringLiteral("--receipt")}));
    QVERIFY(send.finish());
    QCOMPARE(send.exitCode(), 0);
    const QList<QJsonObject> receipts = send.events(QStringLiteral("receipt"));
    QCOMPARE(receipts.size(), 1);
    // The receipt belongs to the request that this same run sent, which is why --only-mine lets it
    // through.
    QCOMPARE(receipts.first().value(QStringLiteral("id")), send.events(QStringLiteral("sent")).value(0).value(QStringLiteral("id")));
}

void tst_KorvaneCommand::groupAloneListsItsCommands()
{
    // Neither run here names a certificate or talks to the engine; a group name without a command
    // is a usage error with status 2.
    CommandRun alone({QStringLiteral("channel")});
    QVERIFY(alone.finish());
    QCOMPARE(alone.exitCode(), 2);
    QVERIFY2(alone.errorText().contains(QStringLiteral("channel create")) && alone.errorText().contains(QStringLiteral("channel subscribers")),
             qPrintable(alone.errorText()));
    QVERIFY(!alone.errorText().contains(QStringLiteral("unknown command")));

    // Help that was asked for goes to standard output with status 0, while the list after the
    // incomplete command above goes to standard error.
    CommandRun help({QStringLiteral("settings"), QStringLiteral("--help")});
    QVERIFY(help.finish());
    QCOMPARE(help.exitCode(), 0);
    QVERIFY2(help.lines().join('\n').contains(QStringLiteral("settings get")), qPrintable(help.lines().join('\n')));
}

void tst_KorvaneCommand::otherUsersSocketSaidOnce()
{
    // A socket that no engine serves, owned by another user.
    const QString path = m_directory->filePath(QStringLiteral("theirs.sock"));
    // The socket is bound but never listened on: bind() creates the file whose owner the command
    // looks at, and nobody answers there.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size of the field is fixed; qstrncpy cuts a longer path and still ends it with a zero
    // byte.
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    // Closes the descriptor on each way out of the function, the skip and failing checks included.
    // The socket file goes with the temporary directory.
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
        QSKIP("cannot give the socket to another user (needs root)");
    CommandRun account({QStringLiteral("--certificate-file"), m_certificates.value(QStringLiteral("com.test.alice")),
                        QStringLiteral("--engine"), path, QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("account")});
    QVERIFY(account.finish());
    QCOMPARE(account.exitCode(), 3);
    // Counts instead of just searching, so the reason given twice would fail as well.
    QCOMPARE(account.errorText().count(QStringLiteral("belongs to another user")), 1);
}

// Channel refusals in what they mean, in the text and the JSON errorString; the XMPP names
// stay in the JSON acknowledgement, without the parts the error does not have.
void tst_KorvaneCommand::channelRefusals_data()
{
    // The last column is the protocol's name for the refusal, which the text output must not show
    // and the JSON acknowledgement must. The one before it is the wording for people.
    QTest::addColumn<bool>("createFirst"); // alice creates /c first
    QTest::addColumn<QString>("application");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QString>("condition");

    const QString alice = QStringLiteral("com.test.alice");
    const QString channel = QStringLiteral("channel");
    // The channel /c exists as a leaf, so nothing can be created below it.
    QTest::addRow("below a leaf") << true << alice << QStringList{channel, QStringLiteral("create"), QStringLiteral("/c/d")}
                                  << "creating /c/d failed: the parent is a leaf" << "not-allowed";
    QTest::addRow("exists") << true << alice << QStringList{channel, QStringLiteral("create"), QStringLiteral("/c")}
                            << "creating /c failed: the channel exists" << "conflict";
    // Alice created /c and therefore owns it; bob is the one who tries to delete it.
    QTest::addRow("not the owner") << true << QStringLiteral("com.test.bob")
                                   << QStringList{channel, QStringLiteral("delete"), QStringLiteral("/c")}
                                   << "deleting /c failed: not the owner" << "forbidden";
    QTest::addRow("no such channel") << false << alice << QStringList{channel, QStringLiteral("delete"), QStringLiteral("/nowhere")}
                                     << "deleting /nowhere failed: no such channel" << "item-not-found";
}

void tst_KorvaneCommand::channelRefusals()
{
    QFETCH(bool, createFirst);
    QFETCH(QString, application);
    QFETCH(QStringList, arguments);
    QFETCH(QString, meaning);
    QFETCH(QString, condition);

    if (createFirst) {
        CommandRun create(as(QStringLiteral("com.test.alice"), {QStringLiteral("channel"), QStringLiteral("create"), QStringLiteral("/c")}));
        QVERIFY(create.finish());
        QCOMPARE(create.exitCode(), 0);
    }
    // Without --json, so the refusal appears on standard error as text. A refused request changes
    // nothing, so the same arguments can be repeated as JSON below.
    CommandRun text(QStringList{QStringLiteral("--certificate-file"), m_certificates.value(application)} + arguments);
    QVERIFY(text.finish());
    QCOMPARE(text.exitCode(), 5);
    QVERIFY2(text.errorText().contains(meaning), qPrintable(text.errorText()));
    QVERIFY2(!text.errorText().contains(condition), qPrintable(text.errorText()));

    CommandRun json(as(application, arguments));
    QVERIFY(json.finish());
    const QJsonObject failed = json.events(QStringLiteral("failed")).value(0);
    QCOMPARE(failed.value(QStringLiteral("error")).toString(), QStringLiteral("ServerError"));
    // The errorString is just the reason at the end of the sentence: for "creating /c failed: the
    // channel exists" it is "the channel exists".
    QVERIFY2(meaning.endsWith(failed.value(QStringLiteral("errorString")).toString()),
             qPrintable(failed.value(QStringLiteral("errorString")).toString()));
    const QJsonObject server = failed.value(QStringLiteral("acknowledgement")).toObject().value(QStringLiteral("serverError")).toObject();
    QCOMPARE(server.value(QStringLiteral("condition")).toString(), condition);
    // The key itself must be absent when the error has no such part; an empty value would not do.
    QVERIFY(!server.contains(QStringLiteral("applicationCondition")));
}

// One application has one session: the listener that is replaced says why and ends.
void tst_KorvaneCommand::newSessionReplacesTheOld()
{
    // Must be listening before the second one starts, as otherwise it would not be certain which
    // of the two replaces the other.
    CommandRun first(as(QStringLiteral("com.test.bob"), {QStringLiteral("listen")}));
    QVERIFY(first.waitForLine(QStringLiteral("\"listening\"")));
    CommandRun second(as(QStringLiteral("com.test.bob"), {QStringLiteral("listen")}));
    QVERIFY(second.waitForLine(QStringLiteral("\"listening\"")));
    // Nothing in the test stops the first listener; it has to end by itself once the engine has
    // given the session to the second.
    QVERIFY(first.finish());
    QCOMPARE(first.exitCode(), 3);
    const QList<QJsonObject> failed = first.events(QStringLiteral("failed"));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().value(QStringLiteral("error")).toString(), QStringLiteral("ConnectionError10"));
    // The reason is on standard error even though the run was started with --json.
    QVERIFY2(first.errorText().contains(QStringLiteral("replaced")), qPrintable(first.errorText()));
}

// --engine reaches an engine at another socket, by absolute path.
void tst_KorvaneCommand::engineOption()
{
    Korvane::LocalEngineOptions options;
    // An absolute path inside the test's directory keeps this engine apart from the one that
    // init() started, which goes on running under its default name.
    options.serverName = m_directory->filePath(QStringLiteral("other.sock"));
    Korvane::LocalEngine other(options);
    // Carol is registered with this engine alone, so a successful answer cannot have come from the
    // other one.
    const QString certificate = other.addApplication(QStringLiteral("com.test.carol"));
    QVERIFY2(other.start(), qPrintable(other.errorString()));
    // The certificate goes in by standard input, since startEngine() writes files for alice and
    // bob only.
    CommandRun account({QStringLiteral("--engine"), options.serverName, QStringLiteral("--json"), QStringLiteral("account")},
                       certificate.toUtf8() + '\n');
    QVERIFY(account.finish());
    QCOMPARE(account.exitCode(), 0);
    QCOMPARE(account.events(QStringLiteral("account")).value(0).value(QStringLiteral("channelPath")).toString(),
             QStringLiteral("/user@localhost.localdomain/apps/com.test.carol/"));
}

// What the command meets in a row of failures(): the engine from init(), no engine at all, or a
// server that takes the connection and says nothing.
enum class Engine { Running, Stopped, Silent };
// Makes the enumeration usable as a test data column; it has to stand before the first addColumn
// or QFETCH with that type.
Q_DECLARE_METATYPE(Engine)

// Ctrl-C while the command asks for the certificate on a terminal: echo is back on afterwards.
void tst_KorvaneCommand::interruptedPromptRestoresTheTerminal()
{
    // Uses forkpty instead of CommandRun, because the command has to have a real controlling
    // terminal: that is what turns a typed Ctrl-C into a signal. The test holds the master side
    // and plays the user at the keyboard.
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    QVERIFY(pid >= 0);
    if (pid == 0) {
        ::execl(KORVANE_COMMAND, KORVANE_COMMAND, "account", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    QByteArray prompt;
    QDeadlineTimer deadline(10000);
    char buffer[256];
    // The prompt can arrive in pieces, so they are gathered until the whole text is there. End of
    // file or an error leaves the loop, and the check below then shows what did come.
    while (!prompt.contains("certificate:") && !deadline.hasExpired()) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        prompt.append(buffer, int(n));
    }
    QVERIFY2(prompt.contains("certificate:"), prompt.constData());
    termios attributes{};
    // Asked of the master side, this gives the settings of the terminal that the command is using.
    QVERIFY(::tcgetattr(master, &attributes) == 0);
    // Echo has to be off while the prompt waits; if it had never been switched off, finding it on
    // at the end would prove nothing.
    QVERIFY(!(attributes.c_lflag & ECHO));

    // Byte 3 is Ctrl-C. The terminal takes it as its interrupt character and sends SIGINT to the
    // processes in its foreground.
    QCOMPARE(::write(master, "\x03", 1), ssize_t(1));
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    // The command must restore the terminal and still die of SIGINT, as its parent would expect of
    // an interrupted program; a normal exit with an error status fails here.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGINT);
    // The settings belong to the terminal, not to the process, so they can still be read after it
    // has ended, as long as the master side is open.
    QVERIFY(::tcgetattr(master, &attributes) == 0);
    QVERIFY(attributes.c_lflag & ECHO);
    ::close(master);
}

void tst_KorvaneCommand::failures_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("certificate"); // an application id, "wrong", "missing" or "stdin"
    QTest::addColumn<QStringList>("arguments");
    // The expected exit status. In the rows below, 2 is wrong usage, 3 an engine that cannot be
    // reached, 4 a refused registration, 5 a request that failed, 6 a time-out and 7 a certificate
    // that cannot be read.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("errorName"); // the "error" of the JSON "failed" line

    const QString alice = QStringLiteral("com.test.alice");
    const QString usage = QStringLiteral("Usage");
    QTest::addRow("usage: unknown command") << Engine::Running << alice << QStringList{QStringLiteral("frobnicate")}
                                            << 2 << QStringLiteral("unknown command") << usage;
    QTest::addRow("usage: missing payload") << Engine::Running << alice
                                            << QStringList{QStringLiteral("send"), QStringLiteral("com.test.bob")}
                                            << 2 << QStringLiteral("expects") << usage;
    // A title of 141 characters is one over the limit of 140 that the error text has to name.
    QTest::addRow("usage: title refused by the library")
        << Engine::Running << alice
        << QStringList{QStringLiteral("send"), QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("--title"),
                       QString(141, QLatin1Char('t'))}
        << 2 << QStringLiteral("140") << usage;
    QTest::addRow("usage: application id checked locally")
        << Engine::Running << alice << QStringList{QStringLiteral("send"), QStringLiteral("bob smith"), QStringLiteral("x")}
        << 2 << QStringLiteral("is not an application id") << usage;
    QTest::addRow("usage: --jid checked locally")
        << Engine::Running << alice
        << QStringList{QStringLiteral("send"), QStringLiteral("com.test.bob"), QStringLiteral("x"), QStringLiteral("--jid"),
                       QStringLiteral("user@@host")}
        << 2 << QStringLiteral("is not a JID") << usage;
    QTest::addRow("usage: banned application checked locally")
        << Engine::Running << alice
        << QStringList{QStringLiteral("channel"), QStringLiteral("create"), QStringLiteral("/c"), QStringLiteral("--banned"),
                       QStringLiteral("-x")}
        << 2 << QStringLiteral("--banned \"-x\" is not an application id") << usage;
    QTest::addRow("usage: set-affiliation of neither a JID nor an application")
        << Engine::Running << alice
        << QStringList{QStringLiteral("channel"), QStringLiteral("set-affiliation"), QStringLiteral("/c"),
                       QStringLiteral("a/b"), QStringLiteral("owner")}
        << 2 << QStringLiteral("give a JID") << usage;
    // Both the certificate and the payload are given as "-", but one stream can hold just one of
    // them.
    QTest::addRow("usage: payload and certificate both on standard input")
        << Engine::Running << QStringLiteral("stdin")
        << QStringList{QStringLiteral("send"), QStringLiteral("com.test.bob"), QStringLiteral("--payload-file"), QStringLiteral("-")}
        << 2 << QStringLiteral("cannot carry both") << usage;
    QTest::addRow("no engine") << Engine::Stopped << alice << QStringList{QStringLiteral("account")} << 3
                               << QStringLiteral("cannot reach the engine at ") << QStringLiteral("EngineNotReachable");
    // The engine from init() is running, so this also shows that the command does not fall back to
    // it when --engine names another place.
    QTest::addRow("no engine at --engine")
        << Engine::Running << alice << QStringList{QStringLiteral("--engine"), QStringLiteral("/nowhere/engine.sock"), QStringLiteral("account")}
        << 3 << QStringLiteral("cannot reach the engine at /nowhere/engine.sock") << QStringLiteral("EngineNotReachable");
    QTest::addRow("refused registration") << Engine::Running << QStringLiteral("wrong")
                                          << QStringList{QStringLiteral("account")} << 4
                                          << QStringLiteral("refused the registration: The certificate is unknown")
                                          << QStringLiteral("ConnectionError3");
    QTest::addRow("usage: settings set without a setting")
        << Engine::Running << alice << QStringList{QStringLiteral("settings"), QStringLiteral("set")} << 2
        << QStringLiteral("give at least one setting to change (see korvane settings set --help)") << usage;
    QTest::addRow("usage: --only-mine with listen")
        << Engine::Running << alice << QStringList{QStringLiteral("--only-mine"), QStringLiteral("listen")} << 2
        << QStringLiteral("--only-mine is for one-shot commands") << usage;
    QTest::addRow("error acknowledgement: unknown application")
        << Engine::Running << alice << QStringList{QStringLiteral("send"), QStringLiteral("com.test.nobody"), QStringLiteral("hi")}
        << 5 << QStringLiteral("sending the message failed: EngineError3: The destination is unknown")
        << QStringLiteral("EngineError3");
    QTest::addRow("cancel: nothing held") << Engine::Running << alice
                                          << QStringList{QStringLiteral("cancel"), QStringLiteral("12345")} << 5
                                          << QStringLiteral("not cancelled: 12345") << QStringLiteral("RequestFailed");
    QTest::addRow("time-out: the engine never answers") << Engine::Silent << alice
                                                        << QStringList{QStringLiteral("account")} << 6
                                                        << QStringLiteral("no answer to the registration")
                                                        << QStringLiteral("Timeout");
    // The listener's duration of 0.3 seconds is over before a message comes. Without --count that
    // would be a success; with it, the missing message makes it status 6.
    QTest::addRow("time-out: listen --count not reached")
        << Engine::Running << alice
        << QStringList{QStringLiteral("listen"), QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--duration"),
                       QStringLiteral("0.3")}
        << 6 << QStringLiteral("only 0 of 1 messages") << QStringLiteral("Timeout");
    QTest::addRow("certificate file missing") << Engine::Running << QStringLiteral("missing")
                                              << QStringList{QStringLiteral("account")} << 7
                                              << QStringLiteral("cannot read the certificate file")
                                              << QStringLiteral("CertificateUnreadable");
    // CommandRun writes nothing and closes the channel, so the command reads an empty certificate.
    QTest::addRow("certificate: empty standard input") << Engine::Running << QStringLiteral("stdin")
                                                       << QStringList{QStringLiteral("account")} << 7
                                                       << QStringLiteral("no certificate on standard input")
                                                       << QStringLiteral("CertificateUnreadable");
}

void tst_KorvaneCommand::failures()
{
    QFETCH(Engine, engine);
    QFETCH(QString, certificate);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QString, errorName);

    // Declared at this level so that it outlives both runs; inside the block below it would close
    // before the first command starts.
    QLocalServer silent;
    // The silent rows stop the engine too, because their server takes over its name.
    if (engine != Engine::Running)
        m_engine->stop();
    if (engine == Engine::Silent) {
        // A server that accepts and never answers: every wait must end by the time-out.
        QLocalServer::removeServer(QStringLiteral("ZEL_IPC_APP"));
        // These rows pass no --engine, so the server must listen under the name where the command
        // looks by default. The removal just before clears a socket file left behind, which would
        // make this call fail.
        QVERIFY(silent.listen(QStringLiteral("ZEL_IPC_APP")));
    }

    // Finds the file for an application id. The three special words are not in the map and give an
    // empty name, which the branches below replace.
    QString file = m_certificates.value(certificate);
    if (certificate == QLatin1String("wrong")) {
        file = m_directory->filePath(QStringLiteral("wrong.cert"));
        QFile wrong(file);
        QVERIFY(wrong.open(QIODevice::WriteOnly));
        // The file can be read, so the refusal has to come from the engine: status 4 and not 7.
        wrong.write("not-a-certificate\n");
    } else if (certificate == QLatin1String("missing")) {
        // Only the name is made; the file is never created.
        file = m_directory->filePath(QStringLiteral("missing.cert"));
    } else if (certificate == QLatin1String("stdin")) {
        file = QStringLiteral("-");
    }

    // Does not use as(), since the certificate may be a special one and the first run must be
    // without --json. One second is enough, and it keeps the rows that wait for the time-out
    // short.
    const QStringList common{QStringLiteral("--certificate-file"), file, QStringLiteral("--timeout"), QStringLiteral("1")};
    CommandRun run(common + arguments);
    QVERIFY(run.finish());
    // The same failure again as JSON (not at once: one application has one session at a time):
    // one "failed" line on standard output besides the line on standard error.
    CommandRun json(common + QStringList{QStringLiteral("--json")} + arguments);
    QVERIFY(json.finish());

    // Checked after both runs, so the text run and the JSON run have both ended whatever the
    // comparisons find.
    QCOMPARE(run.exitCode(), status);
    // One clear line on standard error, and nothing of it on standard output.
    const QStringList errorLines = run.errorText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The newline at the end of the line would add an empty part to the split, which
    // SkipEmptyParts drops.
    QCOMPARE(errorLines.size(), 1);
    QVERIFY2(errorLines.first().contains(error), qPrintable(errorLines.first()));
    QVERIFY(!run.lines().join(QLatin1Char('\n')).contains(error));

    QCOMPARE(json.exitCode(), status);
    // The JSON run writes its single line to standard error as well; the event on standard output
    // comes in addition to it.
    QCOMPARE(json.errorText().count(QLatin1Char('\n')), 1);
    const QList<QJsonObject> failed = json.events(QStringLiteral("failed"));
    QCOMPARE(failed.size(), 1);
    // The event repeats the exit status, so a reader of the JSON does not need the process's own.
    QCOMPARE(failed.first().value(QStringLiteral("status")).toInt(), status);
    QCOMPARE(failed.first().value(QStringLiteral("error")).toString(), errorName);
    QVERIFY(!failed.first().value(QStringLiteral("errorString")).toString().isEmpty());
    // The "message" field carries the wording that the text run printed, while for "errorString"
    // it is enough here that it is not empty.
    QVERIFY2(failed.first().value(QStringLiteral("message")).toString().contains(error),
             qPrintable(failed.first().value(QStringLiteral("message")).toString()));
}

// Builds a QCoreApplication, which gives the event loop for the engine and the processes without
// needing a display.
QTEST_GUILESS_MAIN(tst_KorvaneCommand)
#include "tst_korvanecommand.moc"
