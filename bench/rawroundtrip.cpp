/*
 * Times round trips over one local socket. connectTo() must succeed before sample(), because the
 * runner's issue function uses m_socket; after that, each frame accepted by isAnswer() completes a
 * trip and lets the runner send the next.
 */
#include "rawroundtrip.h"

#include "framesocket.h"

#include <QLocalSocket>
#include <QtEndian>

RawRoundTrip::RawRoundTrip(int frameSize, QObject *parent)
    : QObject(parent)
    , m_frameSize(frameSize)
    , m_runner([this] { m_socket->sendFrame(m_frameSize); })
{
}

bool RawRoundTrip::connectTo(const QString &path, const QByteArray &greeting)
{
    auto *socket = new QLocalSocket;
    socket->connectToServer(path);
    if (!socket->waitForConnected(5000)) {
        delete socket;
        return false;
    }
    m_socket = new FrameSocket(socket, this);
    connect(m_socket, &FrameSocket::frameReceived, this, [this](const QByteArray &payload) {
        if (FrameSocket::isAnswer(payload))
            m_runner.complete();
    });
    if (!greeting.isEmpty()) {
        QByteArray frame(4, Qt::Uninitialized);
        // A one-byte greeting goes out as the bytes 0, 0, 0, 1 and then the byte itself.
        qToBigEndian<quint32>(quint32(greeting.size()), frame.data());
        socket->write(frame + greeting);
    }
    return true;
}

double RawRoundTrip::sample(int inFlight, int total)
{
    const double nanoseconds = m_runner.run(inFlight, total);
    return nanoseconds < 0 ? -1 : nanoseconds / total / 1000.0;
}
