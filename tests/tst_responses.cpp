// Every reply and notification the engine sends, pushed through the real socket by the test
// engine, and the signal that reaches the application.
#include "sessionfixture.h"

#include <xmppaccountmessage.h>
#include <xmppchanneldeletenotificationmessage.h>
#include <xmppchannelconfigurationresponsemessage.h>
#include <xmppchannelsubscriptionresponsemessage.h>
#include <xmppcreatechannelmessage.h>
#include <xmppdeletechannelmessage.h>
#include <xmppdiscoverchannelsmessage.h>
#include <xmppdiscoversubscribedchannelsmessage.h>
#include <xmppeventnotificationmessage.h>
#include <xmppgetsettingsmessage.h>
#include <xmppreceiptmessage.h>
#include <xmppreceivemessage.h>
#include <xmppregistermessage.h>
#include <xmppremovemessages.h>
#include <xmppretrieveaffiliationrequestmessage.h>
#include <xmppretrieveaffiliationresponsemessage.h>
#include <xmppsubscribemessage.h>
#include <xmppsubscriptionnotificationmessage.h>
#include <xmpptimeoutmessage.h>
#include <xmppunsubscribemessage.h>

#include <QImage>
#include <QSignalSpy>
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Korvane;

namespace {

// Reads the protected icon of a settings value.
struct SettingsView : ApplicationSettings
{
    // Copies the received settings into the derived type. The using-declaration below makes the
    // protected icon() callable on that copy, so the original value is left as it was.
    explicit SettingsView(const ApplicationSettings &settings) : ApplicationSettings(settings) {}
    using ApplicationSettings::icon;
};

// Builds the incoming message that several tests share. The identifiers are fixed on purpose:
// receivedPointToPoint() compares the message id and the sender, and receiptOnDemand() expects a
// receipt with id r-1 addressed to this sender. A change here has to be made in those tests too.
XmppReceiveMessage pointToPoint(const QString &senderApplication, const QString &body)
{
    XmppReceiveMessage message;
    message.setMessageId("m-1");
    message.setSenderId("alice@example.org/phone");
    message.setSenderApplication(senderApplication);
    message.setBody(body);
    message.setReceiptId("r-1");
    return message;
}

} // namespace

// Each test follows one pattern: put a spy on the signal, push a message through the test engine,
// wait with QTRY_COMPARE while the event loop runs, then look at the recorded arguments. The spy
// has to exist before the push, because a signal emitted earlier would not be counted.
class tst_Responses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    // Qt Test pairs functions by name: a slot ending in _data is not a test itself but fills the
    // table for the slot with the same stem. Renaming only one of the two breaks the pair, and
    // QFETCH then finds no columns.
    void recordedReplies_data();
    void recordedReplies();
    void recordedReplyAfterTimeout();
    void acknowledgementOnlyReplies();
    void affiliations();
    void affiliationTexts_data();
    void affiliationTexts();
    void accessModels_data();
    void accessModels();
    void configuration();
    void nodeTypes_data();
    void nodeTypes();
    void subscribedChannels();
    void failedQueries_data();
    void failedQueries();
    void subscribers();
    void failedSubscribersUseRecordedPath();
    void subscriptionTexts_data();
    void subscriptionTexts();
    void channelDeleted();
    void receivedPointToPoint();
    void receivedChannelMessage();
    void payloadLimitDependsOnSender_data();
    void payloadLimitDependsOnSender();
    void timestamps_data();
    void timestamps();
    void receiptOnDemand_data();
    void receiptOnDemand();
    void receiptReceived();
    void cancelledMessages();
    void accountInformation_data();
    void accountInformation();
    void settingsIcon_data();
    void settingsIcon();
    void endToEnd();

private:
    // The next request the session sends, once the wake-up request is out of the way.
    std::unique_ptr<XmppBaseMessage> request() { return f->engine.takeRequest(); }

    // Owns the session and the test engine for one test or one data row. accountInformation() and
    // endToEnd() replace it halfway, so a reference or spy taken from the old session must not be
    // used after such a reset.
    std::unique_ptr<SessionFixture> f;
};

// Runs before every test function and every data row, so no recorded request or application id
// leaks from one row to the next. The tests treat the first request they take as their own, which
// means connectAs() has to leave no earlier request waiting.
void tst_Responses::init()
{
    f.reset(new SessionFixture);
    QVERIFY(f->start());
    QVERIFY(f->connectAs("app"));
}

// Qt Test calls this after a failed test as well. Destroying the session here also ends the
// connections made with the test object as context; that object lives through the whole run and
// would not end them itself.
void tst_Responses::cleanup()
{
    f.reset();
}

// The rows carry the message type as an int because the same number serves twice: it selects the
// session call to make and becomes the type of the generic reply.
void tst_Responses::recordedReplies_data()
{
    QTest::addColumn<int>("code");
    QTest::addRow("create") << int(XmppBaseMessage::TypeCreateChannel);
    QTest::addRow("delete") << int(XmppBaseMessage::TypeDeleteChannel);
    QTest::addRow("subscribe") << int(XmppBaseMessage::TypeSubscribe);
    QTest::addRow("unsubscribe") << int(XmppBaseMessage::TypeUnsubscribe);
}

