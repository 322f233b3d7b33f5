// spin: a fixed CPU-bound yardstick for the machine's noise. Runs the same 2^26 steps of a
// xorshift generator ROUNDS times (3 unless given) and prints each round's wall time in ms.
// On a quiet machine the rounds agree; their spread across a benchmark run shows how much
// other work took this core meanwhile.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    if (rounds < 1) {
        fprintf(stderr, "usage: spin [ROUNDS]\n");
        return 2;
    }
    for (int r = 0; r < rounds; ++r) {
        volatile uint64_t sink;
        uint64_t x = 88172645463325252ull;
        const double start = nowMs();
        for (uint32_t i = 0; i < (1u << 26); ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        sink = x;
        (void)sink;
        printf("%.2f\n", nowMs() - start);
    }
    return 0;
}
