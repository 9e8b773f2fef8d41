#ifndef KORVANE_BENCH_ROUNDTRIPRUNNER_H
#define KORVANE_BENCH_ROUNDTRIPRUNNER_H

#include <QElapsedTimer>

#include <functional>
#include <vector>

class QEventLoop;

/*!
    \class RoundTripRunner
    \brief Drives a number of round trips through the event loop, keeping a fixed number of them
    in flight, and times the whole run.

    The benchmark gives it a function that starts one round trip and calls complete() when one
    has come back; the runner starts the next one from there, so the pipeline stays full.
*/
class RoundTripRunner
{
public:
    /*! Constructs a runner that starts a round trip by calling \a issue. */
    explicit RoundTripRunner(std::function<void()> issue);

    /*!
        Runs \a total round trips with at most \a inFlight outstanding and returns the elapsed
        nanoseconds, or -1 when they did not all come back within \a timeoutMs.
    */
    double run(int inFlight, int total, int timeoutMs = 60000);

    /*! One round trip came back. */
    void complete();

    /*!
        Returns the median nanoseconds of one round trip in the last run, when it kept one in
        flight; otherwise -1. Unlike the run's mean, a few slow trips do not move it.
    */
    double medianTrip() const;

private:
    std::function<void()> m_issue;
    int m_total = 0;
    int m_issued = 0;
    int m_completed = 0;
    bool m_running = false;
    QEventLoop *m_loop = nullptr;
    QElapsedTimer m_clock;
    qint64 m_issuedAt = 0;
    bool m_oneInFlight = false;
    std::vector<qint64> m_trips; // of a run with one in flight
};

#endif // KORVANE_BENCH_ROUNDTRIPRUNNER_H
