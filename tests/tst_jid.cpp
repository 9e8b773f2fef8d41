/*
 * Checks how Jid splits a text into bare JID, node, domain and resource, when two Jids compare
 * equal, and what default-constructed Jid and Address objects return. Each _data slot fills a
 * table, and Qt Test runs the slot of the same base name once per row. The rows also pin the
 * lenient side: a text that cannot be split is still valid, and an at sign anywhere in it is
 * enough to make it a user.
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
    // Dots, hyphens and labels belong to the address: cutting them named another account.
    QTest::addRow("dotted node") << "first.last@b.test" << true << "first.last@b.test" << "first.last" << "b.test" << "";
    QTest::addRow("subdomain") << "dave@chat.b.test/engine" << true << "dave@chat.b.test" << "dave" << "chat.b.test" << "engine";
    QTest::addRow("one-label domain") << "alice@localhost/engine" << true << "alice@localhost" << "alice" << "localhost" << "engine";
    QTest::addRow("hyphen in node") << "ab-cd@ef.gh" << true << "ab-cd@ef.gh" << "ab-cd" << "ef.gh" << "";
    QTest::addRow("hyphen in domain") << "ab@cd-x.ef" << true << "ab@cd-x.ef" << "ab" << "cd-x.ef" << "";
    QTest::addRow("plus in node") << "a+tag@b.test" << true << "a+tag@b.test" << "a+tag" << "b.test" << "";
    // Colons pass inside the bracketed domain, while the "colon in node" row below shows that one
    // before the at sign leaves the text without bare parts.
    QTest::addRow("ip literal") << "ab@[::1]/r" << true << "ab@[::1]" << "ab" << "[::1]" << "r";
    QTest::addRow("service") << "cd.ef" << false << "" << "" << "cd.ef" << "";
    // The resource ends at the space, so "gh ij" gives "gh", while fullJid() still returns the
    // whole text.
    QTest::addRow("space in resource") << "ab@cd.ef/gh ij" << true << "ab@cd.ef" << "ab" << "cd.ef" << "gh";
    QTest::addRow("empty resource") << "ab@cd.ef/" << true << "ab@cd.ef" << "ab" << "cd.ef" << "";
    // The resource starts at the first slash: what it holds never moves the bare parts.
    QTest::addRow("slash in resource") << "ab@cd.ef/gh/ij" << true << "ab@cd.ef" << "ab" << "cd.ef" << "gh";
    QTest::addRow("user in resource") << "ab@cd.ef/gh@ij.kl" << true << "ab@cd.ef" << "ab" << "cd.ef" << "gh";
    // The at sign in the resource alone turns isUser() on, yet nothing before the slash forms a
    // node, so the domain falls back to the whole text.
    QTest::addRow("at sign only in resource") << "cd.ef/gh@ij.kl" << true << "" << "" << "cd.ef/gh@ij.kl" << "gh";
    // A service address has no parts even when it holds a slash.
    QTest::addRow("service with resource") << "cd.ef/gh" << false << "" << "" << "cd.ef/gh" << "";
    QTest::addRow("digits, underscore, umlauts")
        << QString::fromUtf8("j\u00f6rg_1@b\u00e4cker2.de/r_9") << true
        << QString::fromUtf8("j\u00f6rg_1@b\u00e4cker2.de") << QString::fromUtf8("j\u00f6rg_1")
        << QString::fromUtf8("b\u00e4cker2.de") << "r_9";
    // What is not a user address has no bare parts, and its domain is the whole text.
    QTest::addRow("at sign only") << "@" << true << "" << "" << "@" << "";
    // The resource is found independently of the bare parts: "gh" comes back although the node is
    // missing.
    QTest::addRow("empty node") << "@cd.ef/gh" << true << "" << "" << "@cd.ef/gh" << "gh";
    QTest::addRow("empty domain") << "ab@/gh" << true << "" << "" << "ab@/gh" << "gh";
    QTest::addRow("two at signs") << "ab@cd@ef.gh" << true << "" << "" << "ab@cd@ef.gh" << "";
    QTest::addRow("space in node") << "a b@cd.ef" << true << "" << "" << "a b@cd.ef" << "";
    QTest::addRow("leading space") << " ab@cd.ef" << true << "" << "" << " ab@cd.ef" << "";
    QTest::addRow("tab in domain") << "ab@cd\t.ef" << true << "" << "" << "ab@cd\t.ef" << "";
    QTest::addRow("colon in node") << "a:b@cd.ef" << true << "" << "" << "a:b@cd.ef" << "";
    // Dots in the domain must stand between non-empty labels; this row and the next two break that
    // in the middle, at the start and at the end.
    QTest::addRow("empty label") << "ab@cd..ef" << true << "" << "" << "ab@cd..ef" << "";
    QTest::addRow("leading dot") << "ab@.cd" << true << "" << "" << "ab@.cd" << "";
    QTest::addRow("trailing dot") << "ab@cd.ef." << true << "" << "" << "ab@cd.ef." << "";
    const QString node1023(1023, QLatin1Char('n'));
    // 1019 letters plus the four characters of ".tld" make exactly 1023, the longest domain these
    // rows accept.
    const QString domain1023 = QString(1019, QLatin1Char('d')) + QStringLiteral(".tld");
    // The limit holds for each part, not for the sum: this text is 1023 + 1 + 1023 + 2 = 2049
    // characters long and still splits.
    QTest::addRow("parts of 1023 bytes")
        << node1023 + '@' + domain1023 + "/r" << true << node1023 + '@' + domain1023 << node1023 << domain1023 << "r";
    QTest::addRow("node of 1024 bytes") << node1023 + "n@cd.ef" << true << "" << "" << node1023 + "n@cd.ef" << "";
    QTest::addRow("domain of 1024 bytes") << "ab@d" + domain1023 << true << "" << "" << "ab@d" + domain1023 << "";
    // An overlong resource costs the address its bare parts, but resource() still returns all 1024
    // characters.
    QTest::addRow("resource of 1024 bytes")
        << "ab@cd.ef/" + QString(1024, 'r') << true << "" << "" << "ab@cd.ef/" + QString(1024, 'r') << QString(1024, 'r');
    // The bound is on UTF-8 bytes: 512 two-byte letters exceed it where 512 ASCII ones do not.
    const QString wide(512, QChar(0x00e4));
    QTest::addRow("node of 1024 UTF-8 bytes") << wide + "@cd.ef" << true << "" << "" << wide + "@cd.ef" << "";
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
    // Every row expects true, malformed addresses included, so callers cannot use isValid() to
    // learn whether bareJid() will return anything.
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
        // QString's operator== treats null and empty as equal, so the comparisons in parts()
        // cannot tell them apart; isNull() has to be asked separately.
        QVERIFY(!part.isNull());
    }
    QCOMPARE(Jid(QString()).isValid(), false);
    QCOMPARE(Jid(QStringLiteral("")).isValid(), false);
    // A single space counts as text: nothing is trimmed before validity is decided.
    QCOMPARE(Jid(QStringLiteral(" ")).isValid(), true);
}

void TestJid::equality_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("equal");
    QTest::addRow("same text") << "ab@cd.ef/gh" << "ab@cd.ef/gh" << true;
    // No case folding takes place, not even for a single letter of the node.
    QTest::addRow("letter case") << "Ab@cd.ef" << "ab@cd.ef" << false;
    // The resource takes part in the comparison, so code that wants to match accounts has to
    // compare bareJid() instead.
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
    QCOMPARE(b == a, equal);
    // Resetting b to the left text must make the two equal in every row, which shows that setJid()
    // replaces the earlier text, resource included.
    b.setJid(left);
    QCOMPARE(a == b, true);
}

void TestJid::defaultAddress()
{
    const Address address;
    QVERIFY(address.applicationId().isEmpty());
    QVERIFY(!address.applicationId().isNull());
    // The Jid inside a default Address keeps its null text, the same state that defaultJid()
    // checks on its own.
    QVERIFY(address.jid().fullJid().isNull());
}

QTEST_GUILESS_MAIN(TestJid)
#include "tst_jid.moc"
