// What an ordinary application prints on standard error: nothing, unless QT_LOGGING_RULES asks
// for the library's and the engine's lines. The application is a child process (this program
// run with --application), so that the environment variable is read as Qt reads it at start.

#include "applicationsession.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <memory>

using namespace Korvane;

namespace {

// The child: an engine in the process and an application that registers, sends itself a
// message and receives it. Exits 0 once the message arrived.
int runApplication(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    LocalEngine engine;
    const QString certificate = engine.addApplication(QStringLiteral("com.example.alice"));
    if (!engine.start())
        return 2;
    ApplicationSession alice(certificate);
    int received = 0;
    QObject::connect(alice.session.get(), qOverload<PointToPointMessage>(&Session::received),
                     [&received](const PointToPointMessage &) { ++received; });
    if (!alice.registerAndWait())
        return 3;
    Address to;
    to.setJid(Jid(engine.options().accountJid));
    to.setApplicationId(QStringLiteral("com.example.alice"));
    PointToPointMessage message;
    message.setToAddress(to);
    message.setPayload(QStringLiteral("hello"));
    alice.session->sendMessage(&message);
    return QTest::qWaitFor([&received] { return received == 1; }, 5000) ? 0 : 4;
}

} // namespace

class TestSessionLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void standardError_data();
    void standardError();
};

void TestSessionLog::standardError_data()
{
    QTest::addColumn<QString>("rules"); // QT_LOGGING_RULES; empty: not set
    QTest::addColumn<QStringList>("categories"); // those that must show; none: stderr is empty

    QTest::addRow("by default") << QString() << QStringList();
    QTest::addRow("korvane.*=true") << "korvane.*=true" << QStringList{"korvane.session", "korvane.engine"};
    QTest::addRow("korvane.session.debug=true") << "korvane.session.debug=true" << QStringList{"korvane.session"};
}

void TestSessionLog::standardError()
{
    QFETCH(QString, rules);
    QFETCH(QStringList, categories);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("QT_LOGGING_CONF"));
    if (!rules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));
    QProcess application;
    application.setProcessEnvironment(environment);
    application.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--application")});
    QVERIFY(application.waitForFinished(20000));
    const QString standardError = QString::fromLocal8Bit(application.readAllStandardError());
    QVERIFY2(application.exitStatus() == QProcess::NormalExit && application.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1: %2").arg(application.exitCode()).arg(standardError)));

    if (categories.isEmpty()) {
        QCOMPARE(standardError, QString());
        return;
    }
    for (const QString &category : qAsConst(categories))
        QVERIFY2(standardError.contains(QLatin1Char('\n') + category + QStringLiteral(": "))
                     || standardError.startsWith(category + QStringLiteral(": ")),
                 qPrintable(standardError));
    // The debug line of the IPC id is the library's.
    QVERIFY2(standardError.contains(QStringLiteral("korvane.session: \"SessionPrivate::SessionPrivate - iipcid set: {")),
             qPrintable(standardError));
}

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--application") == 0)
        return runApplication(argc, argv);
    QCoreApplication app(argc, argv);
    TestSessionLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionlog.moc"
