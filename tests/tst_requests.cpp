// Every request of the Session, decoded at the test engine and checked field by field.
#include "sessionfixture.h"

#include "session_p.h"

#include <xmppaccountmessage.h>
#include <xmppchannelsubscriptionrequestmessage.h>
#include <xmppconsumedmessage.h>
#include <xmppcreatechannelmessage.h>
#include <xmppdeletechannelmessage.h>
#include <xmppdiscoverchannelsmessage.h>
#include <xmppdiscoversubscribedchannelsmessage.h>
#include <xmppgetsettingsmessage.h>
#include <xmppgetwakeupmessages.h>
#include <xmppmodifyaffiliationmessage.h>
#include <xmpppublishmessage.h>
#include <xmppreceiptmessage.h>
#include <xmppregistermessage.h>
#include <xmppremovemessages.h>
#include <xmpprequestchannelconfigurationmessage.h>
#include <xmppretrieveaffiliationrequestmessage.h>
#include <xmppsendmessage.h>
#include <xmppsettingsmessage.h>
#include <xmppsubscribemessage.h>
#include <xmppunsubscribemessage.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Korvane;

using Operation = std::function<void(Session &)>;
using Check = std::function<void(const XmppBaseMessage &)>;
// Qt Test keeps each cell of a data table as a metatype value, so both function types have to be
// registered, at global scope, before addColumn and QFETCH can use them. They differ in their
// parameter, which makes them two distinct types with one declaration each.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Check)

namespace {

// The result refers into the message passed in, so it must not outlive it. A mismatch ends the
// whole program, because a function that returns a reference has nothing to hand back, and a
// failing QVERIFY could only leave this function and not the test that called it.
template <typename T>
const T &as(const XmppBaseMessage &message)
{
    // Casting the pointer gives null on a mismatch, where casting the reference would throw. The
    // null is what lets the failure report the type of the message that did arrive.
    const T *typed = dynamic_cast<const T *>(&message);
    if (!typed)
        qFatal("request decoded to the wrong class (type %d)", int(message.type()));
    return *typed;
}

// A received message as the handler fills it: the sender is protected.
struct ReceivedMessage : PointToPointMessage
{
    using Message::setFromAddress;
};

// Passing a null string as the application id gives an address that has only a JID, which the
// service address row relies on.
Address address(const QString &jid, const QString &applicationId)
{
    Address a;
    a.setJid(Jid(jid));
    a.setApplicationId(applicationId);
    return a;
}

} // namespace

// Three of the tests are driven by tables: a _data slot lists rows, each holding an operation on
// the session and a check of the decoded request, and the slot of the same name runs once per row
// through checkRequest. The other tests talk to the session directly, mostly where the return
// value, an untouched argument or the absence of a request matters. A new fixture surrounds each
// row, so request identifiers start again each time: the wake-up request has number 1 and the
// first request of the test number 2.
class tst_Requests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around each row of a table, not just around each test
    // function. No row can therefore see requests or identifiers left by the one before.
    void init();
    void cleanup();

    void channelRequests_data();
    // Qt Test pairs a test with its table by name, so each group needs a slot of its own even
    // though the three bodies are the same.
    void channelRequests() { checkRequest(); }
    void messagingRequests_data();
    void messagingRequests() { checkRequest(); }
    void registrationRequests_data();
    void registrationRequests() { checkRequest(); }

    void wakeUpRequest();
    void nullPointers();
    void unknownRequestCodes_data();
    void unknownRequestCodes();
    void createChannelLeavesCallersConfiguration();
    void receiptWithoutApplicationId();
    void settingsIconIsPng();
    void noIconFileWritten();
    void version();

private:
    void addColumns();
    void checkRequest();

    std::unique_ptr<SessionFixture> f;
    // The request that connectAs returned in init. It is kept for wakeUpRequest, which checks its
    // fields, and for checkRequest, which compares its ipc id with that of later requests.
    std::unique_ptr<XmppBaseMessage> m_wakeUp;
};

