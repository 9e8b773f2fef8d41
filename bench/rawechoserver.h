#ifndef KORVANE_BENCH_RAWECHOSERVER_H
#define KORVANE_BENCH_RAWECHOSERVER_H

#include <QObject>
#include <QString>

/*!
    \class RawEchoServer
    \brief The far end of the raw ping-pong baseline: answers every frame with one frame of as
    many bytes as the engine answers a request with.
*/
class RawEchoServer : public QObject
{
    Q_OBJECT

public:
    /*! Constructs a server that answers with a payload of \a replySize bytes. */
    explicit RawEchoServer(int replySize, QObject *parent = nullptr);

    /*! Listens on the socket \a path; returns false when that fails. */
    bool listen(const QString &path);

private:
    int m_replySize;
};

#endif // KORVANE_BENCH_RAWECHOSERVER_H
