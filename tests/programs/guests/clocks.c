// Clocks, sleeps and random bytes. Only facts that hold on every run are
// printed: clocks never run backwards, a sleep lasts at least as long as
// asked, random calls fill every byte asked for.
//
// Usage: clocks QUILLON HOME TMP
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/random.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "common.h"

static long long ns_of(const struct timespec *t) { return (long long)t->tv_sec * 1000000000LL + t->tv_nsec; }

static long long now_ns(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return ns_of(&t);
}

static void clocks(void) {
    long long last = now_ns(CLOCK_MONOTONIC);
    int steady = 1;
    for (int i = 0; i < 100000; i++) {
        long long t = now_ns(CLOCK_MONOTONIC);
        steady &= t >= last;
        last = t;
    }
    yes_no("CLOCK_MONOTONIC never decreases over 100000 reads", steady);

    struct timespec rt;
    clock_gettime(CLOCK_REALTIME, &rt);
    yes_no("CLOCK_REALTIME is after 2024", rt.tv_sec > 1704067200);
    yes_no("its nanoseconds are below one second", rt.tv_nsec >= 0 && rt.tv_nsec < 1000000000);
    struct timeval tv;
    gettimeofday(&tv, NULL);
    long long diff = (long long)tv.tv_sec - rt.tv_sec;
    yes_no("gettimeofday agrees with CLOCK_REALTIME within 5 s", diff >= -5 && diff <= 5);
    yes_no("its microseconds are below one second", tv.tv_usec >= 0 && tv.tv_usec < 1000000);
    time_t t = time(NULL);
    yes_no("time() agrees within 5 s", t - rt.tv_sec >= -5 && t - rt.tv_sec <= 5);

    struct timespec res;
    clock_getres(CLOCK_MONOTONIC, &res);
    yes_no("CLOCK_MONOTONIC resolution is between 1 ns and 1 ms", ns_of(&res) >= 1 && ns_of(&res) <= 1000000);
    clockid_t others[] = {CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE, CLOCK_REALTIME_COARSE, CLOCK_BOOTTIME,
                          CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID};
    int readable = 1;
    for (unsigned i = 0; i < sizeof others / sizeof others[0]; i++) {
        struct timespec o = {-1, -1};
        readable &= clock_gettime(others[i], &o) == 0 && o.tv_sec >= 0 && o.tv_nsec >= 0 && o.tv_nsec < 1000000000;
    }
    yes_no("six more clocks are readable", readable);
}

// The CPU-time clocks count the processor time used, not the time passed.
static void cpu_time(void) {
    long long process = now_ns(CLOCK_PROCESS_CPUTIME_ID), thread = now_ns(CLOCK_THREAD_CPUTIME_ID);
    struct timespec req = {0, 200000000};
    nanosleep(&req, NULL);
    yes_no("a sleep of 200 ms costs the process less than 100 ms",
           now_ns(CLOCK_PROCESS_CPUTIME_ID) - process < 100000000);
    yes_no("and the thread less than 100 ms", now_ns(CLOCK_THREAD_CPUTIME_ID) - thread < 100000000);

    // Their resolution: one step of the clock. Fine-grained clocks step by
    // 1 ms at most; clocks kept in scheduler ticks step by 20 ms at most.
    struct timespec res;
    int fine = 1, coarse = 1;
    long long step = 0;
    clockid_t cpu_clocks[] = {CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID};
    for (int i = 0; i < 2; i++) {
        int read = clock_getres(cpu_clocks[i], &res) == 0 && ns_of(&res) >= 1;
        fine &= read && ns_of(&res) <= 1000000;
        coarse &= read && ns_of(&res) <= 20000000;
        if (read && ns_of(&res) > step) step = ns_of(&res);
    }
    yes_no("their resolution is between 1 ns and 20 ms", coarse);
    yes_no("their resolution is at most 1 ms", fine);

    // A busy loop until the thread has run 20 ms: never faster than the
    // time passed, give or take one step of the clock (a reading may lag
    // the time used by up to one step) or, for a fine clock, the 1 ms that
    // the clocks' own readings may take between them. The process has run
    // at least as long as the thread, read after it.
    thread = now_ns(CLOCK_THREAD_CPUTIME_ID);
    long long wall = now_ns(CLOCK_MONOTONIC);
    volatile unsigned spin = 0;
    while (now_ns(CLOCK_THREAD_CPUTIME_ID) - thread < 20000000) spin++;
    long long used = now_ns(CLOCK_THREAD_CPUTIME_ID) - thread, passed = now_ns(CLOCK_MONOTONIC) - wall;
    long long slack = step > 1000000 ? step : 1000000;
    yes_no("a busy thread's CPU time does not run ahead of the monotonic clock", used <= passed + slack);
    long long thread_used = now_ns(CLOCK_THREAD_CPUTIME_ID);
    yes_no("the process has used at least the thread's CPU time", now_ns(CLOCK_PROCESS_CPUTIME_ID) >= thread_used);
}

