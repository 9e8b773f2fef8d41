// What the engine logs in korvane.engine at info level: registrations, refusals, replaced and
// closed connections, and the limits it reaches; never a certificate.

#include "applicationsession.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QLoggingCategory>
#include <QTest>

#include <memory>

using namespace Korvane;

namespace {

// Holds the lines collected so far, in order. The test does not clear it between steps, so a
// search also finds what an earlier step logged, and an expected text must be specific enough to
// prove its own step.
QStringList engineLines;

void collect(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    // Once installed, this handler takes the place of the one before it, so messages of other
    // categories are dropped here instead of printed.
    if (qstrcmp(context.category, "korvane.engine") == 0)
        engineLines.append(text);
}

struct App : ApplicationSession {
    explicit App(const QString &certificate)
        : ApplicationSession(certificate)
    {
        QObject::connect(session.get(), &Session::pointToPointMessageSent,
                         [this](const Acknowledgement &ack) { acks.append(ack); });
    }
    QList<Acknowledgement> acks;
};

// Looks for \a text as a substring of the lines so far and keeps the event loop running between
// looks, for up to 5 s, since a line may come later than the call that causes it.
bool logged(const QString &text)
{
    return QTest::qWaitFor(
        [&text] {
            for (const QString &line : qAsConst(engineLines)) {
                if (line.contains(text))
                    return true;
            }
            return false;
        },
        5000);
}

} // namespace

class TestEngineLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void logsWhatAnOperatorNeeds();
};

void TestEngineLog::initTestCase()
{
    qInstallMessageHandler(collect);
    // Set explicitly, so that info lines of this category reach the handler whatever its default
    // level is.
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.engine.info=true"));
}

void TestEngineLog::logsWhatAnOperatorNeeds()
{
    LocalEngineOptions options;
    // The sessions first, wrong and second take these three places, so first must stay alive until
    // the fourth connection has been tried.
    options.maximumClients = 3;
    options.maximumHeldMessages = 1;
    LocalEngine engine(options);
    const QString alice = engine.addApplication(QStringLiteral("com.example.alice"));
    const QString bob = engine.addApplication(QStringLiteral("com.example.bob"));
    QVERIFY(engine.start());

    auto first = std::make_unique<App>(alice);
    QVERIFY(first->registerAndWait());
    QVERIFY(logged(QStringLiteral("application com.example.alice registered")));

    App wrong(QStringLiteral("not-a-certificate"));
    QVERIFY(!wrong.registerAndWait());
    QCOMPARE(wrong.states.size(), 1); // answered, refused
    QVERIFY(logged(QStringLiteral("refused a registration: unknown or missing certificate")));

    App second(alice);
    QVERIFY(second.registerAndWait());
    QVERIFY(logged(QStringLiteral("com.example.alice registered again: the older session is replaced")));

    App fourth(bob); // a fourth connection passes maximumClients
    fourth.session->registerApplication();
    QVERIFY(logged(QStringLiteral("limit reached: 3 connections (maximumClients)")));

    first.reset(); // replaced before, so no longer registered
    QVERIFY(logged(QStringLiteral("connection closed (not registered)")));

    // Bob is not connected: one message is held, the next passes maximumHeldMessages.
    Address to;
    to.setJid(Jid(QStringLiteral("user@localhost.localdomain/engine")));
    to.setApplicationId(QStringLiteral("com.example.bob"));
    PointToPointMessage message;
    message.setToAddress(to);
    message.setPayload(QStringLiteral("secret payload"));
    // Both sends get an acknowledgement, and the wait below counts them without looking for
    // errors; it is the log line that shows the limit was reached.
    second.session->sendMessage(&message);
    second.session->sendMessage(&message);
    QTRY_COMPARE(second.acks.size(), 2);
    QVERIFY(logged(QStringLiteral("limit reached: com.example.bob holds 1 message(s)")));
    second.session.reset();
    QVERIFY(logged(QStringLiteral("connection closed (application com.example.alice)")));

    // Comes last so that it covers the lines of all the steps above. Here alice and bob are the
    // certificates that addApplication() returned, not the application ids, which the lines do
    // contain.
    for (const QString &line : qAsConst(engineLines)) {
        QVERIFY2(!line.contains(alice) && !line.contains(bob) && !line.contains(QStringLiteral("secret payload")),
                 qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestEngineLog)
#include "tst_enginelog.moc"
