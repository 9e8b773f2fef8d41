// korvane: the command-line client of the local messaging engine, for scripts and debugging.

#include "certificatereader.h"
#include "client.h"
#include "commandline.h"
#include "eventprinter.h"
#include "exitstatus.h"
#include "output.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

QtMessageHandler defaultHandler = nullptr;

// The library warns when the engine's socket belongs to another user; the command says the
// same in its own failure line, so the library's copy is dropped.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && qstrcmp(context.category, "korvane.session") == 0
        && text.startsWith(QLatin1String("cannot reach the engine")))
        return;
    defaultHandler(type, context, text);
}

} // namespace

int main(int argc, char *argv[])
{
    defaultHandler = qInstallMessageHandler(messageHandler);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane"));

    CommandLine commandLine;
    switch (commandLine.parse(QCoreApplication::arguments())) {
    case CommandLine::Result::Help:
    case CommandLine::Result::Version:
        std::fputs(qPrintable(commandLine.message() + QLatin1Char('\n')), stdout);
        return int(ExitStatus::Success);
    case CommandLine::Result::Error:
        Output(commandLine.isJson())
            .failed(ExitStatus::Usage, commandLine.message().trimmed(), {{QStringLiteral("error"), QStringLiteral("Usage")}});
        return int(ExitStatus::Usage);
    case CommandLine::Result::Run:
        break;
    }

    QString error;
    const QString certificate = CertificateReader::read(commandLine.certificateFile(), &error);
    if (certificate.isNull()) {
        Output(commandLine.isJson())
            .failed(ExitStatus::Certificate, error, {{QStringLiteral("error"), QStringLiteral("CertificateUnreadable")}});
        return int(ExitStatus::Certificate);
    }

    // The library finds the engine through KORVANE_ENGINE; --engine sets it for this process.
    if (!commandLine.engine().isEmpty())
        qputenv("KORVANE_ENGINE", QFile::encodeName(commandLine.engine()));

    std::unique_ptr<Command> command = commandLine.takeCommand();
    Client client(certificate, commandLine.timeoutMs(), Output(commandLine.isJson()));
    client.events()->setOwnOnly(commandLine.isOnlyMine());
    return client.run([&] { command->start(client); });
}
