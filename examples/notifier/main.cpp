// korvane-notifier [--expire SECONDS] [--desktop-notifications] CERTIFICATE-FILE [CHANNEL...]: shows every message the
// application receives as a desktop notification; a click sends the receipt its sender asked for.

#include "desktopnotifications.h"
#include "notifier.h"

#include <korvane/korvane.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows every message the application receives as a notification; a click sends the receipt\n"
        "its sender asked for. A message that asks for a receipt stays until it is clicked."));
    parser.addHelpOption();
    const QCommandLineOption expire(
        QStringLiteral("expire"),
        QStringLiteral("Close a notification <seconds> after it is shown, 0 never (default: 10)."),
        QStringLiteral("seconds"), QStringLiteral("10"));
    parser.addOption(expire);
    const QCommandLineOption desktop(
        QStringLiteral("desktop-notifications"),
        QStringLiteral("Show the notifications through the desktop's notification service\n"
                       "(org.freedesktop.Notifications on the session bus) when it is there."));
    parser.addOption(desktop);
    parser.addPositionalArgument(QStringLiteral("certificate-file"), QStringLiteral("The application's certificate."));
    parser.addPositionalArgument(QStringLiteral("channel"), QStringLiteral("A channel to subscribe to."),
                                 QStringLiteral("[channel...]"));
    // Ends the program itself for --help or an unknown option, so the code below sees only a
    // parsed command line.
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    bool ok = false;
    // Fractions are accepted: 0.5 becomes 500 ms below, and the default 10 becomes 10000.
    const double seconds = parser.value(expire).toDouble(&ok);
    // The upper limit of one day keeps the later conversion to int milliseconds in range: 86400 s
    // is 86,400,000 ms, below the 2,147,483,647 a 32-bit int holds.
    if (arguments.isEmpty() || !ok || seconds < 0 || seconds > 86400) {
        std::fprintf(stderr, "usage: korvane-notifier [--expire SECONDS] [--desktop-notifications] CERTIFICATE-FILE [CHANNEL...]\n");
        return 2;
    }
    QFile file(arguments.first());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        return 2;
    }
    // Only the first line is read, and trimmed() drops its line ending; an empty file gives an
    // empty certificate, not an error here.
    const QString certificate = QString::fromUtf8(file.readLine()).trimmed();

    Korvane::Session session;
    // The lambda holds a reference to certificate, which is declared before the session and so
    // outlives it.
    QObject::connect(&session, &Korvane::Session::authenticationRequired,
                     [&](Korvane::Authenticator &authenticator) { authenticator.setCertificate(certificate); });
    DesktopNotifications service; // before the notifier, which uses it to the end
    // Arguments after the certificate file are the channels; with none, the list is empty.
    Notifier notifier(&session, arguments.mid(1));
    notifier.setExpiry(int(seconds * 1000));
    // Without the option, or without the service, the notifier is given no service and the program
    // goes on.
    if (parser.isSet(desktop)) {
        if (service.isAvailable())
            notifier.setDesktopNotifications(&service);
        else
            std::fprintf(stderr, "korvane-notifier: no notification service on the session bus; drawing them\n");
    }
    notifier.show();
    // The zero timer fires once app.exec() runs, so registration starts with the event loop
    // already able to deliver queued signals and to act on a quit request.
    QTimer::singleShot(0, &session, &Korvane::Session::registerApplication);
    return app.exec();
}