void tst_Responses::recordedReplies()
{
    QFETCH(int, code);
    Session &s = *f->session;
    const QString path = "/user@example.org/apps/app/news";
    RequestId id;
    // The signal is picked at run time, so the string form of QSignalSpy is used. The text must
    // match the declared signature, including the Korvane:: prefix; a mismatch is not a compile
    // error but leaves a spy that never counts.
    const char *signal = nullptr;
    switch (code) {
    case XmppBaseMessage::TypeCreateChannel:
        id = s.createChannel(path);
        signal = SIGNAL(channelCreated(QString, Korvane::Acknowledgement));
        break;
    case XmppBaseMessage::TypeDeleteChannel:
        id = s.deleteChannel(path);
        signal = SIGNAL(channelDeleted(QString, Korvane::Acknowledgement));
        break;
    case XmppBaseMessage::TypeSubscribe:
        id = s.subscribeChannel(path);
        signal = SIGNAL(channelSubscribed(QString, Korvane::Acknowledgement));
        break;
    // Handles the unsubscribe row, the only one of the four without its own case. A new row in the
    // data function needs its own case, or it would be tested as an unsubscribe.
    default:
        id = s.unsubscribeChannel(path);
        signal = SIGNAL(channelUnsubscribed(QString, Korvane::Acknowledgement));
        break;
    }
    QSignalSpy spy(&s, signal);
    // Takes the request off the engine's side first, so the reply is pushed only once the request
    // has really been sent.
    QVERIFY(request());

    // The reply carries no path of its own: the session reports the recorded one.
    XmppBaseMessage reply;
    reply.setType(XmppBaseMessage::XmppMessageType(code));
    reply.setMessageId(id.id());
    // The engine's number and the name in the public enumeration do not line up: 5 has to arrive
    // as EngineError2, just as 9 becomes EngineError5 in failedSubscribersUseRecordedPath().
    reply.setZelError(XmppBaseMessage::XmppZelError(5));
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), path);
    const auto ack = spy.at(0).at(1).value<Acknowledgement>();
    QCOMPARE(ack.id(), id.id());
    QCOMPARE(ack.errorType(), Acknowledgement::EngineError2);

    // Taken out of the table: the same reply again is dropped.
    f->engine.push(reply);
    // Absence can't be waited for, so a second message with a visible effect is pushed behind the
    // duplicate. Messages are handled in order, so once the marker's signal has arrived the
    // duplicate has been dealt with, and the count of 1 means it was dropped rather than still on
    // its way.
    XmppBaseMessage marker;
    marker.setType(XmppBaseMessage::TypeSend);
    QSignalSpy markers(&s, &Session::pointToPointMessageSent);
    f->engine.push(marker);
    QTRY_COMPARE(markers.count(), 1);
    QCOMPARE(spy.count(), 1);
}

// A timeout uses up the recorded request just as a reply does. The subscribe reply that comes
// afterwards has the right identifier but finds no record, so the application sees one signal, and
// that one reports the timeout.
void tst_Responses::recordedReplyAfterTimeout()
{
    QSignalSpy spy(f->session.get(), &Session::channelSubscribed);
    const QString id = f->session->subscribeChannel("/c").id();
    QVERIFY(request());
    XmppTimeoutMessage timeout;
    timeout.setMessageId(id);
    // The timeout message has its own type, so it must name the type of the request that expired;
    // here that leads to channelSubscribed rather than to another signal.
    timeout.setTimedOutMessageType(XmppBaseMessage::TypeSubscribe);
    f->engine.push(timeout);
    XmppSubscribeMessage late;
    late.setMessageId(id);
    f->engine.push(late);
    // The marker is behind the late reply, so the count below is read only after that reply has
    // been handled.
    QVERIFY(f->pushMarker());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).value<Acknowledgement>().errorType(), Acknowledgement::Timeout);
}

// These replies need no earlier request: none is made here, and each still leads to its signal. A
// plain base message is enough, since only the type, the identifier and the error state are filled
// in.
void tst_Responses::acknowledgementOnlyReplies()
{
    Session &s = *f->session;
    QSignalSpy sent(&s, &Session::pointToPointMessageSent);
    QSignalSpy published(&s, &Session::channelMessageSent);
    QSignalSpy modified(&s, &Session::channelAffiliationsModified);
    QSignalSpy affiliations(&s, &Session::channelAffiliationsReceived);
    for (int code : {16, 13, 25, 23}) {
        XmppBaseMessage reply;
        reply.setType(XmppBaseMessage::XmppMessageType(code));
        // Using the type code as the identifier shows which reply caused which signal: the
        // acknowledgement of pointToPointMessageSent has to carry 16.
        reply.setMessageId(QString::number(code));
        reply.setHasError(true);
        f->engine.push(reply);
    }
    // Code 23 is pushed last, so waiting for its signal is enough. The three replies before it
    // have been handled by then, and their counts can be compared without waiting.
    QTRY_COMPARE(affiliations.count(), 1);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).value<Acknowledgement>().id(), QString("16"));
    QCOMPARE(published.count(), 1);
    QCOMPARE(modified.count(), 1);
    // Code 23 carries no affiliation data at all.
    const auto empty = affiliations.at(0).at(0).value<ChannelAffiliations>();
    QVERIFY(empty.channelPath().isNull());
    QVERIFY(empty.id().isNull());
    QVERIFY(empty.affiliations().isEmpty());
}

// The entries come out sorted by address and not in the order given: zed is listed first in the
// map but amy is expected at index 0. The channel path and the identifier are taken from the reply
// itself.
void tst_Responses::affiliations()
{
    QSignalSpy spy(f->session.get(), &Session::channelAffiliationsReceived);
    XmppRetrieveAffiliationResponseMessage reply;
    reply.setMessageId("42");
    reply.setAffiliationChannel("/c");
    reply.setJidAffiliationMap({{"zed@example.org", "member"}, {"amy@example.org", "owner"}});
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 1);
    const auto value = spy.at(0).at(0).value<ChannelAffiliations>();
    QCOMPARE(value.channelPath(), QString("/c"));
    QCOMPARE(value.id(), QString("42"));
    const auto list = value.affiliations();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).jid().fullJid(), QString("amy@example.org"));
    QCOMPARE(list.at(0).affiliation(), ChannelAffiliation::Owner);
    QCOMPARE(list.at(1).jid().fullJid(), QString("zed@example.org"));
    QCOMPARE(list.at(1).affiliation(), ChannelAffiliation::Member);
}