void tst_Requests::init()
{
    f.reset(new SessionFixture);
    // A failure here or below keeps the test function from running, so the tests can use the
    // fixture and m_wakeUp without checking them again.
    QVERIFY(f->start());
    // Connecting uses up the first identifier. This is why the tests expect requestIdText(2) on
    // the first request they issue themselves.
    m_wakeUp = f->connectAs("app");
    QVERIFY(m_wakeUp);
}

void tst_Requests::cleanup()
{
    m_wakeUp.reset();
    f.reset();
}

// Rows are filled by position, and the type of each value must match its column exactly. The rows
// therefore wrap their lambdas in Operation or Check and cast the message type to int: a bare
// lambda or enumerator would have another type and be rejected.
void tst_Requests::addColumns()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("hasId");
    QTest::addColumn<Check>("check");
}

// The fields every request carries, then the row's own.
void tst_Requests::checkRequest()
{
    QFETCH(Operation, operation);
    QFETCH(int, type);
    QFETCH(bool, hasId);
    QFETCH(Check, check);

    // The operation runs to its end before the request is fetched. Objects that it creates on its
    // stack are gone by then, so the checks see only what the session took from them during the
    // call.
    operation(*f->session);
    auto request = f->engine.takeRequest();
    QVERIFY(request);
    QCOMPARE(int(request->type()), type);
    // Rows pass false here when the identifier does not come from the session's sequence. The
    // markConsumed rows do so and test the form of the identifier themselves.
    if (hasId)
        QCOMPARE(request->messageId(), requestIdText(2));
    // Requests have to carry the same ipc id as the wake-up request that opened the connection.
    QCOMPARE(request->ipcId(), m_wakeUp->ipcId());
    QCOMPARE(request->applicationId(), QString("app"));
    // The error fields belong to the base message, so requests carry them too, and in a request
    // they must all be zero.
    QCOMPARE(int(request->generalError()), 0);
    QCOMPARE(int(request->channelError()), 0);
    QCOMPARE(int(request->xmppErrorType()), 0);
    QCOMPARE(int(request->xmppErrorFeature()), 0);
    QCOMPARE(int(request->zelError()), 0);
    // A failed comparison inside the check returns only from the lambda, though Qt Test still
    // records it against this row. Being the last statement, it leaves nothing here to run on
    // after such a failure.
    check(*request);
}

