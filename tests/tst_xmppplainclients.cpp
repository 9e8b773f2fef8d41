// An engine and the XMPP clients that are not engines: what such a client gets back when the
// engine cannot take its message.
#include "xmppsidestest.h"

#include <QXmppClient.h>
#include <QXmppMessage.h>

#include <QTest>

#include <memory>

using namespace Korvane;
using namespace XmppTesting;

class tst_XmppPlainClients : public XmppSidesTest
{
    Q_OBJECT

public:
    tst_XmppPlainClients()
        : XmppSidesTest({QStringLiteral("alice:secret"), QStringLiteral("bob:secret"), QStringLiteral("carol:secret")})
    {
    }

private Q_SLOTS:
    void refusedPlainMessagesAreAnswered_data();
    void refusedPlainMessagesAreAnswered();
};

void tst_XmppPlainClients::refusedPlainMessagesAreAnswered_data()
{
    QTest::addColumn<bool>("withDefaultApplication");
    QTest::addColumn<int>("refused");   // of the five messages, the last ones
    QTest::addColumn<int>("condition"); // a QXmppStanza::Error::Condition
    QTest::addRow("the default application is full") << true << 3 << int(QXmppStanza::Error::ResourceConstraint);
    QTest::addRow("no default application") << false << 5 << int(QXmppStanza::Error::ItemNotFound);
}

// A client's message the engine cannot deliver comes back to it as an error under its id, as an
// engine's does, instead of vanishing.
void tst_XmppPlainClients::refusedPlainMessagesAreAnswered()
{
    QFETCH(bool, withDefaultApplication);
    QFETCH(int, refused);
    QFETCH(int, condition);
    constexpr int Sent = 5;
    if (withDefaultApplication)
        m_b->options.setXmppDefaultApplication(BobApp);
    m_b->options.maximumHeldMessages = Sent - refused;
    QVERIFY(m_b->start());
    {
        // Registered, then away: what arrives is held for it, up to the bound.
        auto bob = m_b->app(BobApp);
        QVERIFY(online(*bob));
    }

    auto person = rawClient(QStringLiteral("carol"));
    QVERIFY(person->isConnected());
    QStringList errors;
    connect(person.get(), &QXmppClient::messageReceived, this, [&](const QXmppMessage &message) {
        if (message.type() == QXmppMessage::Error && int(message.error().condition()) == condition)
            errors << message.id();
    });
    for (int i = 0; i < Sent; ++i) {
        QXmppMessage message(QString(), QStringLiteral("bob@localhost/engine"), QStringLiteral("hello %1").arg(i));
        message.setId(QStringLiteral("plain-%1").arg(i));
        message.setType(QXmppMessage::Chat);
        QVERIFY(person->sendPacket(message));
    }
    QTRY_COMPARE(errors.size(), refused);
    QStringList expected;
    for (int i = Sent - refused; i < Sent; ++i)
        expected << QStringLiteral("plain-%1").arg(i);
    QCOMPARE(errors, expected);
}

QTEST_GUILESS_MAIN(tst_XmppPlainClients)
#include "tst_xmppplainclients.moc"
