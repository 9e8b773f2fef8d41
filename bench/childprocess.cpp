#include "childprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

ChildProcess::ChildProcess()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ChildProcess::~ChildProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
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
    if (!input.isEmpty())
        m_process.write(input);

    QDeadlineTimer deadline(15000);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = QStringLiteral("%1 did not get ready").arg(arguments.join(QLatin1Char(' ')));
            return false;
        }
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!line.startsWith(QLatin1String("ready"))) {
        m_error = QStringLiteral("%1 answered \"%2\"").arg(arguments.join(QLatin1Char(' ')), line);
        return false;
    }
    if (readyInfo)
        *readyInfo = line.mid(5).trimmed();
    return true;
}