void tst_Requests::channelRequests_data()
{
    addColumns();

    // Each property gets a distinct value, so two fields swapped on the way would show up. The two
    // access models differ for the same reason.
    QTest::addRow("createChannel") << Operation([](Session &s) {
        ChannelConfiguration c;
        c.setTitle("Title");
        c.setDescription("Description");
        c.setSubscribers({"s1", "s2"});
        c.setPublishers({"p1"});
        c.setBanned({"b1"});
        c.setSubscriberAccessModel(ChannelConfiguration::AccessModel2);
        c.setPublisherAccessModel(ChannelConfiguration::AccessModel1);
        c.setChannelType(Channel::Collection);
        s.createChannel("/name", &c);
    }) << int(XmppBaseMessage::TypeCreateChannel) << true << Check([](const XmppBaseMessage &m) {
        const auto &r = as<XmppCreateChannelMessage>(m);
        QCOMPARE(r.ownerApplicationId(), QString("app"));
        QCOMPARE(r.channelPath(), QString("/name"));
        QCOMPARE(r.title(), QString("Title"));
        QCOMPARE(r.description(), QString("Description"));
        QCOMPARE(r.subscribingApplicationList(), QStringList({"s1", "s2"}));
        QCOMPARE(r.publishingApplicationList(), QStringList({"p1"}));
        QCOMPARE(r.bannedApplicationList(), QStringList({"b1"}));
        // The enumerators' own values, not the engine's access-model codes.
        QCOMPARE(r.subscriberAccessModel(), 2);
        QCOMPARE(r.publisherAccessModel(), 1);
        // Collection arrives as 1, while a channel created without a configuration arrives as 0,
        // as the next row shows.
        QCOMPARE(r.nodeType(), 1);
        QCOMPARE(r.maximumDelay(), 0);
        QCOMPARE(int(r.direction()), 1);
    });
    // Leaving the configuration out still sends a complete request, with empty texts and lists and
    // zero for the access model and node type.
    QTest::addRow("createChannel, no configuration") << Operation([](Session &s) {
        s.createChannel("/plain");
    }) << int(XmppBaseMessage::TypeCreateChannel) << true << Check([](const XmppBaseMessage &m) {
        const auto &r = as<XmppCreateChannelMessage>(m);
        QCOMPARE(r.channelPath(), QString("/plain"));
        QVERIFY(r.title().isEmpty());
        QVERIFY(r.subscribingApplicationList().isEmpty());
        QCOMPARE(r.subscriberAccessModel(), 0);
        QCOMPARE(r.nodeType(), 0);
    });
    QTest::addRow("deleteChannel") << Operation([](Session &s) { s.deleteChannel("/d"); })
        << int(XmppBaseMessage::TypeDeleteChannel) << true << Check([](const XmppBaseMessage &m) {
        QCOMPARE(as<XmppDeleteChannelMessage>(m).channel(), QString("/d"));
        QCOMPARE(as<XmppDeleteChannelMessage>(m).ownerApplicationId(), QString("app"));
    });
    QTest::addRow("subscribeChannel") << Operation([](Session &s) { s.subscribeChannel("/s"); })
        << int(XmppBaseMessage::TypeSubscribe) << true << Check([](const XmppBaseMessage &m) {
        QCOMPARE(as<XmppSubscribeMessage>(m).subscriptionChannel(), QString("/s"));
        QCOMPARE(as<XmppSubscribeMessage>(m).subscriberApplicationId(), QString("app"));
    });
    QTest::addRow("unsubscribeChannel") << Operation([](Session &s) { s.unsubscribeChannel("/u"); })
        << int(XmppBaseMessage::TypeUnsubscribe) << true << Check([](const XmppBaseMessage &m) {
        QCOMPARE(as<XmppUnsubscribeMessage>(m).subscriptionChannel(), QString("/u"));
        QCOMPARE(as<XmppUnsubscribeMessage>(m).subscriberApplicationId(), QString("app"));
    });
    QTest::addRow("subscribedChannels") << Operation([](Session &s) { s.subscribedChannels(); })
        << int(XmppBaseMessage::TypeDiscoverSubscribedChannels) << true << Check([](const XmppBaseMessage &m) {
        QCOMPARE(as<XmppDiscoverSubscribedChannelsMessage>(m).requesterApplicationId(), QString("app"));
        // The message class also has a list of subscribed channels, which stays empty in a
        // request.
        QVERIFY(as<XmppDiscoverSubscribedChannelsMessage>(m).channelSubscribedItemList().isEmpty());
    });
    QTest::addRow("channelConfiguration") << Operation([](Session &s) { s.channelConfiguration("/c"); })
        << int(XmppBaseMessage::TypeRequestChannelConfiguration) << true << Check([](const XmppBaseMessage &m) {
        QCOMPARE(as<XmppRequestChannelConfigurationMessage>(m).channelPath(), QString("/c"));
        QCOMPARE(as<XmppRequestChannelConfigurationMessage>(m).requesterApplicationId(), QString("app"));
    });
    QTest::addRow("channelAffiliations") << Operation([](Session &s) { s.channelAffiliations("/a"); })
        << int(XmppBaseMessage::TypeRetrieveAffiliation) << true << Check([](const XmppBaseMessage &m) {
        QCOMPARE(as<XmppRetrieveAffiliationRequestMessage>(m).affiliationChannel(), QString("/a"));
        QCOMPARE(as<XmppRetrieveAffiliationRequestMessage>(m).requesterApplicationId(), QString("app"));
    });
    QTest::addRow("discoverChannels") << Operation([](Session &s) { s.discoverChannels("/root"); })
        << int(XmppBaseMessage::TypeDiscoverChannels) << true << Check([](const XmppBaseMessage &m) {
        QCOMPARE(as<XmppDiscoverChannelsMessage>(m).channelPath(), QString("/root"));
        QVERIFY(as<XmppDiscoverChannelsMessage>(m).channelItemList().isEmpty());
    });
    QTest::addRow("channelSubscribers") << Operation([](Session &s) { s.channelSubscribers("/subs"); })
        << int(XmppBaseMessage::TypeChannelSubscriptionRequest) << true << Check([](const XmppBaseMessage &m) {
        QCOMPARE(as<XmppChannelSubscriptionRequestMessage>(m).channelSubscriptionPath(), QString("/subs"));
        QCOMPARE(as<XmppChannelSubscriptionRequestMessage>(m).requesterApplicationId(), QString("app"));
    });
    QTest::addRow("modifyChannelAffiliations") << Operation([](Session &s) {
        // The value is taken as an int so that a row can pass a number with no enumerator, such as
        // the 7 below.
        auto affiliation = [](const QString &jid, int value) {
            ChannelAffiliation a;
            a.setJid(Jid(jid));
            a.setAffiliation(ChannelAffiliation::Affiliation(value));
            return a;
        };
        ChannelAffiliations affiliations;
        affiliations.setChannel("/m");
        // The request must go out under the session's own identifier: checkRequest expects
        // requestIdText(2), so this text would fail there if it were used.
        affiliations.setId("not sent");
        affiliations.setAffiliationList({affiliation("z@x.y/r", ChannelAffiliation::Owner),
                                         affiliation("a@x.y", ChannelAffiliation::PublishOnly),
                                         affiliation("z@x.y/r", ChannelAffiliation::Outcast),
                                         affiliation("m@x.y", 7)});
        s.modifyChannelAffiliations(&affiliations);
    }) << int(XmppBaseMessage::TypeModifyAffiliation) << true << Check([](const XmppBaseMessage &m) {
        const auto &r = as<XmppModifyAffiliationMessage>(m);
        QCOMPARE(r.affiliationChannel(), QString("/m"));
        // One entry per full JID, the later one winning; values outside the enum read "none".
        const QMap<QString, QString> expected{
            {"a@x.y", "publish-only"}, {"m@x.y", "none"}, {"z@x.y/r", "outcast"}};
        QCOMPARE(r.jidAffiliationMap(), expected);
    });
}

