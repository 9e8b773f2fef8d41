// zelengined as an operator runs it: its default locations, what it refuses to start with, and
// the registry read again on SIGHUP or on a change, keeping the last good one when the file
// breaks. Each case has its own XDG and temporary directories.

#include "applicationsession.h"

#include <korvane/korvane.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Korvane;

namespace {

// A registry file with the one application \a id, whose certificate is \a certificate.
QByteArray registryWith(const QString &id, const QString &certificate)
{
    // The registry holds the SHA-256 of the certificate's UTF-8 text as 64 hex digits, not the
    // certificate itself. The id goes into the JSON unescaped, so callers must pass one without
    // quotes or backslashes.
    const QByteArray hash = QCryptographicHash::hash(certificate.toUtf8(), QCryptographicHash::Sha256).toHex();
    return R"({"applications": {")" + id.toUtf8() + R"(": {"sha256": ")" + hash + R"("}}})";
}

bool writeFile(const QString &name, const QByteArray &content)
{
    // WriteOnly truncates, so a second call on the same name replaces the content;
    // registryReadAgain() relies on that to break and then mend a registry in place.
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QFile::Permissions permissionsOf(const QString &path)
{
    // Only the bits for owner, group and others; Qt adds the "user" ones.
    return QFileInfo(path).permissions()
        & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
           | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

// Whether a Session registers with \a certificate.
bool registers(const QString &certificate)
{
    // The session lives for this one expression and looks for the engine through this process's
    // own environment. Callers therefore set TMPDIR with qputenv() first; what start() gives the
    // engine does not reach it.
    return ApplicationSession(certificate).registerAndWait();
}

// A zelengined started as systemd starts a socket-activated service: the listening socket at
// descriptor 3, LISTEN_FDS=1 and LISTEN_PID naming the engine's process (the shell's, which
// exec keeps).
class ActivatedProcess : public QProcess
{
public:
    // The descriptor to hand over, set before startEngine(). It stays the caller's: the child
    // works on a copy, and nothing here closes it.
    int listening = -1;

    void startEngine(const QStringList &arguments)
    {
        // LISTEN_PID must hold the process's own id, which is not known before the fork, so the
        // shell fills it in from $$. The first word after the script becomes $0, here the engine's
        // path, and the rest become "$@", whose quotes keep an argument with spaces in one piece.
        start(QStringLiteral("/bin/sh"),
              QStringList{QStringLiteral("-c"), QStringLiteral("LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" \"$@\""),
                          QStringLiteral(ZELENGINED_PATH)}
                  + arguments);
    }

protected:
    // Runs in the child between fork and exec, so it must keep to plain system calls. With
    // listening at 7, dup2() makes 3 a copy without close-on-exec, which therefore survives both
    // the exec of the shell and that of the engine.
    void setupChildProcess() override
    {
        if (listening == 3)
            ::fcntl(3, F_SETFD, 0); // dup2 onto itself would keep close-on-exec
        else
            ::dup2(listening, 3);
    }
};

// A listening local socket at \a path, as systemd makes it for a socket unit.
int listeningSocket(const QString &path)
{
    // Close-on-exec keeps this descriptor out of other child processes; the one meant to have it
    // gets the copy made in setupChildProcess().
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || size_t(name.size()) >= sizeof(address.sun_path))
        return -1;
    // memcpy() adds no terminating zero, but the address was zeroed and the name is shorter than
    // sun_path, so at least one zero byte follows it.
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // From listen() on, clients can connect and wait in the queue, even before an engine runs to
    // accept them.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor. Closing it does not remove the socket's file from the
    // directory.
    return fd;
}

} // namespace

// Runs the real engine binary as a child process and judges it by its exit status, its output and
// the files it leaves. The fixture holds one process at a time in m_engine: start() replaces it
// and waitForLine() gathers its standard error in m_lines. Qt Test calls init() and cleanup()
// around each case and each data row, so rows share no files, but what a case sets with qputenv()
// stays for the cases after it.
class TestZelenginedOperator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void refusals_data();
    void refusals();
    void takenSocketName_data();
    void takenSocketName();
    void defaultLocations();
    void registryReadAgain();
    void applicationCommands();
    void removedWhileRunning();
    void socketActivation();

private:
    QProcessEnvironment environment() const;
    QProcess *start(const QStringList &arguments);
    // Waits for a line of the engine's standard error that holds \a text.
    // Reads the engine's lines until one from the line numbered \a from on contains \a text.
    bool waitForLine(const QString &text, int from = 0);
    int count(const QString &text) const;

