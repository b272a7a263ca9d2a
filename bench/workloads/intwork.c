/* Integer work: FNV-1a hashing over a generated buffer and a quicksort. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint32_t rng = 12345;
/* Xorshift: a nonzero state never becomes zero, and the fixed seed repeats the same sequence in
   each run. */
static uint32_t next_rand(void) {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
}

static int cmp_u32(const void* a, const void* b) {
    uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
    /* Compares instead of subtracting: 3000000000 - 1 does not fit an int and would come out
       negative. */
    return x < y ? -1 : x > y;
}

int main(void) {
    enum { N = 2000000, ROUNDS = 40 };
    uint32_t* v = malloc(N * sizeof *v);
    uint32_t hash = 2166136261u;
    for (int r = 0; r < ROUNDS; ++r) {
        for (int i = 0; i < N; ++i) v[i] = next_rand();
        for (int i = 0; i < N; ++i) {
            /* Only the low byte of each word enters the hash. */
            hash ^= v[i] & 0xFF;
            hash *= 16777619u;
        }
    }
    for (int i = 0; i < N; ++i) v[i] = next_rand();
    qsort(v, N, sizeof *v, cmp_u32);
    printf("hash %08x sorted %u %u\n", hash, v[0], v[N - 1]);
    return 0;
}
