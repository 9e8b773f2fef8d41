/*
 * Checks which notification icons the settings accept, and that a refused icon leaves the earlier
 * one in place. Each row starts from settings that already hold an icon and the opposite flag, so
 * that both a change and a missing change show. The defaults are checked on untouched settings.
 */
#include <korvane/applicationsettings.h>

#include <QtTest>

using namespace Korvane;

// The request builder reads the icon; the test plays that part.
struct ReadSettings : ApplicationSettings {
    using ApplicationSettings::icon;
};

class TestApplicationSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void iconRule_data();
    void iconRule();
    void defaults();
};

void TestApplicationSettings::iconRule_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("accepted");

    QTest::addRow("128 x 128") << true << QSize(128, 128) << true;
    QTest::addRow("200 x 100") << true << QSize(200, 100) << true;
    QTest::addRow("100 x 200") << true << QSize(100, 200) << true;
    // The rows show that an icon is refused only when both sides exceed 128: 129 x 128 passes, 129
    // x 129 doesn't. The area doesn't decide, as 200 x 100 is larger than both and passes.
    QTest::addRow("129 x 128") << true << QSize(129, 128) << true;
    QTest::addRow("129 x 129") << true << QSize(129, 129) << false;
    QTest::addRow("129 x 129, disabled") << false << QSize(129, 129) << false;
    // QSize() is invalid, which the test turns into a null image.
    QTest::addRow("null icon, disabled") << false << QSize() << true;
}

void TestApplicationSettings::iconRule()
{
    QFETCH(bool, enabled);
    QFETCH(QSize, size);
    QFETCH(bool, accepted);

    ReadSettings settings;
    const QImage previous(16, 16, QImage::Format_ARGB32);
    // The 16 x 16 icon is within the limit, so this call must succeed; its size later tells the
    // old icon from the new one.
    QVERIFY(settings.setUserNotification(!enabled, previous));

    const QImage icon = size.isValid() ? QImage(size, QImage::Format_ARGB32) : QImage();
    QCOMPARE(settings.setUserNotification(enabled, icon), accepted);
    // The flag is stored whatever becomes of the icon.
    QCOMPARE(settings.isUserNotificationEnabled(), enabled);
    // After a refusal the size is still 16 x 16. An accepted null icon replaces the old one,
    // giving 0 x 0.
    QCOMPARE(settings.icon().size(), accepted ? icon.size() : previous.size());
    QCOMPARE(settings.icon().isNull(), accepted && icon.isNull());
}

void TestApplicationSettings::defaults()
{
    const ReadSettings settings;
    QCOMPARE(settings.isWakeUpEnabled(), false);
    QCOMPARE(settings.isUserNotificationEnabled(), false);
    QCOMPARE(settings.isAudioNotificationEnabled(), false);
    QCOMPARE(settings.isNotificationUiUpdate(), false);
    QVERIFY(settings.icon().isNull());
}

QTEST_GUILESS_MAIN(TestApplicationSettings)
#include "tst_applicationsettings.moc"
