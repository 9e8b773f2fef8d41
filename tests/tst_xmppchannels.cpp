// Channels on the publish-subscribe service of a throw-away prosody, shared by engine cores in
// XMPP mode on different accounts, with a Session for each application.
#include "xmppsidestest.h"
#include "xmpptestserver.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include "pubsubpayloads.h"
#include "xmpppayloadiq.h"

#include <QXmppClient.h>

#include <QTest>

#include <memory>

using namespace Korvane;
using namespace XmppTesting;

namespace {

// The condition of the last acknowledgement's server error.
ErrorResponse::Condition lastCondition(const App &app)
{
    // The list is empty until the first answer has come, and last() on an empty list is an error.
    // NoCondition is also what an accepted request gives, so a caller first waits for its answer
    // and only then compares.
    if (app.acks.isEmpty())
        return ErrorResponse::NoCondition;
    ErrorResponse error = app.acks.last().serverError();
    return error.condition();
}

// Asks \a app to change the affiliations of \a path: each JID to its affiliation.
void modifyAffiliations(App &app, const QString &path,
                        const QList<std::pair<QString, ChannelAffiliation::Affiliation>> &entries)
{
    // This only sends the request. The answer is added to the outcomes of the application later,
    // after the locals here are gone, so a caller waits for that list to grow by one before it
    // checks anything.
    QList<ChannelAffiliation> list;
    for (const auto &[jid, affiliation] : entries) {
        ChannelAffiliation entry;
        entry.setJid(Jid(jid));
        entry.setAffiliation(affiliation);
        list.append(entry);
    }
    // The list goes out as one change of one channel, so several entries share one answer.
    // modifiesCheckedAgainWhenApplied relies on that: it puts an entry for its own application and
    // one for Bob's account into the same request.
    ChannelAffiliations change;
    change.setChannel(path);
    change.setAffiliationList(list);
    app.session->modifyChannelAffiliations(&change);
}

} // namespace

// The tests share one server, which keeps its nodes from one test to the next, so a test uses
// channel paths that no other test has. In the tests with data rows the path is made from the
// row's tag. The lists of an application only grow: outcomes holds the answers to create,
// subscribe, unsubscribe, modify and delete, while acks also counts sent messages. A test
// therefore waits for a size and then looks at the last entry.
class tst_XmppChannels : public XmppSidesTest
{
    Q_OBJECT

public:
    // Alice and Bob have the engines m_a and m_b. Carol has an account but no engine from these
    // members: whitelistChannel makes a Side for her, and forgedPublisher connects her with a
    // plain client.
    tst_XmppChannels()
        : XmppSidesTest({QStringLiteral("alice:secret"), QStringLiteral("bob:secret"), QStringLiteral("carol:secret")})
    {
    }

private Q_SLOTS:
    // Qt Test runs the private slots in the order of declaration. A slot whose name ends in _data
    // is not a test: it fills the table for the test of the same name, which then runs once for
    // each row.
    void channelAcrossAccounts();
    void whitelistChannel();
    void channelOutlivesAbsences();
    void forgedPublisher();
    void banEndsSubscription();
    void pendingUntilApproved();
    void refusalReadsOneWay_data();
    void refusalReadsOneWay();
    void unstampedPublisher();
    void channelTree();
    void ownApplicationRights();
    void modifiesCheckedAgainWhenApplied();
    void affiliationKeys_data();
    void affiliationKeys();
    void engineRestartKeepsChannels();

private:
    // The default is the service used by nearly all tests here. unstampedPublisher names another
    // one.
    void useChannels(const QString &service = QStringLiteral("pubsub.localhost"));
};

// Both engines are to have their channels on \a service of the server.
void tst_XmppChannels::useChannels(const QString &service)
{
    // The options are set before the engines start, in this helper's callers as in
    // whitelistChannel. A new test should keep that order.
    m_a->options.setXmppPubSubService(service);
    m_b->options.setXmppPubSubService(service);
}