void tst_Requests::messagingRequests_data()
{
    addColumns();

    // Sets every property that this check looks at, so a field dropped on the way is noticed. Some
    // change name in the request: the receipt flag is read back as isReliable, the audio
    // notification as isAlert and the type as categoryType.
    QTest::addRow("sendMessage, user address") << Operation([](Session &s) {
        PointToPointMessage m;
        m.setToAddress(address("bob@example.org/phone", "app.bob"));
        m.setPayload("hello");
        m.setPayloadType("text/plain");
        m.setPayloadEncoding("utf-8");
        m.setIconUrl(QUrl("http://example.org/icon.png"));
        m.setTitle("Title");
        m.setSubTitle("Subtitle");
        m.setType("chat");
        m.setAudioNotification(true);
        m.setRequestReceipt(true);
        m.setWakeUp(true);
        m.setMaximumDelay(10);
        s.sendMessage(&m);
    }) << int(XmppBaseMessage::TypeSend) << true << Check([](const XmppBaseMessage &m) {
        const auto &r = as<XmppSendMessage>(m);
        QCOMPARE(r.receiverId(), QString("bob@example.org/phone"));
        QCOMPARE(r.receiverApplication(), QString("app.bob"));
        QCOMPARE(r.body(), QString("hello"));
        QCOMPARE(r.contentType(), QString("text/plain"));
        QCOMPARE(r.encodingType(), QString("utf-8"));
        // The application id of the address goes out twice, as the receiver application and as the
        // target application, and both must agree.
        QCOMPARE(r.targetApplication(), QString("app.bob"));
        QCOMPARE(r.senderApplication(), QString("app"));
        QCOMPARE(r.url(), QString("http://example.org/icon.png"));
        QCOMPARE(r.title(), QString("Title"));
        QCOMPARE(r.subTitle(), QString("Subtitle"));
        QCOMPARE(r.categoryType(), QString("chat"));
        QVERIFY(r.isAlert());
        QVERIFY(r.isReliable());
        QVERIFY(!r.isService());
        QVERIFY(r.isWakeUp());
        // The delay is multiplied by 1000 on its way into the request: 10 becomes 10000 here, and
        // 3600 becomes 3600000 in the channel row.
        QCOMPARE(r.maximumDelay(), 10000);
    });
    // An address with neither a user part nor an application id is sent as a service message.
    // Properties left unset must arrive as empty texts and a zero delay.
    QTest::addRow("sendMessage, service address") << Operation([](Session &s) {
        PointToPointMessage m;
        m.setToAddress(address("notify.example.org", QString()));
        s.sendMessage(&m);
    }) << int(XmppBaseMessage::TypeSend) << true << Check([](const XmppBaseMessage &m) {
        const auto &r = as<XmppSendMessage>(m);
        QVERIFY(r.isService());
        QVERIFY(r.receiverApplication().isEmpty());
        QVERIFY(r.targetApplication().isEmpty());
        QVERIFY(r.url().isEmpty());
        QCOMPARE(r.maximumDelay(), 0);
    });
    // The static type of the argument picks the overload, and a ChannelMessage leaves as a publish
    // request instead of a send request. The receipt flag is false here and true in the user
    // address row, so both values are covered.
    QTest::addRow("sendMessage, channel") << Operation([](Session &s) {
        ChannelMessage m;
        m.setChannelPath("/news");
        m.setPayload("headline");
        m.setPayloadType("text/plain");
        m.setPayloadEncoding("utf-8");
        m.setIconUrl(QUrl("http://example.org/n.png"));
        m.setTitle("T");
        m.setSubTitle("S");
        m.setType("news");
        m.setAudioNotification(true);
        m.setRequestReceipt(false);
        m.setWakeUp(true);
        m.setMaximumDelay(3600);
        s.sendMessage(&m);
    }) << int(XmppBaseMessage::TypePublish) << true << Check([](const XmppBaseMessage &m) {
        const auto &r = as<XmppPublishMessage>(m);
        QCOMPARE(r.senderApplication(), QString("app"));
        QCOMPARE(r.contentType(), QString("text/plain"));
        QCOMPARE(r.encodingType(), QString("utf-8"));
        QCOMPARE(r.channelPath(), QString("/news"));
        QCOMPARE(r.body(), QString("headline"));
        QCOMPARE(r.url(), QString("http://example.org/n.png"));
        QCOMPARE(r.title(), QString("T"));
        QCOMPARE(r.subTitle(), QString("S"));
        QCOMPARE(r.categoryType(), QString("news"));
        QVERIFY(r.isAlert());
        QVERIFY(!r.isReliable());
        QVERIFY(r.isWakeUp());
        QCOMPARE(r.maximumDelay(), 3600000);
    });
    // A receipt travels back to where the message came from, so the sender's address supplies the
    // destination fields. The message's own id goes into receiptId, while the receipt itself takes
    // the next identifier of the session.
    QTest::addRow("sendReceipt") << Operation([](Session &s) {
        ReceivedMessage m;
        m.setId("received-7");
        m.setFromAddress(address("carol@example.org/pc", "app.carol"));
        // A failure here leaves only the lambda; checkRequest still goes on to fetch a request.
        QVERIFY(s.sendReceipt(&m));
    }) << int(XmppBaseMessage::TypeReceipt) << true << Check([](const XmppBaseMessage &m) {
        const auto &r = as<XmppReceiptMessage>(m);
        QCOMPARE(r.receiptId(), QString("received-7"));
        QCOMPARE(r.addressId(), QString("carol@example.org/pc"));
        QCOMPARE(r.addressApplication(), QString("app.carol"));
        QCOMPARE(r.targetApplication(), QString("app.carol"));
        QCOMPARE(r.senderApplication(), QString("app"));
    });
    QTest::addRow("markConsumed") << Operation([](Session &s) { s.markConsumed({"m1", "m2"}); })
        << int(XmppBaseMessage::TypeConsumed) << false << Check([](const XmppBaseMessage &m) {
        QCOMPARE(as<XmppConsumedMessage>(m).consumedMessageIdList(), QStringList({"m1", "m2"}));
        // The identifier is six lowercase hexadecimal digits rather than a number from the
        // sequence. exactMatch covers the whole text, so a longer one fails.
        QVERIFY(QRegExp("[0-9a-f]{6}").exactMatch(m.messageId()));
    });
    // An empty list is still sent as a request and not dropped.
    QTest::addRow("markConsumed, empty list") << Operation([](Session &s) { s.markConsumed({}); })
        << int(XmppBaseMessage::TypeConsumed) << false << Check([](const XmppBaseMessage &m) {
        QVERIFY(as<XmppConsumedMessage>(m).consumedMessageIdList().isEmpty());
        QCOMPARE(m.messageId().size(), 6);
    });
    QTest::addRow("cancelMessageSending") << Operation([](Session &s) {
        RequestId a, empty;
        a.setId("100");
        // Duplicates and empty identifiers are passed on as they are, in the given order: three
        // entries in, three items out.
        s.cancelMessageSending({a, a, empty});
    }) << int(XmppBaseMessage::TypeRemoveMessages) << true << Check([](const XmppBaseMessage &m) {
        const auto &r = as<XmppRemoveMessages>(m);
        QCOMPARE(r.requesterApplicationId(), QString("app"));
        const auto items = r.removedItems();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0).requestId, QString("100"));
        QCOMPARE(items.at(1).requestId, QString("100"));
        QVERIFY(items.at(2).requestId.isEmpty());
        // The removed flag must be false for each item in a request.
        for (const auto &item : items)
            QVERIFY(!item.removed);
    });
    QTest::addRow("cancelMessageSending, empty list") << Operation([](Session &s) {
        s.cancelMessageSending({});
    }) << int(XmppBaseMessage::TypeRemoveMessages) << true << Check([](const XmppBaseMessage &m) {
        QVERIFY(as<XmppRemoveMessages>(m).removedItems().isEmpty());
    });
}

