// Memory: file and anonymous mappings, mremap that grows in place, moves and
// shrinks, munmap, and malloc of small and large blocks with their contents
// checked. Whether a range is free again is asked with MAP_FIXED_NOREPLACE,
// which maps exactly there or refuses with EEXIST.
//
// Usage: memory QUILLON HOME TMP. QUILLON holds blob.bin (5000 bytes,
// pattern_byte(i, 1)).
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

// An enum constant is an int, so 2 * page and the like are worked out as int and widened only when
// passed as a size. The expected results below rest on 4096-byte pages.
enum { page = 4096 };

static int all_bytes(const unsigned char *p, size_t n, unsigned char value) {
    for (size_t i = 0; i < n; i++)
        if (p[i] != value) return 0;
    return 1;
}

// The index counts from the start of the block, so holds() with the same seed must be given the
// same start.
static void fill(unsigned char *p, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; i++) p[i] = pattern_byte(i, seed);
}

// A length of zero counts as a match, which the first round of the realloc loop in heap() relies
// on: there nothing has been kept yet.
static int holds(const unsigned char *p, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; i++)
        if (p[i] != pattern_byte(i, seed)) return 0;
    return 1;
}

// With at NULL and no extra flags the system picks the place. Failure comes back as MAP_FAILED,
// not NULL, so callers compare with that.
static void *anon(void *at, size_t len, int extra) {
    return mmap(at, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra, -1, 0);
}

// True when [p, p + len) is free: a no-replace mapping lands exactly there.
// The probe mapping is removed again.
static int range_is_free(void *p, size_t len) {
    void *q = anon(p, len, MAP_FIXED_NOREPLACE);
    if (q == MAP_FAILED) return 0;
    // A kernel that doesn't know the flag takes the address as a mere hint and may map elsewhere,
    // so success alone proves nothing and the address is compared too. The unmapping below
    // therefore uses q, not p.
    int exact = q == p && all_bytes(q, len, 0);
    munmap(q, len);
    return exact;
}

