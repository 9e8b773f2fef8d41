// The notifier's window on the offscreen platform, against an engine running in this process:
// it lists the channel it subscribed to, shows a message as a notification with its title,
// subtitle and icon, and a click on the notification sends the receipt. The notifications stack
// by their real size, stay on the screen and expire; the windows keep their shape.

#include "desktopnotifications.h"
#include "notificationpopup.h"
#include "notifier.h"
#include "notificationstack.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QImage>
#include <QLabel>
#include <QDBusConnection>
#include <QGridLayout>
#include <QListWidget>
#include <QScreen>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QStyle>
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

// \a lines lines of text, each wrapped in two in a notification.
QString linesOfText(int lines)
{
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text.append(QStringLiteral("Line %1 of a notification, long enough to wrap in its frame").arg(i + 1));
    return text.join(QLatin1Char('\n'));
}

// A message for the notifier with \a lines lines of text.
PointToPointMessage messageForNotifier(int lines, bool receipt)
{
    Address to;
    to.setJid(Jid(QStringLiteral("user@localhost.localdomain/engine")));
    to.setApplicationId(QStringLiteral("com.example.notifier"));
    PointToPointMessage message;
    message.setToAddress(to);
    message.setTitle(QStringLiteral("%1 line(s)").arg(lines));
    message.setPayload(linesOfText(lines));
    message.setRequestReceipt(receipt);
    return message;
}

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The "+N more" line: a window of its own.
QLabel *moreLine()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("more"))
            return qobject_cast<QLabel *>(window);
    }
    return nullptr;
}

// What a person would see wrong in the column: two notifications overlapping, one off the
// screen, a text cut by its own frame, the "+N more" line missing or on top of one.
QString columnFault(NotificationStack *stack)
{
    QList<QRect> shown;
    for (NotificationPopup *popup : stack->notifications()) {
        if (!popup->isVisible())
            continue;
        const QRect frame = popup->frameGeometry();
        if (!available().contains(frame))
            return QStringLiteral("off the screen: %1").arg(popup->objectName());
        // A wrapped label squeezed below the height its lines need is cut or overdrawn.
        for (const QLabel *label : popup->findChildren<QLabel *>()) {
            if (label->isVisibleTo(popup) && label->wordWrap()
                && (label->height() < label->heightForWidth(label->width())
                    || label->geometry().bottom() > popup->contentsRect().bottom()))
                return QStringLiteral("%1 cut: %2").arg(label->objectName(), popup->objectName());
        }
        shown.append(frame);
    }
    const QLabel *more = moreLine();
    const int waiting = stack->waitingCount();
    if (waiting > 0 && (!more || !more->isVisible() || more->text() != QStringLiteral("+%1 more").arg(waiting)))
        return QStringLiteral("%1 waiting, more line %2").arg(waiting).arg(more ? more->text() : QStringLiteral("missing"));
    if (waiting == 0 && more && more->isVisible())
        return QStringLiteral("more line shown with none waiting");
    if (waiting > 0) {
        if (!available().contains(more->frameGeometry()))
            return QStringLiteral("more line off the screen");
        shown.append(more->frameGeometry());
    }
    for (int i = 0; i < shown.size(); ++i) {
        for (int j = i + 1; j < shown.size(); ++j) {
            if (shown.at(i).intersects(shown.at(j)))
                return QStringLiteral("overlap of %1 and %2").arg(i).arg(j);
        }
    }
    return QString();
}

// A desktop's notification service on a private bus: it keeps what it is asked to show.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    QList<Shown> shown;

public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")}; }
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        shown.append({summary, body, actions, hints, timeout});
        return uint(shown.size());
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);
};

} // namespace

class TestNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void notificationAndReceipt();
    void stacking_data();
    void stacking();
    void expiry();
    void windowsKeepTheirShape();
    void desktopNotifications();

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
    QSignalSpy senderStates(sender.get(), &Session::stateChanged);
    sender->registerApplication();
    QTRY_VERIFY(!senderStates.isEmpty());
    QSignalSpy created(sender.get(), &Session::channelCreated);
    sender->createChannel(QStringLiteral("/news"));
    QTRY_COMPARE(created.size(), 1);

    std::unique_ptr<Session> session = registeredSession(m_notifierCertificate);
    Notifier notifier(session.get(), {QStringLiteral("/news")});
    notifier.show();
    QVERIFY(QTest::qWaitForWindowExposed(&notifier));
    session->registerApplication();
    auto *channels = notifier.findChild<QListWidget *>(QStringLiteral("channels"));
    QVERIFY(channels);
    QTRY_COMPARE(channels->count(), 1);
    QCOMPARE(channels->item(0)->text(), QStringLiteral("/news"));

    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString iconFile = m_directory.filePath(QStringLiteral("icon.png"));
    QVERIFY(image.save(iconFile));
    PointToPointMessage message = messageForNotifier(1, true);
    message.setTitle(QStringLiteral("Meeting"));
    message.setSubTitle(QStringLiteral("Room 4"));
    message.setPayload(QStringLiteral("<b>at ten</b>"));
    message.setIconUrl(QUrl::fromLocalFile(iconFile));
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
    const QImage shown = popup->findChild<QLabel *>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue).toImage();
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));

    // Later, outside the received slot: the user clicks.
    QSignalSpy clicked(&notifier, &Notifier::notificationClicked);
    QTest::mouseClick(popup, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.first().at(1).toBool(), true);
    QTRY_VERIFY(notifier.notifications().isEmpty());
    QTRY_COMPARE(receipts.size(), 1);
    QCOMPARE(receipts.first().first().value<Receipt>().id(), sent.id());

    // A channel message becomes a notification too, titled by its channel when it has no title.
    ChannelMessage news;
    news.setChannelPath(QStringLiteral("/news"));
    news.setPayload(QStringLiteral("extra"));
    sender->sendMessage(&news);
    QTRY_COMPARE(notifier.notifications().size(), 1);
    QCOMPARE(notifier.notifications().first()->findChild<QLabel *>(QStringLiteral("title"))->text(),
             QStringLiteral("/news"));
}

void TestNotifier::stacking_data()
{
    QTest::addColumn<QList<int>>("lines"); // of each notification, oldest first

    QTest::addRow("a tall one, then a short one") << QList<int>{5, 1};
    QTest::addRow("mixed heights") << QList<int>{1, 4, 2, 6, 1, 3};
    QTest::addRow("more than the screen holds") << QVector<int>(14, 3).toList();
    QTest::addRow("texts longer than the screen") << QList<int>{200, 200, 1};
}

// The column as a person sees it, as notifications come and one is clicked: none covers
// another, all are on the screen with their whole text, and those without room wait behind
// a "+N more" line.
void TestNotifier::stacking()
{
    QFETCH(QList<int>, lines);

    NotificationStack stack;
    QPixmap icon(48, 48);
    icon.fill(Qt::darkCyan);
    const auto add = [&](int n) {
        // Not through a message, whose payload has a limit: a popup's own text may be longer.
        const QString title = QStringLiteral("%1 line(s)").arg(n);
        auto *popup = new NotificationPopup(title, QString(), linesOfText(n), icon);
        popup->setObjectName(title);
        stack.add(popup);
    };
    for (int n : qAsConst(lines)) {
        add(n);
        QVERIFY(QTest::qWaitForWindowExposed(stack.notifications().first()));
        const QString fault = columnFault(&stack);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QCOMPARE(stack.notifications().size(), lines.size());

    // The second is clicked: the column closes up, and one waiting comes in when it fits in the
    // room freed (surely so when all are of one height).
    const int waiting = stack.waitingCount();
    const bool oneHeight = lines.count(lines.first()) == lines.size();
    QPointer<NotificationPopup> clicked = stack.notifications().at(1);
    QTest::mouseClick(clicked, Qt::LeftButton);
    QTRY_VERIFY(!clicked);
    QTRY_VERIFY2(columnFault(&stack).isEmpty(), qPrintable(columnFault(&stack)));
    QCOMPARE(stack.notifications().size(), lines.size() - 1);
    if (waiting > 0 && oneHeight)
        QCOMPARE(stack.waitingCount(), waiting - 1);

    // A new one after the click lands on none of the unread ones.
    add(2);
    QVERIFY2(columnFault(&stack).isEmpty(), qPrintable(columnFault(&stack)));
    QCOMPARE(stack.notifications().last()->isVisible(), stack.waitingCount() == 0);
}

// Notifications close by themselves after the time set, once shown; one whose sender waits for
// a receipt stays until it is clicked.
void TestNotifier::expiry()
{
    std::unique_ptr<Session> sender = registeredSession(m_senderCertificate);
    std::unique_ptr<Session> session = registeredSession(m_notifierCertificate);
    Notifier notifier(session.get(), {});
    // Long enough to see the first one before it goes, however loaded the machine.
    notifier.setExpiry(2000);
    QSignalSpy states(session.get(), &Session::stateChanged);
    QSignalSpy senderStates(sender.get(), &Session::stateChanged);
    session->registerApplication();
    sender->registerApplication();
    QTRY_VERIFY(!states.isEmpty() && !senderStates.isEmpty());

    PointToPointMessage passing = messageForNotifier(1, false);
    PointToPointMessage urgent = messageForNotifier(2, true);
    sender->sendMessage(&passing);
    QTRY_COMPARE(notifier.notifications().size(), 1);
    QPointer<NotificationPopup> first = notifier.notifications().first();
    QVERIFY(!first->isUrgent());
    sender->sendMessage(&urgent);
    QTRY_VERIFY_WITH_TIMEOUT(!first, 10000);
    QCOMPARE(notifier.notifications().size(), 1);
    NotificationPopup *kept = notifier.notifications().first();
    QCOMPARE(kept->findChild<QLabel *>(QStringLiteral("title"))->text(), urgent.title());
    QVERIFY(kept->isUrgent());
    // Several times the expiry later, it is still there, at the top now.
    QTest::qWait(5000);
    QCOMPARE(notifier.notifications().size(), 1);
    QCOMPARE(kept->frameGeometry().top(), available().top() + 16);
    QVERIFY(kept->isVisible());
}

// The main window does not widen when a long "Not connected" text comes, and a notification's
// text starts right beside its icon.
void TestNotifier::windowsKeepTheirShape()
{
    std::unique_ptr<Session> session = registeredSession(QStringLiteral("not-a-certificate"));
    Notifier notifier(session.get(), {});
    notifier.show();
    QVERIFY(QTest::qWaitForWindowExposed(&notifier));
    const int width = notifier.width();
    session->registerApplication();
    auto *status = notifier.findChild<QLabel *>(QStringLiteral("status"));
    QTRY_VERIFY2(status->text().startsWith(QStringLiteral("Not connected")), qPrintable(status->text()));
    QVERIFY2(status->fontMetrics().horizontalAdvance(status->text()) > width, "the text is not long enough to show it");
    QCoreApplication::processEvents();
    QCOMPARE(notifier.width(), width);

    const QPixmap standardIcon = notifier.style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48);
    NotificationPopup popup(QStringLiteral("Title"), QString(), QStringLiteral("text"), standardIcon);
    popup.adjustSize();
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    const QRect icon = popup.findChild<QLabel *>(QStringLiteral("icon"))->geometry();
    const QRect title = popup.findChild<QLabel *>(QStringLiteral("title"))->geometry();
    const auto *layout = qobject_cast<QGridLayout *>(popup.layout());
    const QString shape = QStringLiteral("icon %1 px wide, title from x=%2").arg(icon.width()).arg(title.left());
    QVERIFY2(icon.width() <= 48 && title.left() - icon.right() - 1 <= layout->horizontalSpacing(), qPrintable(shape));
}