void tst_XmppChannels::channelAcrossAccounts()
{
    std::unique_ptr<App> alice, bob;
    useChannels();
    QVERIFY(startAliceAndBob(alice, bob));
    // A second application on Bob's engine, under another application id. It shares his account
    // and connection, which is what the checks on a single server subscription need.
    auto bob2 = m_b->app(LaterApp);
    QVERIFY(online(*bob2));
    const QString path = QStringLiteral("/demo/news");

    ChannelConfiguration configuration;
    configuration.setTitle(QStringLiteral("News"));
    configuration.setDescription(QStringLiteral("Alice's news"));
    // The subscriber model is left unset, and reads back below as AccessModel0. The publisher
    // model is set to something else, so that the two cannot be mixed up unnoticed.
    configuration.setPublisherAccessModel(ChannelConfiguration::AccessModel2);
    alice->session->createChannel(path, &configuration);
    // Comparing the whole list, not its last entry, also shows that nothing else was answered
    // before. The number at the end is 0 for success.
    QTRY_COMPARE(alice->outcomes, QStringList{QStringLiteral("created /demo/news 0")});
    // The configuration reads back from the server, for the owner.
    alice->session->channelConfiguration(path);
    QTRY_COMPARE(alice->configurations.size(), 1);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    QCOMPARE(alice->configurations.at(0).title(), QStringLiteral("News"));
    QCOMPARE(alice->configurations.at(0).description(), QStringLiteral("Alice's news"));
    QCOMPARE(alice->configurations.at(0).subscriberAccessModel(), ChannelConfiguration::AccessModel0);
    QCOMPARE(alice->configurations.at(0).publisherAccessModel(), ChannelConfiguration::AccessModel2);
    // The node is the server's: creating it again on the other account conflicts.
    bob->session->createChannel(path);
    // The refused creation counts as an outcome too. Bob's count in this test runs: 1 for this
    // refusal, 2 for the subscription, 3 for its repeat, 4 for the channel that does not exist.
    QTRY_COMPARE(bob->outcomes.size(), 1);
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::ServerError);

    // Two applications of one account: one server subscription, both get every event.
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions, QStringList{path + QStringLiteral(" 1")});
    bob2->session->subscribeChannel(path);
    QTRY_COMPARE(bob2->subscriptions, QStringList{path + QStringLiteral(" 1")});
    QCOMPARE(bob->outcomes.last(), QStringLiteral("subscribed /demo/news 0"));
    // A repeat is answered alone, without a second notice.
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->outcomes.size(), 3);
    QCOMPARE(bob->outcomes.last(), QStringLiteral("subscribed /demo/news 0"));
    QCOMPARE(bob->subscriptions.size(), 1);
    bob->session->subscribedChannels();
    // There is an inner list for each answer, so this reads as one answer that holds one path.
    QTRY_COMPARE(bob->subscribed, QList<QStringList>{QStringList{path}});
    // The owner's lists come from the server, which keeps them per account.
    alice->session->channelSubscribers(path);
    // Two of Bob's applications are subscribed, yet there is one entry, for the account. The blank
    // at its end belongs to the recorded form of an entry, with nothing after it here.
    QTRY_COMPARE(alice->subscribers, QList<QStringList>{QStringList{QStringLiteral("bob@localhost ")}});
    alice->session->channelAffiliations(path);
    // The rights of the account's own applications are the engine's: one entry for each.
    QTRY_COMPARE(alice->affiliations, QList<QStringList>{QStringList{
                                          QStringLiteral("alice@localhost/%1 %2").arg(AliceApp).arg(int(ChannelAffiliation::Owner))}});

    ChannelMessage news;
    news.setChannelPath(path);
    // A carriage return, which QXmpp's writer leaves raw (it would arrive as a line feed), and a
    // control character: the item's XML carries them only in base64.
    news.setPayload(QStringLiteral("Extra!\r\nSee page 2"));
    news.setTitle(QStringLiteral("Headline \u0007"));
    // The same message object is sent three times in this test. Bob's first application counts 1,
    // 2, 3 events, his second stays at 1 after it leaves, and Alice's has 0, 0, 1 because she
    // subscribes before the third.
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 1);
    QTRY_COMPARE(bob2->published.size(), 1);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    const ChannelMessage got = bob->published.at(0);
    QCOMPARE(got.channelPath(), path);
    QCOMPARE(got.payload(), QStringLiteral("Extra!\r\nSee page 2"));
    QCOMPARE(got.title(), QStringLiteral("Headline \u0007"));
    QCOMPARE(got.fromAddress().applicationId(), AliceApp);
    // The sender is a full JID with the resource of Alice's engine, and the application id comes
    // beside it. forgedPublisher and unstampedPublisher show what is left of this when the
    // server's stamp does not bear it out.
    QCOMPARE(got.fromAddress().jid().fullJid(), QStringLiteral("alice@localhost/engine"));
    QCOMPARE(alice->published.size(), 0); // alice's account did not subscribe

    // The tree is made of the paths of the server's flat nodes.
    bob->session->discoverChannels(QStringLiteral("/"));
    // Both requests go out without a wait between them, and the checks below take the answers in
    // the order of the requests. Nobody created /demo: it is reported as a collection because
    // /demo/news lies below it.
    bob->session->discoverChannels(QStringLiteral("/demo"));
    QTRY_COMPARE(bob->discovered.size(), 2);
    QCOMPARE(bob->discovered.at(0), QStringList{QStringLiteral("/demo %1").arg(int(Channel::Collection))});
    QCOMPARE(bob->discovered.at(1), QStringList{QStringLiteral("/demo/news %1").arg(int(Channel::Leaf))});

    // One application leaves; the account stays subscribed for the other.
    bob2->session->unsubscribeChannel(path);
    // The second notice is the end of the subscription. Waiting for it before the next message
    // makes sure that the event is not sent to an application that is still leaving.
    QTRY_COMPARE(bob2->subscriptions.size(), 2);
    alice->session->sendMessage(&news);
    // Bob's first application has the event by now, and it came over the same engine. That makes
    // the unchanged count of the second one on the next line mean something.
    QTRY_COMPARE(bob->published.size(), 2);
    QCOMPARE(bob2->published.size(), 1);
    // The owner's account, which a server may have subscribed so that it could publish, has its
    // application subscribe as any other.
    alice->session->subscribeChannel(path);
    QTRY_COMPARE(alice->subscriptions, QStringList{path + QStringLiteral(" 1")});
    alice->session->sendMessage(&news);
    QTRY_COMPARE(alice->published.size(), 1);
    QTRY_COMPARE(bob->published.size(), 3);

    // A channel the server does not have: its error passes through.
    bob->session->subscribeChannel(QStringLiteral("/no/such"));
    QTRY_COMPARE(bob->outcomes.size(), 4);
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::ServerError);

    alice->session->deleteChannel(path);
    // Alice's three outcomes are the creation, her subscription and this deletion. Reading the
    // configuration and the lists, and sending messages, added none.
    QTRY_COMPARE(alice->outcomes.size(), 3);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    // The 0 says that the subscription has ended, and the word after it gives the deletion as the
    // cause. An end without a deletion has the 0 alone, as in ownApplicationRights.
    QTRY_COMPARE(bob->subscriptions.last(), path + QStringLiteral(" 0 deleted"));
}


