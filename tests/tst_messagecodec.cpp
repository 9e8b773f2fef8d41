#include "messagecodec.h"
#include "messageschema.h"
#include "xmppchannelconfigurationresponsemessage.h"
#include "xmppchannelsubscriptionresponsemessage.h"
#include "xmppconnectionmessage.h"
#include "xmpppublishmessage.h"
#include "xmppeventnotificationmessage.h"
#include "xmppreceiptmessage.h"
#include "xmppremovemessages.h"
#include "xmppretrieveaffiliationresponsemessage.h"
#include "xmppsendmessage.h"
#include "xmppsettingsmessage.h"
#include "xmpptimeoutmessage.h"

#include <QFile>
#include <QTest>

#include <limits>

#include <functional>
#include <typeinfo>

using MessageMaker = std::function<XmppBaseMessage *()>;
Q_DECLARE_METATYPE(MessageMaker)

namespace {

// A value for every field that differs from its default and from every other field's value,
// so that two fields sharing a member, or a setter that stores elsewhere, show up.
QCborValue distinctValue(const MessageField &field, int index)
{
    const QString text = field.key + QStringLiteral("-\u00e9\u2713-") + QString::number(index);
    const QString type = QLatin1String(field.typeName);
    if (type == QLatin1String("text string"))
        return text;
    if (type == QLatin1String("boolean"))
        return true;
    if (type.startsWith(QLatin1String("integer")))
        return 1000 + index;
    if (type == QLatin1String("array of text strings"))
        return QCborArray{ text, text + QStringLiteral("b") };
    if (type.startsWith(QLatin1String("map")))
        return QCborMap{ { text, QStringLiteral("owner") }, { text + QStringLiteral("b"), QStringLiteral("member") } };
    if (type == QLatin1String("array of maps")) {
        // Every record member is a text or a flag; one record with each member set, one default.
        const QCborMap record{ { QStringLiteral("requestId"), text }, { QStringLiteral("removed"), true },
                               { QStringLiteral("channelPath"), text + QStringLiteral("/p") },
                               { QStringLiteral("name"), text + QStringLiteral("n") },
                               { QStringLiteral("nodeType"), QStringLiteral("collection") },
                               { QStringLiteral("subscription"), QStringLiteral("subscribed") },
                               { QStringLiteral("jid"), QStringLiteral("a@b/c") },
                               { QStringLiteral("applicationId"), text + QStringLiteral("a") },
                               { QStringLiteral("subscriptionId"), text + QStringLiteral("s") } };
        return QCborArray{ record, QCborMap() };
    }
    qFatal("no distinct value for %s", field.typeName);
    return {};
}

// Keeps only the members a record type has, as the encoder writes them back.
QCborValue expectedAfterDecoding(const QCborValue &written, const QCborValue &encoded)
{
    if (!written.isArray() || !encoded.isArray() || encoded.toArray().isEmpty()
        || !encoded.toArray().at(0).isMap())
        return written;
    QCborArray result;
    const QCborArray writtenArray = written.toArray();
    for (int i = 0; i < writtenArray.size(); ++i) {
        const QCborMap shape = encoded.toArray().at(i).toMap();
        QCborMap record;
        for (auto it = shape.cbegin(); it != shape.cend(); ++it) {
            const QCborValue value = writtenArray.at(i).toMap().value(it.key());
            record.insert(it.key(), value.isUndefined() ? it.value() : value);
        }
        result.append(record);
    }
    return result;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray payloadOf(const QCborMap &map)
{
    return QCborValue(map).toCbor();
}

} // namespace

class tst_MessageCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void missingFieldsKeepDefaults();
    void unknownTypeGivesPlainMessage();
    void refusals_data();
    void refusals();
    void typeCodeRange_data();
    void typeCodeRange();
    void encodeRefusesForeignMessages();
    void goldenFrames_data();
    void goldenFrames();
};

