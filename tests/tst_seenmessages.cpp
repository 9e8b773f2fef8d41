// The ids the receiving engine keeps of what it accepted, in a real store file, with a test clock.
#include "enginestore.h"
#include "seenmessages.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Korvane::EngineStore;
using Korvane::SeenMessages;

namespace {

qint64 testNow = 1700000000000;

qint64 testClock()
{
    return testNow;
}

const QString Carol = QStringLiteral("carol@localhost");
const QString Mallory = QStringLiteral("mallory@localhost");

} // namespace

class tst_SeenMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void keptAcrossAReopen_data();
    void keptAcrossAReopen();
    void boundPerSender();

private:
    // Opens the store afresh, as a restarted engine does.
    bool reopen();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<EngineStore> m_store;
};

void tst_SeenMessages::init()
{
    testNow = 1700000000000;
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(reopen());
}

void tst_SeenMessages::cleanup()
{
    m_store.reset();
    m_dir.reset();
}

bool tst_SeenMessages::reopen()
{
    m_store.reset();
    m_store = std::make_unique<EngineStore>();
    return m_store->open(m_dir->filePath(QStringLiteral("engine.db")));
}

void tst_SeenMessages::keptAcrossAReopen_data()
{
    QTest::addColumn<bool>("committed");
    QTest::addColumn<qint64>("later");
    QTest::addColumn<bool>("kept");
    QTest::addRow("an hour later") << true << qint64(3600 * 1000) << true;
    QTest::addRow("just under a day later") << true << SeenMessages::KeptFor - 1 << true;
    QTest::addRow("a day later") << true << SeenMessages::KeptFor << false;
    // The mark rides the commit of the delivery: without it, the delivery is not kept either.
    QTest::addRow("not committed") << false << qint64(0) << false;
}

void tst_SeenMessages::keptAcrossAReopen()
{
    QFETCH(bool, committed);
    QFETCH(qint64, later);
    QFETCH(bool, kept);
    {
        SeenMessages seen(m_store.get(), QLatin1Char('m'), testClock);
        QVERIFY(!seen.contains(Carol, QStringLiteral("id-1")));
        seen.mark(Carol, QStringLiteral("id-1"));
        QVERIFY(seen.contains(Carol, QStringLiteral("id-1")));
        // Another sender's id, and another kind of arrival, are their own.
        QVERIFY(!seen.contains(Mallory, QStringLiteral("id-1")));
        SeenMessages items(m_store.get(), QLatin1Char('c'), testClock);
        QVERIFY(!items.contains(Carol, QStringLiteral("id-1")));
        if (committed)
            QVERIFY(m_store->commit());
    }
    testNow += later;
    QVERIFY(reopen());
    {
        SeenMessages seen(m_store.get(), QLatin1Char('m'), testClock);
        QCOMPARE(seen.contains(Carol, QStringLiteral("id-1")), kept);
        QVERIFY(!seen.contains(Mallory, QStringLiteral("id-1")));
        QVERIFY(m_store->commit());
    }
    // An expired id leaves the file as well.
    QCOMPARE(m_store->load(EngineStore::SeenMessageIds).size(), kept ? 1 : 0);
}

void tst_SeenMessages::boundPerSender()
{
    {
        SeenMessages seen(m_store.get(), QLatin1Char('m'), testClock);
        seen.mark(Mallory, QStringLiteral("quiet"));
        // Not silent: the operator learns that copies of the oldest would come through again.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("carol@localhost sent more than")));
        for (int i = 0; i <= SeenMessages::MaximumPerSender; ++i) {
            seen.mark(Carol, QString::number(i));
            ++testNow;
        }
        // Carol's oldest went to make room; Mallory's id is not hers to push out.
        QVERIFY(!seen.contains(Carol, QStringLiteral("0")));
        QVERIFY(seen.contains(Carol, QStringLiteral("1")));
        QVERIFY(seen.contains(Carol, QString::number(SeenMessages::MaximumPerSender)));
        QVERIFY(seen.contains(Mallory, QStringLiteral("quiet")));
        QVERIFY(m_store->commit());
    }
    QVERIFY(reopen());
    SeenMessages seen(m_store.get(), QLatin1Char('m'), testClock);
    QVERIFY(!seen.contains(Carol, QStringLiteral("0")));
    QVERIFY(seen.contains(Carol, QStringLiteral("1")));
    QVERIFY(seen.contains(Mallory, QStringLiteral("quiet")));
    QCOMPARE(m_store->load(EngineStore::SeenMessageIds).size(), SeenMessages::MaximumPerSender + 1);
    // The next one pushes out the oldest that was read back.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("carol@localhost sent more than")));
    seen.mark(Carol, QStringLiteral("next"));
    QVERIFY(!seen.contains(Carol, QStringLiteral("1")));
    QVERIFY(seen.contains(Carol, QStringLiteral("2")));
}

QTEST_GUILESS_MAIN(tst_SeenMessages)
#include "tst_seenmessages.moc"
