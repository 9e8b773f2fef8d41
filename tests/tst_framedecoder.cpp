/*
 * Encodes messages with MessageCodec::encodeFrame, feeds the bytes to a FrameDecoder and checks
 * what takeMessage() gives back. Each test makes its own decoder, so no state passes from one test
 * to the next. Messages come out in the order their frames went in, and a null result means either
 * that bytes are still lacking or that the decoder has refused its input; hasError() tells the two
 * apart. The later tests look at the memory behind the decoded strings: when it is shared, when it
 * may be overwritten and when no second holder may exist.
 */
#include "framedecoder.h"
#include "messagecodec.h"
#include "xmppcertificaterequest.h"
#include "xmppconnectionmessage.h"
#include "xmppreceivemessage.h"
#include "xmppregistermessage.h"

#include <QTest>

namespace {

// The state serves as a serial number: a test that feeds states 1, 2 and 3 can tell which frame a
// decoded message came from.
QByteArray connectionFrame(int state)
{
    XmppConnectionMessage message;
    message.setState(state);
    message.setApplicationId(QStringLiteral("com.example.notes"));
    return MessageCodec::encodeFrame(message);
}

// Gives -1 for a null message as well as for one of another type, because dynamic_cast of a null
// pointer is null. A missing message thus fails the comparison instead of crashing the test.
int stateOf(const std::unique_ptr<XmppBaseMessage> &message)
{
    const auto *connection = dynamic_cast<const XmppConnectionMessage *>(message.get());
    return connection ? connection->state() : -1;
}

} // namespace

class tst_FrameDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitAnywhere_data();
    void splitAnywhere();
    void severalFramesInOneFeed();
    void oversizedLengthRefusedBeforeBuffering();
    void refusalIsFinal();
    void repeatedTextsAreShared();
    void changedTextLeavesHeldOnesAlone_data();
    void changedTextLeavesHeldOnesAlone();
    void certificateLeavesNoCopy_data();
    void certificateLeavesNoCopy();
};

void tst_FrameDecoder::splitAnywhere_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addRow("one byte at a time") << 1;
    QTest::addRow("three bytes at a time") << 3;
    // The length prefix has four bytes, so with two bytes per feed the first feed ends in the
    // middle of it.
    QTest::addRow("inside the length prefix") << 2;
    // Far larger than the frame, so mid() returns all of it and the loop runs once.
    QTest::addRow("whole") << 100000;
}

void tst_FrameDecoder::splitAnywhere()
{
    QFETCH(int, chunk);
    XmppReceiveMessage message;
    // With 300 characters in the body, even three bytes at a time take at least 100 feeds.
    message.setBody(QString(300, QLatin1Char('x')));
    message.setSenderId(QStringLiteral("alice@example.com"));
    const QByteArray frame = MessageCodec::encodeFrame(message);

    FrameDecoder decoder;
    int decoded = 0;
    for (int at = 0; at < frame.size(); at += chunk) {
        decoder.feed(frame.mid(at, chunk));
        while (const auto message = decoder.takeMessage()) {
            ++decoded;
            // A message may appear only once the last byte is in. For a frame of 10 bytes and
            // chunks of 3, that is the feed at 9, as 9 + 3 >= 10; a message after the feed at 6
            // would fail here.
            QCOMPARE(at + chunk >= frame.size(), true);
            const auto *receive = dynamic_cast<const XmppReceiveMessage *>(message.get());
            QVERIFY(receive);
            QCOMPARE(receive->body().size(), 300);
            QCOMPARE(receive->senderId(), QStringLiteral("alice@example.com"));
        }
    }
    QCOMPARE(decoded, 1);
    QCOMPARE(decoder.bufferedBytes(), 0);
    QVERIFY(!decoder.hasError());
}

