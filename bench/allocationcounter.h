#ifndef KORVANE_BENCH_ALLOCATIONCOUNTER_H
#define KORVANE_BENCH_ALLOCATIONCOUNTER_H

/*!
    \class AllocationCounter
    \brief Counts the heap allocations of the whole process while it is switched on.

    The benchmark program defines malloc() and its relatives itself, forwarding them to the C
    library, so every allocation counts: operator new and Qt's own containers alike. Builds with
    AddressSanitizer keep the sanitizer's allocator, and the counter is then not available.
*/
class AllocationCounter
{
public:
    /*! Returns whether allocations can be counted in this build. */
    static bool isAvailable();
    /*! Sets the count to zero and starts counting. */
    static void start();
    /*! Stops counting and returns the allocations since start(). */
    static long stop();
};

#endif // KORVANE_BENCH_ALLOCATIONCOUNTER_H
