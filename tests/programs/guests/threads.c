// Threads: 63 threads live at once beside the main thread, with mutexes,
// condition variables, barriers, read-write locks, semaphores, joins and
// thread-local storage, each with an exact result. A second round of 63 shows
// that ended threads give their places back.
//
// Usage: threads QUILLON HOME TMP
#define _GNU_SOURCE
#include <pthread.h>
#include <semaphore.h>
#include <stdlib.h>
#include <time.h>

#include "common.h"

// Starts 63 workers that meet main twice at one barrier and, around those meetings, use a
// mutex-guarded counter, an atomic, turns on a condition variable, a table under a read-write lock
// and a counting semaphore. Each worker folds what it saw into its return value, which main checks
// on join before it reads the shared totals. After that come a second batch of joined threads,
// eight detached ones, and checks of trylock, a recursive mutex and a timed wait. The two barrier
// waits in main must pair with the two in the worker, or both sides stall.
enum { workers = 63, rounds = 2000 };

static pthread_barrier_t all_here;  // workers + main
static pthread_mutex_t counter_lock = PTHREAD_MUTEX_INITIALIZER;
static long counter;
static pthread_mutex_t turn_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t turn_changed = PTHREAD_COND_INITIALIZER;
static int turn;
// Filled under turn_lock, like order_len and turn; main reads it after the joins, when no worker
// is left to change it.
static int order[workers];
static int order_len;
static pthread_rwlock_t table_lock = PTHREAD_RWLOCK_INITIALIZER;
static int table[workers];
static sem_t tokens;
static int tokens_in_use, most_tokens_in_use;
static pthread_mutex_t token_lock = PTHREAD_MUTEX_INITIALIZER;
// Changed without a lock, through atomic adds alone, in contrast to counter.
static unsigned atomic_total;
static pthread_once_t once = PTHREAD_ONCE_INIT;
static int once_runs;

// Each thread starts with its own copy at -1, so a worker that still finds its index here at the
// end has shared it with nobody.
static __thread int tls_index = -1;
static __thread long tls_sum;
static __thread char tls_name[16];

static void run_once(void) { once_runs++; }

static void *worker(void *arg) {
    int i = (int)(intptr_t)arg;
    tls_index = i;
    snprintf(tls_name, sizeof tls_name, "worker-%d", i);
    pthread_once(&once, run_once);
    pthread_barrier_wait(&all_here);  // every worker and main are alive now

    for (int k = 0; k < rounds; k++) {
        pthread_mutex_lock(&counter_lock);
        counter += i + 1;
        pthread_mutex_unlock(&counter_lock);
        __atomic_fetch_add(&atomic_total, 1u, __ATOMIC_RELAXED);
        tls_sum += k;
    }

    // Strict order through a condition variable: worker i goes at turn i.
    pthread_mutex_lock(&turn_lock);
    while (turn != i) pthread_cond_wait(&turn_changed, &turn_lock);
    // turn_lock is held from the wait to the unlock, so the slot and the length change together.
    order[order_len++] = i;
    turn++;
    // All waiting workers share one condition variable, but just the one whose index equals turn
    // may go on. A single signal could wake another, which would sleep again and leave the turn
    // stuck, so all are woken.
    pthread_cond_broadcast(&turn_changed);
    pthread_mutex_unlock(&turn_lock);

    pthread_rwlock_wrlock(&table_lock);
    table[i] = i * i;
    pthread_rwlock_unlock(&table_lock);
    // No worker passes this second meeting before all have written their table entry, so the sum
    // below is complete: 0 + 1 + 4 + ... + 62 * 62 = 81375 in each worker.
    pthread_barrier_wait(&all_here);
    long seen = 0;
    pthread_rwlock_rdlock(&table_lock);
    for (int j = 0; j < workers; j++) seen += table[j];
    pthread_rwlock_unlock(&table_lock);

    // At most 5 workers hold a token at a time.
    sem_wait(&tokens);
    // The semaphore lets up to five workers in together, so the count of holders needs a mutex of
    // its own.
    pthread_mutex_lock(&token_lock);
    if (++tokens_in_use > most_tokens_in_use) most_tokens_in_use = tokens_in_use;
    pthread_mutex_unlock(&token_lock);
    // Yields while the token is held, which gives other workers a chance to overlap and raise the
    // maximum.
    sched_yield();
    pthread_mutex_lock(&token_lock);
    tokens_in_use--;
    pthread_mutex_unlock(&token_lock);
    sem_post(&tokens);

    char expected_name[16];
    snprintf(expected_name, sizeof expected_name, "worker-%d", i);
    // tls_sum added k from 0 to 1999, so it must be 2000 * 1999 / 2 = 1999000.
    int tls_ok = tls_index == i && tls_sum == (long)rounds * (rounds - 1) / 2 && strcmp(tls_name, expected_name) == 0;
    // Worker 5 returns 81375 + 5 = 81380. The -1 can't match any expected result, so a
    // thread-local failure shows up at the join.
    return (void *)(intptr_t)(tls_ok ? seen + i : -1);
}

