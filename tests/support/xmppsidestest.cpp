/*
 * One server serves the whole test class, while each test function gets two new engines on it:
 * init() builds the sides and cleanup() drops them. A side takes the server's port and CA file
 * when it is built, so the server has to be running by then. The helpers drive either the two
 * engines or a plain QXmpp client that reaches the server without an engine.
 */
#include "xmppsidestest.h"

#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppPubSubIq.h>
#include <QXmppPubSubItem.h>

#include <QDomDocument>
#include <QSignalSpy>
#include <QTest>

namespace XmppTesting {

XmppSidesTest::XmppSidesTest(const QStringList &accounts)
    : m_server(std::make_unique<XmppTestServer>(accounts))
{
}

XmppSidesTest::~XmppSidesTest() = default;

void XmppSidesTest::initTestCase()
{
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void XmppSidesTest::init()
{
    // A test that stopped the server and failed before it started it again leaves it stopped.
    if (!m_server->isRunning())
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_a = std::make_unique<Side>(*m_server, QStringLiteral("alice"));
    m_b = std::make_unique<Side>(*m_server, QStringLiteral("bob"));
}

bool XmppSidesTest::startAliceAndBob(std::unique_ptr<App> &alice, std::unique_ptr<App> &bob)
{
    // On a false from here the caller's pointers are left as they were, so the result has to be
    // checked before they are used.
    if (!m_a->start() || !m_b->start())
        return false;
    alice = m_a->app(AliceApp);
    bob = m_b->app(BobApp);
    return online(*alice) && online(*bob);
}

std::unique_ptr<QXmppClient> XmppSidesTest::rawClient(const QString &user)
{
    auto client = std::make_unique<QXmppClient>();
    // The spy is in place before the connection begins, so the signal cannot be missed. After a
    // time-out the client is still returned, unconnected but not null.
    QSignalSpy connected(client.get(), &QXmppClient::connected);
    client->connectToServer(m_server->clientConfiguration(user, Password, QStringLiteral("raw")));
    if (!connected.wait(10000))
        qWarning() << "raw client" << user << "did not connect";
    return client;
}

bool XmppSidesTest::openToAnyPublisher(App &alice, App &bob, const QString &path)
{
    ChannelConfiguration configuration;
    configuration.setPublisherAccessModel(ChannelConfiguration::AccessModel0);
    alice.session->createChannel(path, &configuration);
    // Exactly one: both applications must come here with empty lists. With an outcome already
    // there the wait would end before the channel was answered.
    if (!QTest::qWaitFor([&] { return alice.outcomes.size() == 1; }))
        return false;
    bob.session->subscribeChannel(path);
    return QTest::qWaitFor([&] { return bob.subscriptions.size() == 1; });
}

bool XmppSidesTest::publishRaw(QXmppClient &client, const QString &node, const QString &itemId, const QString &xml)
{
    QDomDocument document;
    if (!document.setContent(xml))
        return false;
    QXmppPubSubItem item;
    item.setId(itemId);
    item.setContents(QXmppElement(document.documentElement()));
    QXmppPubSubIq iq;
    iq.setType(QXmppIq::Set);
    iq.setTo(QStringLiteral("pubsub.localhost"));
    iq.setQueryType(QXmppPubSubIq::PublishQuery);
    iq.setQueryNode(node);
    iq.setItems({item});
    // The service's answer is not awaited, so a publish that it refuses still returns true.
    return client.sendPacket(iq);
}

void XmppSidesTest::cleanup()
{
    // Members go in reverse order of declaration: the side's engine first, its temporary directory
    // last.
    m_a.reset();
    m_b.reset();
}

} // namespace XmppTesting
