/*
 * Checks message factories end to end over IPC. Each data function fills rows with a maker, the
 * expected type number and the CBOR fields that the row's own arguments should produce. One shared
 * check then runs the maker, sends the object, takes it from the engine and compares the decoded
 * content with those fields plus a common set of trailing ones. A single engine and a single
 * connected client serve the whole run, so they are set up before the first row, and each row has
 * to take back the message it sent.
 */
#include "messagecodec.h"
#include "referencedecoder.h"
#include "testengine.h"
#include "xmppipcclient.h"
#include "xmppmessagebuilder.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QTest>

#include <functional>
#include <typeindex>

using MessageMaker = std::function<XmppBaseMessage *()>;
// Lets a std::function travel through the test data table, which stores its cells as meta-types.
// The macro has to stand at global scope, outside the unnamed namespace, and before the first use
// of the type in a column or a fetch.
Q_DECLARE_METATYPE(MessageMaker)

namespace {

// The dynamic type of a value; through a reference, so that no call is an operand of typeid
// (which clang warns about).
template<typename T>
std::type_index dynamicType(const T &value)
{
    // For a polymorphic class, typeid of a reference looks at the object at run time, so a base
    // class reference yields the derived class that was really built. The std::type_index wrapper
    // makes the result a copyable value that can be compared.
    return typeid(value);
}

// These three values lead the arguments of every factory call below, and checkFactory compares
// them once for all rows. They differ from each other, so a factory that swaps two of them fails.
const QString Ipc = QStringLiteral("{ipc-id}");
const QString Id = QStringLiteral("10001");
const QString App = QStringLiteral("com.example.app");

// Distinct, non-default trailing values, so that a factory that mixes up their order shows it.
#define TRAILING 17, BaseMessage::DirectionResponse, BaseMessage::GeneralConflict, \
    EngineProtocol::Error3, BaseMessage::ChannelInvalidJid, BaseMessage::ErrorTypeModify, \
    BaseMessage::FeaturePublish

// The encoded counterpart of TRAILING, in the same order: enumerators arrive as plain integers, so
// ErrorTypeModify is expected as 4 and FeaturePublish as 30. The macro and this map must be
// changed together, or every row fails.
const QCborMap TrailingFields{
    { QStringLiteral("maximumDelay"), 17 },  { QStringLiteral("direction"), 2 },
    { QStringLiteral("generalError"), 2 },   { QStringLiteral("zelError"), 3 },
    { QStringLiteral("channelError"), 3 },   { QStringLiteral("xmppErrorType"), 4 },
    { QStringLiteral("xmppErrorFeature"), 30 },
};

// Keeps order and duplicates, so a list argument matches only if it comes back element by element:
// s1, s2 is not equal to s2, s1.
QCborArray texts(const QStringList &list)
{
    return QCborArray::fromStringList(list);
}

} // namespace

/*
    Each factory's arguments must land in the fields of the object it creates, and reach the
    engine there: every row sends the object through a real client to the test engine and
    checks the decoded request.
*/
class tst_XmppMessageBuilder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before all rows and cleanupTestCase once after them. If a check in
    // here fails, no test function is run.
    void initTestCase();
    void cleanupTestCase();
    // Qt Test pairs a data function with its test by the _data suffix and then calls the test once
    // for each row. Renaming one without the other leaves the test without its rows, and
    // checkFactory would have nothing to fetch.
    void channelFactories_data();
    void channelFactories() { checkFactory(); }
    void messagingFactories_data();
    void messagingFactories() { checkFactory(); }
    void registrationFactories_data();
    void registrationFactories() { checkFactory(); }

private:
    static void addColumns();
    void checkFactory();

    // Members are destroyed in reverse order, so the client goes away first, while the engine it
    // is connected to still exists.
    TestEngine m_engine;
    XmppIpcClient m_client;
};

void tst_XmppMessageBuilder::initTestCase()
{
    // The engine has to listen before the client connects. Waiting for the client afterwards makes
    // sure that the engine has its end of the connection before the first row sends anything.
    QVERIFY(m_engine.listen());
    QVERIFY2(m_client.connectToServer(QStringLiteral("ZEL_IPC_APP"), QStringLiteral("zelengined.exe")),
             qPrintable(m_client.errorString()));
    QVERIFY(m_engine.waitForClient());
}

