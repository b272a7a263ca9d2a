// Descriptors: the descriptor and status flags, the descriptor limit,
// readiness (poll, ppoll) and file times (utimensat, futimens).
//
// Usage: descriptors QUILLON HOME TMP. TMP holds the FIFO "fifo"; QUILLON
// holds data.txt.
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "common.h"

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The access mode and the two status flags that F_SETFL changes; the rest of
// F_GETFL differs between the guest and the host (O_LARGEFILE).
static void print_status(const char *label, int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) {
        printf("%s: F_GETFL fails (%s)\n", label, errno_name(errno));
        return;
    }
    // O_RDONLY is 0, so the mode has to be compared after masking; a bit test would miss it.
    const char *mode = (fl & O_ACCMODE) == O_RDONLY ? "O_RDONLY" : (fl & O_ACCMODE) == O_WRONLY ? "O_WRONLY" : "O_RDWR";
    printf("%s: %s, append %s, nonblock %s\n", label, mode, fl & O_APPEND ? "yes" : "no",
           fl & O_NONBLOCK ? "yes" : "no");
}

// Shows at most 255 bytes on one line, with | for each line break, as in FIRST|second|. A failed
// or empty read leaves the text empty.
static void print_file(const char *label, const char *path) {
    char buf[256];
    int fd = open(path, O_RDONLY);
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    buf[n > 0 ? n : 0] = '\0';
    for (char *p = buf; *p; p++)
        if (*p == '\n') *p = '|';
    printf("%s: %s\n", label, buf);
}

