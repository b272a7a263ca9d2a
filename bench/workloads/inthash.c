/* Integer hashing on N threads (the first numeric argument,
 * default 1): 64 fixed chunks of work,
 * each a 64 KiB buffer filled by xorshift and hashed with FNV-1a and a
 * multiply-rotate mix, are shared out among the threads. The result does not
 * depend on N, so 1 thread against 8 gives the speed-up. */
#include <ctype.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { CHUNKS = 64, WORDS = 16384, PASSES = 96 };

static int nthreads = 1;
static uint32_t results[CHUNKS];

static uint32_t hash_chunk(uint32_t seed) {
    static __thread uint32_t buf[WORDS];
    uint32_t r = seed * 2654435761u + 1, h = 2166136261u;
    for (int p = 0; p < PASSES; p++) {
        for (int i = 0; i < WORDS; i++) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            buf[i] = r;
        }
        for (int i = 0; i < WORDS; i++) {
            uint32_t k = buf[i] * 0xcc9e2d51u;
            k = (k << 15) | (k >> 17);
            h ^= k * 0x1b873593u;
            h = ((h << 13) | (h >> 19)) * 5 + 0xe6546b64u;
            h = (h ^ (buf[i] & 0xFF)) * 16777619u;
        }
    }
    return h;
}

static void *worker(void *arg) {
    int id = (int)(intptr_t)arg;
    for (int c = id; c < CHUNKS; c += nthreads) results[c] = hash_chunk((uint32_t)c);
    return NULL;
}

int main(int argc, char **argv) {
    for (int i = argc - 1; i > 0; i--)
        if (isdigit((unsigned char)argv[i][0])) nthreads = atoi(argv[i]);
    if (nthreads < 1 || nthreads > CHUNKS) return 2;
    pthread_t t[CHUNKS];
    for (int i = 1; i < nthreads; i++) pthread_create(&t[i], NULL, worker, (void *)(intptr_t)i);
    worker((void *)0);
    for (int i = 1; i < nthreads; i++) pthread_join(t[i], NULL);
    uint32_t all = 0;
    for (int c = 0; c < CHUNKS; c++) all = all * 31 + results[c];
    printf("threads %d hash %08x\n", nthreads, all);
    return 0;
}