void tst_XmppChannels::whitelistChannel()
{
    // Declared before the applications, so that it is destroyed after them: carol, made from this
    // side further down, must not outlive its engine.
    Side c(*m_server, QStringLiteral("carol"));
    for (Side *side : {m_a.get(), m_b.get(), &c}) {
        // useChannels covers two sides only, so the service is set here for all three, before each
        // engine starts.
        side->options.setXmppPubSubService(QStringLiteral("pubsub.localhost"));
        QVERIFY(side->start());
    }
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    auto carol = c.app(LaterApp);
    QVERIFY(online(*alice) && online(*bob) && online(*carol));
    const QString path = QStringLiteral("/private");

    // Bob's application is named; the server admits his whole account.
    ChannelConfiguration configuration;
    configuration.setSubscriberAccessModel(ChannelConfiguration::AccessModel1);
    // The entry is an account with an application id where a resource would stand. The same form
    // is used below to add Carol.
    configuration.setSubscribers({QStringLiteral("bob@localhost/") + BobApp});
    alice->session->createChannel(path, &configuration);
    QTRY_COMPARE(alice->outcomes, QStringList{QStringLiteral("created /private 0")});
    bob->session->subscribeChannel(path);
    carol->session->subscribeChannel(path);
    // Both requests are under way at once, so the test waits for both answers before it compares
    // them. Bob's and Carol's differ only by the whitelist.
    QTRY_COMPARE(bob->outcomes.size(), 1);
    QTRY_COMPARE(carol->outcomes.size(), 1);
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::NoError);
    QCOMPARE(carol->acks.last().errorType(), Acknowledgement::ServerError);

    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("for members"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 1);

    // A malformed JID is refused by the engine; a member added later may subscribe.
    modifyAffiliations(*alice, path, {{QStringLiteral("not-a-jid"), ChannelAffiliation::Member}});
    QTRY_COMPARE(alice->outcomes.size(), 2);
    // The engine's own refusal is reported as a ServerError, the same kind as a refusal by the
    // server. The error type alone does not tell who refused.
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::ServerError);
    modifyAffiliations(*alice, path, {{QStringLiteral("carol@localhost/") + LaterApp, ChannelAffiliation::Member}});
    QTRY_COMPARE(alice->outcomes.size(), 3);
    QCOMPARE(alice->outcomes.last(), QStringLiteral("modified 0"));
    // The refusal she got before is not revised when she becomes a member. She has to ask again,
    // and her second outcome is the acceptance.
    carol->session->subscribeChannel(path);
    QTRY_COMPARE(carol->outcomes.size(), 2);
    QCOMPARE(carol->acks.last().errorType(), Acknowledgement::NoError);
    alice->session->sendMessage(&news);
    QTRY_COMPARE(carol->published.size(), 1);
    QCOMPARE(carol->published.at(0).payload(), QStringLiteral("for members"));
}


void tst_XmppChannels::channelOutlivesAbsences()
{
    std::unique_ptr<App> alice, bob;
    useChannels();
    QVERIFY(startAliceAndBob(alice, bob));
    const QString path = QStringLiteral("/lasting");
    alice->session->createChannel(path);
    QTRY_COMPARE(alice->outcomes.size(), 1);
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions.size(), 1);

    // Bob's application is away when Alice publishes: it gets the event when it registers again.
    bob.reset();
    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("while you were away"));
    alice->session->sendMessage(&news);
    // The two are the creation and the message. Waiting for the second before Bob's application
    // returns makes sure that the publication fell into its absence.
    QTRY_COMPARE(alice->acks.size(), 2);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    bob = m_b->app(BobApp);
    // The new App starts with empty lists and has not subscribed again, so this one event is the
    // one that was kept for it.
    QTRY_COMPARE(bob->published.size(), 1);
    QCOMPARE(bob->published.at(0).payload(), QStringLiteral("while you were away"));

    // The server restarts: it keeps the node and the account's subscription.
    m_server->stop();
    // The session has to report the loss before the server comes back, so that what follows is
    // about a new connection and not the old one. Ten seconds are allowed, twice the default of
    // QTRY_VERIFY.
    QTRY_VERIFY_WITH_TIMEOUT(alice->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(online(*alice) && online(*bob));
    news.setPayload(QStringLiteral("after the restart"));
    alice->session->sendMessage(&news);
    // The engines have just connected again, so this wait is longer than the default as well.
    // Nobody creates the channel or subscribes anew: the event can arrive only if both were kept.
    QTRY_COMPARE_WITH_TIMEOUT(bob->published.size(), 2, 10000);
    QCOMPARE(bob->published.at(1).payload(), QStringLiteral("after the restart"));
}


