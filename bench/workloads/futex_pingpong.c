/* Two threads hand a token back and forth through futex waits and wakes. */
#include <linux/futex.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { ROUNDS = 200000 };
static _Atomic int turn = 0;

/* The kernel sleeps only while turn still equals v, so a hand-over between the load and the call
   is not missed. The loop rechecks after every return. */
static void wait_for(int want) {
    int v;
    while ((v = atomic_load(&turn)) != want) syscall(SYS_futex, &turn, FUTEX_WAIT_PRIVATE, v, NULL, NULL, 0);
}
/* The store precedes the wake, so the woken thread finds the new value. */
static void hand_to(int next) {
    atomic_store(&turn, next);
    syscall(SYS_futex, &turn, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0);
}
static void* other(void* arg) {
    (void)arg;
    for (int i = 0; i < ROUNDS; ++i) { wait_for(1); hand_to(0); }
    return NULL;
}
int main(void) {
    pthread_t t;
    pthread_create(&t, NULL, other, NULL);
    for (int i = 0; i < ROUNDS; ++i) { wait_for(0); hand_to(1); }
    wait_for(0);
    pthread_join(t, NULL);
    printf("%d rounds\n", ROUNDS);
    return 0;
}