static void file_mappings(const char *q, const char *tmp) {
    char path[1024];
    snprintf(path, sizeof path, "%s/blob.bin", q);
    int fd = open(path, O_RDONLY);
    // Moves the position off zero first, so that the later query shows that mmap neither uses nor
    // changes it.
    lseek(fd, 123, SEEK_SET);
    unsigned char *m = mmap(NULL, 2 * page, PROT_READ, MAP_PRIVATE, fd, 0);
    yes_no("file mapping of blob.bin", m != MAP_FAILED);
    yes_no("it holds the file's 5000 bytes", holds(m, 5000, 1));
    // 5000 bytes fill one page and 904 bytes of the second; the remaining 8192 - 5000 = 3192 bytes
    // have no file data behind them and read as zero.
    yes_no("the rest of its last page is zero", all_bytes(m + 5000, 2 * page - 5000, 0));
    printf("the file position stays at %lld\n", (long long)lseek(fd, 0, SEEK_CUR));
    munmap(m, 2 * page);

    m = mmap(NULL, page, PROT_READ, MAP_PRIVATE, fd, page);
    yes_no("mapping at page offset 1", m != MAP_FAILED);
    int tail = 1;
    for (int i = 0; i < 5000 - page; i++) tail &= m[i] == pattern_byte((size_t)(page + i), 1);
    yes_no("it starts at byte 4096 of the file", tail);
    // The file's last 904 bytes come first in this page, and 904 + 3192 = 4096, so the check ends
    // exactly at the end of the mapping.
    yes_no("and is zero past the end of the file", all_bytes(m + 5000 - page, 2 * page - 5000, 0));
    munmap(m, page);

    // A private mapping may be written; the file keeps its bytes.
    m = mmap(NULL, 5000, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    memset(m, 0xEE, 5000);
    unsigned char back[16];
    // Reads through the descriptor, not the mapping, so it sees the file's own byte rather than
    // the private copy that now holds 0xEE.
    pread(fd, back, 16, 0);
    yes_no("writing a private mapping leaves the file alone", back[0] == pattern_byte(0, 1));
    munmap(m, 5000);
    close(fd);

    errno = 0;
    // fd still holds the old number, and nothing has been opened since the close, so it names no
    // open file.
    report("mmap of a closed descriptor", (long)(mmap(NULL, page, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED ? -1 : 0));
    report("mmap of length 0", (long)(anon(NULL, 0, 0) == MAP_FAILED ? -1 : 0));

    // A larger file written here, then mapped whole.
    snprintf(path, sizeof path, "%s/mapped.bin", tmp);
    fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0644);
    // 777 bytes over 256 whole pages, so the mapping ends in a partly filled page.
    size_t len = (1 << 20) + 777;
    unsigned char *buf = malloc(len);
    fill(buf, len, 4);
    write(fd, buf, len);
    m = mmap(NULL, len, PROT_READ, MAP_PRIVATE, fd, 0);
    yes_no("a 1 MiB file mapping matches the file", m != MAP_FAILED && memcmp(m, buf, len) == 0);
    printf("its checksum %08x\n", fnv1a(m, len, FNV_START));
    munmap(m, len);
    free(buf);
    close(fd);
    unlink(path);
}

static void anonymous_mappings(void) {
    size_t len = 1 << 20;
    unsigned char *a = anon(NULL, len, 0);
    yes_no("anonymous mapping of 1 MiB", a != MAP_FAILED);
    yes_no("it reads as zero", all_bytes(a, len, 0));
    yes_no("it is page aligned", ((uintptr_t)a & (page - 1)) == 0);
    fill(a, len, 5);
    printf("checksum after filling %08x\n", fnv1a(a, len, FNV_START));

    // MAP_FIXED over part of it replaces those pages with zeros.
    unsigned char *b = anon(a + 4 * page, 2 * page, MAP_FIXED);
    yes_no("MAP_FIXED lands where asked", b == a + 4 * page);
    yes_no("the replaced pages are zero", all_bytes(b, 2 * page, 0));
    yes_no("the pages before are kept", holds(a, 4 * page, 5));
    errno = 0;
    report("MAP_FIXED_NOREPLACE over it", (long)(anon(a, page, MAP_FIXED_NOREPLACE) == MAP_FAILED ? -1 : 0));
    // One call removes the whole range, including the two pages that MAP_FIXED put in as a
    // separate mapping.
    munmap(a, len);
    yes_no("after munmap the range is free", range_is_free(a, len));
    errno = 0;
    // Unmapping pages that are already free succeeds, so only the misaligned address can make this
    // call fail.
    report("munmap of an address inside a page", munmap(a + 100, page));
}

static void remapping(void) {
    // Grow in place: the two pages after the mapping were given back.
    unsigned char *p = anon(NULL, 4 * page, 0);
    munmap(p + 2 * page, 2 * page);
    fill(p, 2 * page, 6);
    // Without flags mremap may not move the block; it can grow only because the two pages behind
    // it were just released.
    unsigned char *q = mremap(p, 2 * page, 4 * page, 0);
    yes_no("mremap grows into free pages in place", q == p);
    yes_no("the old contents are kept", holds(q, 2 * page, 6));
    yes_no("the added pages are zero", all_bytes(q + 2 * page, 2 * page, 0));
    munmap(q, 4 * page);

    // Grow when the next page is taken: refused without MREMAP_MAYMOVE,
    // moved with it.
    p = anon(NULL, 3 * page, 0);
    fill(p, 2 * page, 7);
    // The third page belongs to the same mapping but lies outside the range being grown, so it
    // blocks growth in place. Its own byte value shows later whether the move touched it.
    memset(p + 2 * page, 0x3C, page);
    errno = 0;
    q = mremap(p, 2 * page, 4 * page, 0);
    report("mremap into a mapped page without MREMAP_MAYMOVE", q == MAP_FAILED ? -1 : 0);
    // The refused call left the old range as it was, so the same arguments can be tried again.
    q = mremap(p, 2 * page, 4 * page, MREMAP_MAYMOVE);
    yes_no("with MREMAP_MAYMOVE it moves", q != MAP_FAILED && q != p);
    yes_no("the moved contents are kept", holds(q, 2 * page, 7));
    yes_no("the added pages are zero", all_bytes(q + 2 * page, 2 * page, 0));
    yes_no("the page after the old range is untouched", all_bytes(p + 2 * page, page, 0x3C));
    yes_no("the old range is free", range_is_free(p, 2 * page));
    munmap(q, 4 * page);
    // The move took only the first two pages away from p; the third stayed and has to be unmapped
    // separately.
    munmap(p + 2 * page, page);

    // Shrink in place.
    p = anon(NULL, 4 * page, 0);
    fill(p, 4 * page, 8);
    q = mremap(p, 4 * page, page, 0);
    yes_no("mremap shrinks in place", q == p);
    yes_no("the first page is kept", holds(q, page, 8));
    yes_no("the released pages are free", range_is_free(p + page, 3 * page));
    // 1000 rounds up to one page, which is the present size.
    q = mremap(p, page, 1000, 0);
    yes_no("a size in the same page changes nothing", q == p && holds(q, page, 8));
    munmap(p, page);

    // A large block grown many times, as realloc does with its big blocks.
    size_t len = 64 * page;
    p = anon(NULL, len, 0);
    fill(p, len, 9);
    int ok = 1;
    for (int i = 0; i < 6; i++) {
        q = mremap(p, len, len * 2, MREMAP_MAYMOVE);
        // On failure p and len still describe the last good block, so the checksum and munmap
        // after the loop stay valid.
        if (q == MAP_FAILED) {
            ok = 0;
            break;
        }
        ok &= holds(q, len, 9) && all_bytes(q + len, len, 0);
        // Refilled over the doubled length, because the next round expects the pattern in all of
        // it. Six doublings take 64 pages to 4096.
        fill(q, len * 2, 9);
        p = q;
        len *= 2;
    }
    yes_no("a mapping doubled six times keeps its contents", ok);
    printf("it ends with %zu pages, checksum %08x\n", len / page, fnv1a(p, len, FNV_START));
    munmap(p, len);
}

// Unsigned overflow wraps, so a given start state yields the same sizes on every run. The low 8
// bits are dropped because they repeat after short periods in such a generator; the result is 0 to
// 0xFFFFFF.
static unsigned lcg(unsigned *state) {
    *state = *state * 1103515245u + 12345u;
    return (*state >> 8) & 0xFFFFFF;
}

static void heap(void) {
    // Small blocks: allocate, fill, free every other one, allocate again.
    enum { count = 20000 };
    static unsigned char *blocks[count];
    static unsigned sizes[count];
    unsigned state = 42;
    for (int i = 0; i < count; i++) {
        sizes[i] = 1 + lcg(&state) % 700;
        blocks[i] = malloc(sizes[i]);
        memset(blocks[i], i & 0xFF, sizes[i]);
    }
    for (int i = 0; i < count; i += 2) free(blocks[i]);
    for (int i = 0; i < count; i += 2) {
        // New sizes run from 1 to 3000 where the freed blocks had at most 700, so many can't fit
        // the hole left at their index, while the odd blocks stay live between them.
        sizes[i] = 1 + lcg(&state) % 3000;
        blocks[i] = malloc(sizes[i]);
        memset(blocks[i], (i * 3) & 0xFF, sizes[i]);
    }
    int ok = 1;
    uint32_t sum = FNV_START;
    unsigned long total = 0;
    for (int i = 0; i < count; i++) {
        // Even blocks were refilled with i * 3, odd ones still hold i: block 5 expects 5, block
        // 100 expects 300 & 0xFF = 44.
        unsigned char want = (unsigned char)((i % 2 == 0 ? i * 3 : i) & 0xFF);
        ok &= all_bytes(blocks[i], sizes[i], want);
        // Each result seeds the next call, so the checksum depends on the order of the blocks as
        // well as their bytes.
        sum = fnv1a(blocks[i], sizes[i], sum);
        total += sizes[i];
        ok &= ((uintptr_t)blocks[i] & 7) == 0;
    }
    yes_no("20000 small blocks keep their bytes and 8-byte alignment", ok);
    printf("small blocks: %lu bytes, checksum %08x\n", total, sum);
    for (int i = 0; i < count; i++) free(blocks[i]);

    // realloc of small blocks: the kept prefix survives each move.
    unsigned char *r = NULL;
    size_t rlen = 0;
    ok = 1;
    // Sizes run 1, 5, 13, 29 and so on up to 131069. The first realloc gets NULL and so acts as
    // malloc.
    for (size_t n = 1; n < 200000; n = n * 2 + 3) {
        unsigned char *grown = realloc(r, n);
        ok &= grown != NULL && holds(grown, rlen, 10);
        fill(grown, n, 10);
        r = grown;
        rlen = n;
    }
    yes_no("realloc keeps the contents while growing", ok);
    free(r);

    // Large blocks, which the allocator maps on their own.
    size_t big = 64u << 20;
    unsigned char *b = malloc(big);
    yes_no("malloc of 64 MiB", b != NULL);
    fill(b, big, 11);
    printf("64 MiB block checksum %08x\n", fnv1a(b, big, FNV_START));
    unsigned char *b2 = realloc(b, 2 * big);
    yes_no("realloc to 128 MiB keeps the first 64 MiB", b2 != NULL && holds(b2, big, 11));
    // Writes to the whole added half, so the new memory is used and not just reserved.
    memset(b2 + big, 0x77, big);
    b = realloc(b2, 1 << 20);
    yes_no("realloc down to 1 MiB keeps its start", b != NULL && holds(b, 1 << 20, 11));
    free(b);
    unsigned char *c = calloc(32, 1 << 20);
    yes_no("calloc of 32 MiB is zero", c != NULL && all_bytes(c, 32u << 20, 0));
    free(c);
    void *aligned = NULL;
    // posix_memalign returns its error code instead of setting errno, hence the test of rc.
    int rc = posix_memalign(&aligned, 65536, 100000);
    yes_no("posix_memalign to 64 KiB", rc == 0 && ((uintptr_t)aligned & 65535) == 0);
    free(aligned);
    // Many medium blocks at once: about 200 MiB in use.
    enum { medium = 100 };
    static unsigned char *mids[medium];
    ok = 1;
    for (int i = 0; i < medium; i++) {
        mids[i] = malloc((size_t)(1 + i % 4) << 20);
        ok &= mids[i] != NULL;
        if (mids[i]) memset(mids[i], i, (size_t)(1 + i % 4) << 20);
    }
    // A separate loop, so that all blocks are live together before the first is checked; an
    // overlap would show as a wrong byte. Block 6, for example, is 1 + 6 % 4 = 3 MiB of the value
    // 6.
    for (int i = 0; i < medium; i++) {
        if (mids[i]) ok &= all_bytes(mids[i], (size_t)(1 + i % 4) << 20, (unsigned char)i);
        free(mids[i]);
    }
    yes_no("100 blocks of 1 to 4 MiB keep their bytes", ok);
}

int main(int argc, char **argv) {
    line_buffered_output();
    if (argc < 4) {
        fprintf(stderr, "usage: memory QUILLON HOME TMP\n");
        return 2;
    }
    puts("memory: start");
    file_mappings(argv[1], argv[3]);
    anonymous_mappings();
    remapping();
    heap();
    puts("memory: done");
    return 0;
}
