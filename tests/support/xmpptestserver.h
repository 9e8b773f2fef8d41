#ifndef KORVANE_TESTS_XMPPTESTSERVER_H
#define KORVANE_TESTS_XMPPTESTSERVER_H

#include <QXmppConfiguration.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/*!
    \class XmppTestServer
    \brief A throw-away XMPP server for one test: prosody on 127.0.0.1 in a temporary directory,
    started and stopped by tests/support/xmpp-server.sh.

    The port is free when the server first starts and kept across stop() and start(), so a
    restart looks like the same server coming back. Accounts are "user:password" texts.
*/
class XmppTestServer
{
public:
    explicit XmppTestServer(const QStringList &accounts = {});
    ~XmppTestServer();

    /*!
        Before the first start(): the server to run, "prosody" or "ejabberd" (empty: the
        script's choice, from KORVANE_XMPP_SERVER).
    */
    void setServer(const QString &server) { m_server = server; }
    /*!
        Before the first start(): the rate limit of each client connection, "none" (the
        default), "default" (the server's Debian default) or a number of bytes per second.
    */
    void setRateLimit(const QString &limit) { m_rateLimit = limit; }

    /*! Starts the server (again); false with errorString() set when it does not come up. */
    bool start();
    /*! Stops the server; its accounts and port stay for the next start(). */
    void stop();
    /*! Adds an account while the server runs or not. */
    bool addAccount(const QString &user, const QString &password);

    bool isRunning() const { return m_running; }
    quint16 port() const { return m_port; }
    QString domain() const { return QStringLiteral("localhost"); }
    /*! The server's process id while it runs, else 0. */
    qint64 pid() const;
    /*! The server's self-signed certificate, the CA file its clients trust. */
    QString caFile() const;
    /*! The publish-subscribe service whose items carry their publisher's stamp. */
    QString pubSubService() const { return QStringLiteral("pubsub.") + domain(); }
    QString jid(const QString &user) const { return user + QLatin1Char('@') + domain(); }
    QString errorString() const { return m_error; }
    /*! The configuration of a plain QXmpp client of \a user at \a resource, trusting the server. */
    QXmppConfiguration clientConfiguration(const QString &user, const QString &password,
                                           const QString &resource) const;

private:
    bool run(const QStringList &arguments, QByteArray *output = nullptr);

    QTemporaryDir m_directory;
    QStringList m_accounts;
    QString m_server;
    QString m_rateLimit;
    quint16 m_port = 0;
    bool m_running = false;
    QString m_error;
};

#endif // KORVANE_TESTS_XMPPTESTSERVER_H