static void *short_worker(void *arg) { return (void *)((intptr_t)arg * 3); }

// The semaphore belongs to main's stack frame; main takes one post per thread before it moves on.
static void *post_and_end(void *sem) {
    sem_post((sem_t *)sem);
    return NULL;
}

static int timed_wait_result(void) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    struct timespec until;
    // pthread_cond_timedwait takes an absolute time, by default on the realtime clock, so the
    // deadline is now plus 30 ms.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 30 * 1000 * 1000;
    // Carries into the seconds, since tv_nsec must stay below one billion: 980000000 + 30000000
    // becomes one more second and 10000000.
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&m);
    int rc = pthread_cond_timedwait(&c, &m, &until);
    pthread_mutex_unlock(&m);
    return rc;
}

int main(int argc, char **argv) {
    line_buffered_output();
    (void)argc;
    (void)argv;
    // Set before any worker exists and checked after all have ended, to show that their writes
    // went to other copies.
    tls_index = 1000;
    pthread_barrier_init(&all_here, NULL, workers + 1);
    sem_init(&tokens, 0, 5);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // At 256 KiB each, 63 stacks ask for 15.75 MiB in total.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t ids[workers];
    int created = 0;
    for (int i = 0; i < workers; i++)
        if (pthread_create(&ids[i], &attr, worker, (void *)(intptr_t)i) == 0) created++;
    printf("created %d threads\n", created);
    pthread_barrier_wait(&all_here);
    puts("64 threads met at the barrier");
    pthread_barrier_wait(&all_here);
    puts("64 threads met at the barrier again");

    long table_sum = 0;
    for (int j = 0; j < workers; j++) table_sum += (long)j * j;
    int results_ok = 1;
    for (int i = 0; i < workers; i++) {
        void *r;
        // A successful join also makes the worker's writes visible here, so the totals below can
        // be read without their locks.
        if (pthread_join(ids[i], &r) != 0 || (intptr_t)r != table_sum + i) results_ok = 0;
    }
    yes_no("every join gave the thread's exact result", results_ok);
    // One round adds 1 + 2 + ... + 63 = 2016, so 2000 rounds give 4032000; a lost update would
    // make it smaller.
    printf("mutex counter %ld (expected %ld)\n", counter, (long)rounds * workers * (workers + 1) / 2);
    printf("atomic counter %u (expected %u)\n", atomic_total, (unsigned)(rounds * workers));
    int in_order = order_len == workers;
    for (int i = 0; i < order_len; i++) in_order &= order[i] == i;
    yes_no("the condition variable kept the turns in order", in_order);
    printf("most tokens in use at once: at most 5: %s\n", most_tokens_in_use <= 5 ? "yes" : "no");
    printf("pthread_once ran %d time(s)\n", once_runs);
    yes_no("the main thread's thread-local value is its own", tls_index == 1000 && tls_sum == 0);

    // Second round: the places of the joined threads serve new threads.
    int second_ok = 1;
    for (int i = 0; i < workers; i++)
        if (pthread_create(&ids[i], &attr, short_worker, (void *)(intptr_t)i) != 0) second_ok = 0;
    for (int i = 0; i < workers; i++) {
        void *r;
        if (pthread_join(ids[i], &r) != 0 || (intptr_t)r != i * 3) second_ok = 0;
    }
    yes_no("63 more threads after the first ones ended", second_ok);

    // Detached threads that report through a semaphore.
    sem_t done;
    sem_init(&done, 0, 0);
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    // A detached thread can't be joined, so the semaphore is how main learns that it ran.
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&detached, 256 * 1024);
    int detached_ok = 1;
    for (int i = 0; i < 8; i++) {
        pthread_t t;
        if (pthread_create(&t, &detached, post_and_end, &done) != 0) detached_ok = 0;
    }
    for (int i = 0; i < 8; i++) sem_wait(&done);
    yes_no("8 detached threads posted the semaphore", detached_ok);

    pthread_mutex_t plain = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&plain);
    // pthread calls return the error number instead of setting errno, so the result goes straight
    // to errno_name; a held plain mutex gives EBUSY even to its owner.
    printf("trylock of a held mutex: %s\n", errno_name(pthread_mutex_trylock(&plain)));
    pthread_mutex_unlock(&plain);
    pthread_mutexattr_t ra;
    pthread_mutexattr_init(&ra);
    pthread_mutexattr_settype(&ra, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t rec;
    pthread_mutex_init(&rec, &ra);
    int depth = 0;
    // The same thread locks five times without blocking, each success adding 1 to depth; the mutex
    // is free again after as many unlocks.
    for (int i = 0; i < 5; i++) depth += pthread_mutex_lock(&rec) == 0;
    for (int i = 0; i < 5; i++) pthread_mutex_unlock(&rec);
    printf("recursive mutex taken %d times\n", depth);
    printf("timed wait on a condition nobody signals: %s\n", errno_name(timed_wait_result()));
    puts("threads: done");
    return 0;
}