// The match is exact and case-sensitive. "Owner" with a capital and the empty text both end as
// NoAffiliation, the same value that the text "none" gives.
void tst_Responses::affiliationTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("affiliation");
    QTest::addRow("owner") << "owner" << int(ChannelAffiliation::Owner);
    QTest::addRow("publisher") << "publisher" << int(ChannelAffiliation::Publisher);
    QTest::addRow("publish-only") << "publish-only" << int(ChannelAffiliation::PublishOnly);
    QTest::addRow("member") << "member" << int(ChannelAffiliation::Member);
    QTest::addRow("outcast") << "outcast" << int(ChannelAffiliation::Outcast);
    QTest::addRow("none") << "none" << int(ChannelAffiliation::NoAffiliation);
    QTest::addRow("Owner") << "Owner" << int(ChannelAffiliation::NoAffiliation);
    QTest::addRow("empty") << "" << int(ChannelAffiliation::NoAffiliation);
}

void tst_Responses::affiliationTexts()
{
    QFETCH(QString, text);
    QFETCH(int, affiliation);
    QSignalSpy spy(f->session.get(), &Session::channelAffiliationsReceived);
    XmppRetrieveAffiliationResponseMessage reply;
    reply.setJidAffiliationMap({{"a@b.c", text}});
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 1);
    // value(0) returns a default entry instead of asserting when the list is empty, so a missing
    // entry does not abort the test program.
    QCOMPARE(int(spy.at(0).at(0).value<ChannelAffiliations>().affiliations().value(0).affiliation()),
             affiliation);
}

// The engine's codes are not the numbers in the enumeration names: 2 gives AccessModel2, 6 gives
// AccessModel1, and 0, 1 and 3 all give AccessModel0.
void tst_Responses::accessModels_data()
{
    QTest::addColumn<int>("engineCode");
    QTest::addColumn<int>("model");
    QTest::addRow("1") << 1 << int(ChannelConfiguration::AccessModel0);
    QTest::addRow("2") << 2 << int(ChannelConfiguration::AccessModel2);
    QTest::addRow("3") << 3 << int(ChannelConfiguration::AccessModel0);
    QTest::addRow("6") << 6 << int(ChannelConfiguration::AccessModel1);
    QTest::addRow("0") << 0 << int(ChannelConfiguration::AccessModel0);
}

// The same code is set on both sides, so one row checks the subscriber and the publisher
// conversion together. The channel path stays unset, and the signal is still expected.
void tst_Responses::accessModels()
{
    QFETCH(int, engineCode);
    QFETCH(int, model);
    QSignalSpy spy(f->session.get(), &Session::channelConfigurationReceived);
    XmppChannelConfigurationResponseMessage reply;
    reply.setSubscriberAccessModel(engineCode);
    reply.setPublisherAccessModel(engineCode);
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 1);
    const auto configuration = spy.at(0).at(0).value<ChannelConfiguration>();
    QCOMPARE(int(configuration.subscriberAccessModel()), model);
    QCOMPARE(int(configuration.publisherAccessModel()), model);
}

// Every list gets different content, so that swapping subscribers, publishers and banned
// applications inside the session would be noticed.
void tst_Responses::configuration()
{
    QSignalSpy spy(f->session.get(), &Session::channelConfigurationReceived);
    XmppChannelConfigurationResponseMessage reply;
    reply.setMessageId("7");
    reply.setChannelPath("/c");
    reply.setTitle("News");
    reply.setDescription("Daily news");
    reply.setSubscribingApplicationList({"a", "b"});
    reply.setPublishingApplicationList({"p"});
    reply.setBannedApplicationList({"x"});
    // The configuration reply gives the node type as a number, with 1 for a collection. The
    // discovery reply uses a text for the same thing, which nodeTypes() covers.
    reply.setNodeType(1);
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 1);
    const auto c = spy.at(0).at(0).value<ChannelConfiguration>();
    QCOMPARE(c.channelPath(), QString("/c"));
    QCOMPARE(c.title(), QString("News"));
    QCOMPARE(c.description(), QString("Daily news"));
    QCOMPARE(c.subscribers(), QStringList({"a", "b"}));
    QCOMPARE(c.publishers(), QStringList({"p"}));
    QCOMPARE(c.banned(), QStringList({"x"}));
    QCOMPARE(c.channelType(), Channel::Collection);
    QCOMPARE(spy.at(0).at(1).value<Acknowledgement>().id(), QString("7"));
}

// Only the exact text "collection" gives a collection. A different case, another word or an empty
// text all fall back to a leaf.
void tst_Responses::nodeTypes_data()
{
    QTest::addColumn<QString>("nodeType");
    QTest::addColumn<int>("type");
    QTest::addRow("collection") << "collection" << int(Channel::Collection);
    QTest::addRow("Collection") << "Collection" << int(Channel::Leaf);
    QTest::addRow("leaf") << "leaf" << int(Channel::Leaf);
    QTest::addRow("empty") << "" << int(Channel::Leaf);
}

void tst_Responses::nodeTypes()
{
    QFETCH(QString, nodeType);
    QFETCH(int, type);
    QSignalSpy spy(f->session.get(), &Session::discoveredChannelsReceived);
    XmppDiscoverChannelsMessage reply;
    XmppDiscoverChannelsMessage::ChannelItem item;
    item.channelPath = "/c/child";
    item.name = "child";
    item.nodeType = nodeType;
    reply.setChannelItemList({item});
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 1);
    const auto channels = spy.at(0).at(0).value<QList<Channel>>();
    QCOMPARE(channels.size(), 1);
    QCOMPARE(channels.at(0).channelPath(), QString("/c/child"));
    QCOMPARE(int(channels.at(0).channelType()), type);
}