void tst_XmppMessageBuilder::cleanupTestCase()
{
    // A row that passes sends one message and takes one, so the count returns to zero. Anything
    // left here is an additional request, or one that a failed row did not take.
    QCOMPARE(m_engine.pendingRequestCount(), 0);
}

void tst_XmppMessageBuilder::addColumns()
{
    // Rows must stream their cells in this order and with exactly these types: maker, int,
    // QCborMap. The names are what QFETCH looks up in checkFactory. The columns must exist before
    // the first addRow, which is why each data function calls this first.
    QTest::addColumn<MessageMaker>("make");
    QTest::addColumn<int>("type");
    QTest::addColumn<QCborMap>("fields");
}

void tst_XmppMessageBuilder::checkFactory()
{
    QFETCH(MessageMaker, make);
    QFETCH(int, type);
    QFETCH(QCborMap, fields);

    // The object is created only now, when its row runs, not while the table is filled. The maker
    // hands over a raw pointer, and the unique_ptr takes ownership at once, because the check
    // macros return early on failure. The client gets just the bare pointer, so the object can
    // still be compared after sending.
    const std::unique_ptr<XmppBaseMessage> sent(make());
    // Checked before sending, so a wrong type is reported as the factory's result and not as a
    // transport problem. The cast is needed because QCOMPARE wants both sides to have the same
    // type, and the column holds an int.
    QCOMPARE(int(sent->type()), type);
    QVERIFY2(m_client.send(sent.get()), qPrintable(m_client.errorString()));
    // The result may be null when no request came, so it is verified before anything below
    // dereferences it.
    const std::unique_ptr<XmppBaseMessage> request = m_engine.takeRequest();
    QVERIFY(request);
    // The type number alone would not show that decoding built another class than the factory did,
    // so the classes are compared as well.
    QCOMPARE(dynamicType(*request), dynamicType(*sent));
    QCOMPARE(int(request->type()), type);
    QCOMPARE(request->ipcId(), Ipc);
    QCOMPARE(request->messageId(), Id);
    QCOMPARE(request->applicationId(), App);

    // What the request carries, read back from its encoding (a key left out stands for its default).
    const QCborMap decoded = ReferenceDecoder::contentOf(*request);
    // A row lists just its own fields, and the seven trailing ones are added here. If a row names
    // a trailing key itself, its value stands. For createUnregisterMessage the row map is empty,
    // so 7 fields are expected, and the size check at the end wants 7 + 4 + 1 = 12 decoded
    // entries. A field added to a message class therefore breaks its row until the row lists it.
    const QCborMap expected = [&] {
        QCborMap all = fields;
        for (auto it = TrailingFields.cbegin(); it != TrailingFields.cend(); ++it) {
            if (!all.contains(it.key()))
                all.insert(it.key(), it.value());
        }
        return all;
    }();
    // Key and value are compared as a pair so that the field's name is part of the compared value.
    // A key missing from the decoded map yields an undefined value, which equals none of the
    // expected ones.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(qMakePair(it.key().toString(), decoded.value(it.key())),
                 qMakePair(it.key().toString(), QCborValue(it.value())));
    // Every field of the class was given by an argument: none is left at an unchecked value.
    QCOMPARE(decoded.size(), qsizetype(expected.size() + 4 + 1));
}

