#ifndef KORVANE_BENCH_RAWECHOSERVER_H
#define KORVANE_BENCH_RAWECHOSERVER_H

#include <QObject>
#include <QString>

class QLocalServer;

/*!
    \class RawEchoServer
    \brief The far end of the raw ping-pong baseline: answers every frame as the engine answers
    a subscribe request, with a pushed frame (the subscription change) and then the reply.
*/
class RawEchoServer : public QObject
{
    Q_OBJECT

public:
    /*!
        Constructs a server that answers with a push of \a pushSize bytes (none when 0) and a
        reply of \a replySize bytes.
    */
    RawEchoServer(int replySize, int pushSize, QObject *parent = nullptr);

    /*! Listens on the socket \a path; returns false when that fails. */
    bool listen(const QString &path);

private:
    void accept();

    QLocalServer *m_server;
    int m_replySize;
    int m_pushSize;
};

#endif // KORVANE_BENCH_RAWECHOSERVER_H
