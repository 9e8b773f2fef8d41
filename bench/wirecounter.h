#ifndef KORVANE_BENCH_WIRECOUNTER_H
#define KORVANE_BENCH_WIRECOUNTER_H

/*!
    \class WireCounter
    \brief Counts the bytes that this process sends on sockets (send() and sendto(), which the
    engine link writes with), so that a baseline can carry as many as our round trip does.
*/
class WireCounter
{
public:
    /*! Starts counting from zero. */
    static void start();
    /*! Stops counting and returns the bytes sent since start(). */
    static long long stop();
};

#endif // KORVANE_BENCH_WIRECOUNTER_H