void tst_XmppMessageBuilder::channelFactories_data()
{
    addColumns();
    QTest::addRow("createChannelMessage") << MessageMaker([] {
        // The three lists stand side by side and so do the three numbers, which the compiler
        // cannot tell apart if they are swapped. Each therefore has its own value: 1 must reach
        // subscriberAccessModel, 2 publisherAccessModel and 3 nodeType.
        return XmppMessageBuilder::createChannelMessage(
            Ipc, Id, App, QStringLiteral("owner"), QStringLiteral("/a/b"), QStringLiteral("Title"),
            QStringLiteral("Description"), { QStringLiteral("s1"), QStringLiteral("s2") },
            { QStringLiteral("p1") }, { QStringLiteral("b1") }, 1, 2, 3, TRAILING);
    }) << 7 << QCborMap{
        { QStringLiteral("ownerApplicationId"), QStringLiteral("owner") },
        { QStringLiteral("channelPath"), QStringLiteral("/a/b") },
        { QStringLiteral("title"), QStringLiteral("Title") },
        { QStringLiteral("description"), QStringLiteral("Description") },
        { QStringLiteral("subscribingApplicationList"), texts({ QStringLiteral("s1"), QStringLiteral("s2") }) },
        { QStringLiteral("publishingApplicationList"), texts({ QStringLiteral("p1") }) },
        { QStringLiteral("bannedApplicationList"), texts({ QStringLiteral("b1") }) },
        { QStringLiteral("subscriberAccessModel"), 1 },
        { QStringLiteral("publisherAccessModel"), 2 },
        { QStringLiteral("nodeType"), 3 } };

    // Describes a factory that takes one requester and one path between the common and the
    // trailing arguments. Such factories differ in their type number and in the keys under which
    // the two strings are encoded, so a table entry is enough for each.
    struct PathRequest {
        const char *factory;
        // Every lambda has a type of its own, and std::function lets them share one field. They
        // need no captures for the common values, which live at namespace scope.
        std::function<XmppBaseMessage *(const QString &, const QString &)> make;
        int type;
        const char *requesterKey;
        const char *pathKey;
    };
    const QList<PathRequest> pathRequests{
        { "createDeleteChannelMessage", [](const QString &r, const QString &p) {
              return XmppMessageBuilder::createDeleteChannelMessage(Ipc, Id, App, r, p, TRAILING); },
          9, "ownerApplicationId", "channel" },
        { "createSubscribeMessage", [](const QString &r, const QString &p) {
              return XmppMessageBuilder::createSubscribeMessage(Ipc, Id, App, r, p, TRAILING); },
          11, "subscriberApplicationId", "subscriptionChannel" },
        { "createUnsubscribeMessage", [](const QString &r, const QString &p) {
              // Subscribing and unsubscribing carry the same two keys, so only the type number, 11
              // against 12, and the class tell these rows apart.
              return XmppMessageBuilder::createUnsubscribeMessage(Ipc, Id, App, r, p, TRAILING); },
          12, "subscriberApplicationId", "subscriptionChannel" },
        { "createRequestChannelConfigurationMessage", [](const QString &r, const QString &p) {
              return XmppMessageBuilder::createRequestChannelConfigurationMessage(Ipc, Id, App, r, p, TRAILING); },
          44, "requesterApplicationId", "channelPath" },
        { "createRetrieveAffiliationRequestMessage", [](const QString &r, const QString &p) {
              return XmppMessageBuilder::createRetrieveAffiliationRequestMessage(Ipc, Id, App, r, p, TRAILING); },
          23, "requesterApplicationId", "affiliationChannel" },
        { "createChannelSubscriptionRequestMessage", [](const QString &r, const QString &p) {
              return XmppMessageBuilder::createChannelSubscriptionRequestMessage(Ipc, Id, App, r, p, TRAILING); },
          26, "requesterApplicationId", "channelSubscriptionPath" },
    };
    for (const PathRequest &request : pathRequests) {
        // The maker runs after this function has returned, when the table and the loop variable
        // are gone. It must hold its own copy of the function; capturing the entry by reference
        // would leave it dangling.
        const auto make = request.make;
        // addRow takes a printf-style format, so the name is passed as an argument to it.
        QTest::addRow("%s", request.factory)
            << MessageMaker([make] { return make(QStringLiteral("requester"), QStringLiteral("/x/y")); })
            << request.type
            << QCborMap{ { QLatin1String(request.requesterKey), QStringLiteral("requester") },
                         { QLatin1String(request.pathKey), QStringLiteral("/x/y") } };
    }

    QTest::addRow("createDiscoverSubscribedChannelsMessage") << MessageMaker([] {
        // An empty list must still show up as an empty array, not as a missing key, and it counts
        // in the size check.
        return XmppMessageBuilder::createDiscoverSubscribedChannelsMessage(Ipc, Id, App, QStringLiteral("requester"), {}, TRAILING);
    }) << 14 << QCborMap{ { QStringLiteral("requesterApplicationId"), QStringLiteral("requester") },
                          { QStringLiteral("channelSubscribedItemList"), QCborArray() } };
    QTest::addRow("createDiscoverChannelsMessage") << MessageMaker([] {
        // A list of structures becomes an array of maps. The item's path, /x/y/z, differs from the
        // message's own, /x/y, although both use the key channelPath, so mixing up the two levels
        // shows.
        XmppDiscoverChannelsMessage::ChannelItem item;
        item.channelPath = QStringLiteral("/x/y/z");
        item.name = QStringLiteral("z");
        item.nodeType = QStringLiteral("leaf");
        return XmppMessageBuilder::createDiscoverChannelsMessage(Ipc, Id, App, QStringLiteral("requester"),
                                                                 QStringLiteral("/x/y"), { item }, TRAILING);
    }) << 15 << QCborMap{ { QStringLiteral("requesterApplicationId"), QStringLiteral("requester") },
                          { QStringLiteral("channelPath"), QStringLiteral("/x/y") },
                          { QStringLiteral("channelItemList"),
                            QCborArray{ QCborMap{ { QStringLiteral("channelPath"), QStringLiteral("/x/y/z") },
                                                  { QStringLiteral("name"), QStringLiteral("z") },
                                                  { QStringLiteral("nodeType"), QStringLiteral("leaf") } } } } };
    QTest::addRow("createModifyAffiliationMessage") << MessageMaker([] {
        // The pairs go in with b first but are expected with a first. QCborMap compares its
        // entries in sequence, so this row passes only if the addresses are encoded in key order.
        return XmppMessageBuilder::createModifyAffiliationMessage(
            Ipc, Id, App, QStringLiteral("requester"), QStringLiteral("/x/y"),
            { { QStringLiteral("b@example.com"), QStringLiteral("member") },
              { QStringLiteral("a@example.com"), QStringLiteral("publish-only") } }, TRAILING);
    }) << 25 << QCborMap{ { QStringLiteral("requesterApplicationId"), QStringLiteral("requester") },
                          { QStringLiteral("affiliationChannel"), QStringLiteral("/x/y") },
                          { QStringLiteral("jidAffiliationMap"),
                            QCborMap{ { QStringLiteral("a@example.com"), QStringLiteral("publish-only") },
                                      { QStringLiteral("b@example.com"), QStringLiteral("member") } } } };
}