void tst_XmppChannels::forgedPublisher()
{
    std::unique_ptr<App> alice, bob;
    useChannels();
    QVERIFY(startAliceAndBob(alice, bob));
    const QString path = QStringLiteral("/open");
    // No call to subscribe follows in this test, yet Bob gets both events. The helper has to leave
    // him subscribed, and the channel open to Carol, who is neither its owner nor a member.
    QVERIFY(openToAnyPublisher(*alice, *bob, path));

    // Carol's plain client writes Alice's engine and application into the payload.
    auto carol = rawClient(QStringLiteral("carol"));
    QVERIFY(carol->isConnected());
    // The item goes to the service as written, past any engine. An engine would fill in its own
    // names, and the test needs an item whose payload claims to be from somebody else.
    QVERIFY(publishRaw(*carol, path, QStringLiteral("forged-1"),
                       QStringLiteral("<notification xmlns='urn:korvane:notification:0' "
                                      "from-application='%1' publisher='alice@localhost/engine'>forged</notification>")
                           .arg(AliceApp)));

    QTRY_COMPARE(bob->published.size(), 1);
    const ChannelMessage got = bob->published.at(0);
    QCOMPARE(got.payload(), QStringLiteral("forged"));
    // The account is Carol's, not the one the payload names. With the claim refuted nothing else
    // of it is taken over either: there is no resource and no application id, although the payload
    // gave both.
    QCOMPARE(got.fromAddress().jid().fullJid(), QStringLiteral("carol@localhost"));
    QCOMPARE(got.fromAddress().applicationId(), QString());

    // Alice's own publication still names her engine and application.
    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("genuine"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 2);
    QCOMPARE(bob->published.at(1).fromAddress().jid().fullJid(), QStringLiteral("alice@localhost/engine"));
    QCOMPARE(bob->published.at(1).fromAddress().applicationId(), AliceApp);
}

// The servers keep a banned account's subscription; the owner ends it with the ban.
void tst_XmppChannels::banEndsSubscription()
{
    std::unique_ptr<App> alice, bob;
    useChannels();
    QVERIFY(startAliceAndBob(alice, bob));
    const QString path = QStringLiteral("/banned");
    alice->session->createChannel(path);
    QTRY_COMPARE(alice->outcomes.size(), 1);
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions.size(), 1);
    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("before the ban"));
    alice->session->sendMessage(&news);
    // The event before the ban shows that the subscription works. Without it the silence at the
    // end would prove nothing.
    QTRY_COMPARE(bob->published.size(), 1);

    modifyAffiliations(*alice, path, {{QStringLiteral("bob@localhost"), ChannelAffiliation::Outcast}});
    QTRY_COMPARE(alice->outcomes.size(), 2);
    QCOMPARE(alice->outcomes.last(), QStringLiteral("modified 0"));
    alice->session->channelSubscribers(path);
    // One answer with an empty list. An empty outer list would mean that no answer had come yet.
    QTRY_COMPARE(alice->subscribers, QList<QStringList>{QStringList{}});
    news.setPayload(QStringLiteral("after the ban"));
    const int acks = alice->acks.size();
    alice->session->sendMessage(&news);
    QTRY_COMPARE(alice->acks.size(), acks + 1);
    // The message was accepted, so Bob's silence cannot come from a publication that failed.
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    // An event would have come by the time a round trip to the server has.
    alice->session->channelSubscribers(path);
    QTRY_COMPARE(alice->subscribers.size(), 2);
    // A little more time for an event that is late. The absence of something cannot be waited for
    // with QTRY_COMPARE, which would be content at once.
    QTest::qWait(200);
    QCOMPARE(bob->published.size(), 1);
}