// Only the paths reach the application, as a plain string list, in the order in which the reply
// holds them.
void tst_Responses::subscribedChannels()
{
    QSignalSpy spy(f->session.get(), &Session::subscribedChannelsReceived);
    XmppDiscoverSubscribedChannelsMessage reply;
    XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem a, b;
    a.channelPath = "/a";
    b.channelPath = "/b";
    reply.setChannelSubscribedItemList({a, b});
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toStringList(), QStringList({"/a", "/b"}));
}

// The numbers choose the branch in failedQueries() and are not written into the reply; there the
// message class decides what is sent.
void tst_Responses::failedQueries_data()
{
    QTest::addColumn<int>("code");
    QTest::addRow("subscribed channels") << 14;
    QTest::addRow("discovered channels") << 15;
    QTest::addRow("affiliations") << 24;
    QTest::addRow("configuration") << 45;
}

// Each reply is filled with real data and then marked as failed. The test passes only if the
// session discards that data and hands over an empty result with the error, so an application
// can't mistake the remains of a failed query for an answer.
void tst_Responses::failedQueries()
{
    QFETCH(int, code);
    Session &s = *f->session;
    std::unique_ptr<XmppBaseMessage> reply;
    const char *signal = nullptr;
    switch (code) {
    case 14: {
        auto *r = new XmppDiscoverSubscribedChannelsMessage;
        XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem item;
        item.channelPath = "/a";
        r->setChannelSubscribedItemList({item});
        // The typed pointer is needed for the setters of the derived class. From here on the base
        // pointer owns the message, and the common error fields are set through it after the
        // switch.
        reply.reset(r);
        signal = SIGNAL(subscribedChannelsReceived(QStringList, Korvane::Acknowledgement));
        break;
    }
    case 15: {
        auto *r = new XmppDiscoverChannelsMessage;
        XmppDiscoverChannelsMessage::ChannelItem item;
        item.channelPath = "/a";
        r->setChannelItemList({item});
        reply.reset(r);
        signal = SIGNAL(discoveredChannelsReceived(QList<Korvane::Channel>, Korvane::Acknowledgement));
        break;
    }
    case 24: {
        auto *r = new XmppRetrieveAffiliationResponseMessage;
        r->setAffiliationChannel("/a");
        r->setJidAffiliationMap({{"a@b.c", "owner"}});
        reply.reset(r);
        signal = SIGNAL(channelAffiliationsReceived(Korvane::ChannelAffiliations, Korvane::Acknowledgement));
        break;
    }
    default: {
        auto *r = new XmppChannelConfigurationResponseMessage;
        r->setChannelPath("/a");
        r->setSubscribingApplicationList({"x"});
        reply.reset(r);
        signal = SIGNAL(channelConfigurationReceived(Korvane::ChannelConfiguration, Korvane::Acknowledgement));
        break;
    }
    }
    reply->setMessageId("99");
    reply->setHasError(true);
    // Error type 2 is what makes the acknowledgement a ServerError. The general error 7 then has
    // to come through unchanged as the condition of that server error.
    reply->setXmppErrorType(BaseMessage::XmppErrorType(2));
    reply->setGeneralError(BaseMessage::XmppGeneralError(7));
    QSignalSpy spy(&s, signal);
    f->engine.push(*reply);
    QTRY_COMPARE(spy.count(), 1);

    // The type of the first signal argument differs per query, so it stays a QVariant until the
    // second switch converts it to the type that belongs to the code.
    const QVariant result = spy.at(0).at(0);
    switch (code) {
    case 14:
        QVERIFY(result.toStringList().isEmpty());
        break;
    case 15:
        QVERIFY(result.value<QList<Channel>>().isEmpty());
        break;
    case 24: {
        const auto a = result.value<ChannelAffiliations>();
        QVERIFY(a.channelPath().isNull());
        QVERIFY(a.affiliations().isEmpty());
        break;
    }
    default: {
        const auto c = result.value<ChannelConfiguration>();
        QVERIFY(c.channelPath().isNull());
        QVERIFY(c.subscribers().isEmpty());
        break;
    }
    }
    const auto ack = spy.at(0).at(1).value<Acknowledgement>();
    QCOMPARE(ack.id(), QString("99"));
    QCOMPARE(ack.errorType(), Acknowledgement::ServerError);
    QCOMPARE(int(ack.serverError().condition()), 7);
}

// The path asked for and the path in the reply differ on purpose, which makes it visible which of
// the two the signal carries. The three entries cover a subscribed, an unsubscribed and an
// unrecognised subscription text.
void tst_Responses::subscribers()
{
    QSignalSpy spy(f->session.get(), &Session::channelSubscribersReceived);
    const QString id = f->session->channelSubscribers("/requested").id();
    QVERIFY(request());

    XmppChannelSubscriptionResponseMessage reply;
    reply.setMessageId(id);
    reply.setChannelSubscription("/reported");
    XmppChannelSubscriptionResponseMessage::JidSubscriptionItem a, b, c;
    a.jid = "a@example.org/x";
    a.applicationId = "app.a";
    a.subscription = "subscribed";
    b.jid = "b@example.org";
    b.applicationId = "app.b";
    b.subscription = "none";
    c.jid = "c@example.org";
    // In a subscriber list an unrecognised text counts as SubscriptionNone. The same text in a
    // subscription notification gives SubscriptionUnknown, as subscriptionTexts_data() expects, so
    // the two conversions must not be merged without care.
    c.subscription = "pending";
    reply.setJidSubscriptionItemList({a, b, c});
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 1);
    // A successful reply reports its own path.
    QCOMPARE(spy.at(0).at(0).toString(), QString("/reported"));
    auto list = spy.at(0).at(1).value<QList<Subscriber>>();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[0].address().jid().fullJid(), QString("a@example.org/x"));
    QCOMPARE(list[0].address().applicationId(), QString("app.a"));
    QCOMPARE(list[0].subscription(), SubscriptionSubscribed);
    QCOMPARE(list[1].subscription(), SubscriptionNone);
    QCOMPARE(list[2].subscription(), SubscriptionNone);

    // The recorded request is gone: a failed reply for the same identifier finds nothing.
    XmppChannelSubscriptionResponseMessage failed;
    failed.setMessageId(id);
    failed.setHasError(true);
    f->engine.push(failed);
    QVERIFY(f->pushMarker());
    QCOMPARE(spy.count(), 1);
}

