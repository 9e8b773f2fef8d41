/*
 * Each operation on the server is one run of the control script, with a subcommand and the
 * server's directory as its first arguments; run() waits for it and turns a failure into the error
 * text. start() learns the port from the script's output, and m_running and m_port carry the state
 * between calls. The port survives stop(), which is how addAccount() tells a stopped server from
 * one that has not started yet.
 */
#include "xmpptestserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>

XmppTestServer::XmppTestServer(const QStringList &accounts)
    : m_accounts(accounts)
{
}

XmppTestServer::~XmppTestServer()
{
    // Has to happen here: the temporary directory with the server's files is removed right after
    // this body.
    stop();
}

qint64 XmppTestServer::pid() const
{
    // The script keeps it beside the CA file.
    QFile file(m_directory.filePath(QStringLiteral("server/pid")));
    return m_running && file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

QString XmppTestServer::caFile() const
{
    return m_directory.filePath(QStringLiteral("server/cert.pem"));
}

bool XmppTestServer::run(const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    // Standard output is kept apart because start() reads it as a number; standard error becomes
    // the error text.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(KORVANE_XMPP_SERVER_SCRIPT), arguments);
    // A time-out, a crash and a non-zero exit code end alike. When the script said nothing, the
    // text names the subcommand, as in "xmpp-server.sh start failed".
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        if (m_error.isEmpty())
            m_error = QStringLiteral("xmpp-server.sh %1 failed").arg(arguments.value(0));
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

bool XmppTestServer::start()
{
    if (m_running)
        return true;
    if (!m_directory.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    QStringList arguments{QStringLiteral("start"), m_directory.filePath(QStringLiteral("server")),
                          QStringLiteral("--owner"), QString::number(QCoreApplication::applicationPid())};
    if (!m_server.isEmpty())
        arguments << QStringLiteral("--server") << m_server;
    if (!m_rateLimit.isEmpty())
        arguments << QStringLiteral("--rate-limit") << m_rateLimit;
    arguments += m_accounts;
    m_accounts.clear(); // registered once
    QByteArray output;
    if (!run(arguments, &output))
        return false;
    // Output such as "5300" and a line end gives port 5300. Text that is no number gives 0, which
    // counts as not running.
    m_port = quint16(output.trimmed().toUInt());
    m_running = m_port != 0;
    return m_running;
}

void XmppTestServer::stop()
{
    if (!m_running)
        return;
    run({QStringLiteral("stop"), m_directory.filePath(QStringLiteral("server"))});
    m_running = false;
}

bool XmppTestServer::addAccount(const QString &user, const QString &password)
{
    // Port 0 means that no start has succeeded: the account waits in m_accounts for the command
    // line of start(). Later ones go through the script at once, even while the server is stopped.
    if (!m_running && m_port == 0) {
        m_accounts.append(user + QLatin1Char(':') + password);
        return true;
    }
    return run({QStringLiteral("register"), m_directory.filePath(QStringLiteral("server")), user, password});
}

QXmppConfiguration XmppTestServer::clientConfiguration(const QString &user, const QString &password,
                                                       const QString &resource) const
{
    QXmppConfiguration config;
    config.setJid(jid(user));
    config.setResource(resource);
    config.setPassword(password);
    config.setHost(QStringLiteral("127.0.0.1"));
    config.setPort(m_port);
    // Read from the file at this moment, so the server must have written its certificate before a
    // configuration is made.
    config.setCaCertificates(QSslCertificate::fromPath(caFile()));
    // A client made from this stays disconnected when the server goes away, until the test
    // connects it again.
    config.setAutoReconnectionEnabled(false);
    return config;
}
