/*
 * Runs a helper process and talks to it in lines over its standard streams, blocking the caller
 * with time limits instead of using signals. start() launches this same executable in another role
 * and expects a ready line, after which ask() exchanges one command for one answer; startProgram()
 * launches a foreign program, which the destructor then ends differently.
 */
#include "childprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

ChildProcess::ChildProcess()
{
    // The child's error output goes straight to the parent's, so readLine() sees only its standard
    // output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ChildProcess::~ChildProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    if (m_external)
        m_process.terminate();
    else
        m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool ChildProcess::start(const QStringList &arguments, const QProcessEnvironment &environment,
                         const QByteArray &input, QString *readyInfo)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    // The write channel stays open afterwards, because closing it is the signal for the child to
    // end.
    if (!input.isEmpty())
        m_process.write(input);

    QString line;
    if (!readLine(&line))
        return false;
    if (!line.startsWith(QLatin1String("ready"))) {
        m_error = QStringLiteral("%1 answered \"%2\"").arg(arguments.join(QLatin1Char(' ')), line);
        return false;
    }
    // "ready 4711" yields "4711", and a bare "ready" yields an empty string.
    if (readyInfo)
        *readyInfo = line.mid(5).trimmed();
    return true;
}

bool ChildProcess::startProgram(const QString &program, const QStringList &arguments, QString *firstLine)
{
    m_external = true;
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("%1: %2").arg(program, m_process.errorString());
        return false;
    }
    return !firstLine || readLine(firstLine);
}

QString ChildProcess::ask(const QByteArray &command)
{
    m_process.write(command + '\n');
    QString answer;
    return readLine(&answer) ? answer : QString();
}

bool ChildProcess::readLine(QString *line)
{
    // One deadline for the whole line: output that arrives without a line end only shortens the
    // time left.
    QDeadlineTimer deadline(15000);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = QStringLiteral("%1 did not answer").arg(m_process.arguments().join(QLatin1Char(' ')));
            return false;
        }
    }
    *line = QString::fromUtf8(m_process.readLine()).trimmed();
    return true;
}
