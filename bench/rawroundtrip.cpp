/*
 * Times frames over one socket: m_runner sends them, and each incoming frame that
 * FrameSocket::isAnswer() accepts completes a trip. connectTo() has to succeed before sample(),
 * because the runner sends through the socket opened there.
 */
#include "rawroundtrip.h"

#include "framesocket.h"

#include <QtEndian>

RawRoundTrip::RawRoundTrip(int frameSize, QObject *parent)
    : QObject(parent)
    , m_frameSize(frameSize)
    , m_runner([this] { m_socket->sendFrame(m_frameSize); })
{
}

bool RawRoundTrip::connectTo(const QString &path, const QByteArray &greeting)
{
    m_socket = FrameSocket::open(path, this);
    if (!m_socket)
        return false;
    connect(m_socket, &FrameSocket::frameReceived, this, [this](const QByteArray &payload) {
        if (FrameSocket::isAnswer(payload))
            m_runner.complete();
    });
    if (!greeting.isEmpty()) {
        // The greeting "A" goes out as the bytes 0, 0, 0, 1 and 'A'. The length fills all four
        // uninitialised bytes.
        QByteArray frame(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(greeting.size()), frame.data());
        m_socket->sendBytes(frame + greeting);
    }
    return true;
}

double RawRoundTrip::sample(int inFlight, int total)
{
    const double nanoseconds = m_runner.run(inFlight, total);
    // For example, 5,000,000 ns for 1000 trips is 5 us per trip.
    return nanoseconds < 0 ? -1 : nanoseconds / total / 1000.0;
}
