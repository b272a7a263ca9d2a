// The program break: it grows, shrinks and hands out zeroed pages when it
// grows again, refuses to move below its start, and stops a page short of a
// mapping in its way. Built as a position-independent program and as one at
// a fixed address; both must behave alike.
//
// The break is moved with the raw system call, past the allocator's own use
// of it, and put back before anything else allocates; results are printed
// only once it is back. Nothing printed depends on where the break lies.
//
// Usage: brk QUILLON HOME TMP
#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

enum { page = 4096, checks = 16 };

static const char *labels[checks];
static int results[checks];
static int count;

static void check(const char *label, int ok) {
    labels[count] = label;
    results[count++] = ok;
}

static uintptr_t brk_to(uintptr_t address) { return (uintptr_t)syscall(SYS_brk, address); }

static int all_bytes(uintptr_t at, size_t n, unsigned char value) {
    const unsigned char *p = (const unsigned char *)at;
    for (size_t i = 0; i < n; i++)
        if (p[i] != value) return 0;
    return 1;
}

int main(void) {
    line_buffered_output();
    puts("brk: start");

    const uintptr_t start = brk_to(0);
    // The first whole page of the break's own: bytes below it may be in use.
    const uintptr_t b = (start + page - 1) & ~(uintptr_t)(page - 1);
    check("brk(0) gives the break in force", brk_to(0) == start);
    check("it moves up to a page boundary", brk_to(b) == b);
    check("it grows by a page and a byte", brk_to(b + page + 1) == b + page + 1);
    check("the new bytes read zero", all_bytes(b, page + 1, 0));
    memset((void *)b, 0x5A, 2 * page);
    check("it shrinks", brk_to(b) == b);
    check("it grows again", brk_to(b + 2 * page) == b + 2 * page);
    check("the pages it gave back read zero", all_bytes(b, 2 * page, 0));
    check("a break below its start is refused", brk_to(1) == b + 2 * page);

    // A mapping eight pages up: the break may come up to a page short of it.
    void *in_the_way = mmap((void *)(b + 8 * page), page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    check("a page can be mapped above the break", in_the_way == (void *)(b + 8 * page));
    check("the break grows to a page below it", brk_to(b + 7 * page) == b + 7 * page);
    check("not into the page just below it", brk_to(b + 7 * page + 1) == b + 7 * page);
    check("nor over it", brk_to(b + 20 * page) == b + 7 * page);
    munmap(in_the_way, page);
    check("once it is gone the break grows past", brk_to(b + 20 * page) == b + 20 * page);
    check("and reads zero there", all_bytes(b + 7 * page, 13 * page, 0));

    check("the break goes back to where it started", brk_to(start) == start);
    for (int i = 0; i < count; i++) yes_no(labels[i], results[i]);
    puts("brk: done");
    return 0;
}