void tst_Requests::registrationRequests_data()
{
    addColumns();

    QTest::addRow("registerApplication") << Operation([](Session &s) {
        // The connection ends with this object, when the lambda returns. The signal must therefore
        // be emitted during registerApplication itself, or the certificate would be missing from
        // the request.
        QObject context;
        QObject::connect(&s, &Session::authenticationRequired, &context,
                         [](Authenticator &a) { a.setCertificate("the-certificate"); });
        s.registerApplication();
    }) << int(XmppBaseMessage::TypeRegister) << true << Check([](const XmppBaseMessage &m) {
        QCOMPARE(as<XmppRegisterMessage>(m).certificate(), QString("the-certificate"));
        QCOMPARE(as<XmppRegisterMessage>(m).applicationPath(), QCoreApplication::applicationFilePath());
    });
    // With nobody connected to the signal, registration still goes ahead and carries an empty
    // certificate.
    QTest::addRow("registerApplication, no slot") << Operation([](Session &s) {
        s.registerApplication();
    }) << int(XmppBaseMessage::TypeRegister) << true << Check([](const XmppBaseMessage &m) {
        QVERIFY(as<XmppRegisterMessage>(m).certificate().isEmpty());
    });
    // This request has no fields of its own to compare, so the common checks in checkRequest are
    // the whole test.
    QTest::addRow("unregisterApplication") << Operation([](Session &s) { s.unregisterApplication(); })
        << int(XmppBaseMessage::TypeUnregister) << true << Check([](const XmppBaseMessage &) {});
    QTest::addRow("getAccountInformation") << Operation([](Session &s) { s.getAccountInformation(); })
        << int(XmppBaseMessage::TypeAccount) << true << Check([](const XmppBaseMessage &m) {
        // QString treats a null and an empty text as equal, so either one passes.
        QCOMPARE(as<XmppAccountMessage>(m).fullJid(), QString(""));
    });
    // A query shares many fields with a settings request, and these are its fixed values: the
    // wake-up and notification UI flags are true, while the other flags are false and the path and
    // lists are empty.
    QTest::addRow("getApplicationSettings") << Operation([](Session &s) { s.getApplicationSettings(); })
        << int(XmppBaseMessage::TypeGetSettings) << true << Check([](const XmppBaseMessage &m) {
        const auto &r = as<XmppGetSettingsMessage>(m);
        QVERIFY(r.wakeUp());
        QVERIFY(r.isUsingNotificationUi());
        QVERIFY(r.iconPath().isEmpty());
        QVERIFY(r.applicationList().isEmpty());
        QVERIFY(r.blockedApplicationList().isEmpty());
        QVERIFY(!r.isAlert());
        QVERIFY(!r.isNuiUpdate());
        QCOMPARE(r.requesterApplicationId(), QString("app"));
    });
    QTest::addRow("setApplicationSettings") << Operation([](Session &s) {
        ApplicationSettings settings;
        settings.setWakeUp(true);
        // Turning the user notification off with a null image must leave both the icon path and
        // the icon data empty. It is also the one flag set to false, so it cannot be confused with
        // its neighbours.
        settings.setUserNotification(false, QImage());
        settings.setAudioNotification(true);
        settings.setNotificationUiUpdate(true);
        s.setApplicationSettings(&settings);
    }) << int(XmppBaseMessage::TypeSettings) << true << Check([](const XmppBaseMessage &m) {
        const auto &r = as<XmppSettingsMessage>(m);
        QVERIFY(r.wakeUp());
        QVERIFY(!r.isUsingNotificationUi());
        QVERIFY(r.iconPath().isEmpty());
        QVERIFY(r.iconData().isEmpty());
        QVERIFY(r.isAlert());
        QVERIFY(r.isNuiUpdate());
        QCOMPARE(r.requesterApplicationId(), QString("app"));
    });
}