// With the desktop's service on the bus, a message goes there instead of to a popup, and the
// service's click sends the receipt.
void TestNotifier::desktopNotifications()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        QSKIP("no dbus-daemon for a private bus");
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(bus.waitForStarted());
    const auto stopBus = qScopeGuard([&] { bus.kill(); bus.waitForFinished(); });
    QTRY_VERIFY(bus.canReadLine());
    const QString address = QString::fromLatin1(bus.readLine()).trimmed();
    QDBusConnection serverBus = QDBusConnection::connectToBus(address, QStringLiteral("service"));
    NotificationService fake;
    QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    const auto disconnect = qScopeGuard([] {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    });

    DesktopNotifications service(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    QVERIFY(service.isAvailable());
    std::unique_ptr<Session> sender = registeredSession(m_senderCertificate);
    std::unique_ptr<Session> session = registeredSession(m_notifierCertificate);
    Notifier notifier(session.get(), {});
    notifier.setDesktopNotifications(&service);
    QSignalSpy states(session.get(), &Session::stateChanged);
    QSignalSpy senderStates(sender.get(), &Session::stateChanged);
    session->registerApplication();
    sender->registerApplication();
    QTRY_VERIFY(!states.isEmpty() && !senderStates.isEmpty());

    PointToPointMessage message = messageForNotifier(1, true);
    message.setSubTitle(QStringLiteral("Room <4>"));
    QSignalSpy receipts(sender.get(), &Session::receiptReceived);
    sender->sendMessage(&message);
    QTRY_COMPARE(fake.shown.size(), 1);
    const NotificationService::Shown shown = fake.shown.first();
    QCOMPARE(shown.summary, message.title());
    // The service reads markup: the sender's text is escaped.
    QCOMPARE(shown.body, QStringLiteral("Room &lt;4&gt;\n") + message.payload());
    QVERIFY(shown.actions.contains(QStringLiteral("default")));
    QCOMPARE(shown.hints.value(QStringLiteral("urgency")).toInt(), 2); // it waits for its receipt
    QCOMPARE(shown.timeout, 0);
    QVERIFY(notifier.notifications().isEmpty());

    QSignalSpy clicked(&notifier, &Notifier::notificationClicked);
    Q_EMIT fake.ActionInvoked(1, QStringLiteral("default"));
    QTRY_COMPARE(clicked.size(), 1);
    QCOMPARE(clicked.first().at(1).toBool(), true);
    QTRY_COMPARE(receipts.size(), 1);
}

QTEST_MAIN(TestNotifier)
#include "tst_notifier.moc"
