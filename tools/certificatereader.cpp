#include "certificatereader.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <cstring>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

QString CertificateReader::read(const QString &fileName, QString *error)
{
    QString certificate;
    if (fileName.isEmpty() || fileName == QLatin1String("-")) {
        certificate = readStandardInput(error);
        if (!error->isEmpty())
            return QString();
    } else {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the certificate file %1: %2").arg(fileName, file.errorString());
            return QString();
        }
        // A certificate is one short line; a bound keeps a wrong file name from filling memory.
        certificate = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
    }
    if (certificate.isEmpty()) {
        *error = fileName.isEmpty() || fileName == QLatin1String("-")
            ? QStringLiteral("no certificate on standard input (or give --certificate-file)")
            : QStringLiteral("the certificate file %1 is empty").arg(fileName);
        return QString();
    }
    return certificate;
}

namespace {

// The terminal as it was before echo went off, for the signal handler below.
termios savedTerminal;

// Ctrl-C at the prompt must not leave the user's shell without echo: put the terminal back,
// then die of the signal as before.
extern "C" void restoreTerminalAndRaise(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

const int promptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

} // namespace

QString CertificateReader::readStandardInput(QString *error)
{
    bool echoOff = false;
    bool handlersInstalled = false;
    struct sigaction previous[std::size(promptSignals)] = {};
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        struct sigaction restore = {};
        restore.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&restore.sa_mask);
        for (size_t i = 0; i < std::size(promptSignals); ++i)
            ::sigaction(promptSignals[i], &restore, &previous[i]);
        handlersInstalled = true;
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        std::fputs("certificate: ", stderr);
        std::fflush(stderr);
    }
    // One byte at a time, so that nothing after the line is consumed.
    QByteArray line;
    char c;
    ssize_t n;
    int readError = 0;
    while ((n = ::read(STDIN_FILENO, &c, 1)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            readError = errno;
            break;
        }
        if (c == '\n' || line.size() >= 64 * 1024)
            break;
        line.append(c);
    }
    if (echoOff) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        std::fputs("\n", stderr);
    }
    if (handlersInstalled) {
        for (size_t i = 0; i < std::size(promptSignals); ++i)
            ::sigaction(promptSignals[i], &previous[i], nullptr);
    }
    if (n < 0) {
        *error = QStringLiteral("cannot read the certificate from standard input: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(readError)));
        return QString();
    }
    return QString::fromUtf8(line).trimmed();
}
