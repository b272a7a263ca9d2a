// 200 threads in waves of 60 (60, 60, 60 and 20), each wave started and
// joined before the next: the threads of a later wave run where those of an
// earlier one ran. Every thread's result is exact, and so is the total.
//
// Usage: thread_waves QUILLON HOME TMP
#include <pthread.h>

#include "common.h"

enum { threads = 200, wave_size = 60 };

static pthread_mutex_t count_lock = PTHREAD_MUTEX_INITIALIZER;
static int finished;

static long expected_result(long i) {
    long sum = 0;
    for (long k = 0; k <= 2000 + i; k++) sum += k * k % 1009;
    return sum;
}

static void *work(void *arg) {
    long result = expected_result((long)(intptr_t)arg);
    pthread_mutex_lock(&count_lock);
    finished++;
    pthread_mutex_unlock(&count_lock);
    return (void *)(intptr_t)result;
}

int main(void) {
    line_buffered_output();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    long total = 0, expected_total = 0;
    int wave = 0;
    for (int first = 0; first < threads; first += wave_size) {
        int n = threads - first < wave_size ? threads - first : wave_size;
        pthread_t ids[wave_size];
        int made = 0, exact = 0;
        for (int i = 0; i < n; i++)
            if (pthread_create(&ids[i], &attr, work, (void *)(intptr_t)(first + i)) == 0) made++;
        for (int i = 0; i < made; i++) {
            void *r;
            if (pthread_join(ids[i], &r) != 0) continue;
            long want = expected_result(first + i);
            exact += (intptr_t)r == want;
            total += (intptr_t)r;
            expected_total += want;
        }
        printf("wave %d: %d of %d threads made, %d exact results\n", ++wave, made, n, exact);
    }
    printf("%d threads finished, total %ld (expected %ld)\n", finished, total, expected_total);
    return 0;
}
