#ifndef KORVANE_BENCH_BENCHSESSION_H
#define KORVANE_BENCH_BENCHSESSION_H

#include <korvane/session.h>

#include <QString>

#include <memory>

/*!
    \class BenchSession
    \brief A Session registered with a certificate before the measurements start.
*/
class BenchSession
{
public:
    /*! Creates a session and registers it with \a certificate, waiting up to \a timeoutMs. */
    BenchSession(const QString &certificate, int timeoutMs = 5000);
    ~BenchSession();

    /*! Returns whether the engine accepted the registration. */
    bool isRegistered() const { return m_registered; }
    /*! Returns the session. */
    Korvane::Session *session() const { return m_session.get(); }

private:
    std::unique_ptr<Korvane::Session> m_session;
    bool m_registered = false;
};

#endif // KORVANE_BENCH_BENCHSESSION_H
