/* The near ends of the C baselines take their orders from the benchmark on standard input, one
 * line "IN_FLIGHT TOTAL" per sample, and answer with a line: microseconds per round trip. */
#ifndef KORVANE_BENCH_SAMPLECOMMAND_H
#define KORVANE_BENCH_SAMPLECOMMAND_H

#include <stdio.h>
#include <time.h>

/* Reads the next command; a line that is none is answered with -1. Returns 0 at the end. */
static int next_sample_command(int *in_flight, int *total)
{
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        if (sscanf(line, "%d %d", in_flight, total) == 2 && *in_flight >= 1 && *total >= 1)
            return 1;
        printf("-1\n");
        fflush(stdout);
    }
    return 0;
}

static void answer_sample(double microseconds)
{
    printf("%.3f\n", microseconds);
    fflush(stdout);
}

static double now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

#endif /* KORVANE_BENCH_SAMPLECOMMAND_H */
