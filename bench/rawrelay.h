#ifndef KORVANE_BENCH_RAWRELAY_H
#define KORVANE_BENCH_RAWRELAY_H

#include <QObject>
#include <QPointer>
#include <QString>

class FrameSocket;

/*!
    \class RawRelay
    \brief The middle of the raw relay baseline: forwards every frame from one client to the
    other, resized to what the engine sends on.

    Each client names itself with a first frame of one byte, 'A' or 'B'. A frame from A goes to
    B with a payload of toBSize bytes, a frame from B to A with toASize bytes: as many bytes as
    the engine hands on for a send request, the received message with the acknowledgement of
    the receiver's own last send (the engine acknowledges a send once its receiver has the
    message, so the acknowledgement rides with the answer).
*/
class RawRelay : public QObject
{
    Q_OBJECT

public:
    /*!
        Constructs a relay that forwards with payloads of \a toBSize and \a toASize bytes.
    */
    RawRelay(int toBSize, int toASize, QObject *parent = nullptr);

    /*! Listens on the socket \a path; returns false when that fails. */
    bool listen(const QString &path);

private:
    void route(FrameSocket *from, const QByteArray &payload);

    QPointer<FrameSocket> m_a;
    QPointer<FrameSocket> m_b;
    int m_toBSize;
    int m_toASize;
    int m_waitingForB = 0;
};

#endif // KORVANE_BENCH_RAWRELAY_H
