/*
 * Plays the engine's side of the local socket inside a test process. Bytes from each client go
 * through its own decoder, and the decoded requests wait in one queue for takeRequest(), apart
 * from delivery acknowledgements, which are only counted. Pushed messages go to the newest client
 * still connected. The waiting methods run the event loop, which the socket signals need, and
 * compare running totals with what earlier waits have used up.
 */
#include "testengine.h"

#include "enginesocket.h"
#include "messagecodec.h"
#include "xmppdeliveredmessage.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

struct TestEngine::Client {
    QLocalSocket *socket = nullptr; // owned by the engine through QObject parentship
    FrameDecoder decoder;
    bool connected = true;
};

TestEngine::TestEngine(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &TestEngine::acceptClients);
}

TestEngine::~TestEngine()
{
    // The sockets are children and are deleted only by the QObject base, after m_clients is gone.
    // A disconnected signal at that point would reach a handler whose Client no longer exists.
    for (const auto &client : m_clients)
        disconnect(client->socket, nullptr, this, nullptr);
}

bool TestEngine::listen(const QString &serverName)
{
    // Where a Session looks for it, by the rule the library and the engine share.
    const QString path = EngineSocket::path(serverName);
    // A socket file left by a process that crashed would make listen() fail on Unix.
    QLocalServer::removeServer(path);
    if (m_server->listen(path))
        return true;
    m_errorString = m_server->errorString();
    return false;
}

QString TestEngine::fullServerName() const
{
    return m_server->fullServerName();
}

bool TestEngine::waitForClient(int timeoutMs)
{
    // Each successful call uses up one connection, including one made earlier. With two clients
    // accepted and none seen, two calls return at once and the third waits for another client.
    if (!QTest::qWaitFor([this] { return m_accepted > m_acceptedSeen; }, timeoutMs))
        return false;
    ++m_acceptedSeen;
    return true;
}

int TestEngine::clientCount() const
{
    int count = 0;
    // Disconnected clients stay in the list, so its size would be too high.
    for (const auto &client : m_clients)
        count += client->connected ? 1 : 0;
    return count;
}

void TestEngine::push(const BaseMessage &message)
{
    QString error;
    const QByteArray frame = MessageCodec::encodeFrame(message, &error);
    if (frame.isEmpty()) {
        qWarning("TestEngine::push: %s", qPrintable(error));
        return;
    }
    pushRaw(frame);
}

void TestEngine::pushRaw(const QByteArray &bytes)
{
    Client *client = currentClient();
    if (!client) {
        qWarning("TestEngine::pushRaw: no client");
        return;
    }
    client->socket->write(bytes);
    // Hands the bytes to the socket now instead of waiting for the next turn of the event loop.
    client->socket->flush();
}

std::unique_ptr<XmppBaseMessage> TestEngine::takeRequest(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return !m_requests.empty(); }, timeoutMs))
        return nullptr;
    std::unique_ptr<XmppBaseMessage> request = std::move(m_requests.front());
    m_requests.pop_front();
    return request;
}

int TestEngine::pendingRequestCount() const
{
    return int(m_requests.size());
}

void TestEngine::dropClient()
{
    if (Client *client = currentClient()) {
        client->socket->flush();
        // The disconnection is counted by the handler set up in acceptClients(), not here.
        client->socket->disconnectFromServer();
    }
}

void TestEngine::close()
{
    m_server->close();
    for (const auto &client : m_clients) {
        if (!client->connected)
            continue;
        // Detached before abort(), so the handler does not run; the flag and the count are updated
        // here instead.
        disconnect(client->socket, nullptr, this, nullptr);
        client->socket->abort();
        if (client->connected) {
            client->connected = false;
            ++m_disconnected;
        }
    }
}

bool TestEngine::waitForDisconnect(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return m_disconnected > m_disconnectedSeen; }, timeoutMs))
        return false;
    ++m_disconnectedSeen;
    return true;
}

int TestEngine::acknowledgedFrames() const
{
    return m_acknowledgedFrames;
}

QString TestEngine::errorString() const
{
    return m_errorString;
}

void TestEngine::acceptClients()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        auto client = std::make_unique<Client>();
        client->socket = socket;
        // The handlers keep this raw pointer. It stays valid when the list grows, because each
        // Client has its own allocation, and no method here removes one.
        Client *raw = client.get();
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { readClient(raw); });
        connect(socket, &QLocalSocket::disconnected, this, [this, raw] {
            // Takes in what the client sent just before it left, so its last requests are not
            // lost.
            readClient(raw);
            if (raw->connected) {
                raw->connected = false;
                ++m_disconnected;
            }
        });
        m_clients.push_back(std::move(client));
        ++m_accepted;
        // Bytes may have arrived before readyRead was connected, and no signal would announce them
        // again.
        readClient(raw);
    }
}

void TestEngine::readClient(Client *client)
{
    // A read may hold part of a frame or several frames; the decoder keeps the rest, and the loop
    // takes each complete message.
    client->decoder.feed(client->socket->readAll());
    while (std::unique_ptr<XmppBaseMessage> request = client->decoder.takeMessage()) {
        // The link's delivery acknowledgements are transport, not requests: counted apart.
        if (request->type() == XmppBaseMessage::TypeDelivered)
            m_acknowledgedFrames += static_cast<XmppDeliveredMessage *>(request.get())->frameCount();
        else
            m_requests.push_back(std::move(request));
    }
    if (client->decoder.hasError()) {
        m_errorString = client->decoder.errorString();
        // Reset before abort(), which can emit disconnected at once and so enter this method
        // again; with the error still set, the inner call would end up here too. The error text is
        // saved first.
        client->decoder.reset();
        client->socket->abort();
    }
}

TestEngine::Client *TestEngine::currentClient() const
{
    // Searched from the back, so after a reconnect the new client is chosen.
    for (auto it = m_clients.rbegin(); it != m_clients.rend(); ++it) {
        if ((*it)->connected)
            return it->get();
    }
    return nullptr;
}