// On a server with the authorize model the owner approves each subscription; until then the
// application hears it is pending, and gets nothing.
void tst_XmppChannels::pendingUntilApproved()
{
    // If the variable is not set, qgetenv gives an empty value and the test is skipped. It runs
    // only when the variable says ejabberd.
    if (qgetenv("KORVANE_XMPP_SERVER") != "ejabberd")
        QSKIP("prosody has no authorize model: a closed channel is a whitelist there");
    std::unique_ptr<App> alice, bob;
    useChannels();
    QVERIFY(startAliceAndBob(alice, bob));
    ChannelConfiguration configuration;
    configuration.setSubscriberAccessModel(ChannelConfiguration::AccessModel2);
    ChannelMessage news;
    news.setPayload(QStringLiteral("approved only"));
    // Both channels go through the same steps. The first is approved later, the second is deleted
    // while the request is still waiting. The lists grow over both passes, so the counts are taken
    // relative to their size at the start of each step.
    for (const QString &path : {QStringLiteral("/awaiting"), QStringLiteral("/awaiting-deleted")}) {
        const int outcomes = alice->outcomes.size();
        alice->session->createChannel(path, &configuration);
        QTRY_COMPARE(alice->outcomes.size(), outcomes + 1);
        QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
        const int subscriptions = bob->subscriptions.size();
        bob->session->subscribeChannel(path);
        QTRY_COMPARE(bob->subscriptions.size(), subscriptions + 1);
        // A request that waits is told to the application as SubscriptionUnknown, and its
        // acknowledgement carries no error: waiting is not a refusal.
        QCOMPARE(bob->subscriptions.last(), path + QStringLiteral(" %1").arg(int(SubscriptionUnknown)));
        QCOMPARE(bob->acks.last().errorType(), Acknowledgement::NoError);
    }
    bob->session->subscribedChannels();
    // The answer has come and is empty: neither of the two waiting channels counts as subscribed.
    QTRY_COMPARE(bob->subscribed, QList<QStringList>{QStringList{}});

    // The owner's account approves through a plain client of its own.
    auto owner = rawClient(QStringLiteral("alice"));
    QVERIFY(owner->isConnected());
    QList<QXmppIq::Type> answered;
    // Connected before the packet is sent, so that the answer cannot be missed. Every IQ the
    // client receives is recorded, and the test expects just one.
    connect(owner.get(), &QXmppClient::iqReceived, this, [&answered](const QXmppIq &iq) { answered.append(iq.type()); });
    QVERIFY(owner->sendPacket(XmppPayloadIq(QXmppIq::Set, QStringLiteral("pubsub.localhost"),
                                            PubSubPayloads::subscriptionStates(QStringLiteral("/awaiting"),
                                                                               {QStringLiteral("bob@localhost")},
                                                                               QStringLiteral("subscribed")))));
    QTRY_COMPARE(answered.size(), 1);
    QCOMPARE(answered.at(0), QXmppIq::Result);
    // The path is set only here, after the approval. Up to this point nothing has been published
    // on either channel.
    news.setChannelPath(QStringLiteral("/awaiting"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 1);
    QTRY_COMPARE(bob->subscriptions.last(), QStringLiteral("/awaiting %1").arg(int(SubscriptionSubscribed)));

    // A deleted channel leaves no request behind. The server tells only subscribers of the
    // delete: the waiting application learns of it when it withdraws.
    const int deleted = alice->outcomes.size();
    alice->session->deleteChannel(QStringLiteral("/awaiting-deleted"));
    QTRY_COMPARE(alice->outcomes.size(), deleted + 1);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    const int outcomes = bob->outcomes.size();
    // The first withdrawal clears the request that was still waiting for the deleted channel, and
    // the test asks only that it be answered. The second finds nothing left to withdraw, which is
    // the UnexpectedRequest below.
    bob->session->unsubscribeChannel(QStringLiteral("/awaiting-deleted"));
    QTRY_COMPARE(bob->outcomes.size(), outcomes + 1);
    bob->session->unsubscribeChannel(QStringLiteral("/awaiting-deleted"));
    QTRY_COMPARE(bob->outcomes.size(), outcomes + 2);
    QCOMPARE(lastCondition(*bob), ErrorResponse::UnexpectedRequest);
}

// One rule of a channel refuses alike whichever server the channel is on.
void tst_XmppChannels::refusalReadsOneWay_data()
{
    // The model is carried as an int and cast back in the test. The expected error is no column,
    // because it is the same for every row.
    QTest::addColumn<int>("accessModel");
    QTest::addColumn<bool>("banned");
    // Bob is not banned here. The whitelist is simply empty, as the test sets no subscribers.
    QTest::addRow("not on the whitelist") << int(ChannelConfiguration::AccessModel1) << false;
    QTest::addRow("banned from an open channel") << int(ChannelConfiguration::AccessModel0) << true;
    QTest::addRow("banned from a whitelist") << int(ChannelConfiguration::AccessModel1) << true;
}

void tst_XmppChannels::refusalReadsOneWay()
{
    QFETCH(int, accessModel);
    QFETCH(bool, banned);
    std::unique_ptr<App> alice, bob;
    useChannels();
    QVERIFY(startAliceAndBob(alice, bob));
    // The replacement works on the whole string after the tag is filled in: the row "not on the
    // whitelist" gives /refused-not-on-the-whitelist. Each row so has a node of its own on the
    // shared server.
    const QString path = QStringLiteral("/refused-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    ChannelConfiguration configuration;
    configuration.setSubscriberAccessModel(ChannelConfiguration::AccessModel(accessModel));
    // The ban is part of the creation, so the channel is never open to Bob, not even for a moment.
    // banEndsSubscription covers a ban that comes later.
    if (banned)
        configuration.setBanned({QStringLiteral("bob@localhost")});
    alice->session->createChannel(path, &configuration);
    QTRY_COMPARE(alice->outcomes.size(), 1);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->outcomes.size(), 1);
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::ServerError);
    ErrorResponse error = bob->acks.last().serverError();
    // All three parts are compared, since an application may look at any of them to see why it was
    // refused.
    QCOMPARE(error.type(), ErrorResponse::Cancel);
    QCOMPARE(error.condition(), ErrorResponse::NotAllowed);
    QCOMPARE(error.applicationCondition(), ErrorResponse::ClosedNode);
}

