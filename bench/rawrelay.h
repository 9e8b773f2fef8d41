#ifndef KORVANE_BENCH_RAWRELAY_H
#define KORVANE_BENCH_RAWRELAY_H

#include <QObject>
#include <QPointer>
#include <QString>

class FrameSocket;
class QLocalServer;

/*!
    \class RawRelay
    \brief The middle of the raw relay baseline: forwards every frame from one client to the
    other, resized to what the engine would send on.

    Each client names itself with a first frame of one byte, 'A' or 'B'. A frame from A goes to
    B with a payload of toBSize bytes, a frame from B to A with toASize bytes, the way the engine
    turns a send request into a received message; and like the engine, the relay acknowledges
    every frame to its sender with a pushed frame of ackSize bytes.
*/
class RawRelay : public QObject
{
    Q_OBJECT

public:
    /*!
        Constructs a relay that forwards with payloads of \a toBSize and \a toASize bytes and
        acknowledges with \a ackSize bytes (not at all when 0).
    */
    RawRelay(int toBSize, int toASize, int ackSize, QObject *parent = nullptr);

    /*! Listens on the socket \a path; returns false when that fails. */
    bool listen(const QString &path);

private:
    void accept();
    void route(FrameSocket *from, const QByteArray &payload);

    QLocalServer *m_server;
    QPointer<FrameSocket> m_a;
    QPointer<FrameSocket> m_b;
    int m_toBSize;
    int m_toASize;
    int m_ackSize;
    int m_waitingForB = 0;
};

#endif // KORVANE_BENCH_RAWRELAY_H
