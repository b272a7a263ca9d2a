// Mappings up to the limit: single pages, each with a free page after it, are
// mapped until mmap refuses; with a few of them given back, threads start,
// run and end, and mapping works again.
//
// Usage: map_limit QUILLON HOME TMP
#define _GNU_SOURCE
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "common.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

enum { page = 4096, given_back = 64, thread_count = 4 };

// Enough pages to reach any likely host limit (each is a host mapping of its
// own), within the room a 32-bit space has for them.
#define MOST (sizeof(void *) == 4 ? 120000 : 1000000)
static unsigned char *pages[1000000];

static void *work(void *arg) {
    unsigned *sum = arg;
    for (unsigned i = 0; i < 100000; i++) *sum += i * i;
    return NULL;
}

int main(void) {
    line_buffered_output();
    puts("map_limit: start");

    // A free range for the pages: mapped once to find room, then given back.
    unsigned char *room = mmap(NULL, 2ul * MOST * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
        puts("no room for the pages");
        return 2;
    }
    munmap(room, 2ul * MOST * page);

    int n = 0, error = 0;
    for (; n < (int)MOST; n++) {
        void *want = room + 2ul * n * page;
        void *p = mmap(want, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED) {
            error = errno;
            break;
        }
        if (p != want) {
            puts("a page was placed elsewhere");
            return 2;
        }
        pages[n] = p;
        pages[n][0] = (unsigned char)n;
    }
    printf("mapping stopped with %s\n", errno_name(error));
    yes_no("more than a thousand pages were mapped", n > 1000);
    int kept = 1;
    for (int i = 0; i < n; i++) kept &= pages[i][0] == (unsigned char)i;
    yes_no("every page keeps its byte", kept);

    for (int i = n - given_back; i < n; i++) munmap(pages[i], page);
    n -= given_back;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t threads[thread_count];
    unsigned sums[thread_count] = {0};
    int started = 0;
    for (int i = 0; i < thread_count; i++)
        if (pthread_create(&threads[i], &attr, work, &sums[i]) == 0) started++;
    for (int i = 0; i < started; i++) pthread_join(threads[i], NULL);
    printf("%d threads ran, their sums agree: %s\n", started, sums[0] == sums[thread_count - 1] ? "yes" : "no");

    void *again = mmap(NULL, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    yes_no("a page can be mapped again", again != MAP_FAILED);
    munmap(again, page);
    for (int i = 0; i < n; i++) munmap(pages[i], page);
    puts("map_limit: done");
    return 0;
}
