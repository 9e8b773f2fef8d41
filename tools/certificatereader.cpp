#include "certificatereader.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

QString CertificateReader::read(const QString &fileName, QString *error)
{
    QString certificate;
    if (fileName.isEmpty() || fileName == QLatin1String("-")) {
        certificate = readStandardInput(error);
        if (certificate.isNull())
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

QString CertificateReader::readStandardInput(QString *error)
{
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("certificate: ", stderr);
        std::fflush(stderr);
    }
    // One byte at a time, so that nothing after the line is consumed.
    QByteArray line;
    char c;
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, &c, 1)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (c == '\n' || line.size() >= 64 * 1024)
            break;
        line.append(c);
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (n < 0) {
        *error = QStringLiteral("cannot read the certificate from standard input: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    return QString::fromUtf8(line).trimmed();
}
