// Helpers shared by the test programs. Each program is built for the guest
// (ARM and Thumb) and for the host from the same source, and both builds must
// print exactly the same lines: no addresses, times, thread ids or host paths
// are printed, and no line is empty (the runtime's log drops the line breaks
// that end a write, so an empty line would vanish there).
#pragma once

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// One write per line on both sides, and stderr lines in their place.
static inline void line_buffered_output(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    setvbuf(stderr, NULL, _IONBF, 0);
}

static inline uint32_t fnv1a(const void *data, size_t len, uint32_t h) {
    const unsigned char *p = (const unsigned char *)data;
    for (size_t i = 0; i < len; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}
#define FNV_START 2166136261u

// Names of the error numbers the programs expect; the numbers are the same on
// ARM and x86-64 Linux.
static inline const char *errno_name(int e) {
    switch (e) {
        case 0: return "OK";
        case ENOENT: return "ENOENT";
        case EPERM: return "EPERM";
        case EBADF: return "EBADF";
        case EAGAIN: return "EAGAIN";
        case ENOMEM: return "ENOMEM";
        case EACCES: return "EACCES";
        case EFAULT: return "EFAULT";
        case EBUSY: return "EBUSY";
        case EEXIST: return "EEXIST";
        case ENOTDIR: return "ENOTDIR";
        case EISDIR: return "EISDIR";
        case EINVAL: return "EINVAL";
        case EMFILE: return "EMFILE";
        case ENOTTY: return "ENOTTY";
        case ESPIPE: return "ESPIPE";
        case ENOTEMPTY: return "ENOTEMPTY";
        case ENAMETOOLONG: return "ENAMETOOLONG";
        case ETIMEDOUT: return "ETIMEDOUT";
        default: return "other";
    }
}

// "label: OK" for a call that gave 0 or more, else "label: <errno name>".
static inline void report(const char *label, long result) {
    int e = result < 0 ? errno : 0;
    printf("%s: %s\n", label, errno_name(e));
}

static inline void yes_no(const char *label, int ok) { printf("%s: %s\n", label, ok ? "yes" : "no"); }

// A deterministic byte pattern: byte i of pattern `seed`.
static inline unsigned char pattern_byte(size_t i, unsigned seed) {
    return (unsigned char)((i * 7u + seed * 13u + (i >> 8)) & 0xFF);
}