// The counterpart of subscribers(): on failure the recorded path wins over the reported one, and
// the entry in the reply is dropped. The request has to be made first, because its record is where
// "/requested" comes from.
void tst_Responses::failedSubscribersUseRecordedPath()
{
    QSignalSpy spy(f->session.get(), &Session::channelSubscribersReceived);
    const QString id = f->session->channelSubscribers("/requested").id();
    QVERIFY(request());
    XmppChannelSubscriptionResponseMessage failed;
    failed.setMessageId(id);
    failed.setHasError(true);
    failed.setZelError(XmppBaseMessage::XmppZelError(9));
    failed.setChannelSubscription("/reported");
    XmppChannelSubscriptionResponseMessage::JidSubscriptionItem item;
    item.jid = "a@b.c";
    failed.setJidSubscriptionItemList({item});
    f->engine.push(failed);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("/requested"));
    QVERIFY(spy.at(0).at(1).value<QList<Subscriber>>().isEmpty());
    QCOMPARE(spy.at(0).at(2).value<Acknowledgement>().errorType(), Acknowledgement::EngineError5);
}

// Notifications tell "none" apart from a text that is not recognised. "Subscribed" with a capital
// and "pending" therefore give SubscriptionUnknown and not SubscriptionNone.
void tst_Responses::subscriptionTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("subscription");
    QTest::addRow("none") << "none" << int(SubscriptionNone);
    QTest::addRow("subscribed") << "subscribed" << int(SubscriptionSubscribed);
    QTest::addRow("Subscribed") << "Subscribed" << int(SubscriptionUnknown);
    QTest::addRow("pending") << "pending" << int(SubscriptionUnknown);
}

void tst_Responses::subscriptionTexts()
{
    QFETCH(QString, text);
    QFETCH(int, subscription);
    QSignalSpy spy(f->session.get(), &Session::subscriptionChanged);
    XmppSubscriptionNotificationMessage notification;
    notification.setSubscriptionChannel("/c");
    notification.setSubscriptionType(text);
    f->engine.push(notification);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("/c"));
    QCOMPARE(int(spy.at(0).at(1).value<Subscription>()), subscription);
    // The last argument tells a plain change of subscription from the removal of the channel: it
    // is false here and true in channelDeleted().
    QCOMPARE(spy.at(0).at(2).toBool(), false);
}

// A deleted channel has no signal of its own. It arrives through subscriptionChanged with
// SubscriptionNone and the last argument true, so an application that ignores that argument can't
// tell it from an ordinary end of the subscription.
void tst_Responses::channelDeleted()
{
    QSignalSpy spy(f->session.get(), &Session::subscriptionChanged);
    XmppChannelDeleteNotificationMessage notification;
    notification.setChannel("/gone");
    f->engine.push(notification);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("/gone"));
    QCOMPARE(spy.at(0).at(1).value<Subscription>(), SubscriptionNone);
    QCOMPARE(spy.at(0).at(2).toBool(), true);
}

void tst_Responses::receivedPointToPoint()
{
    // Session::received is overloaded for the two kinds of message, so the wanted signal has to be
    // named with qOverload.
    QSignalSpy spy(f->session.get(), qOverload<PointToPointMessage>(&Session::received));
    XmppReceiveMessage in = pointToPoint("app.sender", "hello");
    in.setEncodingType("utf-8");
    in.setUrl("http://example.org/icon.png");
    in.setTitle("Title");
    in.setSubTitle("Subtitle");
    in.setCategoryType("chat");
    in.setAlert(true);
    in.setReliable(true);
    in.setWakeUp(true);
    in.setContentType("bad\"type");
    f->engine.push(in);
    QTRY_COMPARE(spy.count(), 1);
    const auto m = spy.at(0).at(0).value<PointToPointMessage>();
    QCOMPARE(m.id(), QString("m-1"));
    QCOMPARE(m.fromAddress().jid().fullJid(), QString("alice@example.org/phone"));
    QCOMPARE(m.fromAddress().applicationId(), QString("app.sender"));
    QCOMPARE(m.payload(), QString("hello"));
    // A value a setter refuses keeps its default; the rest of the message arrives.
    QVERIFY(m.payloadType().isEmpty());
    QCOMPARE(m.payloadEncoding(), QString("utf-8"));
    QCOMPARE(m.iconUrl(), QUrl("http://example.org/icon.png"));
    QCOMPARE(m.title(), QString("Title"));
    QCOMPARE(m.subtitle(), QString("Subtitle"));
    QCOMPARE(m.type(), QString("chat"));
    QVERIFY(m.isAudioNotification());
    QVERIFY(m.isReceiptRequested());
    QVERIFY(m.isWakeUp());
    // The incoming message names no recipient, so the address stays null and is not filled with
    // the session's own account.
    QVERIFY(m.toAddress().jid().fullJid().isNull());
}

