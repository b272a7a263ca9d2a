/* Contended locking: THREADS threads each add 1 to a shared counter INCS
 * times under one pthread mutex, while PAIRS pairs of threads hand a token
 * back and forth ROUNDS times through futex waits and wakes. Exits 1 when a
 * total is wrong.
 * Usage: contention [THREADS [PAIRS [INCS [ROUNDS]]]]   (default 63 31 100000 20000)
 * Arguments that do not start with a digit are skipped (the guest runs get
 * the program's folder as their first argument). The pairs start first.
 * With the defaults the program makes 126 threads: a machine that runs at
 * most 64 at once runs it only while the first pairs end before the last
 * incrementers start. */
#include <ctype.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static long counter;
static long incs = 100000, rounds = 20000;

struct pair {
    _Atomic int turn;
    long handed[2];
};

static void* incrementer(void* arg) {
    (void)arg;
    for (long i = 0; i < incs; ++i) {
        pthread_mutex_lock(&lock);
        ++counter;
        pthread_mutex_unlock(&lock);
    }
    return NULL;
}

static void wait_for(_Atomic int* turn, int want) {
    int v;
    while ((v = atomic_load(turn)) != want) syscall(SYS_futex, turn, FUTEX_WAIT_PRIVATE, v, NULL, NULL, 0);
}

static void hand_to(_Atomic int* turn, int next) {
    atomic_store(turn, next);
    syscall(SYS_futex, turn, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0);
}

struct player {
    struct pair* pair;
    int side;
};

static void* player(void* arg) {
    struct player* p = arg;
    for (long i = 0; i < rounds; ++i) {
        wait_for(&p->pair->turn, p->side);
        ++p->pair->handed[p->side];
        hand_to(&p->pair->turn, !p->side);
    }
    return NULL;
}

int main(int argc, char** argv) {
    long numbers[4] = {63, 31, 100000, 20000};
    for (int i = 1, k = 0; i < argc && k < 4; ++i)
        if (isdigit((unsigned char)argv[i][0])) numbers[k++] = atol(argv[i]);
    int threads = (int)numbers[0], pairs = (int)numbers[1];
    incs = numbers[2];
    rounds = numbers[3];
    pthread_t* ids = calloc((size_t)(threads + 2 * pairs), sizeof *ids);
    struct pair* ps = calloc((size_t)pairs, sizeof *ps);
    struct player* players = calloc((size_t)(2 * pairs), sizeof *players);
    int n = 0;
    for (int i = 0; i < pairs; ++i)
        for (int side = 0; side < 2; ++side) {
            players[2 * i + side] = (struct player){&ps[i], side};
            if (pthread_create(&ids[n++], NULL, player, &players[2 * i + side]) != 0) return 2;
        }
    for (int i = 0; i < threads; ++i)
        if (pthread_create(&ids[n++], NULL, incrementer, NULL) != 0) return 2;
    for (int i = 0; i < n; ++i) pthread_join(ids[i], NULL);
    int bad = counter != (long)threads * incs;
    for (int i = 0; i < pairs; ++i) bad |= ps[i].handed[0] != rounds || ps[i].handed[1] != rounds;
    printf("%ld increments by %d threads, %d pairs of %ld rounds: %s\n", counter, threads, pairs, rounds,
           bad ? "WRONG" : "ok");
    return bad;
}