static void flags(const char *tmp) {
    char path[1024];
    snprintf(path, sizeof path, "%s/flags.txt", tmp);
    int fd = open(path, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    report("open with O_CLOEXEC", fd);
    printf("FD_CLOEXEC after O_CLOEXEC: %d\n", fcntl(fd, F_GETFD));
    // The close-on-exec flag belongs to the descriptor number, not to the open file, so a plain
    // duplicate starts with 0 while the O_CLOEXEC and F_DUPFD_CLOEXEC forms give 1.
    int plain = dup(fd);
    printf("FD_CLOEXEC of a dup: %d\n", fcntl(plain, F_GETFD));
    printf("FD_CLOEXEC of F_DUPFD_CLOEXEC: %d\n", fcntl(fcntl(fd, F_DUPFD_CLOEXEC, 0), F_GETFD));
    printf("FD_CLOEXEC of F_DUPFD: %d\n", fcntl(fcntl(fd, F_DUPFD, 40), F_GETFD));
    printf("FD_CLOEXEC of dup3 with O_CLOEXEC: %d\n", fcntl(dup3(fd, 50, O_CLOEXEC), F_GETFD));
    printf("FD_CLOEXEC of dup2 onto it: %d\n", fcntl(dup2(fd, 50), F_GETFD));
    report("F_SETFD 0", fcntl(fd, F_SETFD, 0));
    printf("FD_CLOEXEC after F_SETFD 0: %d\n", fcntl(fd, F_GETFD));
    // dup3 refuses equal numbers with EINVAL, where dup2 would return the number. The next call
    // fails too, as O_CLOEXEC is the one flag dup3 takes.
    report("dup3 onto itself", dup3(fd, fd, 0));
    report("dup3 with O_APPEND", dup3(fd, 51, O_APPEND));

    print_status("after open", fd);
    // F_SETFL ignores access mode bits, so O_RDWR leaves the file O_WRONLY. The status flags sit
    // in the open file that fd and plain share, so the next line sees them through plain.
    report("F_SETFL O_APPEND|O_NONBLOCK", fcntl(fd, F_SETFL, O_APPEND | O_NONBLOCK | O_RDWR));
    print_status("the dup after F_SETFL", plain);
    write(fd, "first\n", 6);
    // With O_APPEND a write goes to the end, so this seek does not change where second lands; once
    // the flag is cleared below, FIRST overwrites the start.
    lseek(plain, 0, SEEK_SET);
    write(plain, "second\n", 7);
    print_file("written with O_APPEND set", path);
    report("F_SETFL 0", fcntl(fd, F_SETFL, 0));
    lseek(fd, 0, SEEK_SET);
    write(fd, "FIRST\n", 6);
    print_file("written after clearing it", path);
    int on = 1;
    report("FIONBIO 1", ioctl(fd, FIONBIO, &on));
    print_status("after FIONBIO 1", plain);
    print_status("standard output", 1);

    // Yields a number that was just valid and is now closed; nothing is opened before its last
    // use, so it stays closed.
    int closed = dup(fd);
    close(closed);
    report("F_GETFD on a closed descriptor", fcntl(closed, F_GETFD));
    report("F_SETFD on a closed descriptor", fcntl(closed, F_SETFD, FD_CLOEXEC));
    report("F_GETFL on a closed descriptor", fcntl(closed, F_GETFL));
    report("F_SETFL on a closed descriptor", fcntl(closed, F_SETFL, O_APPEND));
    report("F_DUPFD on a closed descriptor", fcntl(closed, F_DUPFD, 0));
    struct termios term;
    report("TCGETS on a closed descriptor", ioctl(closed, TCGETS, &term));
    report("FIONBIO on a closed descriptor", ioctl(closed, FIONBIO, &on));
    report("TCGETS on a file", ioctl(fd, TCGETS, &term));
    // Several duplicates above were kept in no variable, the highest being 50, so the whole range
    // is closed.
    for (int d = 3; d < 64; d++) close(d);
}

static void limit(const char *quillon) {
    struct rlimit old, small, now;
    getrlimit(RLIMIT_NOFILE, &old);
    // The limit is one above the highest usable number: 32 allows 0 to 31. With 0, 1 and 2 in use,
    // 29 opens succeed, 3 to 31, before EMFILE.
    small.rlim_cur = 32;
    small.rlim_max = old.rlim_max;
    report("setrlimit to 32", setrlimit(RLIMIT_NOFILE, &small));
    getrlimit(RLIMIT_NOFILE, &now);
    printf("RLIMIT_NOFILE now %llu\n", (unsigned long long)now.rlim_cur);
    small.rlim_cur = old.rlim_max + 1;
    report("a current limit above the maximum", setrlimit(RLIMIT_NOFILE, &small));

    char path[1024];
    snprintf(path, sizeof path, "%s/data.txt", quillon);
    int opened = 0, fd;
    while ((fd = open(path, O_RDONLY)) >= 0) opened++;
    printf("opened %d descriptors, then %s\n", opened, errno_name(errno));
    report("dup at the limit", dup(0));
    report("F_DUPFD at the limit", fcntl(0, F_DUPFD, 0));
    // A start at or above the limit is EINVAL, whereas finding no free number below it is EMFILE;
    // dup2 onto a number outside the range is EBADF.
    report("F_DUPFD from the limit up", fcntl(0, F_DUPFD, 32));
    report("dup2 onto the limit", dup2(0, 32));
    close(20);
    close(10);
    // A new descriptor takes the lowest free number, so these get 10 and then 20 although 20 was
    // closed first.
    int first = open(path, O_RDONLY), second = open(path, O_RDONLY);
    printf("the next opens get %d and %d\n", first, second);
    for (int d = 3; d < 32; d++) close(d);
    report("setrlimit back", setrlimit(RLIMIT_NOFILE, &old));
    fd = open(path, O_RDONLY);
    printf("the next open after closing them gets %d\n", fd);
    close(fd);
}

// Names of the poll bits that both sides report alike.
static void print_revents(const char *label, const struct pollfd *p) {
    printf("%s:%s%s%s%s%s%s\n", label, p->revents & POLLIN ? " IN" : "", p->revents & POLLOUT ? " OUT" : "",
           p->revents & POLLERR ? " ERR" : "", p->revents & POLLHUP ? " HUP" : "", p->revents & POLLNVAL ? " NVAL" : "",
           p->revents ? "" : " none");
}

static void readiness(const char *quillon, const char *tmp) {
    long long before = now_ns();
    int n = poll(NULL, 0, 30);
    printf("poll of nothing for 30 ms gives %d, slept that long: %s\n", n,
           now_ns() - before >= 30000000 ? "yes" : "no");

    char path[1024];
    snprintf(path, sizeof path, "%s/data.txt", quillon);
    int file = open(path, O_RDONLY);
    int closed = dup(file);
    close(closed);
    // A negative descriptor is skipped, and the closed one counts as ready with NVAL. A regular
    // file is ready in both directions at once, but an entry that asks for nothing reports none.
    struct pollfd set[] = {
        {file, POLLIN | POLLOUT, 0}, {closed, POLLIN, 0}, {-1, POLLIN, 0}, {1, POLLOUT, 0}, {file, 0, 0},
    };
    const char *names[] = {"a read-only file", "a closed descriptor", "a negative descriptor", "standard output",
                           "a file asked nothing"};
    printf("poll without waiting gives %d\n", poll(set, 5, 0));
    for (int i = 0; i < 5; i++) print_revents(names[i], &set[i]);
    struct timespec zero = {0, 0};
    printf("ppoll with a zero timeout gives %d\n", ppoll(set, 5, &zero, NULL));
    struct pollfd output = {1, POLLIN, 0};
    before = now_ns();
    n = poll(&output, 1, 20);
    printf("poll of standard output for reading gives %d, slept 20 ms: %s\n", n,
           now_ns() - before >= 20000000 ? "yes" : "no");
    struct timespec bad = {0, 1000000000};
    report("ppoll with 10^9 nanoseconds", ppoll(&output, 1, &bad, NULL));
    close(file);

    snprintf(path, sizeof path, "%s/fifo", tmp);
    int reader = open(path, O_RDONLY | O_NONBLOCK);
    report("open the FIFO to read without waiting", reader);
    struct pollfd r = {reader, POLLIN, 0};
    printf("poll of the empty FIFO gives %d\n", poll(&r, 1, 0));
    // The reader must be open first: a nonblocking open for writing fails on a FIFO nobody reads.
    int writer = open(path, O_WRONLY | O_NONBLOCK);
    report("open the FIFO to write without waiting", writer);
    struct pollfd w = {writer, POLLIN | POLLOUT, 0};
    poll(&w, 1, 0);
    print_revents("its writing end", &w);
    char c;
    // Gives EAGAIN because a writer exists; without one, the empty FIFO would read as end of file,
    // 0.
    report("read of the empty FIFO", read(reader, &c, 1));
    write(writer, "x", 1);
    printf("poll of the FIFO with a byte in it gives %d\n", poll(&r, 1, 1000));
    print_revents("its reading end", &r);
    printf("read gives %zd\n", read(reader, &c, 1));
    close(writer);
    poll(&r, 1, 0);
    print_revents("its reading end with the writer gone", &r);
    close(reader);
}

static void times(const char *tmp) {
    char path[1024], other[1024];
    snprintf(path, sizeof path, "%s/times.txt", tmp);
    close(open(path, O_CREAT | O_WRONLY, 0644));
    snprintf(other, sizeof other, "%s/missing.txt", tmp);
    report("utimensat of a missing file", utimensat(AT_FDCWD, other, NULL, 0));
    snprintf(other, sizeof other, "%s/times.txt/below", tmp);
    report("utimensat below a file", utimensat(AT_FDCWD, other, NULL, 0));
    int dirfd = open(path, O_RDONLY);
    report("utimensat relative to a file", utimensat(dirfd, "x", NULL, 0));
    close(dirfd);
    report("utimensat relative to a closed descriptor", utimensat(60, "x", NULL, 0));
    report("futimens of a closed descriptor", futimens(60, NULL));
    // Element 0 is the access time, element 1 the modification time. st_mtime holds whole seconds,
    // so the 999999999 nanoseconds do not round 1234567890 up.
    const struct timespec past[2] = {{1000000000, 5}, {1234567890, 999999999}};
    report("utimensat of the file", utimensat(AT_FDCWD, path, past, 0));
    struct stat st;
    stat(path, &st);
    printf("its modification time: %lld\n", (long long)st.st_mtime);
    const struct timespec later[2] = {{1300000000, 0}, {1400000000, 0}};
    int fd = open(path, O_RDONLY);
    report("futimens", futimens(fd, later));
    fstat(fd, &st);
    printf("its modification time: %lld\n", (long long)st.st_mtime);
    const struct timespec bad[2] = {{0, 1000000000}, {0, 0}};
    report("futimens with 10^9 nanoseconds", futimens(fd, bad));
    const struct timespec keep[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    // When both times are UTIME_OMIT, Linux returns success before it looks at the path, so the
    // unreachable path goes unnoticed.
    report("utimensat keeping both times of a missing file", utimensat(AT_FDCWD, other, keep, 0));
    report("utimensat with an unknown flag", utimensat(AT_FDCWD, path, NULL, 0x4000));
    report("utimensat to now", utimensat(AT_FDCWD, path, NULL, 0));
    fstat(fd, &st);
    yes_no("the time is now after 2024", st.st_mtime > 1704067200);
    close(fd);
    unlink(path);
}

int main(int argc, char **argv) {
    line_buffered_output();
    if (argc < 4) {
        fprintf(stderr, "usage: descriptors QUILLON HOME TMP\n");
        return 2;
    }
    flags(argv[3]);
    limit(argv[1]);
    readiness(argv[1], argv[3]);
    times(argv[3]);
    char path[1024];
    snprintf(path, sizeof path, "%s/flags.txt", argv[3]);
    unlink(path);
    puts("descriptors: done");
    return 0;
}