void tst_XmppChannels::unstampedPublisher()
{
    // A service that does not stamp items: the sender is the service, unverified.
    if (qgetenv("KORVANE_XMPP_SERVER") == "ejabberd")
        QSKIP("the ejabberd test server has no service without the publisher stamp");
    std::unique_ptr<App> alice, bob;
    useChannels(QStringLiteral("plainpubsub.localhost"));
    QVERIFY(startAliceAndBob(alice, bob));
    alice->session->createChannel(QStringLiteral("/plain"));
    QTRY_COMPARE(alice->outcomes.size(), 1);
    bob->session->subscribeChannel(QStringLiteral("/plain"));
    QTRY_COMPARE(bob->subscriptions.size(), 1);
    ChannelMessage news;
    news.setChannelPath(QStringLiteral("/plain"));
    news.setPayload(QStringLiteral("who sent this?"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 1);
    QCOMPARE(bob->published.at(0).payload(), QStringLiteral("who sent this?"));
    // Alice's engine did publish this, but without a stamp there is nothing to check the payload's
    // claim against. The service is named as sender and the application id stays empty.
    QCOMPARE(bob->published.at(0).fromAddress().jid().fullJid(), QStringLiteral("plainpubsub.localhost"));
    QCOMPARE(bob->published.at(0).fromAddress().applicationId(), QString());
}

void tst_XmppChannels::channelTree()
{
    std::unique_ptr<App> alice, bob;
    useChannels();
    QVERIFY(startAliceAndBob(alice, bob));
    // QTRY_COMPARE contains a plain return and cannot stand in a lambda that gives a bool, hence
    // qWaitFor. True means only that an answer came: whether the creation succeeded is for the
    // caller to check.
    const auto create = [](App &app, const QString &path, Channel::ChannelType type) {
        ChannelConfiguration configuration;
        configuration.setChannelType(type);
        const int before = app.outcomes.size();
        app.session->createChannel(path, &configuration);
        return QTest::qWaitFor([&] { return app.outcomes.size() == before + 1; }, 10000);
    };
    QVERIFY(create(*alice, QStringLiteral("/tree"), Channel::Collection));
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    QVERIFY(create(*alice, QStringLiteral("/tree/leaf"), Channel::Leaf));
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    // Another account knows the tree from the server: below a leaf is refused, below a
    // collection allowed.
    QVERIFY(create(*bob, QStringLiteral("/tree/leaf/below"), Channel::Leaf));
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::ServerError);
    QCOMPARE(lastCondition(*bob), ErrorResponse::NotAllowed);
    QVERIFY(create(*bob, QStringLiteral("/tree/bob"), Channel::Leaf));
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::NoError);

    // A collection carries no messages.
    bob->session->subscribeChannel(QStringLiteral("/tree"));
    // Bob's outcomes so far are the refused leaf, the accepted one and this refusal.
    QTRY_COMPARE(bob->outcomes.size(), 3);
    QCOMPARE(lastCondition(*bob), ErrorResponse::FeatureNotImplemented);
    ChannelMessage news;
    news.setChannelPath(QStringLiteral("/tree"));
    news.setPayload(QStringLiteral("to a collection"));
    alice->session->sendMessage(&news);
    // Two creations and this message. The refused message is acknowledged, but it is not among the
    // outcomes, which stay at two.
    QTRY_COMPARE(alice->acks.size(), 3);
    QCOMPARE(lastCondition(*alice), ErrorResponse::FeatureNotImplemented);

    bob->session->discoverChannels(QStringLiteral("/"));
    QTRY_COMPARE(bob->discovered.size(), 1);
    bob->session->discoverChannels(QStringLiteral("/tree"));
    QTRY_COMPARE(bob->discovered.size(), 2);
    // The server is shared with the other tests, whose channels are at the top too.
    QVERIFY(bob->discovered.at(0).contains(QStringLiteral("/tree %1").arg(int(Channel::Collection))));
    // This level belongs to the test alone, so it is compared in full. The entries are expected by
    // name, not by age: /tree/leaf was created first and comes second.
    QCOMPARE(bob->discovered.at(1), (QStringList{QStringLiteral("/tree/bob %1").arg(int(Channel::Leaf)),
                                                 QStringLiteral("/tree/leaf %1").arg(int(Channel::Leaf))}));

    // Delete takes what is below: refused while another account's channel is there, before
    // anything is deleted.
    alice->session->deleteChannel(QStringLiteral("/tree"));
    QTRY_COMPARE(alice->outcomes.size(), 3);
    QCOMPARE(lastCondition(*alice), ErrorResponse::Forbidden);
    bob->session->deleteChannel(QStringLiteral("/tree/bob"));
    QTRY_COMPARE(bob->outcomes.size(), 4);
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::NoError);
    // That this subscription succeeds shows that the refused deletion left /tree/leaf in place.
    bob->session->subscribeChannel(QStringLiteral("/tree/leaf"));
    QTRY_COMPARE(bob->subscriptions.size(), 1);
    alice->session->deleteChannel(QStringLiteral("/tree"));
    QTRY_COMPARE(alice->outcomes.size(), 4);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    // The notice names the leaf Bob subscribed to, not the collection that was deleted.
    QTRY_COMPARE(bob->subscriptions.last(), QStringLiteral("/tree/leaf 0 deleted"));
    bob->session->discoverChannels(QStringLiteral("/"));
    QTRY_COMPARE(bob->discovered.size(), 3);
    QVERIFY(!bob->discovered.at(2).contains(QStringLiteral("/tree %1").arg(int(Channel::Collection))));
}

