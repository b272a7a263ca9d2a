// The main thread ends with pthread_exit while four threads still have all
// their lines to write: the process lives on until the last of them ends,
// and then exits with code 0. The threads write 800 lines in turns, one
// line each in a fixed order, so the output is the same on every run.
//
// Usage: main_exit QUILLON HOME TMP
#include <pthread.h>

#include "common.h"

enum { writers = 4, lines_each = 200 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t turn_changed = PTHREAD_COND_INITIALIZER;
static int turn = -1;  // the number of the next line; -1 until main has gone

static void *writer(void *arg) {
    int me = (int)(intptr_t)arg;
    for (int k = 0; k < lines_each; k++) {
        int line = k * writers + me;
        pthread_mutex_lock(&lock);
        while (turn != line) pthread_cond_wait(&turn_changed, &lock);
        printf("line %03d from thread %d\n", line, me);
        turn++;
        pthread_cond_broadcast(&turn_changed);
        pthread_mutex_unlock(&lock);
    }
    return NULL;
}

int main(void) {
    line_buffered_output();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    for (int i = 0; i < writers; i++) {
        pthread_t t;
        if (pthread_create(&t, &attr, writer, (void *)(intptr_t)i) != 0) {
            puts("pthread_create failed");
            return 2;
        }
    }
    printf("main: %d threads made, the main thread ends\n", writers);
    pthread_mutex_lock(&lock);
    turn = 0;
    pthread_cond_broadcast(&turn_changed);
    pthread_mutex_unlock(&lock);
    pthread_exit(NULL);
}