// Looks at the request that init received while connecting, so this test issues none itself. Both
// markers repeat the request's own identifier, and the four flags are clear.
void tst_Requests::wakeUpRequest()
{
    const auto &r = as<XmppGetWakeupMessages>(*m_wakeUp);
    QCOMPARE(r.messageId(), requestIdText(1));
    QCOMPARE(r.requesterApplicationId(), QString("app"));
    QCOMPARE(r.startMarker(), r.messageId());
    QCOMPARE(r.endMarker(), r.messageId());
    QVERIFY(!r.isFirstFlag() && !r.isSecondFlag() && !r.isThirdFlag() && !r.isFourthFlag());
}

void tst_Requests::nullPointers()
{
    Session &s = *f->session;
    // Watches from before the first call, so that a null argument which changed the session's
    // state would be counted.
    QSignalSpy states(&s, &Session::stateChanged);
    // The cast selects the overload; a bare nullptr would fit both message types and not compile.
    QVERIFY(s.sendMessage(static_cast<const PointToPointMessage *>(nullptr)).id().isEmpty());
    QVERIFY(s.sendMessage(static_cast<const ChannelMessage *>(nullptr)).id().isEmpty());
    QVERIFY(s.modifyChannelAffiliations(nullptr).id().isEmpty());
    QVERIFY(!s.sendReceipt(nullptr));
    s.setApplicationSettings(nullptr);
    QCOMPARE(states.count(), 0);

    // Nothing was built: the next request is the marker, with the next identifier in sequence.
    s.getAccountInformation();
    auto next = f->engine.takeRequest();
    QVERIFY(next);
    QCOMPARE(int(next->type()), int(XmppBaseMessage::TypeAccount));
    // A null call that had used up an identifier would push this one past 2, and one that had sent
    // something would have put another request ahead of it.
    QCOMPARE(next->messageId(), requestIdText(2));
}