// Checks that an event notification comes out of the ChannelMessage overload of received, with the
// sender's channel as its channel path.
void tst_Responses::receivedChannelMessage()
{
    QSignalSpy spy(f->session.get(), qOverload<ChannelMessage>(&Session::received));
    XmppEventNotificationMessage in;
    in.setMessageId("e-1");
    in.setSenderId("bob@example.org");
    in.setSenderApplication("app.bob");
    in.setSenderChannel("/bob@example.org/apps/app.bob/news");
    in.setBody("published");
    f->engine.push(in);
    QTRY_COMPARE(spy.count(), 1);
    const auto m = spy.at(0).at(0).value<ChannelMessage>();
    QCOMPARE(m.id(), QString("e-1"));
    QCOMPARE(m.channelPath(), QString("/bob@example.org/apps/app.bob/news"));
    QCOMPARE(m.payload(), QString("published"));
    QCOMPARE(m.fromAddress().applicationId(), QString("app.bob"));
}

// The limit is checked on both sides of its edge: 5119 characters arrive and 5120 do not. The
// notifications sender is exempt at least up to 6000, a length that would be refused from the
// ordinary one.
void tst_Responses::payloadLimitDependsOnSender_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("delivered");
    QTest::addRow("ordinary, 5119") << "app.sender" << 5119 << true;
    QTest::addRow("ordinary, 5120") << "app.sender" << 5120 << false;
    QTest::addRow("notifications, 6000") << "com.kep.zq.notifications" << 6000 << true;
}

void tst_Responses::payloadLimitDependsOnSender()
{
    QFETCH(QString, sender);
    QFETCH(int, length);
    QFETCH(bool, delivered);
    QSignalSpy spy(f->session.get(), qOverload<PointToPointMessage>(&Session::received));
    f->engine.push(pointToPoint(sender, QString(length, QChar('x'))));
    QTRY_COMPARE(spy.count(), 1);
    // A payload over the limit does not suppress the message. The signal still comes, but with an
    // empty payload, so the row with 5120 characters expects one signal and size 0.
    QCOMPARE(spy.at(0).at(0).value<PointToPointMessage>().payload().size(), delivered ? length : 0);
}

void tst_Responses::timestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    QTest::addRow("ISO") << "2011-05-04T10:20:30" << QDateTime(QDate(2011, 5, 4), QTime(10, 20, 30));
    // The engine's own form, read without QDateTime's parser, and its near misses.
    QTest::addRow("UTC") << "2011-05-04T10:20:30Z" << QDateTime(QDate(2011, 5, 4), QTime(10, 20, 30), Qt::UTC);
    QTest::addRow("UTC with milliseconds")
        << "2011-05-04T10:20:30.250Z" << QDateTime(QDate(2011, 5, 4), QTime(10, 20, 30, 250), Qt::UTC);
    // Two hours ahead of UTC, so 12:20:30 has to be read as 10:20:30 UTC. QDateTime compares
    // points in time, which makes this equal to the expected value whichever time zone the result
    // keeps.
    QTest::addRow("offset") << "2011-05-04T12:20:30+02:00"
                            << QDateTime(QDate(2011, 5, 4), QTime(10, 20, 30), Qt::UTC);
    QTest::addRow("no such day") << "2011-02-30T10:20:30Z" << QDateTime();
    QTest::addRow("no such hour") << "2011-05-04T24:20:30Z" << QDateTime();
    QTest::addRow("letter for a digit") << "2011-05-04T1x:20:30Z" << QDateTime();
    QTest::addRow("not a date") << "yesterday" << QDateTime();
    QTest::addRow("empty") << "" << QDateTime();
}

// A timestamp that can't be read must not cost the message: the signal is expected in every row,
// and in the bad ones just the timestamp is invalid.
void tst_Responses::timestamps()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    QSignalSpy spy(f->session.get(), qOverload<PointToPointMessage>(&Session::received));
    XmppReceiveMessage in = pointToPoint("app", "x");
    in.setTimestamp(text);
    f->engine.push(in);
    QTRY_COMPARE(spy.count(), 1);
    const QDateTime got = spy.at(0).at(0).value<PointToPointMessage>().timestamp();
    QCOMPARE(got.isValid(), expected.isValid());
    // For the bad rows it is enough that the result is invalid, which the line above has already
    // checked.
    if (expected.isValid())
        QCOMPARE(got, expected);
}

// The second column is the number of receipt requests that must reach the engine, not the number
// of calls: two calls still give one receipt.
void tst_Responses::receiptOnDemand_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("receipts");
    QTest::addRow("no call") << "none" << 0;
    QTest::addRow("one call") << "once" << 1;
    QTest::addRow("two calls") << "twice" << 1;
    QTest::addRow("detached copy first") << "detached" << 0;
    QTest::addRow("queued, after the emission") << "queued" << 0;
}

// sendReceipt() takes effect only while the signal is being emitted and on a copy the slot has not
// altered. The rows check both limits, as well as the rule that a message is acknowledged once at
// most.
void tst_Responses::receiptOnDemand()
{
    QFETCH(QString, slot);
    QFETCH(int, receipts);
    Session &s = *f->session;
    // With a queued connection Qt stores a copy of the message and calls the slot later from the
    // event loop. By then the emission is over, so the call must send nothing.
    if (slot == "queued") {
        connect(&s, qOverload<PointToPointMessage>(&Session::received), this,
                [](PointToPointMessage m) { m.sendReceipt(); }, Qt::QueuedConnection);
    } else {
        connect(&s, qOverload<PointToPointMessage>(&Session::received), this,
                [slot](PointToPointMessage m) {
                    if (slot == "once") {
                        m.sendReceipt();
                    } else if (slot == "twice") {
                        m.sendReceipt();
                        m.sendReceipt();
                    } else if (slot == "detached") {
                        // Any setter would do here: changing the copy separates it from the
                        // message being emitted, and the call on the next line must then have no
                        // effect.
                        m.setTitle("changed");
                        m.sendReceipt();
                    }
                });
    }
    // Created after the slot is connected, because Qt calls slots in the order of connection. When
    // the spy has counted the signal, a directly connected slot has already run.
    QSignalSpy spy(&s, qOverload<PointToPointMessage>(&Session::received));
    XmppReceiveMessage in = pointToPoint("app.sender", "ping");
    in.setReliable(true);
    f->engine.push(in);
    QTRY_COMPARE(spy.count(), 1);
    QCoreApplication::sendPostedEvents(); // a queued slot runs now, after the emission

    // A marker request proves that nothing else was sent before it.
    s.getAccountInformation();
    auto next = request();
    QVERIFY(next);
    // If a receipt is due it must come first, with the account request right behind it. A second
    // receipt in the "twice" row would take the place of the account request and fail the last
    // comparison.
    if (receipts) {
        QCOMPARE(int(next->type()), int(XmppBaseMessage::TypeReceipt));
        auto *receipt = dynamic_cast<XmppReceiptMessage *>(next.get());
        QVERIFY(receipt);
        QCOMPARE(receipt->receiptId(), QString("r-1"));
        QCOMPARE(receipt->addressId(), QString("alice@example.org/phone"));
        QCOMPARE(receipt->addressApplication(), QString("app.sender"));
        next = request();
        QVERIFY(next);
    }
    QCOMPARE(int(next->type()), int(XmppBaseMessage::TypeAccount));
}