    std::unique_ptr<QTemporaryDir> m_directory;
    // The process started last. Replacing it destroys the former one, and destroying a QProcess
    // kills its process if that still runs.
    std::unique_ptr<QProcess> m_engine;
    // The standard error lines read by waitForLine(), kept since init() or the last clear().
    // start() does not empty it, so lines of an earlier process can still match.
    QStringList m_lines;
};

// Only "tmp" is made here, because the engine refuses to start when the directory for its socket
// is missing. The "config" and "state" directories are left out, so that defaultLocations() can
// see the engine create them with the right permissions.
void TestZelenginedOperator::init()
{
    m_directory = std::make_unique<QTemporaryDir>();
    QVERIFY(m_directory->isValid());
    QVERIFY(QDir(m_directory->path()).mkdir(QStringLiteral("tmp")));
    m_lines.clear();
}

// Also runs after a failed check has returned early from a case, so this is where an engine still
// serving is stopped. The process has to be gone before its directory is removed, or it could
// still be using files there.
void TestZelenginedOperator::cleanup()
{
    if (m_engine && m_engine->state() != QProcess::NotRunning) {
        m_engine->kill();
        m_engine->waitForFinished(5000);
    }
    m_engine.reset();
    m_directory.reset();
}

QProcessEnvironment TestZelenginedOperator::environment() const
{
    // The values inserted below replace inherited ones; anything else, XDG_RUNTIME_DIR included,
    // comes from this process as it is at the time of the call, with earlier qputenv() changes.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), m_directory->filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_directory->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_directory->filePath(QStringLiteral("state")));
    return environment;
}

// Returns without waiting for the process to start or finish. The pointer belongs to m_engine and
// is valid until the next start() or cleanup().
QProcess *TestZelenginedOperator::start(const QStringList &arguments)
{
    m_engine = std::make_unique<QProcess>();
    m_engine->setProcessEnvironment(environment());
    // Makes canReadLine() and readLine() in waitForLine() work on standard error, where the engine
    // reports; standard output stays readable through readAllStandardOutput().
    m_engine->setReadChannel(QProcess::StandardError);
    m_engine->start(QStringLiteral(ZELENGINED_PATH), arguments);
    return m_engine.get();
}

bool TestZelenginedOperator::waitForLine(const QString &text, int from)
{
    // qWaitFor() runs the event loop between tries, which is how the process's output arrives, and
    // gives up after 10 seconds.
    return QTest::qWaitFor(
        [&] {
            // canReadLine() is true for whole lines alone, so a half-written line stays buffered
            // until its end comes and is not matched in pieces.
            while (m_engine->canReadLine())
                m_lines.append(QString::fromUtf8(m_engine->readLine()).trimmed());
            // Lines read by earlier calls count too, unless the caller skips them: with 6 lines
            // known, a from of 6 accepts new lines and nothing older.
            for (int i = from; i < m_lines.size(); ++i) {
                if (m_lines.at(i).contains(text))
                    return true;
            }
            return false;
        },
        10000);
}

