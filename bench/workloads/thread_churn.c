/* Starts 32 threads and joins them, in 4 rounds (or as many as the first
 * numeric argument says), and prints how long each round took: the cost of making and ending
 * threads. */
#include <ctype.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { THREADS = 32, ROUNDS = 4 };

static void *work(void *arg) {
    volatile unsigned x = 0;
    for (unsigned i = 0; i < 10000; i++) x += i;
    return arg;
}

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
    int rounds = ROUNDS;
    for (int i = argc - 1; i > 0; i--)
        if (isdigit((unsigned char)argv[i][0])) rounds = atoi(argv[i]);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    for (int r = 1; r <= rounds; r++) {
        pthread_t t[THREADS];
        double start = now_ms();
        for (int i = 0; i < THREADS; i++) pthread_create(&t[i], &attr, work, NULL);
        double created = now_ms();
        for (int i = 0; i < THREADS; i++) pthread_join(t[i], NULL);
        double joined = now_ms();
        printf("round %d: create %.1f ms, create+join %.1f ms\n", r, created - start, joined - start);
    }
    return 0;
}
