/*
 * Reads standard input in two ways: readLine() blocks for a single line, while the notifier drives
 * readAvailable(), which gathers bytes in m_line and emits complete lines.
 */
#include "stdinwatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

StdinWatcher::StdinWatcher(QObject *parent)
    : QObject(parent)
    , m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &StdinWatcher::readAvailable);
}

QByteArray StdinWatcher::readLine()
{
    // Byte by byte, so that nothing after the line is taken from the notifier's later reads.
    QByteArray line;
    char c;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or an error also ends the line, so the result may be empty or partial.
        if (n <= 0 || c == '\n')
            return line;
        line.append(c);
    }
}

void StdinWatcher::readAvailable()
{
    char buffer[256];
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // A descriptor at its end stays readable, and the notifier would keep firing.
        m_notifier->setEnabled(false);
        Q_EMIT closed();
        return;
    }
    m_line.append(buffer, int(n));
    // Reading "go\nst" emits "go" and keeps "st" for the next read.
    for (int end = m_line.indexOf('\n'); end >= 0; end = m_line.indexOf('\n')) {
        const QByteArray line = m_line.left(end);
        m_line.remove(0, end + 1);
        Q_EMIT lineReceived(line);
    }
}