void tst_MessageCodec::roundTrip_data()
{
    QTest::addColumn<int>("type");
    for (const MessageSchema::Entry &entry : MessageSchema::entries())
        QTest::addRow("%s", entry.className) << int(entry.type);
}

void tst_MessageCodec::roundTrip()
{
    QFETCH(int, type);
    const MessageSchema::Entry *entry = MessageSchema::forType(type);
    QVERIFY(entry);

    std::unique_ptr<XmppBaseMessage> original = MessageCodec::createMessage(type);
    QCOMPARE(original->type(), XmppBaseMessage::XmppMessageType(type));
    QCOMPARE(std::type_index(typeid(*original)), entry->typeIndex);

    QVector<MessageField> fields = MessageSchema::commonFields();
    fields += entry->fields;
    QHash<QString, QCborValue> written;
    for (int i = 0; i < fields.size(); ++i) {
        const QCborValue value = distinctValue(fields.at(i), i);
        QVERIFY2(fields.at(i).write(original.get(), value), qPrintable(fields.at(i).key));
        written.insert(fields.at(i).key, value);
    }

    QString error;
    const QByteArray frame = MessageCodec::encodeFrame(*original, &error);
    QVERIFY2(!frame.isEmpty(), qPrintable(error));
    std::unique_ptr<XmppBaseMessage> decoded =
        MessageCodec::decodePayload(frame.mid(MessageCodec::HeaderLength), &error);
    QVERIFY2(decoded, qPrintable(error));
    QCOMPARE(std::type_index(typeid(*decoded)), entry->typeIndex);
    QCOMPARE(decoded->type(), original->type());

    const QCborMap map = MessageCodec::toCbor(*decoded);
    QCOMPARE(map.size(), qsizetype(fields.size() + 1));
    // The careful decoding reads the same payload to the same message.
    const auto careful = MessageCodec::decodePayloadCarefully(frame.mid(MessageCodec::HeaderLength), &error);
    QVERIFY2(careful, qPrintable(error));
    QCOMPARE(std::type_index(typeid(*careful)), entry->typeIndex);
    QCOMPARE(MessageCodec::toCbor(*careful), map);
    for (const MessageField &field : qAsConst(fields)) {
        const QCborValue value = map.value(field.key);
        QCOMPARE(value, expectedAfterDecoding(written.value(field.key), value));
    }
}

void tst_MessageCodec::missingFieldsKeepDefaults()
{
    QString error;
    const auto decoded = MessageCodec::decodePayload(
        payloadOf({ { QStringLiteral("type"), 41 }, { QStringLiteral("state"), 5 },
                    { QStringLiteral("someFutureField"), QCborArray{ 1, 2 } } }),
        &error);
    QVERIFY2(decoded, qPrintable(error));
    const auto *connection = dynamic_cast<const XmppConnectionMessage *>(decoded.get());
    QVERIFY(connection);
    QCOMPARE(connection->state(), 5);
    QCOMPARE(MessageCodec::toCbor(*connection).value(QStringLiteral("messageId")), QCborValue(QString()));
    QCOMPARE(MessageCodec::toCbor(*connection), [] {
        XmppConnectionMessage expected;
        expected.setState(5);
        return MessageCodec::toCbor(expected);
    }());
}

void tst_MessageCodec::unknownTypeGivesPlainMessage()
{
    QString error;
    const auto decoded = MessageCodec::decodePayload(
        payloadOf({ { QStringLiteral("type"), 50 }, { QStringLiteral("messageId"), QStringLiteral("m1") },
                    { QStringLiteral("channelPath"), 7 } }),
        &error);
    QVERIFY2(decoded, qPrintable(error));
    QCOMPARE(std::type_index(typeid(*decoded)), std::type_index(typeid(XmppBaseMessage)));
    QCOMPARE(int(decoded->type()), 50);
    QCOMPARE(decoded->messageId(), QStringLiteral("m1"));
}

