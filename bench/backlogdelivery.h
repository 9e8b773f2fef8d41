#ifndef KORVANE_BENCH_BACKLOGDELIVERY_H
#define KORVANE_BENCH_BACKLOGDELIVERY_H

#include <korvane/pointtopointmessage.h>

#include <QObject>
#include <QString>

namespace Korvane {
class Session;
}

/*!
    \class BacklogDelivery
    \brief Messages held for an application that is away, then delivered when it registers.

    A sender fills the receiver's held queue while the receiver is not registered, and waits
    until every message was accepted; then a new session of the receiver registers, and the
    time from its registration until its received slot saw the last message is measured. Before
    the next sample, a request of the receiver's makes sure that the engine has had every
    acknowledgement, so that nothing of this sample is delivered again in the next.
*/
class BacklogDelivery : public QObject
{
    Q_OBJECT

public:
    /*!
        Sends with \a sender to the application \a receiverApplication of \a receiverJid, which
        registers with \a receiverCertificate.
    */
    BacklogDelivery(Korvane::Session *sender, const QString &receiverJid, const QString &receiverApplication,
                    const QString &receiverCertificate, QObject *parent = nullptr);

    /*!
        Holds \a count messages for the receiver, then registers it; returns the microseconds per
        message from registration to the last one received, or -1 on a failure.
    */
    double sample(int count);

private:
    bool hold(int count);

    Korvane::Session *m_sender;
    QString m_certificate;
    Korvane::PointToPointMessage m_message;
};

#endif // KORVANE_BENCH_BACKLOGDELIVERY_H