// The opposite direction of receiptOnDemand(): a receipt from another user comes in and is
// reported with its identifier and the address of whoever sent it. No message needs to have been
// sent before.
void tst_Responses::receiptReceived()
{
    QSignalSpy spy(f->session.get(), &Session::receiptReceived);
    XmppReceiptMessage in;
    in.setReceiptId("1234");
    in.setAddressId("carol@example.org/pc");
    in.setAddressApplication("app.carol");
    f->engine.push(in);
    QTRY_COMPARE(spy.count(), 1);
    const auto receipt = spy.at(0).at(0).value<Receipt>();
    QCOMPARE(receipt.id(), QString("1234"));
    QCOMPARE(receipt.address().jid().fullJid(), QString("carol@example.org/pc"));
    QCOMPARE(receipt.address().applicationId(), QString("app.carol"));
}

// The engine answers with one entry per request and a flag that says whether it was removed. Only
// removed ones are reported, in their given order: from 3, 4 and 5 with 4 not removed, the list
// holds 3 and 5.
void tst_Responses::cancelledMessages()
{
    QSignalSpy spy(f->session.get(), &Session::messageSendingCancelled);
    auto item = [](const QString &id, bool removed) {
        XmppRemoveMessages::RemoveItem i;
        i.requestId = id;
        i.removed = removed;
        return i;
    };
    // Nothing was removed here, yet the signal must still come with an empty list, so that the
    // application learns the outcome.
    XmppRemoveMessages none;
    none.setRemovedItems({item("1", false), item("2", false)});
    f->engine.push(none);
    XmppRemoveMessages some;
    some.setRemovedItems({item("3", true), item("4", false), item("5", true)});
    f->engine.push(some);
    QTRY_COMPARE(spy.count(), 2);
    QVERIFY(spy.at(0).at(0).value<QList<RequestId>>().isEmpty());
    const auto removed = spy.at(1).at(0).value<QList<RequestId>>();
    QCOMPARE(removed.size(), 2);
    QCOMPARE(removed.at(0).id(), QString("3"));
    QCOMPARE(removed.at(1).id(), QString("5"));
}

// Both connection states have to store the application id. The path is built from the account
// address without its resource, then /apps/, the application id and a closing slash.
void tst_Responses::accountInformation_data()
{
    QTest::addColumn<int>("connectionState");
    QTest::addColumn<QString>("channelPath");
    QTest::addRow("after state 5") << 5 << "/me@example.org/apps/app.five/";
    QTest::addRow("after state 1") << 1 << "/me@example.org/apps/app.one/";
}

// The same reply is pushed twice and gives two different paths. The application part therefore
// comes from what the session remembers from the connection message, not from the account reply.
void tst_Responses::accountInformation()
{
    QFETCH(int, connectionState);
    QFETCH(QString, channelPath);

    // A fresh session: before any connection message the application id is empty.
    f.reset(new SessionFixture);
    QVERIFY(f->start());
    QSignalSpy spy(f->session.get(), &Session::accountInformationReceived);
    XmppAccountMessage reply;
    reply.setFullJid("me@example.org/engine");
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<AccountInformation>().channelPath(),
             QString("/me@example.org/apps//"));

    f->pushConnection(connectionState, connectionState == 5 ? "app.five" : "app.one");
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 2);
    const auto information = spy.at(1).at(0).value<AccountInformation>();
    QCOMPARE(information.jid().fullJid(), QString("me@example.org/engine"));
    QCOMPARE(information.channelPath(), channelPath);
}

// The size is used only by the "png" rows, where it is both the size of the file written and the
// size expected back. The other rows leave it invalid.
void tst_Responses::settingsIcon_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("iconExpected");
    QTest::addRow("PNG file") << "png" << QSize(64, 32) << true;
    QTest::addRow("missing file") << "missing" << QSize() << false;
    QTest::addRow("over 128 x 128") << "png" << QSize(200, 200) << false;
    // What a broken or hostile engine may name: none of them may block, or cost more than
    // the engine's own icon limit.
    QTest::addRow("FIFO") << "fifo" << QSize() << false;
    QTest::addRow("directory") << "directory" << QSize() << false;
    QTest::addRow("device") << "device" << QSize() << false;
    QTest::addRow("30000 x 30000 PNG header") << "huge header" << QSize() << false;
    QTest::addRow("over the byte limit") << "too long" << QSize() << false;
}