void tst_XmppMessageBuilder::messagingFactories_data()
{
    addColumns();
    QTest::addRow("createSendMessage") << MessageMaker([] {
        // Neighbouring strings all differ, down to com.bob for the receiver and com.bob.again for
        // the target. The flags alternate, so exchanging two adjacent ones, such as isAlert and
        // isReliable, is noticed.
        return XmppMessageBuilder::createSendMessage(
            Ipc, Id, App, QStringLiteral("bob@example.com/phone"), QStringLiteral("com.bob"),
            QStringLiteral("payload"), QStringLiteral("text/plain"), QStringLiteral("utf-8"),
            QStringLiteral("com.bob.again"), QStringLiteral("com.me"), QStringLiteral("http://i/x.png"),
            QStringLiteral("Title"), QStringLiteral("Sub"), QStringLiteral("news"),
            true, false, true, false, TRAILING);
    }) << 16 << QCborMap{
        { QStringLiteral("receiverId"), QStringLiteral("bob@example.com/phone") },
        { QStringLiteral("receiverApplication"), QStringLiteral("com.bob") },
        { QStringLiteral("body"), QStringLiteral("payload") },
        { QStringLiteral("contentType"), QStringLiteral("text/plain") },
        { QStringLiteral("encodingType"), QStringLiteral("utf-8") },
        { QStringLiteral("targetApplication"), QStringLiteral("com.bob.again") },
        { QStringLiteral("senderApplication"), QStringLiteral("com.me") },
        { QStringLiteral("url"), QStringLiteral("http://i/x.png") },
        { QStringLiteral("title"), QStringLiteral("Title") },
        { QStringLiteral("subTitle"), QStringLiteral("Sub") },
        { QStringLiteral("categoryType"), QStringLiteral("news") },
        { QStringLiteral("isAlert"), true }, { QStringLiteral("isReliable"), false },
        { QStringLiteral("isService"), true }, { QStringLiteral("isWakeUp"), false } };
    // The payload fields come in another order than in the send factory.
    QTest::addRow("createPublishMessage") << MessageMaker([] {
        // Here the body follows the channel path, and there are three flags instead of four, as
        // isService is absent. The body is expected unchanged as payload even with base64 as the
        // encoding, which is carried as a mere label.
        return XmppMessageBuilder::createPublishMessage(
            Ipc, Id, App, QStringLiteral("com.me"), QStringLiteral("text/plain"), QStringLiteral("base64"),
            QStringLiteral("/home/me/news"), QStringLiteral("payload"), QStringLiteral("http://i/x.png"),
            QStringLiteral("Title"), QStringLiteral("Sub"), QStringLiteral("news"), false, true, true,
            TRAILING);
    }) << 13 << QCborMap{
        { QStringLiteral("senderApplication"), QStringLiteral("com.me") },
        { QStringLiteral("contentType"), QStringLiteral("text/plain") },
        { QStringLiteral("encodingType"), QStringLiteral("base64") },
        { QStringLiteral("channelPath"), QStringLiteral("/home/me/news") },
        { QStringLiteral("body"), QStringLiteral("payload") },
        { QStringLiteral("url"), QStringLiteral("http://i/x.png") },
        { QStringLiteral("title"), QStringLiteral("Title") },
        { QStringLiteral("subTitle"), QStringLiteral("Sub") },
        { QStringLiteral("categoryType"), QStringLiteral("news") },
        { QStringLiteral("isAlert"), false }, { QStringLiteral("isReliable"), true },
        { QStringLiteral("isWakeUp"), true } };
    QTest::addRow("createReceiptMessage") << MessageMaker([] {
        // Five strings in a row share one type, so only their distinct values reveal a wrong
        // order.
        return XmppMessageBuilder::createReceiptMessage(
            Ipc, Id, App, QStringLiteral("r-1"), QStringLiteral("bob@example.com"), QStringLiteral("com.bob"),
            QStringLiteral("com.bob.again"), QStringLiteral("com.me"), TRAILING);
    }) << 21 << QCborMap{
        { QStringLiteral("receiptId"), QStringLiteral("r-1") },
        { QStringLiteral("addressId"), QStringLiteral("bob@example.com") },
        { QStringLiteral("addressApplication"), QStringLiteral("com.bob") },
        { QStringLiteral("targetApplication"), QStringLiteral("com.bob.again") },
        { QStringLiteral("senderApplication"), QStringLiteral("com.me") } };
    QTest::addRow("createConsumedMessage") << MessageMaker([] {
        return XmppMessageBuilder::createConsumedMessage(
            Ipc, Id, App, { QStringLiteral("m1"), QStringLiteral("m2") }, TRAILING);
    }) << 30 << QCborMap{ { QStringLiteral("consumedMessageIdList"), texts({ QStringLiteral("m1"), QStringLiteral("m2") }) } };
    QTest::addRow("createRemoveMessages") << MessageMaker([] {
        // Items must pass through one for one: the duplicate is not merged, and the default item
        // is not dropped. The removed flag is not set here, so false is expected for all three,
        // and the empty item must carry an empty requestId.
        XmppRemoveMessages::RemoveItem first;
        first.requestId = QStringLiteral("10001");
        XmppRemoveMessages::RemoveItem duplicate = first;
        return XmppMessageBuilder::createRemoveMessages(Ipc, Id, App, QStringLiteral("com.me"),
                                                        { first, duplicate, {} }, TRAILING);
    }) << 61 << QCborMap{
        { QStringLiteral("requesterApplicationId"), QStringLiteral("com.me") },
        { QStringLiteral("removedItems"),
          QCborArray{ QCborMap{ { QStringLiteral("requestId"), QStringLiteral("10001") }, { QStringLiteral("removed"), false } },
                      QCborMap{ { QStringLiteral("requestId"), QStringLiteral("10001") }, { QStringLiteral("removed"), false } },
                      QCborMap{ { QStringLiteral("requestId"), QString() }, { QStringLiteral("removed"), false } } } } };
}