void tst_XmppChannels::ownApplicationRights()
{
    useChannels();
    QVERIFY(m_a->start() && m_b->start());
    // Both applications belong to Alice's account and engine. To the server they are one and the
    // same, so a difference in their rights can come only from the engine.
    auto owner = m_a->app(AliceApp);
    auto other = m_a->app(LaterApp);
    QVERIFY(online(*owner) && online(*other));
    const QString path = QStringLiteral("/rights");
    ChannelConfiguration configuration;
    // Both models are closed to those not named, and nobody is named, which leaves the creating
    // application as the only one with rights.
    configuration.setSubscriberAccessModel(ChannelConfiguration::AccessModel1);
    configuration.setPublisherAccessModel(ChannelConfiguration::AccessModel1);
    owner->session->createChannel(path, &configuration);
    QTRY_COMPARE(owner->outcomes.size(), 1);

    // The server would let the whole account in; the engine keeps its applications apart.
    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("news"));
    other->session->subscribeChannel(path);
    QTRY_COMPARE(other->outcomes.size(), 1);
    QCOMPARE(lastCondition(*other), ErrorResponse::NotAllowed);
    other->session->sendMessage(&news);
    QTRY_COMPARE(other->acks.size(), 2);
    // Publishing and deleting are refused as Forbidden, subscribing as NotAllowed, the condition
    // that refusalReadsOneWay expects from the server too.
    QCOMPARE(lastCondition(*other), ErrorResponse::Forbidden);
    other->session->deleteChannel(path);
    QTRY_COMPARE(other->outcomes.size(), 2);
    QCOMPARE(lastCondition(*other), ErrorResponse::Forbidden);

    // Waits for the outcome before it returns, so that what the other application does next meets
    // the new rights. The result is false only if no answer came within ten seconds.
    const auto modify = [&](ChannelAffiliation::Affiliation affiliation) {
        const int before = owner->outcomes.size();
        modifyAffiliations(*owner, path, {{QStringLiteral("alice@localhost/") + LaterApp, affiliation}});
        return QTest::qWaitFor([&] { return owner->outcomes.size() == before + 1; }, 10000);
    };
    QVERIFY(modify(ChannelAffiliation::Publisher));
    QCOMPARE(owner->outcomes.last(), QStringLiteral("modified 0"));
    // Made a publisher, the application may subscribe as well, although the whitelist model still
    // holds.
    other->session->subscribeChannel(path);
    QTRY_COMPARE(other->subscriptions, QStringList{path + QStringLiteral(" 1")});
    owner->session->sendMessage(&news);
    QTRY_COMPARE(other->published.size(), 1);
    owner->session->channelAffiliations(path);
    QTRY_COMPARE(owner->affiliations.size(), 1);
    QCOMPARE(owner->affiliations.at(0),
             (QStringList{QStringLiteral("alice@localhost/%1 %2").arg(AliceApp).arg(int(ChannelAffiliation::Owner)),
                          QStringLiteral("alice@localhost/%1 %2").arg(LaterApp).arg(int(ChannelAffiliation::Publisher))}));
    // Made an outcast, the application loses its subscription.
    QVERIFY(modify(ChannelAffiliation::Outcast));
    QTRY_COMPARE(other->subscriptions.size(), 2);
    // The 0 stands alone, without the word for a deletion: the subscription is over but the
    // channel is still there.
    QCOMPARE(other->subscriptions.last(), path + QStringLiteral(" 0"));
    owner->session->sendMessage(&news);
    // The five are the creation, the first modify, the first message, the second modify and this
    // message.
    QTRY_COMPARE(owner->acks.size(), 5);
    QTest::qWait(200);
    QCOMPARE(other->published.size(), 1);

    // The closed model: the owner only, also where the server has no authorize model.
    const QString closed = QStringLiteral("/rights-closed");
    // The same object is used again, so the publisher model stays AccessModel1 and only the
    // subscriber model changes.
    configuration.setSubscriberAccessModel(ChannelConfiguration::AccessModel2);
    owner->session->createChannel(closed, &configuration);
    QTRY_COMPARE(owner->outcomes.size(), 4);
    QCOMPARE(owner->outcomes.last(), QStringLiteral("created /rights-closed 0"));
    other->session->subscribeChannel(closed);
    // The other application's four: the subscription refused at first, the refused deletion, the
    // accepted subscription and this refusal.
    QTRY_COMPARE(other->outcomes.size(), 4);
    QCOMPARE(lastCondition(*other), ErrorResponse::NotAllowed);
    owner->session->subscribeChannel(closed);
    QTRY_COMPARE(owner->subscriptions, QStringList{closed + QStringLiteral(" 1")});
    owner->session->channelConfiguration(closed);
    QTRY_COMPARE(owner->configurations.size(), 1);
    QCOMPARE(owner->configurations.at(0).subscriberAccessModel(), ChannelConfiguration::AccessModel2);
}

// A modify that names another account waits for the server; one sent meanwhile was checked
// against the node as it was, and is checked again when it is applied.
void tst_XmppChannels::modifiesCheckedAgainWhenApplied()
{
    useChannels();
    QVERIFY(m_a->start() && m_b->start());
    auto owner = m_a->app(AliceApp);
    QVERIFY(online(*owner));
    const QString path = QStringLiteral("/two-owners");
    owner->session->createChannel(path, nullptr);
    QTRY_COMPARE(owner->outcomes.size(), 1);
    // The entry for Bob's account sends the change by way of the server and so opens the gap in
    // which a second one can be checked too early. His affiliation is the same each time, so only
    // the owners change.
    const auto change = [&](const QString &application, ChannelAffiliation::Affiliation affiliation) {
        modifyAffiliations(*owner, path, {{QStringLiteral("alice@localhost/") + application, affiliation},
                                          {QStringLiteral("bob@localhost"), ChannelAffiliation::Member}});
    };
    // The second owner is an application id with no application running under it. Rights are given
    // to the id.
    change(LaterApp, ChannelAffiliation::Owner);
    QTRY_COMPARE(owner->outcomes.size(), 2);
    QCOMPARE(owner->outcomes.last(), QStringLiteral("modified 0"));

    // Each alone leaves an owner; the second after the first leaves none.
    change(LaterApp, ChannelAffiliation::NoAffiliation);
    change(AliceApp, ChannelAffiliation::NoAffiliation);
    QTRY_COMPARE(owner->outcomes.size(), 4);
    // Entries 0 and 1 are the creation and the second owner, so 2 and 3 are the two removals in
    // the order they were sent.
    QCOMPARE(owner->outcomes.at(2), QStringLiteral("modified 0"));
    QVERIFY2(owner->outcomes.at(3) != QStringLiteral("modified 0"), qPrintable(owner->outcomes.at(3)));
    owner->session->channelAffiliations(path);
    QTRY_COMPARE(owner->affiliations.size(), 1);
    // The refused change left the last owner in place.
    QVERIFY(owner->affiliations.at(0).contains(
        QStringLiteral("alice@localhost/%1 %2").arg(AliceApp).arg(int(ChannelAffiliation::Owner))));
}

