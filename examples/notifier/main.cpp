// korvane-notifier CERTIFICATE-FILE [CHANNEL...]: shows every message the application receives
// as a desktop notification; a click sends the receipt its sender asked for.

#include "notifier.h"

#include <korvane/korvane.h>

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: korvane-notifier CERTIFICATE-FILE [CHANNEL...]\n");
        return 2;
    }
    QFile file(arguments.at(1));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        return 2;
    }
    const QString certificate = QString::fromUtf8(file.readLine()).trimmed();

    Korvane::Session session;
    QObject::connect(&session, &Korvane::Session::authenticationRequired,
                     [&](Korvane::Authenticator &authenticator) { authenticator.setCertificate(certificate); });
    Notifier notifier(&session, arguments.mid(2));
    notifier.show();
    QTimer::singleShot(0, &session, &Korvane::Session::registerApplication);
    return app.exec();
}