void tst_FrameDecoder::severalFramesInOneFeed()
{
    FrameDecoder decoder;
    const QByteArray third = connectionFrame(3);
    // Five bytes of the third frame are its four-byte prefix and one byte more: the length is
    // known, but the content is not complete.
    decoder.feed(connectionFrame(1) + connectionFrame(2) + third.left(5));
    QCOMPARE(stateOf(decoder.takeMessage()), 1);
    QCOMPARE(stateOf(decoder.takeMessage()), 2);
    QVERIFY(!decoder.takeMessage());
    // The two frames already taken no longer count; what remains is just the start of the third.
    QCOMPARE(decoder.bufferedBytes(), 5);
    decoder.feed(third.mid(5));
    QCOMPARE(stateOf(decoder.takeMessage()), 3);
    QVERIFY(!decoder.takeMessage());
}

void tst_FrameDecoder::oversizedLengthRefusedBeforeBuffering()
{
    FrameDecoder decoder;
    // The prefix is big-endian: 01000001 is 16777217, one more than 16 MiB. No content follows, so
    // the refusal must come from the length alone.
    decoder.feed(QByteArray::fromHex("01000001"));
    QVERIFY(!decoder.takeMessage());
    QVERIFY(decoder.hasError());
    QVERIFY2(decoder.errorString().contains(QLatin1String("16777217")), qPrintable(decoder.errorString()));
    // After the refusal new bytes are dropped, so a peer that keeps sending cannot make the buffer
    // grow.
    decoder.feed(QByteArray(4096, 'x'));
    QCOMPARE(decoder.bufferedBytes(), 0);
}

void tst_FrameDecoder::refusalIsFinal()
{
    FrameDecoder decoder;
    // A length of zero is refused too. The good frame behind it must not come out, since after a
    // bad prefix the decoder does not look for the next frame.
    decoder.feed(QByteArray::fromHex("00000000") + connectionFrame(1));
    QVERIFY(!decoder.takeMessage());
    QVERIFY(decoder.hasError());
    QVERIFY(!decoder.takeMessage());
    // reset() clears the error and the same decoder works again.
    decoder.reset();
    decoder.feed(connectionFrame(4));
    QCOMPARE(stateOf(decoder.takeMessage()), 4);
}

// A text (of characters below 0x80) equal to the one its field had in an earlier frame is
// shared, not allocated again; a
// text that differs, by one character or in length, is read as it is.
void tst_FrameDecoder::repeatedTextsAreShared()
{
    // The order matters, as each text is compared with the one before it: a repeat, a change
    // within the same length, a shorter text, a repeated text outside ASCII, an empty one and a
    // return to the first.
    const QStringList senders = { QStringLiteral("alice@example.com"), QStringLiteral("alice@example.com"),
                                  QStringLiteral("alice@example.org"), QStringLiteral("alice@example"),
                                  QStringLiteral("al\u00efce@example.com"), QStringLiteral("al\u00efce@example.com"),
                                  QString(), QStringLiteral("alice@example.com") };
    FrameDecoder decoder;
    for (const QString &sender : senders) {
        XmppReceiveMessage message;
        message.setSenderId(sender);
        message.setBody(sender + QStringLiteral(" says"));
        decoder.feed(MessageCodec::encodeFrame(message));
    }
    QString previous;
    for (const QString &sender : senders) {
        const std::unique_ptr<XmppBaseMessage> message = decoder.takeMessage();
        QVERIFY2(message, qPrintable(decoder.errorString()));
        const QString decoded = static_cast<const XmppReceiveMessage &>(*message).senderId();
        QCOMPARE(decoded, sender);
        QCOMPARE(static_cast<const XmppReceiveMessage &>(*message).body(), sender + QStringLiteral(" says"));
        // Index 2 is where the accented letter stands, so the repeat outside ASCII is checked for
        // its value but not for sharing. The test for empty comes first because at(2) needs three
        // characters.
        if (!sender.isEmpty() && sender == previous && sender.at(2).unicode() < 0x80)
            QVERIFY(decoded.isSharedWith(previous));
        previous = decoded;
    }
}

