#ifndef KORVANE_BENCH_SESSIONECHOPEER_H
#define KORVANE_BENCH_SESSIONECHOPEER_H

#include "benchsession.h"

#include <QObject>

namespace Korvane {
class PointToPointMessage;
}

/*!
    \class SessionEchoPeer
    \brief Application B of the application round trip: its received slot answers every
    point-to-point message with one back to the sender.
*/
class SessionEchoPeer : public QObject
{
    Q_OBJECT

public:
    /*! Registers with \a certificate. */
    explicit SessionEchoPeer(const QString &certificate, QObject *parent = nullptr);

    /*! Returns whether the engine accepted the registration. */
    bool isRegistered() const { return m_session.isRegistered(); }

private:
    void received(const Korvane::PointToPointMessage &message);

    BenchSession m_session;
};

#endif // KORVANE_BENCH_SESSIONECHOPEER_H
