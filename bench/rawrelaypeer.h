#ifndef KORVANE_BENCH_RAWRELAYPEER_H
#define KORVANE_BENCH_RAWRELAYPEER_H

#include <QObject>
#include <QString>

class FrameSocket;

/*!
    \class RawRelayPeer
    \brief Application B of the raw relay baseline: answers every frame that the relay hands it
    with one frame of a fixed size, as B's received slot answers with a message.
*/
class RawRelayPeer : public QObject
{
    Q_OBJECT

public:
    /*! Constructs a peer that answers with payloads of \a replySize bytes. */
    explicit RawRelayPeer(int replySize, QObject *parent = nullptr);

    /*! Connects to the relay at \a path as B; returns false when that fails. */
    bool connectToRelay(const QString &path);

private:
    FrameSocket *m_socket = nullptr;
    int m_replySize;
};

#endif // KORVANE_BENCH_RAWRELAYPEER_H