// The CPU-time clocks move in whole steps of the resolution they report: a
// clock that reports a step it does not take misleads a program that
// measures with it.
static void cpu_steps(void) {
    struct timespec res;
    clock_getres(CLOCK_THREAD_CPUTIME_ID, &res);
    long long step = ns_of(&res), last = now_ns(CLOCK_THREAD_CPUTIME_ID), wall = now_ns(CLOCK_MONOTONIC);
    int changes = 0, whole = step >= 1;
    while (changes < 5 && now_ns(CLOCK_MONOTONIC) - wall < 2000000000LL) {
        long long t = now_ns(CLOCK_THREAD_CPUTIME_ID);
        if (t == last) continue;
        whole &= step >= 1 && (t - last) % step == 0;
        last = t;
        changes++;
    }
    yes_no("a busy thread's CPU time moves in whole steps of its resolution", changes == 5 && whole);
}

static void sleeps(void) {
    long long asks[] = {1000000, 10000000, 50000000};
    for (unsigned i = 0; i < 3; i++) {
        struct timespec req = {0, asks[i]};
        long long before = now_ns(CLOCK_MONOTONIC);
        int rc = nanosleep(&req, NULL);
        long long slept = now_ns(CLOCK_MONOTONIC) - before;
        printf("nanosleep of %lld ms gives %d, slept at least that long: %s\n", asks[i] / 1000000, rc,
               slept >= asks[i] ? "yes" : "no");
    }
    struct timespec req = {1, 0};
    long long before = now_ns(CLOCK_MONOTONIC);
    nanosleep(&req, NULL);
    yes_no("nanosleep of 1 s slept at least 1 s", now_ns(CLOCK_MONOTONIC) - before >= 1000000000LL);

    struct timespec target;
    clock_gettime(CLOCK_MONOTONIC, &target);
    target.tv_nsec += 20000000;
    if (target.tv_nsec >= 1000000000) {
        target.tv_sec++;
        target.tv_nsec -= 1000000000;
    }
    int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, NULL);
    printf("clock_nanosleep to an absolute time gives %d, woke after it: %s\n", rc,
           now_ns(CLOCK_MONOTONIC) >= ns_of(&target) ? "yes" : "no");
    struct timespec past = {0, 1};
    printf("clock_nanosleep to a time long past gives %d\n", clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &past, NULL));
    before = now_ns(CLOCK_MONOTONIC);
    usleep(15000);
    yes_no("usleep of 15 ms slept at least that long", now_ns(CLOCK_MONOTONIC) - before >= 15000000);
}

static int has_nonzero(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return 1;
    return 0;
}

static void random_bytes(void) {
    unsigned char a[256], b[256];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    printf("getrandom of 256 bytes gives %zd\n", getrandom(a, sizeof a, 0));
    printf("getrandom of 256 bytes with GRND_NONBLOCK gives %zd\n", getrandom(b, sizeof b, GRND_NONBLOCK));
    yes_no("both buffers were filled with something", has_nonzero(a, sizeof a) && has_nonzero(b, sizeof b));
    yes_no("the two draws differ", memcmp(a, b, sizeof a) != 0);
    printf("getrandom of 0 bytes gives %zd\n", getrandom(a, 0, 0));
    unsigned char tail[8] = {0};
    printf("getrandom of 7 bytes gives %zd, the 8th byte untouched: %s\n", getrandom(tail, 7, 0),
           tail[7] == 0 ? "yes" : "no");
    int histogram[4] = {0};
    static unsigned char many[65536];
    size_t got = 0;
    while (got < sizeof many) {
        ssize_t n = getrandom(many + got, sizeof many - got, 0);
        if (n <= 0) break;
        got += (size_t)n;
    }
    for (size_t i = 0; i < got; i++) histogram[many[i] >> 6]++;
    int spread = 1;
    for (int i = 0; i < 4; i++) spread &= histogram[i] > 14000 && histogram[i] < 18800;
    printf("64 KiB of random bytes drawn: %s, evenly spread: %s\n", got == sizeof many ? "yes" : "no",
           spread ? "yes" : "no");

    int fd = open("/dev/urandom", O_RDONLY);
    memset(a, 0, 16);
    printf("read of 16 bytes from /dev/urandom gives %zd\n", read(fd, a, 16));
    close(fd);
    fd = open("/dev/null", O_RDWR);
    printf("read from /dev/null gives %zd, write of 100 bytes gives %zd\n", read(fd, a, 16), write(fd, b, 100));
    close(fd);
}

int main(void) {
    line_buffered_output();
    clocks();
    cpu_time();
    cpu_steps();
    sleeps();
    random_bytes();
    puts("clocks: done");
    return 0;
}
