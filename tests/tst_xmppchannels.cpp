// Channels on the publish-subscribe service of a throw-away prosody, shared by engine cores in
// XMPP mode on different accounts, with a Session for each application.
#include "xmppside.h"
#include "xmpptestserver.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppPubSubIq.h>
#include <QXmppPubSubItem.h>

#include <QDomDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Korvane;
using namespace XmppTesting;

namespace {

const QString AliceApp = QStringLiteral("com.example.alice");
const QString BobApp = QStringLiteral("com.example.bob");
const QString LaterApp = QStringLiteral("com.example.later");

// The link is up once the engine said so: Connected after the registration, without a later
// lost-link state.
bool online(App &app)
{
    return QTest::qWaitFor([&] { return app.lastStateIs(Session::Connected, Session::NoError); }, 10000);
}

} // namespace

class tst_XmppChannels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void channelAcrossAccounts();
    void whitelistChannel();
    void channelOutlivesAbsences();
    void forgedPublisher();

private:
    bool startWithChannels();

    std::unique_ptr<XmppTestServer> m_server;
    std::unique_ptr<Side> m_a;
    std::unique_ptr<Side> m_b;
};

void tst_XmppChannels::initTestCase()
{
    m_server.reset(new XmppTestServer({QStringLiteral("alice:secret"), QStringLiteral("bob:secret"),
                                       QStringLiteral("carol:secret")}));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void tst_XmppChannels::init()
{
    m_a.reset(new Side(*m_server, QStringLiteral("alice")));
    m_b.reset(new Side(*m_server, QStringLiteral("bob")));
}

void tst_XmppChannels::cleanup()
{
    m_a.reset();
    m_b.reset();
}

// Both engines with their channels on the server's publish-subscribe service.
bool tst_XmppChannels::startWithChannels()
{
    m_a->options.setXmppPubSubService(QStringLiteral("pubsub.localhost"));
    m_b->options.setXmppPubSubService(QStringLiteral("pubsub.localhost"));
    return m_a->start() && m_b->start();
}

void tst_XmppChannels::channelAcrossAccounts()
{
    QVERIFY(startWithChannels());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    auto bob2 = m_b->app(LaterApp);
    QVERIFY(online(*alice) && online(*bob) && online(*bob2));
    const QString path = QStringLiteral("/demo/news");

    ChannelConfiguration configuration;
    configuration.setTitle(QStringLiteral("News"));
    configuration.setDescription(QStringLiteral("Alice's news"));
    configuration.setPublisherAccessModel(ChannelConfiguration::AccessModel2);
    alice->session->createChannel(path, &configuration);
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
    QTRY_COMPARE(bob->outcomes.size(), 1);
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::ServerError);

    // Two applications of one account: one server subscription, both get every event.
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions, QStringList{path + QStringLiteral(" 1")});
    bob2->session->subscribeChannel(path);
    QTRY_COMPARE(bob2->subscriptions, QStringList{path + QStringLiteral(" 1")});
    QCOMPARE(bob->outcomes.last(), QStringLiteral("subscribed /demo/news 0"));
    bob->session->subscribedChannels();
    QTRY_COMPARE(bob->subscribed, QList<QStringList>{QStringList{path}});
    // The owner's lists come from the server, which keeps them per account.
    alice->session->channelSubscribers(path);
    QTRY_COMPARE(alice->subscribers, QList<QStringList>{QStringList{QStringLiteral("bob@localhost ")}});
    alice->session->channelAffiliations(path);
    QTRY_COMPARE(alice->affiliations,
                 QList<QStringList>{QStringList{QStringLiteral("alice@localhost %1").arg(int(ChannelAffiliation::Owner))}});

    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("Extra!"));
    news.setTitle(QStringLiteral("Headline"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 1);
    QTRY_COMPARE(bob2->published.size(), 1);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    const ChannelMessage got = bob->published.at(0);
    QCOMPARE(got.channelPath(), path);
    QCOMPARE(got.payload(), QStringLiteral("Extra!"));
    QCOMPARE(got.title(), QStringLiteral("Headline"));
    QCOMPARE(got.fromAddress().applicationId(), AliceApp);
    QCOMPARE(got.fromAddress().jid().fullJid(), QStringLiteral("alice@localhost/engine"));
    QCOMPARE(alice->published.size(), 0); // alice's account did not subscribe

    // The tree is made of the paths of the server's flat nodes.
    bob->session->discoverChannels(QStringLiteral("/"));
    bob->session->discoverChannels(QStringLiteral("/demo"));
    QTRY_COMPARE(bob->discovered.size(), 2);
    QCOMPARE(bob->discovered.at(0), QStringList{QStringLiteral("/demo %1").arg(int(Channel::Collection))});
    QCOMPARE(bob->discovered.at(1), QStringList{QStringLiteral("/demo/news %1").arg(int(Channel::Leaf))});

    // One application leaves; the account stays subscribed for the other.
    bob2->session->unsubscribeChannel(path);
    QTRY_COMPARE(bob2->subscriptions.size(), 2);
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 2);
    QCOMPARE(bob2->published.size(), 1);

    // A channel the server does not have: its error passes through.
    bob->session->subscribeChannel(QStringLiteral("/no/such"));
    QTRY_COMPARE(bob->outcomes.size(), 3);
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::ServerError);

    alice->session->deleteChannel(path);
    QTRY_COMPARE(alice->outcomes.size(), 2);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    QTRY_COMPARE(bob->subscriptions.last(), path + QStringLiteral(" 0 deleted"));
}


