#ifndef KORVANE_TESTS_XMPPSIDESTEST_H
#define KORVANE_TESTS_XMPPSIDESTEST_H

#include "xmppside.h"
#include "xmpptestserver.h"

#include <QObject>
#include <QStringList>

#include <memory>

class QXmppClient;

namespace XmppTesting {

/*!
    \class XmppTesting::XmppSidesTest
    \brief The fixture of the tests of two accounts: one throw-away server for the whole test
    class, with the given "user:password" accounts, and a fresh side for alice (m_a) and bob
    (m_b) for every test function.

    A test class derives from it and declares only its test functions; QTest finds the
    initialisation and clean-up slots here.
*/
class XmppSidesTest : public QObject
{
    Q_OBJECT

public:
    explicit XmppSidesTest(const QStringList &accounts);
    ~XmppSidesTest() override;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

protected:
    /*!
        Starts both engines and registers AliceApp as \a alice on alice's side and BobApp as
        \a bob on bob's; returns whether both came online.
    */
    bool startAliceAndBob(std::unique_ptr<App> &alice, std::unique_ptr<App> &bob);
    /*! Returns a plain client connected as \a user (a warning when it could not connect). */
    std::unique_ptr<QXmppClient> rawClient(const QString &user);
    /*!
        Has \a client publish one item \a itemId with the element \a xml (its text) to \a node
        of pubsub.localhost; returns whether \a xml parsed and the request went out.
    */
    static bool publishRaw(QXmppClient &client, const QString &node, const QString &itemId, const QString &xml);
    /*!
        Has \a alice create the channel \a path, on which anyone may publish, and \a bob subscribe
        to it; returns whether both were answered.
    */
    static bool openToAnyPublisher(App &alice, App &bob, const QString &path);

    std::unique_ptr<XmppTestServer> m_server;
    std::unique_ptr<Side> m_a;
    std::unique_ptr<Side> m_b;
};

} // namespace XmppTesting

#endif // KORVANE_TESTS_XMPPSIDESTEST_H