// Payload refusals; the frame-level ones and their effect on the link are tested with the client.
void tst_MessageCodec::refusals_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");

    const auto withType = [](int type, const QString &key, const QCborValue &value) {
        return payloadOf({ { QStringLiteral("type"), type }, { key, value } });
    };
    QTest::addRow("type beyond 32 bits")
        << payloadOf({ { QStringLiteral("type"), qint64(1) << 40 } }) << "\"type\" is not an integer";
    QTest::addRow("header field of wrong type")
        << withType(41, QStringLiteral("hasError"), 1) << "\"hasError\" of the header is not of CBOR type boolean";
    QTest::addRow("list element not text")
        << withType(45, QStringLiteral("bannedApplicationList"), QCborArray{ QStringLiteral("a"), 2 })
        << "\"bannedApplicationList\" of XmppChannelConfigurationResponseMessage";
    QTest::addRow("record not a map")
        << withType(61, QStringLiteral("removedItems"), QCborArray{ QStringLiteral("x") })
        << "\"removedItems\" of XmppRemoveMessages is not of CBOR type array of maps";
    QTest::addRow("record member of wrong type")
        << withType(61, QStringLiteral("removedItems"),
                    QCborArray{ QCborMap{ { QStringLiteral("removed"), QStringLiteral("yes") } } })
        << "\"removedItems\"";
    QTest::addRow("map value not text")
        << withType(24, QStringLiteral("jidAffiliationMap"), QCborMap{ { QStringLiteral("a@b"), 1 } })
        << "\"jidAffiliationMap\"";
    QTest::addRow("integer field given a float")
        << withType(41, QStringLiteral("state"), 5.0) << "\"state\" of XmppConnectionMessage";
    // a1 64 "type" 18 29 | a1 (second map in the same payload)
    QTest::addRow("two items") << QByteArray::fromHex("a1647479706518" "29" "a0") << "1 bytes follow";
    // a2 64 "type" 01 64 "type" 02
    QTest::addRow("duplicate key") << QByteArray::fromHex("a2647479706501647479706502") << "appears twice";
    // a3 64 "type" 18 29, "messageId" "a", "messageId" "b"
    QTest::addRow("duplicate field key")
        << QByteArray::fromHex("a364747970651829" "696d6573736167654964" "6161" "696d6573736167654964" "6162")
        << "\"messageId\" appears twice";
    // a1 01 02: an integer key
    QTest::addRow("key not text") << QByteArray::fromHex("a10102") << "map key is not a text string";
    // a1 64 "type" 7b 00000000ffffffff "a": a text string claiming 4 GiB
    QTest::addRow("string longer than the payload")
        << QByteArray::fromHex("a16474797065" "7b00000000ffffffff" "61") << "does not fit";
    // a1 64 "type", then 19 nested one-element arrays around a 0
    QTest::addRow("nesting too deep")
        << (QByteArray::fromHex("a16474797065") + QByteArray(19, '\x81') + QByteArray(1, '\0'))
        << "nest deeper";
    QTest::addRow("tag") << QByteArray::fromHex("a16474797065c11a00000000") << "tags";
    QTest::addRow("truncated map") << QByteArray::fromHex("a2647479706518") << "not well-formed";
    // a2 64 "type" 18 29, then a key and a text string of the bytes ff fe
    QTest::addRow("invalid UTF-8 in a field")
        << QByteArray::fromHex("a26474797065182969" "6d6573736167654964" "62fffe") << "UTF-8";
    QTest::addRow("invalid UTF-8 in an unknown field")
        << QByteArray::fromHex("a264747970651829" "6178" "62fffe") << "UTF-8";
    QTest::addRow("invalid UTF-8 in a key") << QByteArray::fromHex("a264747970651829" "62fffe" "01") << "UTF-8";
    QTest::addRow("not CBOR at all") << QByteArray::fromHex("ff") << "not well-formed";
}

