// The smallest complete Korvane application: it registers with the engine, sends itself a
// message that asks for a receipt, receives the message, answers the receipt from inside the
// slot, and ends when the receipt comes back.
//
//   zelengined --add-application com.example.console > console.cert
//   zelengined &
//   korvane-console-example com.example.console console.cert

#include <korvane/korvane.h>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: korvane-console-example APPLICATION-ID CERTIFICATE-FILE\n");
        return 2;
    }
    const QString applicationId = arguments.at(1);
    QFile file(arguments.at(2));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        return 2;
    }
    const QString certificate = QString::fromUtf8(file.readLine()).trimmed();

    Korvane::Session session;
    // The engine asks for the certificate; the Authenticator lives only during this call.
    QObject::connect(&session, &Korvane::Session::authenticationRequired,
                     [&](Korvane::Authenticator &authenticator) { authenticator.setCertificate(certificate); });

    QObject::connect(&session, &Korvane::Session::stateChanged, [&](const Korvane::SessionState &state) {
        if (state.state() == Korvane::Session::Connected) {
            std::printf("registered as %s\n", qPrintable(applicationId));
            // Registered: ask for the account, whose JID addresses the message.
            session.getAccountInformation();
        } else if (state.stateError() != Korvane::Session::NoError) {
            std::fprintf(stderr, "engine: %s\n", qPrintable(state.errorString()));
            QCoreApplication::exit(1);
        }
    });

    Korvane::PointToPointMessage message;
    QObject::connect(&session, &Korvane::Session::accountInformationReceived,
                     [&](const Korvane::AccountInformation &account) {
                         Korvane::Address to;
                         to.setJid(account.jid());
                         to.setApplicationId(applicationId); // to itself
                         message.setToAddress(to);
                         message.setTitle(QStringLiteral("Hello"));
                         message.setPayload(QStringLiteral("hello from the console example"));
                         message.setRequestReceipt(true);
                         const Korvane::RequestId id = session.sendMessage(&message);
                         std::printf("sending request %s\n", qPrintable(id.id()));
                     });

    QObject::connect(&session, &Korvane::Session::pointToPointMessageSent, [](const Korvane::Acknowledgement &ack) {
        if (ack.isError()) {
            std::fprintf(stderr, "not sent: %s\n", qPrintable(ack.errorString()));
            QCoreApplication::exit(1);
            return;
        }
        std::printf("sent %s\n", qPrintable(ack.id()));
    });

    QObject::connect(&session, qOverload<Korvane::PointToPointMessage>(&Korvane::Session::received),
                     [](const Korvane::PointToPointMessage &received) {
                         std::printf("received \"%s\": %s\n", qPrintable(received.title()),
                                     qPrintable(received.payload()));
                         // Inside this slot, a receipt goes back to the sender on demand.
                         if (received.isReceiptRequested())
                             received.sendReceipt();
                     });

    QObject::connect(&session, &Korvane::Session::receiptReceived, [](const Korvane::Receipt &receipt) {
        std::printf("receipt for %s from %s\n", qPrintable(receipt.id()), qPrintable(receipt.address().applicationId()));
        QCoreApplication::exit(0);
    });

    QTimer::singleShot(10000, [] {
        std::fprintf(stderr, "no receipt within 10 s\n");
        QCoreApplication::exit(1);
    });
    // From the event loop, so that an engine that cannot be reached ends the program too.
    QTimer::singleShot(0, &session, &Korvane::Session::registerApplication);
    return app.exec();
}