void tst_XmppMessageBuilder::registrationFactories_data()
{
    addColumns();
    QTest::addRow("createRegisterMessage") << MessageMaker([] {
        return XmppMessageBuilder::createRegisterMessage(Ipc, Id, App, QStringLiteral("/usr/bin/app"),
                                                         QStringLiteral("CERT"), TRAILING);
    }) << 1 << QCborMap{ { QStringLiteral("applicationPath"), QStringLiteral("/usr/bin/app") },
                         { QStringLiteral("certificate"), QStringLiteral("CERT") } };
    QTest::addRow("createUnregisterMessage") << MessageMaker([] {
        // This factory takes nothing beyond the common and trailing arguments, so the empty map
        // still has checkFactory compare all seven trailing fields.
        return XmppMessageBuilder::createUnregisterMessage(Ipc, Id, App, TRAILING);
    }) << 2 << QCborMap();
    QTest::addRow("createXmppCertificateRequest") << MessageMaker([] {
        return XmppMessageBuilder::createXmppCertificateRequest(Ipc, Id, App, QStringLiteral("CERT2"), TRAILING);
    }) << 3 << QCborMap{ { QStringLiteral("certificate"), QStringLiteral("CERT2") } };
    QTest::addRow("createAccountMessage") << MessageMaker([] {
        return XmppMessageBuilder::createAccountMessage(Ipc, Id, App, QStringLiteral("me@example.com/x"), TRAILING);
    }) << 46 << QCborMap{ { QStringLiteral("fullJid"), QStringLiteral("me@example.com/x") } };
    QTest::addRow("createGetSettingsMessage") << MessageMaker([] {
        // The two flags before the icon and the two after the lists are each given as true, false,
        // so a swap within a pair shows. The lists hold one different entry each for the same
        // reason.
        return XmppMessageBuilder::createGetSettingsMessage(
            Ipc, Id, App, true, false, QStringLiteral("icon.img"), { QStringLiteral("l1") },
            { QStringLiteral("l2") }, true, false, QStringLiteral("com.me"), TRAILING);
    }) << 60 << QCborMap{
        { QStringLiteral("wakeUp"), true }, { QStringLiteral("isUsingNotificationUi"), false },
        { QStringLiteral("iconPath"), QStringLiteral("icon.img") },
        { QStringLiteral("applicationList"), texts({ QStringLiteral("l1") }) },
        { QStringLiteral("blockedApplicationList"), texts({ QStringLiteral("l2") }) },
        { QStringLiteral("isAlert"), true }, { QStringLiteral("isNuiUpdate"), false },
        { QStringLiteral("requesterApplicationId"), QStringLiteral("com.me") } };
    QTest::addRow("createSettingsMessage") << MessageMaker([] {
        // Takes the arguments of the previous row plus the icon data, which comes right after the
        // icon path and must arrive as the same text. The flag pairs are reversed to false, true.
        return XmppMessageBuilder::createSettingsMessage(
            Ipc, Id, App, false, true, QStringLiteral("icon.img"), QStringLiteral("aWNvbg=="),
            { QStringLiteral("l1") }, { QStringLiteral("l2") }, false, true, QStringLiteral("com.me"),
            TRAILING);
    }) << 59 << QCborMap{
        { QStringLiteral("wakeUp"), false }, { QStringLiteral("isUsingNotificationUi"), true },
        { QStringLiteral("iconPath"), QStringLiteral("icon.img") },
        { QStringLiteral("iconData"), QStringLiteral("aWNvbg==") },
        { QStringLiteral("applicationList"), texts({ QStringLiteral("l1") }) },
        { QStringLiteral("blockedApplicationList"), texts({ QStringLiteral("l2") }) },
        { QStringLiteral("isAlert"), false }, { QStringLiteral("isNuiUpdate"), true },
        { QStringLiteral("requesterApplicationId"), QStringLiteral("com.me") } };
    QTest::addRow("createGetWakeupMessages") << MessageMaker([] {
        // The markers sit between the two flag pairs: true, false come before them and false, true
        // after. Neighbouring flags differ within each pair, and start and end show whether the
        // markers were exchanged.
        return XmppMessageBuilder::createGetWakeupMessages(
            Ipc, Id, App, QStringLiteral("com.me"), true, false, QStringLiteral("start"),
            QStringLiteral("end"), false, true, TRAILING);
    }) << 62 << QCborMap{
        { QStringLiteral("requesterApplicationId"), QStringLiteral("com.me") },
        { QStringLiteral("isFirstFlag"), true }, { QStringLiteral("isSecondFlag"), false },
        { QStringLiteral("startMarker"), QStringLiteral("start") },
        { QStringLiteral("endMarker"), QStringLiteral("end") },
        { QStringLiteral("isThirdFlag"), false }, { QStringLiteral("isFourthFlag"), true } };
}

// Creates a QCoreApplication, which is enough for the IPC and needs no display. The moc output is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_XmppMessageBuilder)
#include "tst_xmppmessagebuilder.moc"
