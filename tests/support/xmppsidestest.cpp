#include "xmppsidestest.h"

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
    if (!m_a->start() || !m_b->start())
        return false;
    alice = m_a->app(AliceApp);
    bob = m_b->app(BobApp);
    return online(*alice) && online(*bob);
}

void XmppSidesTest::cleanup()
{
    m_a.reset();
    m_b.reset();
}

} // namespace XmppTesting
