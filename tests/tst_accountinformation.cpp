/*
 * Checks how a channel path is put together from a jid and an application id: the bare jid,
 * "/apps/" and the id, between slashes. Each data row sets both values on a FilledAccount, which
 * makes the setters public, and compares the result.
 */
#include <korvane/accountinformation.h>

#include <QtTest>

using namespace Korvane;

// The response handler fills the value; the test plays that part.
struct FilledAccount : AccountInformation {
    using AccountInformation::setApplicationId;
    using AccountInformation::setJid;
};

class TestAccountInformation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void channelPath_data();
    void channelPath();
    void defaultHasNoPath();
};

void TestAccountInformation::channelPath_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QString>("applicationId");
    QTest::addColumn<QString>("channelPath");

    QTest::addRow("full jid") << "ab@cd.ef/gh" << "com.example.app" << "/ab@cd.ef/apps/com.example.app/";
    QTest::addRow("bare jid") << "ab@cd.ef" << "app" << "/ab@cd.ef/apps/app/";
    // An empty id does not empty the path; it leaves two slashes in a row.
    QTest::addRow("empty application id") << "ab@cd.ef" << "" << "/ab@cd.ef/apps//";
    // The path names the account itself, never one cut out of it.
    QTest::addRow("dotted node") << "first.last@b.test/engine" << "app" << "/first.last@b.test/apps/app/";
    QTest::addRow("subdomain") << "dave@chat.b.test" << "app" << "/dave@chat.b.test/apps/app/";
    QTest::addRow("one-label domain") << "alice@localhost/engine" << "app" << "/alice@localhost/apps/app/";
    // With no node before the domain, or with a space in it, there is no account to name and the
    // path is empty.
    QTest::addRow("service address") << "cd.ef" << "app" << "";
    QTest::addRow("not an address") << "a b@cd.ef" << "app" << "";
}

void TestAccountInformation::channelPath()
{
    QFETCH(QString, jid);
    QFETCH(QString, applicationId);
    QFETCH(QString, channelPath);

    FilledAccount account;
    account.setJid(Jid(jid));
    account.setApplicationId(applicationId);
    QCOMPARE(account.channelPath(), channelPath);
    // Holds for the rows without a path too: the jid's text comes back unchanged, resource
    // included, even when it is not a valid address.
    QCOMPARE(account.jid().fullJid(), jid);
}

void TestAccountInformation::defaultHasNoPath()
{
    const AccountInformation account;
    QVERIFY(account.channelPath().isEmpty());
    // Stricter than empty: a jid that was not set gives a null string.
    QVERIFY(account.jid().fullJid().isNull());
}

QTEST_GUILESS_MAIN(TestAccountInformation)
#include "tst_accountinformation.moc"
