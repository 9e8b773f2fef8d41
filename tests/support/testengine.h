#ifndef TESTENGINE_H
#define TESTENGINE_H

#include "framedecoder.h"
#include "xmppbasemessage.h"

#include <QObject>
#include <QString>

#include <deque>
#include <memory>

class QLocalServer;
class QLocalSocket;

/*!
    \class TestEngine
    \brief An engine for tests: a local server on the engine's name that decodes every request
    and lets the test push any message to the library.

    The socket lives in the temporary directory, which CTest makes per test, so tests that each
    run a TestEngine on the default name do not meet. Waiting functions spin the event loop.
*/
class TestEngine : public QObject
{
    Q_OBJECT

public:
    /*! Constructs an engine that is not listening yet. */
    explicit TestEngine(QObject *parent = nullptr);
    ~TestEngine() override;

    /*! Removes a stale socket of \a serverName and listens on it; returns false on failure. */
    bool listen(const QString &serverName = QStringLiteral("ZEL_IPC_APP"));
    /*! Returns the full path of the listening socket. */
    QString fullServerName() const;

    /*! Waits for a client that no earlier call returned for; false after \a timeoutMs. */
    bool waitForClient(int timeoutMs = 5000);
    /*! Returns the number of clients currently connected. */
    int clientCount() const;

    /*! Encodes \a message and writes its frame to the most recent client. */
    void push(const BaseMessage &message);
    /*! Writes \a bytes as they are to the most recent client, for malformed frames. */
    void pushRaw(const QByteArray &bytes);

    /*! Returns the next decoded request, waiting up to \a timeoutMs; null on time-out. */
    std::unique_ptr<XmppBaseMessage> takeRequest(int timeoutMs = 5000);
    /*! Returns the number of decoded requests not taken yet. */
    int pendingRequestCount() const;

    /*! Closes the most recent client's connection, after writing what was pushed to it. */
    void dropClient();
    /*! Stops listening (the socket file goes) and closes every client: the engine is gone. */
    void close();
    /*! Waits for a client to close its end that no earlier call returned for. */
    bool waitForDisconnect(int timeoutMs = 5000);

    /*! Returns how many pushed frames the clients acknowledged as handed to the application. */
    int acknowledgedFrames() const;

    /*! Returns why the last client's stream was refused, or an empty string. */
    QString errorString() const;

private:
    struct Client;

    void acceptClients();
    void readClient(Client *client);
    Client *currentClient() const;

    QLocalServer *m_server;
    std::deque<std::unique_ptr<Client>> m_clients;
    std::deque<std::unique_ptr<XmppBaseMessage>> m_requests;
    int m_accepted = 0;
    int m_acceptedSeen = 0;
    int m_disconnected = 0;
    int m_disconnectedSeen = 0;
    int m_acknowledgedFrames = 0;
    QString m_errorString;
};

#endif // TESTENGINE_H
