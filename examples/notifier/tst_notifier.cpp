// The notifier's window on the offscreen platform, against an engine running in this process:
// it lists the channel it subscribed to, shows a message as a notification with its title,
// subtitle and icon, and a click on the notification sends the receipt.

#include "notificationpopup.h"
#include "notifier.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Korvane;

namespace {

// A Session registered with \a certificate.
std::unique_ptr<Session> registeredSession(const QString &certificate)
{
    // Only prepares the answer to the certificate request. The caller still has to call
    // registerApplication(), which leaves time to attach spies or a Notifier first.
    auto session = std::make_unique<Session>();
    QObject::connect(session.get(), &Session::authenticationRequired,
                     [certificate](Authenticator &a) { a.setCertificate(certificate); });
    return session;
}

} // namespace

// The engine and the certificates are set up once; the sessions are local to the test function and
// end before the engine does.
class TestNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void notificationAndReceipt();

private:
    // Declared before the engine, so it is destroyed after it: the directory with the socket stays
    // until the engine is gone.
    QTemporaryDir m_directory;
    std::unique_ptr<LocalEngine> m_engine;
    QString m_notifierCertificate;
    QString m_senderCertificate;
};

void TestNotifier::initTestCase()
{
    QVERIFY(m_directory.isValid());
    // The engine's socket lives in the temporary directory: this test's own.
    qputenv("TMPDIR", m_directory.path().toLocal8Bit());
    // Created after TMPDIR is set, so that the engine sees the temporary directory.
    m_engine = std::make_unique<LocalEngine>();
    m_notifierCertificate = m_engine->addApplication(QStringLiteral("com.example.notifier"));
    m_senderCertificate = m_engine->addApplication(QStringLiteral("com.example.sender"));
    QVERIFY2(m_engine->start(), qPrintable(m_engine->errorString()));
}

void TestNotifier::notificationAndReceipt()
{
    std::unique_ptr<Session> sender = registeredSession(m_senderCertificate);
    // Attached before registering, so that the first state change is not missed.
    QSignalSpy senderStates(sender.get(), &Session::stateChanged);
    sender->registerApplication();
    QTRY_VERIFY(!senderStates.isEmpty());
    QSignalSpy created(sender.get(), &Session::channelCreated);
    // The channel has to exist before the notifier connects, because the notifier subscribes to it
    // as soon as it is connected.
    sender->createChannel(QStringLiteral("/news"));
    QTRY_COMPARE(created.size(), 1);

    // Declared before the notifier and so destroyed after it, as the notifier's constructor
    // demands.
    std::unique_ptr<Session> session = registeredSession(m_notifierCertificate);
    Notifier notifier(session.get(), {QStringLiteral("/news")});
    notifier.show();
    QVERIFY(QTest::qWaitForWindowExposed(&notifier));
    // Registers once the notifier has connected its slots; otherwise it could miss the Connected
    // state and never subscribe.
    session->registerApplication();
    auto *channels = notifier.findChild<QListWidget *>(QStringLiteral("channels"));
    QVERIFY(channels);
    // The row appears after a chain of replies, from the state change to the channel list, hence
    // the wait.
    QTRY_COMPARE(channels->count(), 1);
    QCOMPARE(channels->item(0)->text(), QStringLiteral("/news"));

    // A plain colour makes the icon recognizable after the popup scales it from 32 to 48 pixels.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString iconFile = m_directory.filePath(QStringLiteral("icon.png"));
    QVERIFY(image.save(iconFile));
    Address to;
    to.setJid(Jid(QStringLiteral("user@localhost.localdomain/engine")));
    to.setApplicationId(QStringLiteral("com.example.notifier"));
    PointToPointMessage message;
    message.setToAddress(to);
    message.setTitle(QStringLiteral("Meeting"));
    message.setSubTitle(QStringLiteral("Room 4"));
    // Markup on purpose: the popup must show the tags as text.
    message.setPayload(QStringLiteral("<b>at ten</b>"));
    message.setIconUrl(QUrl::fromLocalFile(iconFile));
    message.setRequestReceipt(true);
    // Listens before the message goes out, since the receipt comes back while the event loop runs.
    QSignalSpy receipts(sender.get(), &Session::receiptReceived);
    const RequestId sent = sender->sendMessage(&message);

    QTRY_COMPARE(notifier.notifications().size(), 1);
    NotificationPopup *popup = notifier.notifications().first();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Meeting"));
    QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("subtitle"))->text(), QStringLiteral("Room 4"));
    auto *text = popup->findChild<QLabel *>(QStringLiteral("text"));
    QCOMPARE(text->text(), QStringLiteral("<b>at ten</b>"));
    QCOMPARE(text->textFormat(), Qt::PlainText);
    // Checks the centre pixel: red proves that the file was loaded and the standard icon was not
    // used in its place.
    const QImage shown = popup->findChild<QLabel *>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue).toImage();
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));

    // Later, outside the received slot: the user clicks.
    QSignalSpy clicked(&notifier, &Notifier::notificationClicked);
    // The click closes the popup, which deletes it soon after, so the pointer must not be used
    // below.
    QTest::mouseClick(popup, Qt::LeftButton);
    // Needs no wait: the signal is emitted while mouseClick() runs.
    QCOMPARE(clicked.size(), 1);
    // Argument 1 is receiptSent: true says that sendReceipt() accepted the message, not that the
    // receipt has arrived.
    QCOMPARE(clicked.first().at(1).toBool(), true);
    // The deletion waits for the event loop, and the entry counts as shown until then.
    QTRY_VERIFY(notifier.notifications().isEmpty());
    QTRY_COMPARE(receipts.size(), 1);
    // The receipt carries the id of the request that sent the message, which is how a sender
    // matches the two.
    QCOMPARE(receipts.first().first().value<Receipt>().id(), sent.id());

    // A channel message becomes a notification too, titled by its channel when it has no title.
    ChannelMessage news;
    news.setChannelPath(QStringLiteral("/news"));
    news.setPayload(QStringLiteral("extra"));
    sender->sendMessage(&news);
    // One again, not two, because the first popup is already gone.
    QTRY_COMPARE(notifier.notifications().size(), 1);
    QCOMPARE(notifier.notifications().first()->findChild<QLabel *>(QStringLiteral("title"))->text(),
             QStringLiteral("/news"));
}

QTEST_MAIN(TestNotifier)
#include "tst_notifier.moc"
