/*
 * Pins down how EngineMapping translates between the texts and numbers of the engine protocol and
 * the library's enums, with a table of rows for each function. Each _data() slot fills the rows,
 * and the slot of the same name without the suffix runs once per row and compares a single
 * conversion. Besides the known values, the tables hold unknown ones, which must give a fixed
 * fallback rather than an error. No state is shared between the slots, and no engine or session is
 * started.
 */
#include "enginemapping.h"

#include <protocol.h>

#include <QtTest>

using namespace Korvane;

class TestEngineMapping : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void affiliationText_data();
    void affiliationText();
    void affiliationFromText_data();
    void affiliationFromText();
    void channelTypeFromText_data();
    void channelTypeFromText();
    void accessModelFromCode_data();
    void accessModelFromCode();
    void subscriptionFromText_data();
    void subscriptionFromText();
};

void TestEngineMapping::affiliationText_data()
{
    QTest::addColumn<int>("affiliation");
    QTest::addColumn<QString>("text");
    // The text column is a QString although a plain literal is streamed in: Qt Test stores a const
    // char * as a QString. The enum needs its int() cast because the value's type must match the
    // column's.
    QTest::addRow("Owner") << int(ChannelAffiliation::Owner) << "owner";
    QTest::addRow("Publisher") << int(ChannelAffiliation::Publisher) << "publisher";
    QTest::addRow("PublishOnly") << int(ChannelAffiliation::PublishOnly) << "publish-only";
    QTest::addRow("Member") << int(ChannelAffiliation::Member) << "member";
    QTest::addRow("NoAffiliation") << int(ChannelAffiliation::NoAffiliation) << "none";
    QTest::addRow("Outcast") << int(ChannelAffiliation::Outcast) << "outcast";
    // Numbers just outside the known affiliations, one past the top and one below zero, give the
    // same text as NoAffiliation. The parameter is an int, so such values can reach the function.
    QTest::addRow("6") << 6 << "none";
    QTest::addRow("-1") << -1 << "none";
}

void TestEngineMapping::affiliationText()
{
    QFETCH(int, affiliation);
    QFETCH(QString, text);
    QCOMPARE(EngineMapping::affiliationText(affiliation), text);
}

void TestEngineMapping::affiliationFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("affiliation");
    QTest::addRow("owner") << "owner" << int(ChannelAffiliation::Owner);
    QTest::addRow("publisher") << "publisher" << int(ChannelAffiliation::Publisher);
    QTest::addRow("publish-only") << "publish-only" << int(ChannelAffiliation::PublishOnly);
    QTest::addRow("member") << "member" << int(ChannelAffiliation::Member);
    QTest::addRow("outcast") << "outcast" << int(ChannelAffiliation::Outcast);
    QTest::addRow("none") << "none" << int(ChannelAffiliation::NoAffiliation);
    // Matching is exact: another case, an underscore for the hyphen or a trailing space makes the
    // text unknown, and an unknown text grants no affiliation.
    QTest::addRow("Owner") << "Owner" << int(ChannelAffiliation::NoAffiliation);
    QTest::addRow("publish_only") << "publish_only" << int(ChannelAffiliation::NoAffiliation);
    QTest::addRow("owner with space") << "owner " << int(ChannelAffiliation::NoAffiliation);
    QTest::addRow("empty") << "" << int(ChannelAffiliation::NoAffiliation);
}

void TestEngineMapping::affiliationFromText()
{
    QFETCH(QString, text);
    QFETCH(int, affiliation);
    QCOMPARE(int(EngineMapping::affiliationFromText(text)), affiliation);
}

void TestEngineMapping::channelTypeFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    QTest::addRow("leaf") << "leaf" << int(Channel::Leaf);
    QTest::addRow("collection") << "collection" << int(Channel::Collection);
    // Unlike "collection" in lower case, this is an unknown text and falls back to Leaf, as the
    // empty text does.
    QTest::addRow("Collection") << "Collection" << int(Channel::Leaf);
    QTest::addRow("empty") << "" << int(Channel::Leaf);
}

void TestEngineMapping::channelTypeFromText()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    QCOMPARE(int(EngineMapping::channelTypeFromText(text)), type);
}

void TestEngineMapping::accessModelFromCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("model");
    QTest::addRow("1") << 1 << int(ChannelConfiguration::AccessModel0);
    QTest::addRow("2") << 2 << int(ChannelConfiguration::AccessModel2);
    // The codes do not follow the numbers in the enum names: 6 gives AccessModel1, while 2 gives
    // AccessModel2. A plain cast from code to enum would therefore be wrong.
    QTest::addRow("6") << 6 << int(ChannelConfiguration::AccessModel1);
    // Codes with no model of their own, also the 3 that lies between known ones, give the same
    // model as code 1.
    QTest::addRow("0") << 0 << int(ChannelConfiguration::AccessModel0);
    QTest::addRow("3") << 3 << int(ChannelConfiguration::AccessModel0);
    QTest::addRow("-1") << -1 << int(ChannelConfiguration::AccessModel0);
}

void TestEngineMapping::accessModelFromCode()
{
    QFETCH(int, code);
    QFETCH(int, model);
    QCOMPARE(int(EngineMapping::accessModelFromCode(code)), model);
}

void TestEngineMapping::subscriptionFromText_data()
{
    // Two functions read the same text with different fallbacks: notified is what
    // subscriptionFromText() returns, while listed and listedAs are the result and the output of
    // subscriberSubscriptionFromText().
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("notified");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<int>("listedAs");

    // A subscriber starts at SubscriptionNone; -1 marks "left as it was".
    QTest::addRow("none") << "none" << int(SubscriptionNone) << true << int(SubscriptionNone);
    QTest::addRow("subscribed") << "subscribed" << int(SubscriptionSubscribed) << true
                                << int(SubscriptionSubscribed);
    // An unknown text becomes SubscriptionUnknown in the first function, but the second returns
    // false and does not touch its output.
    QTest::addRow("pending") << "pending" << int(SubscriptionUnknown) << false << -1;
    QTest::addRow("Subscribed") << "Subscribed" << int(SubscriptionUnknown) << false << -1;
    QTest::addRow("empty") << "" << int(SubscriptionUnknown) << false << -1;
}

void TestEngineMapping::subscriptionFromText()
{
    QFETCH(QString, text);
    QFETCH(int, notified);
    QFETCH(bool, listed);
    QFETCH(int, listedAs);

    QCOMPARE(int(EngineMapping::subscriptionFromText(text)), notified);

    // Starts at a value that none of the successful rows expects, so a write on failure would show
    // up in the comparison of listedAs.
    Subscription subscription = Subscription(-1);
    QCOMPARE(EngineMapping::subscriberSubscriptionFromText(text, &subscription), listed);
    QCOMPARE(int(subscription), listedAs);

    // The rows above spell these texts out as literals; this ties the protocol's constants to the
    // same spelling, so changing a constant alone fails here.
    QCOMPARE(QString(EngineProtocol::NotSubscribedText), QStringLiteral("none"));
    QCOMPARE(QString(EngineProtocol::SubscribedText), QStringLiteral("subscribed"));
}

QTEST_GUILESS_MAIN(TestEngineMapping)
#include "tst_enginemapping.moc"