int TestZelenginedOperator::count(const QString &text) const
{
    int n = 0;
    for (const QString &line : m_lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

// Each row is one run that must end with a single error line. The expected status is 2 for
// arguments that do not fit together and for missing directories, and 1 for a registry or an
// application id that cannot be used.
void TestZelenginedOperator::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("registry"); // written to registry.json first, unless empty
    QTest::addColumn<QStringList>("environment"); // NAME=directory below the case's directory
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // The relative name works because refusals() makes the case's directory the working directory
    // of the engine.
    const QStringList withRegistry{QStringLiteral("--registry"), QStringLiteral("registry.json")};
    QTest::addRow("extra argument") << QStringList{QStringLiteral("serve")} << QByteArray() << QStringList() << 2
                                    << "unexpected argument \"serve\"";
    QTest::addRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << QByteArray() << QStringList() << 2
                                    << "Unknown option 'frobnicate'";
    QTest::addRow("unknown durability") << QStringList{QStringLiteral("--durability"), QStringLiteral("disk")} << QByteArray()
                                        << QStringList() << 2 << "--durability takes \"crash\" or \"power\"";
    QTest::addRow("registry in a missing directory")
        << QStringList{QStringLiteral("--registry"), QStringLiteral("nowhere/registry.json")} << QByteArray() << QStringList() << 2
        << "registry's directory";
    QTest::addRow("registry not JSON") << withRegistry << QByteArray("{\"applications\": ") << QStringList() << 1
                                       << "is not valid JSON";
    QTest::addRow("registry an array") << withRegistry << QByteArray("[]") << QStringList() << 1
                                       << "has no \"applications\" object";
    QTest::addRow("applications an array") << withRegistry << QByteArray(R"({"applications": []})") << QStringList() << 1
                                           << "has no \"applications\" object";
    QTest::addRow("entry without a hash") << withRegistry << QByteArray(R"({"applications": {"com.a": {"sha": "00"}}})")
                                          << QStringList() << 1 << "\"com.a\" has no \"sha256\" text";
    // 64 letters z have the right length, so the digits are the one thing wrong with this hash.
    QTest::addRow("hash not hex") << withRegistry
                                  << QByteArray(R"({"applications": {"com.a": {"sha256": ")") + QByteArray(64, 'z') + "\"}}}"
                                  << QStringList() << 1 << "the \"sha256\" of \"com.a\" is not 64 hex digits";
    // The hash "00" is too short as well, yet the error expected is the one about the id: the id
    // is judged before its hash.
    QTest::addRow("bad application id") << withRegistry << QByteArray(R"({"applications": {"-a": {"sha256": "00"}}})")
                                        << QStringList() << 1 << "\"-a\" is not an application id";
    const QStringList registryCommand{QStringLiteral("--registry"), QStringLiteral("registry.json")};
    const QByteArray registryOfA = registryWith(QStringLiteral("com.a"), QStringLiteral("a-certificate"));
    QTest::addRow("registered id added again") << registryCommand + QStringList{QStringLiteral("--add-application"), QStringLiteral("com.a")}
                                               << registryOfA << QStringList() << 1
                                               << "the application com.a is registered already; --replace gives it a new certificate";
    // The new id comes first, so this shows that the command is all or nothing: com.b must not be
    // in the file after com.a is refused, since refusals() compares the file byte by byte.
    QTest::addRow("new and registered ids added") << registryCommand
            + QStringList{QStringLiteral("--add-application"), QStringLiteral("com.b"), QStringLiteral("--add-application"), QStringLiteral("com.a")}
                                                  << registryOfA << QStringList() << 1 << "com.a is registered already";
    // Here com.b is not registered, so the repetition within the command line is the fault, and
    // the status is 2 where a registered id gives 1.
    QTest::addRow("id named twice") << registryCommand
            + QStringList{QStringLiteral("--add-application"), QStringLiteral("com.b"), QStringLiteral("--add-application"), QStringLiteral("com.b")}
                                    << registryOfA << QStringList() << 2 << "the application com.b is named twice";
    // The parser takes "-a" as the value of --add-application although it starts with a dash, so
    // it gets as far as the check of the id.
    QTest::addRow("invalid id added") << QStringList{QStringLiteral("--add-application"), QStringLiteral("-a")} << QByteArray()
                                      << QStringList() << 1 << "Not a valid application id: -a";
    QTest::addRow("valid and invalid ids added") << registryCommand
            + QStringList{QStringLiteral("--add-application"), QStringLiteral("com.b"), QStringLiteral("--add-application"), QStringLiteral("b c")}
                                                 << registryOfA << QStringList() << 1 << "Not a valid application id: b c";
    QTest::addRow("missing id removed") << registryCommand + QStringList{QStringLiteral("--remove-application"), QStringLiteral("com.b")}
                                        << registryOfA << QStringList() << 1 << "no application com.b is registered";
    QTest::addRow("list of a broken registry") << registryCommand + QStringList{QStringLiteral("--list-applications")}
                                               << QByteArray("[]") << QStringList() << 1 << "has no \"applications\" object";
    QTest::addRow("replace without add") << QStringList{QStringLiteral("--replace")} << QByteArray() << QStringList() << 2
                                         << "--replace goes with --add-application";
    QTest::addRow("two registry commands")
        << QStringList{QStringLiteral("--list-applications"), QStringLiteral("--remove-application"), QStringLiteral("com.a")}
        << QByteArray() << QStringList() << 2 << "are used one at a time";
    // "gone" is a directory that nobody creates; refusals() turns the setting into a full path
    // below the case's directory.
    QTest::addRow("temporary directory missing") << QStringList() << QByteArray() << QStringList{QStringLiteral("TMPDIR=gone")}
                                                 << 2 << "the socket's directory";
    QTest::addRow("runtime directory missing") << QStringList() << QByteArray()
                                               << QStringList{QStringLiteral("XDG_RUNTIME_DIR=gone")} << 2
                                               << "(XDG_RUNTIME_DIR) does not exist";
    // A server name with a path is used as the socket's place, so the error names the option
    // instead of an environment variable.
    QTest::addRow("socket path in a missing directory")
        << QStringList{QStringLiteral("--server-name"), QStringLiteral("/nowhere/engine.sock")} << QByteArray() << QStringList()
        << 2 << "the socket's directory /nowhere (--server-name) does not exist";
}

void TestZelenginedOperator::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, registry);
    // This local hides the member function of the same name, which is why the call further down
    // goes through this->.
    QFETCH(QStringList, environment);
    QFETCH(int, status);
    QFETCH(QString, error);

    if (!registry.isEmpty())
        QVERIFY(writeFile(m_directory->filePath(QStringLiteral("registry.json")), registry));
    QProcess engine;
    QProcessEnvironment env = this->environment();
    // Splits at the first equals sign: "TMPDIR=gone" sets TMPDIR to the path of "gone" in the
    // case's directory, replacing the value from environment().
    for (const QString &setting : qAsConst(environment))
        env.insert(setting.section(QLatin1Char('='), 0, 0), m_directory->filePath(setting.section(QLatin1Char('='), 1)));
    engine.setProcessEnvironment(env);
    engine.setWorkingDirectory(m_directory->path());
    engine.start(QStringLiteral(ZELENGINED_PATH), arguments);
    // An engine that wrongly accepts its arguments would go on serving, so it shows up here as a
    // timeout.
    QVERIFY(engine.waitForFinished(10000));
    QCOMPARE(engine.exitStatus(), QProcess::NormalExit);
    QCOMPARE(engine.exitCode(), status);
    const QStringList lines = QString::fromUtf8(engine.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line exactly: a refusal must not bring further warnings or a usage text with it.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("zelengined: ")) && lines.first().contains(error),
             qPrintable(lines.first()));
    QCOMPARE(engine.readAllStandardOutput(), QByteArray());
    // A refused registry command leaves the file as it was.
    if (!registry.isEmpty()) {
        QFile file(m_directory->filePath(QStringLiteral("registry.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), registry);
    }
    // Neither a socket nor another file may remain. QDir counts sockets as system files, so
    // without the System filter they would go unnoticed.
    QCOMPARE(QDir(m_directory->filePath(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList());
}

void TestZelenginedOperator::takenSocketName_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("foreign"); // owned by another user (nobody)
    QTest::addColumn<bool>("served");  // removed as a leftover, and served

    QTest::addRow("another user's file") << "file" << true << false;
    QTest::addRow("another user's symbolic link") << "link" << true << false;
    QTest::addRow("another user's leftover socket") << "socket" << true << false;
    QTest::addRow("own file") << "file" << false << false;
    QTest::addRow("own symbolic link") << "link" << false << false;
    // The one row in which the engine may remove what it finds and go on to serve.
    QTest::addRow("own leftover socket") << "socket" << false << true;
}

// Something no engine answers on holds the socket's name in the shared temporary directory.
// Only a leftover socket of the engine's own user goes; anything else is left as it is, and the
// engine says why it cannot start and what to do.
void TestZelenginedOperator::takenSocketName()
{
    QFETCH(QString, kind);
    QFETCH(bool, foreign);
    QFETCH(bool, served);
    if (foreign && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");

    // The path at which the engine puts its socket by default, below the TMPDIR that environment()
    // sets.
    const QString path = m_directory->filePath(QStringLiteral("tmp/ZEL_IPC_APP"));
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(path, "squatter"));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(writeFile(m_directory->filePath(QStringLiteral("target")), "target"));
        // The link points to an existing file, so following it would reach real content; the
        // checks below look at the link itself.
        QVERIFY(QFile::link(m_directory->filePath(QStringLiteral("target")), path));
    } else {
        // bind() creates the socket's file, and close() leaves it there. Connecting to it is then
        // refused, which tells a leftover from the socket of a running engine.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd); // bound, never listening: what a killed engine leaves
    }
    // lchown() changes the owner of a symbolic link itself, where chown() would change its target
    // and leave the link with the engine's user.
    if (foreign)
        QCOMPARE(::lchown(name.constData(), 65534, 65534), 0);
    // Taken before the engine starts and without following links, to compare with the state after
    // its refusal.
    struct stat before = {};
    QCOMPARE(::lstat(name.constData(), &before), 0);

    QProcess *engine = start({});
    // Serving under this name proves that the leftover was replaced. The engine is still running
    // on return, and cleanup() stops it.
    if (served) {
        QVERIFY(waitForLine(QStringLiteral("zelengined: serving ")));
        return;
    }
    QVERIFY(engine->waitForFinished(10000));
    QCOMPARE(engine->exitStatus(), QProcess::NormalExit);
    QCOMPARE(engine->exitCode(), 1);
    const QStringList lines = QString::fromUtf8(engine->readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("zelengined: the socket name %1 is taken by ").arg(path))
                 && lines.first().contains(QStringLiteral("--server-name")),
             qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(foreign ? QStringLiteral("of user ") : QStringLiteral("(yours)")), qPrintable(lines.first()));
    struct stat after = {};
    QCOMPARE(::lstat(name.constData(), &after), 0);
    // The same inode shows that the file was not deleted and made anew, and the same mode that its
    // type and permissions were left alone.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
}

// Without options: the registry and the state under XDG, owner-only, named by --help; SIGTERM
// leaves nothing behind in the temporary directory.
void TestZelenginedOperator::defaultLocations()
{
    const QString registry = m_directory->filePath(QStringLiteral("config/korvane/registry.json"));
    const QString state = m_directory->filePath(QStringLiteral("state/korvane"));
    // --help-all, which the help offers, once served instead of showing the help.
    for (const QString &option : {QStringLiteral("--help"), QStringLiteral("--help-all")}) {
        QProcess *help = start({option});
        QVERIFY2(help->waitForFinished(10000), qPrintable(option));
        QCOMPARE(help->exitCode(), 0);
        // Long paths are wrapped in the middle; compare without the white space.
        const QString helpText = QString::fromUtf8(help->readAllStandardOutput()).remove(QRegularExpression(QStringLiteral("\\s")));
        for (const QString &expected : {registry, state, QStringLiteral("ZEL_IPC_APP"), QStringLiteral("user@localhost.localdomain/engine")})
            QVERIFY2(helpText.contains(expected), qPrintable(option + QLatin1Char(' ') + expected));
    }

    // This first command creates the registry and its directory, and prints the new certificate on
    // standard output, which is kept to register with below.
    QProcess *add = start({QStringLiteral("--add-application"), QStringLiteral("com.example.alice")});
    QVERIFY(add->waitForFinished(10000));
    QCOMPARE(add->exitCode(), 0);
    const QString certificate = QString::fromLatin1(add->readAllStandardOutput()).trimmed();
    QVERIFY(!certificate.isEmpty());
    QCOMPARE(permissionsOf(registry), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(permissionsOf(QFileInfo(registry).absolutePath()), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString tmp = m_directory->filePath(QStringLiteral("tmp"));
    start({});
    QVERIFY(waitForLine(QStringLiteral("serving")));
    // Checked after the "serving" line, when the engine has already made its state directory.
    QCOMPARE(permissionsOf(state), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TMPDIR", tmp.toLocal8Bit()); // the Session finds the engine in the same place
    QVERIFY(registers(certificate));

    m_engine->terminate();
    QVERIFY(m_engine->waitForFinished(5000));
    QCOMPARE(m_engine->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_engine->exitCode(), 0);
    // Hidden is in the filter so that a leftover file whose name starts with a dot is found as
    // well.
    QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden), QStringList());
}

// A change on disk and SIGHUP read the registry; a broken file keeps the last good one and says
// so, each time it is read.
void TestZelenginedOperator::registryReadAgain()
{
    const QString registry = m_directory->filePath(QStringLiteral("registry.json"));
    const QString alice = QStringLiteral("alice-certificate");
    const QString bob = QStringLiteral("bob-certificate");
    QVERIFY(writeFile(registry, registryWith(QStringLiteral("com.example.alice"), alice)));
    start({QStringLiteral("--registry"), registry, QStringLiteral("--verbose")});
    QVERIFY(waitForLine(QStringLiteral("serving")));
    qputenv("TMPDIR", m_directory->filePath(QStringLiteral("tmp")).toLocal8Bit());
    QVERIFY(registers(alice));
    QVERIFY(waitForLine(QStringLiteral("korvane.engine: application com.example.alice registered"))); // --verbose

    // Broken while it runs: a warning, and alice still registers.
    QVERIFY(writeFile(registry, "{\"applications\": {"));
    // No signal has been sent yet, so this warning comes from the engine noticing the changed file
    // by itself. The count of 1 is alice, from the registry before the break.
    QVERIFY(waitForLine(QStringLiteral("keeping the 1 application(s) read before")));
    QVERIFY(registers(alice));

    // SIGHUP reads it again: still broken, another warning, after the line that says SIGHUP.
    const int before = int(m_lines.size());
    ::kill(pid_t(m_engine->processId()), SIGHUP);
    QVERIFY(waitForLine(QStringLiteral("SIGHUP"), before));
    // Finds the SIGHUP line itself; the wait above proved there is one, so the loop ends. If
    // before is 6 and the line is at 7, the warning is looked for from 8 on, and one written ahead
    // of the signal does not count.
    int sighup = before;
    while (!m_lines.at(sighup).contains(QLatin1String("SIGHUP")))
        ++sighup;
    QVERIFY(waitForLine(QStringLiteral("keeping the 1"), sighup + 1));
    QCOMPARE(m_engine->state(), QProcess::Running);

    // Mended: bob now, alice no more.
    QVERIFY(writeFile(registry, registryWith(QStringLiteral("com.example.bob"), bob)));
    ::kill(pid_t(m_engine->processId()), SIGHUP);
    QVERIFY(waitForLine(QStringLiteral("with 1 application(s)")));
    // Tries again for a few seconds, until the engine answers from the mended registry. Once bob
    // is accepted the new registry is in force, so a single try is enough for alice.
    QTRY_VERIFY(registers(bob));
    QVERIFY(!registers(alice));

    m_engine->terminate();
    QVERIFY(m_engine->waitForFinished(5000));
    QCOMPARE(m_engine->exitCode(), 0);
}

// The registry commands on one file: add refuses a registered id unless told to replace it,
// list prints the ids alone, sorted, and remove takes one out.
void TestZelenginedOperator::applicationCommands()
{
    const QString registry = m_directory->filePath(QStringLiteral("registry.json"));
    // Runs one command to its end and returns its standard output. On a wrong status it returns
    // "failed", a text none of the expected outputs equals, so the comparison in the caller fails.
    // Each call replaces m_engine.
    const auto run = [&](const QStringList &arguments, int status) {
        QProcess *command = start(QStringList{QStringLiteral("--registry"), registry} + arguments);
        if (!command->waitForFinished(10000) || command->exitCode() != status)
            qWarning() << arguments << command->exitCode() << command->readAllStandardError();
        return command->exitCode() == status ? QString::fromLatin1(command->readAllStandardOutput()) : QStringLiteral("failed");
    };
    const QString add = QStringLiteral("--add-application");
    // One certificate is printed per line in the order of the arguments, not sorted: the first is
    // carol's and the second is alice's.
    const QStringList certificates =
        run({add, QStringLiteral("com.example.carol"), add, QStringLiteral("com.example.alice")}, 0).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(certificates.size(), 2);
    // The empty output shows that no certificate is printed for an addition that was refused.
    QCOMPARE(run({add, QStringLiteral("com.example.alice")}, 1), QString());

    const QString replaced = run({add, QStringLiteral("com.example.alice"), QStringLiteral("--replace")}, 0).trimmed();
    QVERIFY(!replaced.isEmpty());
    QVERIFY(replaced != certificates.at(1));
    QCOMPARE(run({add, QStringLiteral("com.example.bob")}, 0).count(QLatin1Char('\n')), 1);
    // They were added as carol, alice, bob, so this order proves the sorting.
    QCOMPARE(run({QStringLiteral("--list-applications")}, 0),
             QStringLiteral("com.example.alice\ncom.example.bob\ncom.example.carol\n"));

    QCOMPARE(run({QStringLiteral("--remove-application"), QStringLiteral("com.example.bob")}, 0), QString());
    QCOMPARE(run({QStringLiteral("--list-applications")}, 0), QStringLiteral("com.example.alice\ncom.example.carol\n"));

    // The replaced certificate is the one that registers, carol's was kept.
    start({QStringLiteral("--registry"), registry});
    QVERIFY(waitForLine(QStringLiteral("serving")));
    qputenv("TMPDIR", m_directory->filePath(QStringLiteral("tmp")).toLocal8Bit());
    QVERIFY(registers(replaced));
    // Replacing overwrote the hash, so alice's first certificate must have stopped working.
    QVERIFY(!registers(certificates.at(1)));
    QVERIFY(registers(certificates.at(0)));
}

// An application removed while the engine runs loses its registration at the certificate
// demand, and registers no more.
void TestZelenginedOperator::removedWhileRunning()
{
    const QString registry = m_directory->filePath(QStringLiteral("registry.json"));
    const QString alice = QStringLiteral("alice-certificate");
    QVERIFY(writeFile(registry, registryWith(QStringLiteral("com.example.alice"), alice)));
    start({QStringLiteral("--registry"), registry});
    QVERIFY(waitForLine(QStringLiteral("serving")));
    // start() below would destroy the running engine along with its QProcess, so it is moved out
    // of m_engine first. If a check fails in between, this local still ends it.
    std::unique_ptr<QProcess> running = std::move(m_engine);
    qputenv("TMPDIR", m_directory->filePath(QStringLiteral("tmp")).toLocal8Bit());
    ApplicationSession session(alice);
    QVERIFY(session.registerAndWait());

    QProcess *remove = start({QStringLiteral("--registry"), registry, QStringLiteral("--remove-application"),
                              QStringLiteral("com.example.alice")});
    QVERIFY(remove->waitForFinished(10000));
    QCOMPARE(remove->exitCode(), 0);
    // Destroys the finished command and puts the engine back where the signal below and cleanup()
    // expect it.
    m_engine = std::move(running);
    ::kill(pid_t(m_engine->processId()), SIGHUP);
    // After reading the registry again the engine asks the open session for its certificate. The
    // answer no longer matches an entry, so the session then leaves the Connected state.
    QTRY_VERIFY_WITH_TIMEOUT(session.certificateQuestions > 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(session.states.last().state() != Session::Connected, 10000);
    QVERIFY(!registers(alice));
}

// Serving the socket systemd passes, twice in a row as a restarted service would: the socket's
// file stays when the engine stops, so the next engine serves the same socket.
void TestZelenginedOperator::socketActivation()
{
    const QString tmp = m_directory->filePath(QStringLiteral("tmp"));
    const QString path = tmp + QStringLiteral("/ZEL_IPC_APP"); // where the Session looks
    const int fd = listeningSocket(path);
    QVERIFY(fd >= 0);
    // Closes the socket on every way out of the case, failed checks included. Until then it stays
    // open across both engines, as systemd would keep it.
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    qputenv("TMPDIR", tmp.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", tmp.toLocal8Bit()); // the Session looks there first
    const QString registry = m_directory->filePath(QStringLiteral("registry.json"));
    QVERIFY(writeFile(registry, registryWith(QStringLiteral("com.example.alice"), QStringLiteral("alice"))));

    for (int run = 0; run < 2; ++run) {
        // start() makes a plain QProcess, so the same setup is repeated here for the subclass;
        // m_engine takes ownership and waitForLine() works as usual.
        auto *engine = new ActivatedProcess;
        m_engine.reset(engine);
        engine->listening = fd;
        engine->setProcessEnvironment(environment());
        engine->setReadChannel(QProcess::StandardError);
        engine->startEngine({QStringLiteral("--registry"), registry});
        QVERIFY2(waitForLine(QStringLiteral("serving ") + path), qPrintable(m_lines.join(QLatin1Char('\n'))));
        QVERIFY(registers(QStringLiteral("alice")));
        engine->terminate();
        QVERIFY(engine->waitForFinished(5000));
        QCOMPARE(engine->exitCode(), 0);
        QVERIFY2(QFileInfo::exists(path), "the socket's file belongs to systemd and stays");
        // Otherwise the wait in the second round would be met at once by the first engine's
        // "serving" line.
        m_lines.clear();
    }

    // Something else at descriptor 3: refused.
    auto *wrong = new ActivatedProcess;
    m_engine.reset(wrong);
    // A regular file is an open, valid descriptor that is no socket, so the engine has to examine
    // what it was passed and cannot rely on LISTEN_FDS. The file must be open for handle() to
    // return a descriptor.
    QTemporaryFile notASocket;
    QVERIFY(notASocket.open());
    wrong->listening = notASocket.handle();
    wrong->setProcessEnvironment(environment());
    wrong->startEngine({QStringLiteral("--registry"), registry});
    QVERIFY(wrong->waitForFinished(10000));
    QCOMPARE(wrong->exitCode(), 1);
    QVERIFY(wrong->readAllStandardError().contains("not a listening local stream socket"));
}

// A main function with a QCoreApplication: the event loop is needed for the processes and the
// waits, a display is not.
QTEST_GUILESS_MAIN(TestZelenginedOperator)
#include "tst_zelenginedoperator.moc"
