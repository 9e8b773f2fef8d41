#ifndef KORVANE_BENCH_SESSIONROUNDTRIP_H
#define KORVANE_BENCH_SESSIONROUNDTRIP_H

#include "benchsession.h"
#include "roundtriprunner.h"

#include <korvane/pointtopointmessage.h>

#include <QObject>
#include <QString>

/*!
    \class SessionRoundTrip
    \brief Application A of the library's round trips, through the engine core in another
    process: a request and its acknowledgement (subscribeChannel), or a point-to-point message
    to B and B's answer.
*/
class SessionRoundTrip : public QObject
{
    Q_OBJECT

public:
    /*! Registers with \a certificate. */
    explicit SessionRoundTrip(const QString &certificate, QObject *parent = nullptr);

    /*! Returns whether the engine accepted the registration. */
    bool isRegistered() const { return m_session.isRegistered(); }

    /*! Returns A's session. */
    Korvane::Session *session() const { return m_session.session(); }

    /*! Creates the channel the requests subscribe to; returns false when that fails. */
    bool prepareRequests();
    /*! Addresses the messages to \a application at \a jid. */
    void prepareMessages(const QString &jid, const QString &application);

    /*!
        Each runs \a total round trips with \a inFlight outstanding and returns microseconds per
        round trip, or -1 when they did not all come back or one failed. The messages' replies
        are waited for afterwards, outside the time, so that none is left for the next sample.
    */
    double sampleRequests(int inFlight, int total);
    double sampleMessages(int inFlight, int total);

private:
    BenchSession m_session;
    QString m_channel;
    Korvane::PointToPointMessage m_message;
    RoundTripRunner m_requests;
    RoundTripRunner m_messages;
    int m_failures = 0;
    // Sends made and their replies: a message's reply may come after the answer to it.
    qint64 m_sent = 0;
    qint64 m_replies = 0;
};

#endif // KORVANE_BENCH_SESSIONROUNDTRIP_H