void tst_Requests::unknownRequestCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addRow("50") << 50;
    QTest::addRow("58") << 58;
}

void tst_Requests::unknownRequestCodes()
{
    QFETCH(int, code);
    // Reaches the internal object through the QObject tree, because the request codes are plain
    // numbers only at that level.
    auto *core = f->session->findChild<SessionPrivate *>();
    QVERIFY(core);
    // Three calls use up identifiers 2, 3 and 4. The unknown code in the middle takes 3 but
    // returns an empty id, so the next valid call gets 4.
    QCOMPARE(core->channelRequest(52, "/x").id(), requestIdText(2));
    QVERIFY(core->channelRequest(code, "/x").id().isEmpty());
    // The spent identifier is skipped.
    QCOMPARE(core->channelRequest(52, "/y").id(), requestIdText(4));
    // The engine sees 2 followed directly by 4, which shows that nothing was sent for the unknown
    // code.
    QCOMPARE(f->engine.takeRequest()->messageId(), requestIdText(2));
    QCOMPARE(f->engine.takeRequest()->messageId(), requestIdText(4));
}

// The path given to createChannel goes into the request, while the caller's configuration keeps
// its own path. Writing the requested path into the caller's object would fail the first
// comparison.
void tst_Requests::createChannelLeavesCallersConfiguration()
{
    ChannelConfiguration configuration;
    configuration.setChannelPath("/callers");
    configuration.setTitle("kept");
    f->session->createChannel("/requested", &configuration);
    QCOMPARE(configuration.channelPath(), QString("/callers"));
    const auto request = f->engine.takeRequest();
    QCOMPARE(as<XmppCreateChannelMessage>(*request).channelPath(), QString("/requested"));
    QCOMPARE(as<XmppCreateChannelMessage>(*request).title(), QString("kept"));
}