void tst_MessageCodec::refusals()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!MessageCodec::decodePayload(payload, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// The type code is read in the whole 32-bit range, negative codes included, and refused beyond.
void tst_MessageCodec::typeCodeRange_data()
{
    QTest::addColumn<qint64>("type");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("-1") << qint64(-1) << true;
    QTest::addRow("-10") << qint64(-10) << true;
    QTest::addRow("INT_MIN") << qint64(std::numeric_limits<int>::min()) << true;
    QTest::addRow("INT_MIN - 1") << qint64(std::numeric_limits<int>::min()) - 1 << false;
    QTest::addRow("INT_MAX") << qint64(std::numeric_limits<int>::max()) << true;
    QTest::addRow("INT_MAX + 1") << qint64(std::numeric_limits<int>::max()) + 1 << false;
}

void tst_MessageCodec::typeCodeRange()
{
    QFETCH(qint64, type);
    QFETCH(bool, accepted);
    QString error;
    const auto decoded = MessageCodec::decodePayload(payloadOf({ { QStringLiteral("type"), type } }), &error);
    QCOMPARE(bool(decoded), accepted);
    if (accepted) {
        QCOMPARE(qint64(decoded->type()), type);
        const auto again = MessageCodec::decodePayload(MessageCodec::encodeFrame(*decoded).mid(MessageCodec::HeaderLength), &error);
        QVERIFY2(again, qPrintable(error));
        QCOMPARE(qint64(again->type()), type);
    }
}

void tst_MessageCodec::encodeRefusesForeignMessages()
{
    class Foreign : public BaseMessage
    {
    };
    QString error;
    QVERIFY(MessageCodec::encodeFrame(Foreign(), &error).isEmpty());
    QVERIFY(!error.isEmpty());
}

// Each golden frame is checked both ways: it decodes to the object built here with setters,
// and that object encodes to exactly its bytes, so the wire form cannot drift unnoticed.
void tst_MessageCodec::goldenFrames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<MessageMaker>("make");

    QTest::addRow("connection") << "connection.frame" << MessageMaker([] {
        auto *m = new XmppConnectionMessage;
        m->setApplicationId(QStringLiteral("com.example.notes"));
        m->setState(5);
        m->setZelError(EngineProtocol::ShuttingDown);
        return m;
    });
    QTest::addRow("event notification") << "eventnotification.frame" << MessageMaker([] {
        auto *m = new XmppEventNotificationMessage;
        m->setMessageId(QStringLiteral("4711"));
        m->setApplicationId(QStringLiteral("com.example.notes"));
        m->setDirection(BaseMessage::DirectionResponse);
        m->setSenderId(QStringLiteral("alice@example.com/phone"));
        m->setSenderApplication(QStringLiteral("com.example.chat"));
        m->setBody(QStringLiteral("Hello \u2603"));
        m->setContentType(QStringLiteral("text/plain"));
        m->setEncodingType(QStringLiteral("utf-8"));
        m->setUrl(QStringLiteral("http://example.com/icon.png"));
        m->setTitle(QStringLiteral("Title"));
        m->setSubTitle(QStringLiteral("Subtitle"));
        m->setCategoryType(QStringLiteral("news"));
        m->setAlert(true);
        m->setTimestamp(QStringLiteral("2011-05-04T10:20:30"));
        m->setReliable(true);
        m->setWakeUp(false);
        m->setReceiptId(QStringLiteral("r-99"));
        m->setSenderChannel(QStringLiteral("/home/alice/news"));
        return m;
    });
    // The three classes that share the notification record, each with its own fields among it.
    QTest::addRow("send") << "send.frame" << MessageMaker([] {
        auto *m = new XmppSendMessage;
        m->setMessageId(QStringLiteral("10047"));
        m->setMaximumDelay(2500);
        m->setReceiverId(QStringLiteral("bob@example.com/phone"));
        m->setReceiverApplication(QStringLiteral("com.example.chat"));
        m->setTargetApplication(QStringLiteral("com.example.chat"));
        m->setSenderApplication(QStringLiteral("com.example.notes"));
        m->setBody(QStringLiteral("Hello"));
        m->setContentType(QStringLiteral("text/plain"));
        m->setEncodingType(QStringLiteral("utf-8"));
        m->setUrl(QStringLiteral("http://example.com/icon.png"));
        m->setTitle(QStringLiteral("Title"));
        m->setSubTitle(QStringLiteral("Subtitle"));
        m->setCategoryType(QStringLiteral("chat"));
        m->setAlert(true);
        m->setReliable(true);
        m->setService(true);
        m->setWakeUp(true);
        return m;
    });
    QTest::addRow("publish") << "publish.frame" << MessageMaker([] {
        auto *m = new XmppPublishMessage;
        m->setMessageId(QStringLiteral("10048"));
        m->setSenderApplication(QStringLiteral("com.example.notes"));
        m->setChannelPath(QStringLiteral("/home/alice/news"));
        m->setBody(QStringLiteral("Extra"));
        m->setContentType(QStringLiteral("text/plain"));
        m->setEncodingType(QStringLiteral("utf-8"));
        m->setUrl(QStringLiteral("http://example.com/icon.png"));
        m->setTitle(QStringLiteral("Title"));
        m->setSubTitle(QStringLiteral("Subtitle"));
        m->setCategoryType(QStringLiteral("news"));
        m->setAlert(false);
        m->setReliable(true);
        m->setWakeUp(true);
        return m;
    });
    QTest::addRow("settings") << "settings.frame" << MessageMaker([] {
        auto *m = new XmppSettingsMessage;
        m->setMessageId(QStringLiteral("10049"));
        m->setWakeUp(true);
        m->setUsingNotificationUi(true);
        m->setIconPath(QStringLiteral("com.example.notes.img"));
        m->setIconData(QStringLiteral("iVBORw0KGgo="));
        m->setApplicationList({ QStringLiteral("com.a") });
        m->setBlockedApplicationList({ QStringLiteral("com.b") });
        m->setAlert(true);
        m->setNuiUpdate(true);
        m->setRequesterApplicationId(QStringLiteral("com.example.notes"));
        return m;
    });
    QTest::addRow("receipt") << "receipt.frame" << MessageMaker([] {
        auto *m = new XmppReceiptMessage;
        m->setReceiptId(QStringLiteral("r-99"));
        m->setAddressId(QStringLiteral("bob@example.com"));
        m->setAddressApplication(QStringLiteral("com.example.chat"));
        return m;
    });
    QTest::addRow("timeout") << "timeout.frame" << MessageMaker([] {
        auto *m = new XmppTimeoutMessage;
        m->setMessageId(QStringLiteral("10042"));
        m->setTimedOutMessageType(XmppBaseMessage::TypeCreateChannel);
        m->setZelError(EngineProtocol::TimedOut);
        return m;
    });
    QTest::addRow("configuration with XMPP error") << "channelconfiguration.frame" << MessageMaker([] {
        auto *m = new XmppChannelConfigurationResponseMessage;
        m->setMessageId(QStringLiteral("10043"));
        m->setHasError(true);
        m->setXmppErrorType(BaseMessage::ErrorTypeCancel);
        m->setGeneralError(BaseMessage::GeneralItemNotFound);
        m->setChannelError(BaseMessage::ChannelClosedNode);
        m->setXmppErrorFeature(BaseMessage::FeatureSubscriptionNotifications);
        m->setChannelPath(QStringLiteral("/home/alice/news"));
        m->setTitle(QStringLiteral("News"));
        m->setDescription(QStringLiteral("Daily news"));
        m->setSubscribingApplicationList({ QStringLiteral("com.a"), QStringLiteral("com.b") });
        m->setPublishingApplicationList({ QStringLiteral("com.c") });
        m->setBannedApplicationList({});
        m->setSubscriberAccessModel(6);
        m->setPublisherAccessModel(2);
        m->setNodeType(1);
        return m;
    });
    QTest::addRow("subscribers") << "channelsubscribers.frame" << MessageMaker([] {
        auto *m = new XmppChannelSubscriptionResponseMessage;
        m->setMessageId(QStringLiteral("10044"));
        m->setChannelSubscription(QStringLiteral("/home/alice/news"));
        XmppChannelSubscriptionResponseMessage::JidSubscriptionItem item;
        item.jid = QStringLiteral("bob@example.com");
        item.applicationId = QStringLiteral("com.example.chat");
        item.subscriptionId = QStringLiteral("s1");
        item.subscription = QStringLiteral("subscribed");
        item.channelPath = QStringLiteral("/home/alice/news");
        m->setJidSubscriptionItemList({ item, {} });
        return m;
    });
    QTest::addRow("affiliations") << "affiliations.frame" << MessageMaker([] {
        auto *m = new XmppRetrieveAffiliationResponseMessage;
        m->setMessageId(QStringLiteral("10045"));
        m->setAffiliationChannel(QStringLiteral("/home/alice/news"));
        m->setJidAffiliationMap({ { QStringLiteral("b@example.com"), QStringLiteral("member") },
                                  { QStringLiteral("a@example.com"), QStringLiteral("owner") } });
        return m;
    });
    QTest::addRow("cancelled messages") << "removemessages.frame" << MessageMaker([] {
        auto *m = new XmppRemoveMessages;
        m->setMessageId(QStringLiteral("10046"));
        XmppRemoveMessages::RemoveItem removed;
        removed.requestId = QStringLiteral("10001");
        removed.removed = true;
        XmppRemoveMessages::RemoveItem kept;
        kept.requestId = QStringLiteral("10002");
        m->setRemovedItems({ removed, kept });
        return m;
    });
    QTest::addRow("unknown type") << "unknowntype.frame" << MessageMaker([] {
        auto *m = new XmppBaseMessage(XmppBaseMessage::XmppMessageType(50));
        m->setMessageId(QStringLiteral("x"));
        return m;
    });
}