void tst_XmppChannels::affiliationKeys_data()
{
    QTest::addColumn<bool>("othersChannel"); // Bob's channel rather than Alice's own
    QTest::addColumn<QString>("jid");
    // NoCondition in this column means that the change is to be accepted.
    QTest::addColumn<int>("condition");
    QTest::addRow("not a JID") << false << QStringLiteral("not-a-jid") << int(ErrorResponse::JidMalformed);
    QTest::addRow("own account without application") << false << QStringLiteral("alice@localhost")
                                                     << int(ErrorResponse::JidMalformed);
    QTest::addRow("own account, invalid application id") << false << QStringLiteral("alice@localhost/-bad")
                                                         << int(ErrorResponse::JidMalformed);
    QTest::addRow("own application, own channel") << false << QStringLiteral("alice@localhost/") + LaterApp
                                                  << int(ErrorResponse::NoCondition);
    // For another account the part after the slash may be anything: the server knows the account
    // alone. For Alice's own account it has to be a valid application id, as the rows above show.
    QTest::addRow("another account, own channel") << false << QStringLiteral("carol@localhost/any")
                                                  << int(ErrorResponse::NoCondition);
    // The engine keeps rights only on the channels its applications created.
    QTest::addRow("own application, another's channel") << true << QStringLiteral("alice@localhost/") + LaterApp
                                                        << int(ErrorResponse::Forbidden);
    QTest::addRow("another account, another's channel") << true << QStringLiteral("carol@localhost")
                                                        << int(ErrorResponse::Forbidden);
}

void tst_XmppChannels::affiliationKeys()
{
    QFETCH(bool, othersChannel);
    QFETCH(QString, jid);
    QFETCH(int, condition);
    std::unique_ptr<App> alice, bob;
    useChannels();
    QVERIFY(startAliceAndBob(alice, bob));
    App &creator = othersChannel ? *bob : *alice;
    // Only blanks are replaced, other characters of the tag stay: "not a JID" gives
    // /keys-not-a-JID, and the commas of the later rows remain in the path.
    const QString path = QStringLiteral("/keys-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    creator.session->createChannel(path);
    QTRY_COMPARE(creator.outcomes.size(), 1);
    QCOMPARE(creator.acks.last().errorType(), Acknowledgement::NoError);

    // This is 1 when Alice created the channel herself and 0 when Bob did.
    const int before = alice->outcomes.size();
    modifyAffiliations(*alice, path, {{jid, ChannelAffiliation::Member}});
    QTRY_COMPARE(alice->outcomes.size(), before + 1);
    // An accepted change also reads as NoCondition, so the wait above is needed: without it a row
    // that expects success could pass before the answer came.
    QCOMPARE(int(lastCondition(*alice)), condition);
}

void tst_XmppChannels::engineRestartKeepsChannels()
{
    // The state directory has to be the same for both runs of an engine, and set before the first.
    // It lies in the side's own directory, so the two engines do not share it.
    for (Side *side : {m_a.get(), m_b.get()})
        side->options.stateDirectory = side->directory.filePath(QStringLiteral("state"));
    std::unique_ptr<App> alice, bob;
    useChannels();
    QVERIFY(startAliceAndBob(alice, bob));
    const QString path = QStringLiteral("/kept");
    alice->session->createChannel(path);
    QTRY_COMPARE(alice->outcomes.size(), 1);
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions.size(), 1);

    // Both engines restart: the subscription and the owner's rights are still theirs.
    alice.reset();
    bob.reset();
    for (Side *side : {m_a.get(), m_b.get()}) {
        side->engine.stop();
        QVERIFY(side->start());
    }
    alice = m_a->app(AliceApp);
    bob = m_b->app(BobApp);
    auto other = m_a->app(LaterApp);
    QVERIFY(online(*alice) && online(*bob) && online(*other));
    bob->session->subscribedChannels();
    // Bob's application has not subscribed since the restart: the path comes from what was kept.
    QTRY_COMPARE(bob->subscribed, QList<QStringList>{QStringList{path}});
    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("after the restart"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 1);
    // The server would let any application of Alice's account delete the node. The refusal shows
    // that the engine still knows which of them created it.
    other->session->deleteChannel(path);
    QTRY_COMPARE(other->outcomes.size(), 1);
    QCOMPARE(lastCondition(*other), ErrorResponse::Forbidden);
    alice->session->deleteChannel(path);
    // This first outcome is the deletion. The creation was counted by the App that was dropped
    // before the restart.
    QTRY_COMPARE(alice->outcomes.size(), 1);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    QTRY_COMPARE(bob->subscriptions.last(), path + QStringLiteral(" 0 deleted"));
}

// The main function without a GUI makes a QCoreApplication, whose event loop is enough for the
// network traffic and the waits in the tests, and needs no display.
QTEST_GUILESS_MAIN(tst_XmppChannels)
#include "tst_xmppchannels.moc"