void tst_Requests::receiptWithoutApplicationId()
{
    // A session that has no application id yet can issue no receipt request.
    f.reset(new SessionFixture);
    // The fixture from init is already connected as "app", so it is replaced by one that is
    // started without calling connectAs. The new one is constructed before the old one is
    // destroyed, so both exist for a moment.
    QVERIFY(f->start());
    ReceivedMessage m;
    m.setId("x");
    m.setFromAddress(address("a@b.c", "app.a"));
    QVERIFY(!f->session->sendReceipt(&m));
    // The false result alone would not show that nothing was sent, so the engine is asked as well.
    QVERIFY(!f->engine.takeRequest(200));
}

// Follows the icon all the way back: the text in the request is decoded from Base64, recognised as
// PNG by its first bytes and loaded as an image again.
void tst_Requests::settingsIconIsPng()
{
    // Width and height differ, so swapped or changed dimensions would show in the final size
    // comparison.
    QImage icon(40, 20, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    ApplicationSettings settings;
    QVERIFY(settings.setUserNotification(true, icon));
    f->session->setApplicationSettings(&settings);
    const auto request = f->engine.takeRequest();
    QVERIFY(request);
    const QByteArray png = QByteArray::fromBase64(as<XmppSettingsMessage>(*request).iconData().toLatin1());
    // The PNG signature starts with the byte 0x89 followed by the letters PNG. The escape ends
    // before the P, which is not a hexadecimal digit.
    QVERIFY(png.startsWith("\x89PNG"));
    QImage decoded;
    QVERIFY(decoded.loadFromData(png, "PNG"));
    QCOMPARE(decoded.size(), QSize(40, 20));
}

void tst_Requests::noIconFileWritten()
{
    // The listing has to be taken before the icon is set, since a file could be written by either
    // of the two calls that follow.
    const QStringList before = QDir::current().entryList(QDir::Files);
    QImage icon(8, 8, QImage::Format_RGB32);
    icon.fill(Qt::green);
    ApplicationSettings settings;
    settings.setUserNotification(true, icon);
    f->session->setApplicationSettings(&settings);
    // Waits until the request has reached the engine, so the second listing is taken after the
    // icon has been processed for sending.
    QVERIFY(f->engine.takeRequest());
    QCOMPARE(QDir::current().entryList(QDir::Files), before);
}

void tst_Requests::version()
{
    QCOMPARE(f->session->version(), QString(KORVANE_VERSION_STRING));
    // Catches the case in which the macro and the session's version are both empty, which the
    // comparison above would accept.
    QVERIFY(!f->session->version().isEmpty());
}

// Runs under a QCoreApplication, so no display is needed. That is enough for QImage, and it
// provides the application path that the registration check reads.
QTEST_GUILESS_MAIN(tst_Requests)
#include "tst_requests.moc"