void tst_XmppChannels::whitelistChannel()
{
    Side c(*m_server, QStringLiteral("carol"));
    for (Side *side : {m_a.get(), m_b.get(), &c}) {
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
    configuration.setSubscribers({QStringLiteral("bob@localhost/") + BobApp});
    alice->session->createChannel(path, &configuration);
    QTRY_COMPARE(alice->outcomes, QStringList{QStringLiteral("created /private 0")});
    bob->session->subscribeChannel(path);
    carol->session->subscribeChannel(path);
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
    ChannelAffiliation affiliation;
    affiliation.setJid(Jid(QStringLiteral("not-a-jid")));
    affiliation.setAffiliation(ChannelAffiliation::Member);
    ChannelAffiliations change;
    change.setChannel(path);
    change.setAffiliationList({affiliation});
    alice->session->modifyChannelAffiliations(&change);
    QTRY_COMPARE(alice->outcomes.size(), 2);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::ServerError);
    affiliation.setJid(Jid(QStringLiteral("carol@localhost/") + LaterApp));
    change.setAffiliationList({affiliation});
    alice->session->modifyChannelAffiliations(&change);
    QTRY_COMPARE(alice->outcomes.size(), 3);
    QCOMPARE(alice->outcomes.last(), QStringLiteral("modified 0"));
    carol->session->subscribeChannel(path);
    QTRY_COMPARE(carol->outcomes.size(), 2);
    QCOMPARE(carol->acks.last().errorType(), Acknowledgement::NoError);
    alice->session->sendMessage(&news);
    QTRY_COMPARE(carol->published.size(), 1);
    QCOMPARE(carol->published.at(0).payload(), QStringLiteral("for members"));
}


void tst_XmppChannels::channelOutlivesAbsences()
{
    QVERIFY(startWithChannels());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*alice) && online(*bob));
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
    QTRY_COMPARE(alice->acks.size(), 2);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    bob = m_b->app(BobApp);
    QTRY_COMPARE(bob->published.size(), 1);
    QCOMPARE(bob->published.at(0).payload(), QStringLiteral("while you were away"));

    // The server restarts: it keeps the node and the account's subscription.
    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(alice->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(online(*alice) && online(*bob));
    news.setPayload(QStringLiteral("after the restart"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE_WITH_TIMEOUT(bob->published.size(), 2, 10000);
    QCOMPARE(bob->published.at(1).payload(), QStringLiteral("after the restart"));
}


void tst_XmppChannels::forgedPublisher()
{
    QVERIFY(startWithChannels());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*alice) && online(*bob));
    const QString path = QStringLiteral("/open");
    ChannelConfiguration configuration;
    configuration.setPublisherAccessModel(ChannelConfiguration::AccessModel0); // anyone may publish
    alice->session->createChannel(path, &configuration);
    QTRY_COMPARE(alice->outcomes.size(), 1);
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions.size(), 1);

    // Carol's plain client writes Alice's engine and application into the payload.
    QXmppClient carol;
    QSignalSpy connected(&carol, &QXmppClient::connected);
    carol.connectToServer(m_server->clientConfiguration(QStringLiteral("carol"), Password, QStringLiteral("raw")));
    QVERIFY(connected.wait(10000));
    QDomDocument document;
    QVERIFY(document.setContent(QStringLiteral("<notification xmlns='urn:korvane:notification:0' "
                                               "from-application='%1' publisher='alice@localhost/engine'>forged</notification>")
                                    .arg(AliceApp)));
    QXmppPubSubItem item;
    item.setId(QStringLiteral("forged-1"));
    item.setContents(QXmppElement(document.documentElement()));
    QXmppPubSubIq publish;
    publish.setType(QXmppIq::Set);
    publish.setTo(QStringLiteral("pubsub.localhost"));
    publish.setQueryType(QXmppPubSubIq::PublishQuery);
    publish.setQueryNode(path);
    publish.setItems({item});
    QVERIFY(carol.sendPacket(publish));

    QTRY_COMPARE(bob->published.size(), 1);
    const ChannelMessage got = bob->published.at(0);
    QCOMPARE(got.payload(), QStringLiteral("forged"));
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

QTEST_GUILESS_MAIN(tst_XmppChannels)
#include "tst_xmppchannels.moc"
