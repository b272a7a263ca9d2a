// One thread too many: threads besides the main one are made, each running
// before the next is made, until one is refused. The runtime has room for 64
// guest threads in all, so the 64th besides main gets EAGAIN, as Linux
// answers at a thread limit; the run goes on: the threads end and are
// joined, and a new thread runs after them. On Linux every creation
// succeeds, so this program has no host run to be compared with.
//
// Usage: thread_limit QUILLON HOME TMP
#include <pthread.h>

#include "common.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int started, quit;

static void *wait_for_quit(void *arg) {
    pthread_mutex_lock(&lock);
    started++;
    pthread_cond_broadcast(&changed);
    while (!quit) pthread_cond_wait(&changed, &lock);
    pthread_mutex_unlock(&lock);
    return arg;
}

static void *say_hello(void *arg) {
    puts("a new thread ran after the joins");
    return arg;
}

int main(void) {
    line_buffered_output();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t ids[65];
    int made = 0;
    for (int i = 1; i <= 65; i++) {
        int rc = pthread_create(&ids[made], &attr, wait_for_quit, NULL);
        if (rc != 0) {
            printf("creating thread %d failed: %s\n", i, errno_name(rc));
            break;
        }
        made++;
        pthread_mutex_lock(&lock);
        while (started < made) pthread_cond_wait(&changed, &lock);
        pthread_mutex_unlock(&lock);
        printf("thread %d is running\n", i);
    }
    pthread_mutex_lock(&lock);
    quit = 1;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    for (int i = 0; i < made; i++) pthread_join(ids[i], NULL);
    printf("joined %d threads\n", made);
    pthread_t t;
    if (pthread_create(&t, &attr, say_hello, NULL) != 0 || pthread_join(t, NULL) != 0) {
        puts("no thread after the joins");
        return 2;
    }
    return 0;
}