// The decoder writes a changed text over its recent copy when nothing else holds that copy; a
// message still alive, or a copy of its text, must keep the text it had.
void tst_FrameDecoder::changedTextLeavesHeldOnesAlone_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("hold"); // 0 nothing, 1 the first message, 2 a copy of its text

    const QString id = QStringLiteral("1804289384");
    const QString next = QStringLiteral("1804289385");
    // 14 characters in 16 bytes of UTF-8, written after a text of 20. A result sized by bytes
    // would be two characters too long.
    const QString wide = QStringLiteral("\u00e9t\u00e9-1804289385"); // fewer characters than bytes
    for (int hold = 0; hold < 3; ++hold) {
        QTest::addRow("same length, hold %d", hold) << id << next << hold;
        QTest::addRow("shorter, hold %d", hold) << id << id.left(4) << hold;
        QTest::addRow("longer, hold %d", hold) << id << id + id << hold;
        QTest::addRow("not ASCII, hold %d", hold) << id + id << wide << hold;
        QTest::addRow("to empty, hold %d", hold) << id << QString(QLatin1String("")) << hold;
    }
}

void tst_FrameDecoder::changedTextLeavesHeldOnesAlone()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, hold);

    FrameDecoder decoder;
    // The text changes and then changes back, so a decoder that overwrites its copy does so twice
    // while the held text is watched.
    for (const QString &id : { first, second, first }) {
        XmppConnectionMessage message;
        message.setMessageId(id);
        decoder.feed(MessageCodec::encodeFrame(message));
    }
    std::unique_ptr<XmppBaseMessage> held = decoder.takeMessage();
    QVERIFY(held);
    const QString copy = hold == 2 ? held->messageId() : QString();
    // For hold 2 the message goes but the copy stays, so only the string's own reference count can
    // tell the decoder that the text is still in use.
    if (hold != 1)
        held.reset();
    for (const QString &expected : { second, first }) {
        const std::unique_ptr<XmppBaseMessage> message = decoder.takeMessage();
        QVERIFY2(message, qPrintable(decoder.errorString()));
        QCOMPARE(message->messageId(), expected);
        if (held)
            QCOMPARE(held->messageId(), first);
        if (hold == 2)
            QCOMPARE(copy, first);
    }
}

// The engine takes the certificate out of a decoded request and wipes it, which works only on a
// copy nothing else shares: the decoder must keep none, also when the same text came before.
void tst_FrameDecoder::certificateLeavesNoCopy_data()
{
    QTest::addColumn<bool>("registration");
    QTest::addRow("register") << true;
    QTest::addRow("certificate answer") << false;
}

void tst_FrameDecoder::certificateLeavesNoCopy()
{
    QFETCH(bool, registration);
    const QString secret = QStringLiteral("-----BEGIN CERTIFICATE-----MIIBszCCAVmgAwIBAgIU");
    FrameDecoder decoder;
    // The second round matters most: by then the decoder has already seen the same ASCII text,
    // which in an ordinary field would be shared.
    for (int i = 0; i < 2; ++i) {
        XmppRegisterMessage reg;
        reg.setCertificate(secret);
        XmppCertificateRequest answer;
        answer.setCertificate(secret);
        decoder.feed(registration ? MessageCodec::encodeFrame(reg) : MessageCodec::encodeFrame(answer));
    }
    for (int i = 0; i < 2; ++i) {
        const std::unique_ptr<XmppBaseMessage> message = decoder.takeMessage();
        QVERIFY2(message, qPrintable(decoder.errorString()));
        QString certificate;
        if (auto *reg = dynamic_cast<XmppRegisterMessage *>(message.get())) {
            certificate = reg->certificate();
            // Drops the message's own reference. If the decoder kept one as well, the local string
            // would still be shared and isDetached() would be false.
            reg->setCertificate(QString());
        } else if (auto *answer = dynamic_cast<XmppCertificateRequest *>(message.get())) {
            certificate = answer->certificate();
            answer->setCertificate(QString());
        }
        QCOMPARE(certificate, secret);
        QVERIFY(certificate.isDetached());
    }
}

QTEST_GUILESS_MAIN(tst_FrameDecoder)
#include "tst_framedecoder.moc"