void tst_MessageCodec::goldenFrames()
{
    QFETCH(QString, file);
    QFETCH(MessageMaker, make);
    const std::unique_ptr<XmppBaseMessage> expected(make());
    const QString path = QStringLiteral(KORVANE_TEST_DATA "/") + file;
    const QByteArray golden = readFile(path);
    // A new golden frame is written once, then reviewed against docs/protocol.md and checked in.
    if (golden.isEmpty() && qEnvironmentVariableIsSet("KORVANE_WRITE_GOLDEN")) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(MessageCodec::encodeFrame(*expected));
        QSKIP("golden frame written");
    }
    QVERIFY2(!golden.isEmpty(), qPrintable(file));

    QCOMPARE(MessageCodec::encodeFrame(*expected).toHex(), golden.toHex());
    QString error;
    const auto decoded = MessageCodec::decodePayload(golden.mid(MessageCodec::HeaderLength), &error);
    QVERIFY2(decoded, qPrintable(error));
    QCOMPARE(std::type_index(typeid(*decoded)), std::type_index(typeid(*expected)));
    QCOMPARE(MessageCodec::toCbor(*decoded), MessageCodec::toCbor(*expected));
    const auto careful = MessageCodec::decodePayloadCarefully(golden.mid(MessageCodec::HeaderLength), &error);
    QVERIFY2(careful, qPrintable(error));
    QCOMPARE(MessageCodec::toCbor(*careful), MessageCodec::toCbor(*expected));
}

QTEST_GUILESS_MAIN(tst_MessageCodec)
#include "tst_messagecodec.moc"