// Whatever the icon path names, the signal has to arrive with the other settings intact. An icon
// that is refused shows up only as a null image.
void tst_Responses::settingsIcon()
{
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    QFETCH(bool, iconExpected);

    // Removes the files when the test function returns. It has to live until the signal has
    // arrived, because the session is given only a path.
    QTemporaryDir dir;
    QString path = dir.filePath("icon.png");
    if (kind == "png") {
        QImage image(size, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it is filled before it is saved.
        image.fill(Qt::red);
        QVERIFY(image.save(path, "PNG"));
    } else if (kind == "fifo") {
        // Opening a FIFO for reading normally blocks until something opens it for writing, and
        // nothing here does. A session that simply opened the path would hang and never emit the
        // signal.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "directory") {
        path = dir.path();
    } else if (kind == "device") {
        // This device never reaches an end, so reading until the end of the file would not finish.
        path = "/dev/zero";
    } else if (kind == "huge header" || kind == "too long") {
        // A valid PNG signature and header, 30000 x 30000 pixels.
        QByteArray bytes = QByteArray::fromHex(
            "89504e470d0a1a0a0000000d49484452000075300000753008060000006627f8ba0000000c4944415478"
            "9c6360a00c000000400001b7347cef0000000049454e44ae426082");
        // Replaces the oversized header with a genuine 16 x 16 image, written into the same byte
        // array. Its dimensions are well within bounds, so the length of the file is the only
        // ground for refusing it.
        if (kind == "too long") {
            QImage image(QSize(16, 16), QImage::Format_ARGB32);
            image.fill(Qt::red);
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(image.save(&buffer, "PNG"));
            bytes.append(QByteArray(1024 * 1024, '\0')); // a small icon padded past 1 MiB
        }
        // The file object ends with this block, which closes the file and flushes it before the
        // reply naming its path is pushed.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    QSignalSpy spy(f->session.get(), &Session::applicationSettingsReceived);
    XmppGetSettingsMessage reply;
    reply.setWakeUp(true);
    reply.setUsingNotificationUi(true);
    reply.setIconPath(path);
    reply.setAlert(true);
    // The only flag set to false, so a session that reported every setting as enabled would fail.
    reply.setNuiUpdate(false);
    f->engine.push(reply);
    QTRY_COMPARE(spy.count(), 1);
    const auto settings = spy.at(0).at(0).value<ApplicationSettings>();
    QVERIFY(settings.isWakeUpEnabled());
    QVERIFY(settings.isUserNotificationEnabled());
    QVERIFY(settings.isAudioNotificationEnabled());
    QVERIFY(!settings.isNotificationUiUpdate());
    const QImage icon = SettingsView(settings).icon();
    QCOMPARE(icon.isNull(), !iconExpected);
    if (iconExpected)
        QCOMPARE(icon.size(), size);
}

// Walks through registration, connection, subscription, an incoming channel message and its
// receipt in one session. The order matters: each step takes its request from the engine, so that
// the next call to request() returns the one meant for the next step.
void tst_Responses::endToEnd()
{
    // A fresh session that goes through the whole exchange with the engine.
    f.reset(new SessionFixture);
    QVERIFY(f->start());
    Session &s = *f->session;
    // Connected before registerApplication(), since the certificate is asked for during
    // registration. The slot receives a reference and fills in the session's own object, and the
    // register request must then carry that value.
    connect(&s, &Session::authenticationRequired, this,
            [](Authenticator &certificate) { certificate.setCertificate("app-certificate"); });
    s.registerApplication();
    auto registration = request();
    QVERIFY(registration);
    auto *reg = dynamic_cast<XmppRegisterMessage *>(registration.get());
    QVERIFY(reg);
    QCOMPARE(reg->certificate(), QString("app-certificate"));

    QSignalSpy states(&s, &Session::stateChanged);
    f->pushConnection(5, "app.e2e");
    QTRY_COMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).value<SessionState>().state(), Session::Connected);
    // The session sends this request by itself once it is connected. Here it is checked instead of
    // skipped, and it already has to carry the application id from the connection message.
    auto wakeUp = request();
    QVERIFY(wakeUp);
    QCOMPARE(wakeUp->applicationId(), QString("app.e2e"));

    QSignalSpy subscribed(&s, &Session::channelSubscribed);
    const RequestId id = s.subscribeChannel("/owner@example.org/apps/app.news/daily");
    auto subscribe = request();
    QVERIFY(subscribe);
    XmppSubscribeMessage reply;
    // The reply is matched to the request by this identifier alone; the path is not repeated in
    // it.
    reply.setMessageId(id.id());
    f->engine.push(reply);
    QTRY_COMPARE(subscribed.count(), 1);
    QVERIFY(!subscribed.at(0).at(1).value<Acknowledgement>().isError());

    // Takes the message by const reference and changes nothing, so the call falls under the case
    // in which a receipt is really sent.
    connect(&s, qOverload<ChannelMessage>(&Session::received), this,
            [](const ChannelMessage &m) { m.sendReceipt(); });
    XmppEventNotificationMessage news;
    news.setMessageId("n-1");
    // Differs from the message id, so the comparison below shows that the receipt returns this
    // value and not n-1.
    news.setReceiptId("n-1-receipt");
    news.setSenderId("owner@example.org/engine");
    news.setSenderApplication("app.news");
    news.setSenderChannel("/owner@example.org/apps/app.news/daily");
    news.setBody("headline");
    f->engine.push(news);
    auto receipt = request();
    QVERIFY(receipt);
    auto *r = dynamic_cast<XmppReceiptMessage *>(receipt.get());
    QVERIFY(r);
    QCOMPARE(r->receiptId(), QString("n-1-receipt"));
    QCOMPARE(r->addressApplication(), QString("app.news"));
    // The receipt holds two application ids: the address names the sender being answered, while
    // this one is the session's own, learned from the connection message.
    QCOMPARE(r->applicationId(), QString("app.e2e"));
}

// Creates a QCoreApplication, so the tests run without a display. QImage works without a GUI
// application, but a test that needed QPixmap or windows would not. The include that follows is
// required because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_Responses)
#include "tst_responses.moc"
