/*
 * Times a window of overlapping round trips. run() issues the first batch and spins a local event
 * loop, while complete() issues one more trip for each that returns and ends the loop at the last.
 */
#include "roundtriprunner.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <utility>

RoundTripRunner::RoundTripRunner(std::function<void()> issue)
    : m_issue(std::move(issue))
{
}

double RoundTripRunner::run(int inFlight, int total, int timeoutMs)
{
    QEventLoop loop;
    m_loop = &loop;
    m_total = total;
    m_issued = 0;
    m_completed = 0;
    m_running = true;

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    deadline.start(timeoutMs);

    m_trips.clear();
    m_trips.reserve(inFlight == 1 ? total : 0);
    m_oneInFlight = inFlight == 1;
    m_clock.start();
    m_issuedAt = 0;
    // With 4 in flight and a total of 10, four start here and six from complete(). The count goes
    // up before m_issue(), which may call complete() directly.
    while (m_issued < qMin(inFlight, total)) {
        ++m_issued;
        m_issue();
    }
    // An exit() made before exec() has no effect, so a run that is already complete must not enter
    // the loop.
    const int status = m_completed == m_total ? 0 : loop.exec();
    const double elapsed = double(m_clock.nsecsElapsed());
    m_running = false;
    m_loop = nullptr;
    return status == 0 ? elapsed : -1.0;
}

void RoundTripRunner::complete()
{
    if (!m_running)
        return; // a straggler from a run that timed out
    ++m_completed;
    if (m_oneInFlight) {
        const qint64 now = m_clock.nsecsElapsed();
        m_trips.push_back(now - m_issuedAt);
        m_issuedAt = now;
    }
    if (m_completed == m_total) {
        if (m_loop)
            m_loop->exit(0);
        return;
    }
    if (m_issued < m_total) {
        ++m_issued;
        m_issue();
    }
}

double RoundTripRunner::medianTrip() const
{
    if (m_trips.empty() || m_trips.size() != size_t(m_total))
        return -1;
    std::vector<qint64> trips = m_trips;
    // For an even count this is the upper middle value: index 2 of 4.
    const auto middle = trips.begin() + trips.size() / 2;
    std::nth_element(trips.begin(), middle, trips.end());
    return double(*middle);
}
