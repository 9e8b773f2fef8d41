// korvane-notifier [--expire SECONDS] CERTIFICATE-FILE [CHANNEL...]: shows every message the
// application receives as a desktop notification; a click sends the receipt its sender asked for.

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
    parser.addPositionalArgument(QStringLiteral("certificate-file"), QStringLiteral("The application's certificate."));
    parser.addPositionalArgument(QStringLiteral("channel"), QStringLiteral("A channel to subscribe to."),
                                 QStringLiteral("[channel...]"));
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    bool ok = false;
    const double seconds = parser.value(expire).toDouble(&ok);
    if (arguments.isEmpty() || !ok || seconds < 0 || seconds > 86400) {
        std::fprintf(stderr, "usage: korvane-notifier [--expire SECONDS] CERTIFICATE-FILE [CHANNEL...]\n");
        return 2;
    }
    QFile file(arguments.first());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        return 2;
    }
    const QString certificate = QString::fromUtf8(file.readLine()).trimmed();

    Korvane::Session session;
    QObject::connect(&session, &Korvane::Session::authenticationRequired,
                     [&](Korvane::Authenticator &authenticator) { authenticator.setCertificate(certificate); });
    Notifier notifier(&session, arguments.mid(1));
    notifier.setExpiry(int(seconds * 1000));
    notifier.show();
    QTimer::singleShot(0, &session, &Korvane::Session::registerApplication);
    return app.exec();
}
