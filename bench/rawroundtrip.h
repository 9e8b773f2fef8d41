#ifndef KORVANE_BENCH_RAWROUNDTRIP_H
#define KORVANE_BENCH_RAWROUNDTRIP_H

#include "roundtriprunner.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class FrameSocket;

/*!
    \class RawRoundTrip
    \brief The near end of a raw local socket baseline: sends frames of one size and counts a
    round trip for every frame that comes back.

    Against a RawEchoServer it is the ping-pong that a request and its reply cost; against a
    RawRelay, as application A, it is the relay A -> relay -> B -> relay -> A.
*/
class RawRoundTrip : public QObject
{
    Q_OBJECT

public:
    /*! Constructs a client that sends payloads of \a frameSize bytes. */
    explicit RawRoundTrip(int frameSize, QObject *parent = nullptr);

    /*!
        Connects to \a path and, when \a greeting is not empty, sends it as a first frame.
        Returns false when the connection fails.
    */
    bool connectTo(const QString &path, const QByteArray &greeting = QByteArray());

    /*!
        Runs \a total round trips with \a inFlight outstanding; returns microseconds per round
        trip, or -1 when they did not all come back.
    */
    double sample(int inFlight, int total);

private:
    FrameSocket *m_socket = nullptr;
    int m_frameSize;
    RoundTripRunner m_runner;
};

#endif // KORVANE_BENCH_RAWROUNDTRIP_H
