/*
 * Checks how Jid splits an address text, how it compares, and what default-constructed Jid and
 * Address objects return. The table in parts_data() gives a text with the result expected from
 * each accessor, and parts() reads them all from one Jid. The parts are found by searching for
 * runs of word characters, not by strict parsing, so odd texts give partial results instead of
 * being rejected.
 */
#include <korvane/address.h>
#include <korvane/jid.h>

#include <QtTest>

using namespace Korvane;

class TestJid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parts_data();
    void parts();
    void defaultJid();
    void equality_data();
    void equality();
    void defaultAddress();
};

void TestJid::parts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isUser");
    QTest::addColumn<QString>("bareJid");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("resource");

    QTest::addRow("full") << "ab@cd.ef/gh" << true << "ab@cd.ef" << "ab" << "cd.ef" << "gh";
    // The parts need not fit together: the node is the first run of word characters, "ab", while
    // the bare JID starts with the run just before the at sign, "cd".
    QTest::addRow("dot in node") << "ab.cd@ef.gh" << true << "cd@ef.gh" << "ab" << "ef.gh" << "";
    // The domain takes two labels, so the third one, ".gh", is dropped.
    QTest::addRow("three labels") << "ab@cd.ef.gh" << true << "ab@cd.ef" << "ab" << "cd.ef" << "";
    // Without a dot the domain pattern finds nothing: the domain stays the whole text and the bare
    // JID is empty, yet the node is still found.
    QTest::addRow("domain without dot") << "ab@cd" << true << "" << "ab" << "ab@cd" << "";
    QTest::addRow("hyphen in node") << "ab-cd@ef.gh" << true << "cd@ef.gh" << "ab" << "ef.gh" << "";
    QTest::addRow("service") << "cd.ef" << false << "" << "" << "cd.ef" << "";
    // The resource ends at the first character that is not a word character, here the space and in
    // the nested row the second slash.
    QTest::addRow("space in resource") << "ab@cd.ef/gh ij" << true << "ab@cd.ef" << "ab" << "cd.ef" << "gh";
    QTest::addRow("empty resource") << "ab@cd.ef/" << true << "ab@cd.ef" << "ab" << "cd.ef" << "";
    QTest::addRow("nested resource") << "ab@cd.ef/gh/ij" << true << "ab@cd.ef" << "ab" << "cd.ef" << "gh";
    // A service address has no parts even when it holds a slash.
    QTest::addRow("service with resource") << "cd.ef/gh" << false << "" << "" << "cd.ef/gh" << "";
    // Word characters are more than ASCII letters.
    QTest::addRow("digits, underscore, umlauts")
        << QString::fromUtf8("j\u00f6rg_1@b\u00e4cker2.de/r_9") << true
        << QString::fromUtf8("j\u00f6rg_1@b\u00e4cker2.de") << QString::fromUtf8("j\u00f6rg_1")
        << QString::fromUtf8("b\u00e4cker2.de") << "r_9";
    // The search is not anchored: the leftmost match anywhere counts.
    QTest::addRow("leading junk") << "--ab@cd.ef" << true << "ab@cd.ef" << "ab" << "cd.ef" << "";
    QTest::addRow("hyphen in domain") << "ab@cd-x.ef" << true << "" << "ab" << "ab@cd-x.ef" << "";
    QTest::addRow("user in resource")
        << "ab@cd.ef/gh@ij.kl" << true << "ab@cd.ef" << "ab" << "cd.ef" << "gh";
    // One at sign is enough to count as a user, even when no part can be found.
    QTest::addRow("at sign only") << "@" << true << "" << "" << "@" << "";
}

void TestJid::parts()
{
    QFETCH(QString, text);
    QFETCH(bool, isUser);
    QFETCH(QString, bareJid);
    QFETCH(QString, node);
    QFETCH(QString, domain);
    QFETCH(QString, resource);

    const Jid jid(text);
    QCOMPARE(jid.fullJid(), text);
    QCOMPARE(jid.isUser(), isUser);
    QCOMPARE(jid.isService(), !isUser);
    // Valid means only that there is some text, so every row expects true, "@" included.
    QCOMPARE(jid.isValid(), true);
    QCOMPARE(jid.bareJid(), bareJid);
    QCOMPARE(jid.node(), node);
    QCOMPARE(jid.domain(), domain);
    QCOMPARE(jid.resource(), resource);
}

// Null and empty differ here: the domain starts from the stored text, the others from "".
void TestJid::defaultJid()
{
    const Jid jid;
    QCOMPARE(jid.isValid(), false);
    QCOMPARE(jid.isService(), true);
    QVERIFY(jid.fullJid().isNull());
    QVERIFY(jid.domain().isNull());
    for (const QString &part : {jid.bareJid(), jid.node(), jid.resource()}) {
        QVERIFY(part.isEmpty());
        QVERIFY(!part.isNull());
    }
    QCOMPARE(Jid(QString()).isValid(), false);
    QCOMPARE(Jid(QStringLiteral("")).isValid(), false);
    // A space is not trimmed away first, so it counts as text.
    QCOMPARE(Jid(QStringLiteral(" ")).isValid(), true);
}

void TestJid::equality_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("equal");
    QTest::addRow("same text") << "ab@cd.ef/gh" << "ab@cd.ef/gh" << true;
    QTest::addRow("letter case") << "Ab@cd.ef" << "ab@cd.ef" << false;
    QTest::addRow("bare and full") << "ab@cd.ef" << "ab@cd.ef/gh" << false;
}

void TestJid::equality()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, equal);
    Jid a(left);
    Jid b(right);
    QCOMPARE(a == b, equal);
    // Compared both ways round, so that equality is shown to be symmetric.
    QCOMPARE(b == a, equal);
    // setJid() replaces the earlier text completely: both now hold the left text, and must be
    // equal in the rows that expected a difference too.
    b.setJid(left);
    QCOMPARE(a == b, true);
}

// The two texts of a default Address differ: the application id is empty but not null, while its
// JID holds a null text.
void TestJid::defaultAddress()
{
    const Address address;
    QVERIFY(address.applicationId().isEmpty());
    QVERIFY(!address.applicationId().isNull());
    QVERIFY(address.jid().fullJid().isNull());
}

QTEST_GUILESS_MAIN(TestJid)
#include "tst_jid.moc"
