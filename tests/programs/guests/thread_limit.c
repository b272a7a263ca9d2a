// One thread too many: 64 threads besides the main one, all waiting on a
// condition that is never signalled. On Linux every creation succeeds; the
// runtime has room for 64 guest threads in all and ends the run at the 65th.
//
// Usage: thread_limit QUILLON HOME TMP
#include <pthread.h>

#include "common.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t never = PTHREAD_COND_INITIALIZER;
static int started;

static void *wait_forever(void *arg) {
    (void)arg;
    pthread_mutex_lock(&lock);
    started++;
    pthread_cond_broadcast(&never);
    for (;;) pthread_cond_wait(&never, &lock);
    return NULL;
}

int main(void) {
    line_buffered_output();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    for (int i = 1; i <= 64; i++) {
        pthread_t t;
        if (pthread_create(&t, &attr, wait_forever, NULL) != 0) {
            printf("creating thread %d failed\n", i);
            return 2;
        }
        // Each thread is running before the next is made.
        pthread_mutex_lock(&lock);
        while (started < i) pthread_cond_wait(&never, &lock);
        pthread_mutex_unlock(&lock);
        printf("thread %d is running\n", i);
    }
    puts("65 threads are running");
    return 0;
}
