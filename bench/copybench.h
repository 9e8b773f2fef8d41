#ifndef KORVANE_BENCH_COPYBENCH_H
#define KORVANE_BENCH_COPYBENCH_H

#include <korvane/pointtopointmessage.h>

/*!
    \class CopyBench
    \brief The cost of copying a filled PointToPointMessage, as every signal that carries one
    does: nanoseconds, and heap allocations counted per copy (the goal is zero).
*/
class CopyBench
{
public:
    CopyBench();

    /*! Returns nanoseconds per copy over \a count copies. */
    double nanosecondsPerCopy(int count) const;
    /*! Returns heap allocations per copy over \a count copies, or -1 where they cannot be counted. */
    double allocationsPerCopy(int count) const;

private:
    Korvane::PointToPointMessage m_message;
};

#endif // KORVANE_BENCH_COPYBENCH_H
