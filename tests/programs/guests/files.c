// Files across the three folders: the program's own folder (read only), the
// home folder and the temporary folder: create, write, read, seek, pread,
// stat, rename, unlink, mkdir, rmdir and folder listings (names sorted); and
// the answers of the path calls to texts and descriptors they refuse.
//
// Usage: files QUILLON HOME TMP. QUILLON holds data.txt (four lines),
// blob.bin (5000 bytes, pattern_byte(i, 1)) and sub/inner.txt.
#define _GNU_SOURCE  // renameat2, statx
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common.h"

// Works through the three folders and prints each answer as a line, with sizes, positions and
// checksums that follow from known contents. pattern_byte supplies the larger contents, so a file
// can be verified by computing its bytes again. One routine runs on both writable folders; it and
// the path checks build a folder of their own and empty it again, so the rmdir at the end also
// shows that nothing was left behind. Refused calls are part of the output and do not stop the
// run. Listings are sorted by byte value, because readdir gives names in no fixed order.
static int compare_names(const void *a, const void *b) {
    return strcmp(*(char *const *)a, *(char *const *)b);
}

// Prints the sorted names of a folder with their kind, and the size of each
// regular file except the program itself (whose size depends on the build).
static void list_folder(const char *label, const char *dir) {
    DIR *d = opendir(dir);
    if (!d) {
        printf("%s: cannot list (%s)\n", label, errno_name(errno));
        return;
    }
    char *names[512];
    int n = 0;
    struct dirent *e;
    int inodes_match = 1;
    while ((e = readdir(d)) != NULL && n < 512) {
        // Copied because readdir may reuse its entry at the next call; the copies are freed as
        // they are printed.
        names[n++] = strdup(e->d_name);
        // The parent's inode is not compared, since at a mount point the entry and stat can
        // differ.
        if (strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || st.st_ino != e->d_ino) inodes_match = 0;
    }
    closedir(d);
    qsort(names, n, sizeof names[0], compare_names);
    printf("%s: %d entries\n", label, n);
    for (int i = 0; i < n; i++) {
        char path[1024];
        snprintf(path, sizeof path, "%s/%s", dir, names[i]);
        struct stat st;
        if (stat(path, &st) != 0) {
            printf("  %s: stat fails (%s)\n", names[i], errno_name(errno));
        } else if (S_ISDIR(st.st_mode)) {
            printf("  %s: folder\n", names[i]);
        } else if (strcmp(names[i], "Tarnwick") == 0) {
            printf("  %s: file\n", names[i]);
        } else {
            printf("  %s: file of %lld bytes\n", names[i], (long long)st.st_size);
        }
        free(names[i]);
    }
    yes_no("  entry inodes match stat", inodes_match);
}

static void read_only_folder(const char *q) {
    char path[1024];
    snprintf(path, sizeof path, "%s/data.txt", q);
    FILE *f = fopen(path, "r");
    if (!f) {
        printf("data.txt: cannot open (%s)\n", errno_name(errno));
        return;
    }
    char line[256];
    int count = 0;
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        printf("data.txt line %d: %s\n", ++count, line);
    }
    fclose(f);

    snprintf(path, sizeof path, "%s/blob.bin", q);
    int fd = open(path, O_RDONLY);
    unsigned char buf[6000];
    size_t total = 0;
    // read may give less than asked, so the pieces are added up until it returns 0. 5000 bytes
    // take five reads of 1000 and a sixth that finds the end.
    ssize_t got;
    while ((got = read(fd, buf + total, 1000)) > 0) total += (size_t)got;
    int matches = total == 5000;
    for (size_t i = 0; i < total; i++) matches &= buf[i] == pattern_byte(i, 1);
    printf("blob.bin: read %zu bytes, checksum %08x\n", total, fnv1a(buf, total, FNV_START));
    yes_no("blob.bin holds its pattern", matches);
    printf("blob.bin: read at the end gives %zd\n", read(fd, buf, 10));
    printf("blob.bin: seek to 4000 gives %lld\n", (long long)lseek(fd, 4000, SEEK_SET));
    got = read(fd, buf, 4);
    // pattern_byte(4000, 1) is 28000 + 13 + 15 = 28028, whose low byte is 7c; the next bytes rise
    // by 7: 83, 8a, 91.
    printf("blob.bin: %zd bytes at 4000: %02x %02x %02x %02x\n", got, buf[0], buf[1], buf[2], buf[3]);
    unsigned char at100[3];
    got = pread(fd, at100, 3, 100);
    printf("blob.bin: pread of 3 at 100 gives %zd: %02x %02x %02x\n", got, at100[0], at100[1], at100[2]);
    // Still 4004, after the 4 bytes read at 4000: pread takes its own offset and does not move the
    // file's.
    printf("blob.bin: position after pread %lld\n", (long long)lseek(fd, 0, SEEK_CUR));
    printf("blob.bin: seek to the end gives %lld\n", (long long)lseek(fd, 0, SEEK_END));
    // From the end at 5000 this gives 4990, and the refused seek to -1 leaves it there.
    printf("blob.bin: seek back 10 from the current place gives %lld\n", (long long)lseek(fd, -10, SEEK_CUR));
    errno = 0;
    report("blob.bin: seek before the start", (long)lseek(fd, -1, SEEK_SET));
    struct stat st;
    fstat(fd, &st);
    printf("blob.bin: fstat size %lld, regular %d\n", (long long)st.st_size, S_ISREG(st.st_mode) ? 1 : 0);
    struct stat by_path;
    stat(path, &by_path);
    yes_no("blob.bin: fstat and stat give the same inode", st.st_ino == by_path.st_ino);
    // The path goes into sub and out again, so it must come back to the same file; the inode
    // proves that where the text cannot.
    snprintf(path, sizeof path, "%s/./sub/../blob.bin", q);
    stat(path, &by_path);
    yes_no("blob.bin: a path with . and .. gives the same inode", st.st_ino == by_path.st_ino);
    time_t now = time(NULL);
    yes_no("blob.bin: modification time is in the past", st.st_mtime <= now + 5);
    report("blob.bin: close", close(fd));
    report("blob.bin: close again", close(fd));

    report("stat of the folder", stat(q, &st));
    yes_no("the folder is a folder", S_ISDIR(st.st_mode));
    snprintf(path, sizeof path, "%s/missing.txt", q);
    report("stat of a missing file", stat(path, &st));
    report("open of a missing file", open(path, O_RDONLY));
    report("access of the folder", access(q, R_OK));
    report("stat of /dev/null", stat("/dev/null", &st));
    yes_no("/dev/null is a character device", S_ISCHR(st.st_mode));
    fd = open(q, O_RDONLY | O_DIRECTORY);
    report("open of the folder with O_DIRECTORY", fd);
    report("read of a folder", read(fd, buf, 10));
    close(fd);
    snprintf(path, sizeof path, "%s/data.txt", q);
    report("open of a file with O_DIRECTORY", open(path, O_RDONLY | O_DIRECTORY));
    report("open of a folder for writing", open(q, O_WRONLY));
    list_folder("listing of the program folder", q);
    snprintf(path, sizeof path, "%s/sub", q);
    list_folder("listing of sub", path);
}

// Hashes a file in blocks of up to 64 KiB by handing h from one call to the next, which equals one
// fnv1a over the whole content. A file that cannot be opened gives 0 and leaves *size as it was;
// an empty one gives FNV_START and size 0. The static buffer is shared by all calls, so calls must
// not overlap.
static uint32_t file_checksum(const char *path, long long *size) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return 0;
    static unsigned char buf[65536];
    uint32_t h = FNV_START;
    *size = 0;
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        h = fnv1a(buf, (size_t)got, h);
        *size += got;
    }
    close(fd);
    return h;
}

// Expects area to hold no work folder and removes what it made, so it can run once per area. q is
// the source of the blob copy and the folder the process moves to later.
static void writable_folder(const char *label, const char *area, const char *q) {
    char dir[1024], file[1024], other[1024], path[1024];
    ssize_t got;
    printf("== %s\n", label);
    snprintf(dir, sizeof dir, "%s/work", area);
    report("mkdir work", mkdir(dir, 0755));
    report("mkdir work again", mkdir(dir, 0755));
    snprintf(path, sizeof path, "%s/work/a/b", area);
    // mkdir makes one level; a is missing, so the answer is ENOENT.
    report("mkdir below a missing folder", mkdir(path, 0755));
    snprintf(path, sizeof path, "%s/work/empty", area);
    // Stays empty and in place until the end, where it makes the first rmdir of work fail.
    report("mkdir work/empty", mkdir(path, 0755));

    // A file written in pieces of odd sizes.
    snprintf(file, sizeof file, "%s/work/data.bin", area);
    int fd = open(file, O_CREAT | O_WRONLY | O_TRUNC, 0644);
    report("create data.bin", fd);
    static unsigned char buf[300000];
    for (size_t i = 0; i < 100000; i++) buf[i] = pattern_byte(i, 2);
    size_t done = 0;
    int ok = 1;
    // Pieces of 1, 4, 13, 40, 121 and so on up to 29524 add up to 44281; the next would be 88573
    // and is cut to the 55719 bytes left. That makes 11 writes, which start at uneven offsets.
    for (size_t piece = 1; done < 100000; piece = piece * 3 + 1) {
        size_t n = piece < 100000 - done ? piece : 100000 - done;
        ok &= write(fd, buf + done, n) == (ssize_t)n;
        done += n;
    }
    yes_no("every piece written whole", ok);
    printf("position after writing %lld\n", (long long)lseek(fd, 0, SEEK_CUR));
    report("close data.bin", close(fd));
    long long size = 0;
    uint32_t sum = file_checksum(file, &size);
    printf("data.bin: %lld bytes, checksum %08x (expected %08x)\n", size, sum, fnv1a(buf, 100000, FNV_START));

    fd = open(file, O_RDWR);
    printf("seek to 50000 gives %lld\n", (long long)lseek(fd, 50000, SEEK_SET));
    printf("write MARK gives %zd\n", write(fd, "MARK", 4));
    char mark[5] = {0};
    // The write moved the position to 50004, and pread leaves it there.
    got = pread(fd, mark, 4, 50000);
    printf("pread at 50000 gives %zd: %s\n", got, mark);
    printf("position after pread %lld\n", (long long)lseek(fd, 0, SEEK_CUR));
    // A duplicate shares the file position, so the seek to 10 on it is seen through the original.
    int fd2 = dup(fd);
    report("dup", fd2);
    printf("seek on the duplicate to 10 gives %lld\n", (long long)lseek(fd2, 10, SEEK_SET));
    printf("position of the original %lld\n", (long long)lseek(fd, 0, SEEK_CUR));
    printf("F_GETFL access mode is O_RDWR: %s\n", (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR ? "yes" : "no");
    close(fd2);
    // Shortening to 10 drops MARK with the rest; growing to 20000 afterwards adds a gap that must
    // read as zeros, not as the old data.
    printf("ftruncate to 10: %d\n", ftruncate(fd, 10));
    struct stat st;
    fstat(fd, &st);
    printf("size after truncating %lld\n", (long long)st.st_size);
    printf("ftruncate to 20000: %d\n", ftruncate(fd, 20000));
    // Filled with 0x55 so that bytes the read failed to deliver cannot pass for zeros.
    memset(buf, 0x55, 20000);
    printf("pread of 20000 at 0 gives %zd\n", pread(fd, buf, 20000, 0));
    int zeros = 1;
    for (int i = 10; i < 20000; i++) zeros &= buf[i] == 0;
    yes_no("the extension reads as zeros", zeros);
    int prefix = 1;
    for (int i = 0; i < 10; i++) prefix &= buf[i] == pattern_byte((size_t)i, 2);
    yes_no("the first 10 bytes are kept", prefix);
    close(fd);

    // Appending, exclusive creation.
    fd = open(file, O_WRONLY | O_APPEND);
    // O_APPEND puts the 5 bytes after the 20000, so stat then gives 20005.
    printf("append write gives %zd\n", write(fd, "tail\n", 5));
    close(fd);
    stat(file, &st);
    printf("size after appending %lld\n", (long long)st.st_size);
    report("O_CREAT|O_EXCL on an existing file", open(file, O_CREAT | O_EXCL | O_WRONLY, 0644));
    snprintf(path, sizeof path, "%s/work/missing.bin", area);
    report("open of a missing file without O_CREAT", open(path, O_RDONLY));

    // One large write and read.
    snprintf(other, sizeof other, "%s/work/large.bin", area);
    size_t large = 3 << 20;
    unsigned char *big = malloc(large);
    for (size_t i = 0; i < large; i++) big[i] = pattern_byte(i, 3);
    fd = open(other, O_CREAT | O_RDWR | O_TRUNC, 0600);
    printf("one write of 3 MiB gives %zd\n", write(fd, big, large));
    lseek(fd, 0, SEEK_SET);
    // Cleared so that the pattern just written cannot stand in for data the read did not deliver.
    memset(big, 0, large);
    size_t got_total = 0;
    while ((got = read(fd, big + got_total, large - got_total)) > 0) got_total += (size_t)got;
    int same = got_total == large;
    for (size_t i = 0; i < large && same; i++) same = big[i] == pattern_byte(i, 3);
    printf("read back %zu bytes\n", got_total);
    yes_no("the large file reads back as written", same);
    close(fd);
    free(big);

    // A copy of the read-only blob into the writable folder.
    snprintf(path, sizeof path, "%s/blob.bin", q);
    // Copied in pieces of 777, six full ones and one of 338, which gives 5000 bytes and the
    // checksum printed for blob.bin.
    int in = open(path, O_RDONLY);
    snprintf(path, sizeof path, "%s/work/blob-copy.bin", area);
    int out = open(path, O_CREAT | O_WRONLY | O_TRUNC, 0644);
    while ((got = read(in, buf, 777)) > 0) write(out, buf, (size_t)got);
    close(in);
    close(out);
    sum = file_checksum(path, &size);
    printf("blob-copy.bin: %lld bytes, checksum %08x\n", size, sum);

    // stdio on the same folder.
    snprintf(path, sizeof path, "%s/work/notes.txt", area);
    FILE *f = fopen(path, "w");
    fprintf(f, "first %d\n", 1);
    fputs("second\n", f);
    fclose(f);
    // Mode a adds to the two lines written before; the three lines are 8 + 7 + 11 = 26 bytes, the
    // size the rename target shows further down.
    f = fopen(path, "a");
    fprintf(f, "third %s\n", "line");
    fclose(f);
    f = fopen(path, "r");
    char line[128];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        printf("notes.txt: %s\n", line);
    }
    fclose(f);

    // Renames.
    snprintf(other, sizeof other, "%s/work/renamed.txt", area);
    report("rename notes.txt to renamed.txt", rename(path, other));
    report("stat of the old name", stat(path, &st));
    report("stat of the new name", stat(other, &st));
    snprintf(path, sizeof path, "%s/work/blob-copy.bin", area);
    // Replaces the 5000-byte copy in one step; the name in path stays and now has the 26 bytes of
    // the notes.
    report("rename over an existing file", rename(other, path));
    stat(path, &st);
    printf("the target now has %lld bytes\n", (long long)st.st_size);
    snprintf(other, sizeof other, "%s/work/never.txt", area);
    report("rename of a missing file", rename(other, path));

    // Relative paths from the folder itself.
    char cwd[1024];
    report("chdir into work", chdir(dir));
    if (getcwd(cwd, sizeof cwd)) printf("getcwd ends in %s\n", strrchr(cwd, '/') + 1);
    report("mkdir rel/ by a relative path", mkdir("rel", 0755));
    int dfd = open("rel", O_RDONLY | O_DIRECTORY);
    int rfd = openat(dfd, "inside.txt", O_CREAT | O_WRONLY, 0644);
    printf("write through openat gives %zd\n", write(rfd, "inside\n", 7));
    close(rfd);
    report("fstatat of rel/inside.txt", fstatat(dfd, "inside.txt", &st, 0));
    printf("rel/inside.txt has %lld bytes\n", (long long)st.st_size);
    report("renameat inside rel", renameat(dfd, "inside.txt", dfd, "moved.txt"));
    // Without the flag unlinkat acts like unlink and answers EISDIR; with it, below, it acts like
    // rmdir and needs the folder empty, so moved.txt goes first.
    report("unlinkat of a folder without AT_REMOVEDIR", unlinkat(AT_FDCWD, "rel", 0));
    report("unlinkat of rel/moved.txt", unlinkat(dfd, "moved.txt", 0));
    close(dfd);
    report("unlinkat of rel with AT_REMOVEDIR", unlinkat(AT_FDCWD, "rel", AT_REMOVEDIR));
    // Goes to the program folder, so that work is not the current folder when it is removed.
    report("chdir back", chdir(q));

    // Many files in one folder.
    snprintf(path, sizeof path, "%s/work/many", area);
    mkdir(path, 0755);
    for (int i = 0; i < 120; i++) {
        // 37 and 120 have no common factor, so (i * 37) % 120 takes every value from 0 to 119
        // once, in mixed order: 0, 37, 74, 111, 28.
        snprintf(other, sizeof other, "%s/work/many/f%03d.txt", area, (i * 37) % 120);
        f = fopen(other, "w");
        fprintf(f, "%d\n", i);
        fclose(f);
    }
    DIR *d = opendir(path);
    int count = 0;
    uint32_t names = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        count++;
        int number = atoi(e->d_name + 1);
        // A sum does not depend on the order of readdir. For 0 to 119 the squares give 568820 and
        // the ones 120, together 568940; a name missing or listed twice changes it.
        names += (uint32_t)(number * number + 1);
    }
    closedir(d);
    printf("work/many: %d files, name sum %u\n", count, names);

    list_folder("listing of work", dir);

    // Removal and its refusals.
    report("rmdir of a folder with files", rmdir(path));
    // path still names work/many, so its rmdir is tried again once these are gone; a line is
    // printed just for a failure.
    for (int i = 0; i < 120; i++) {
        snprintf(other, sizeof other, "%s/work/many/f%03d.txt", area, i);
        if (unlink(other) != 0) printf("unlink of f%03d.txt fails\n", i);
    }
    report("rmdir of the emptied folder", rmdir(path));
    // unlink refuses a folder with EISDIR, rmdir refuses a file with ENOTDIR; both stay for the
    // real removal.
    report("unlink of a folder", unlink(dir));
    report("rmdir of a file", rmdir(file));
    report("unlink data.bin", unlink(file));
    report("unlink data.bin again", unlink(file));
    snprintf(path, sizeof path, "%s/work/large.bin", area);
    report("unlink large.bin", unlink(path));
    snprintf(path, sizeof path, "%s/work/blob-copy.bin", area);
    report("unlink blob-copy.bin", unlink(path));
    // ENOTEMPTY, because work/empty is still there.
    report("rmdir of work with one folder left", rmdir(dir));
    snprintf(path, sizeof path, "%s/work/empty", area);
    report("rmdir work/empty", rmdir(path));
    report("rmdir work", rmdir(dir));
    report("rmdir work again", rmdir(dir));
    list_folder("listing of the folder at the end", area);
}

// Creates the file or replaces its content; the text is stored without a terminating zero.
static void put_text(const char *path, const char *text) {
    int fd = open(path, O_CREAT | O_WRONLY | O_TRUNC, 0644);
    write(fd, text, strlen(text));
    close(fd);
}

// Reads at most 15 of the 16 zeroed bytes, so the text is always terminated. A missing and an
// empty file both print (nothing).
static void print_text(const char *label, const char *path) {
    char text[16] = {0};
    int fd = open(path, O_RDONLY);
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    printf("%s: %s\n", label, got > 0 ? text : "(nothing)");
}

// The calls on paths that Linux refuses before it changes anything, or that
// ask for more than a plain rename: each line names the answer.
static void path_answers(const char *area) {
    char dir[1024], file[1100], path[1400], other[1100], buf[64];
    struct stat st;
    printf("== path answers\n");
    snprintf(dir, sizeof dir, "%s/answers", area);
    report("mkdir answers", mkdir(dir, 0755));
    snprintf(file, sizeof file, "%s/file", dir);
    put_text(file, "one");
    snprintf(other, sizeof other, "%s/moved", dir);

    // An empty text names nothing, in every call.
    report("open of an empty path", open("", O_RDONLY));
    report("open of an empty path with O_CREAT", open("", O_CREAT | O_WRONLY, 0644));
    report("stat of an empty path", stat("", &st));
    report("access of an empty path", access("", F_OK));
    report("mkdir of an empty path", mkdir("", 0755));
    report("rmdir of an empty path", rmdir(""));
    report("unlink of an empty path", unlink(""));
    report("rename from an empty path", rename("", other));
    report("rename to an empty path", rename(file, ""));
    report("readlink of an empty path", readlink("", buf, sizeof buf));
    report("chdir to an empty path", chdir(""));
    report("the current folder is still there", stat(".", &st));

    // Texts in the syntax of another host's paths (drives, devices,
    // backslashes) are names like any other: none of these is there, and
    // none leads out of the guest's folders to the host's files.
    snprintf(path, sizeof path, "%s/..\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd", area);
    // Linux separates names at / alone, so everything after the slash that follows area is one
    // name. The table below keeps a pointer to path, which must stay unchanged until the loop
    // ends.
    const struct {
        const char *label, *path;
    } foreign[] = {
        {"C:\\windows\\win.ini", "C:\\windows\\win.ini"},
        {"C:/windows/win.ini", "C:/windows/win.ini"},
        {"Z:\\etc\\passwd", "Z:\\etc\\passwd"},
        {"/Z:/etc/passwd", "/Z:/etc/passwd"},
        {"\\\\?\\Z:\\etc\\passwd", "\\\\?\\Z:\\etc\\passwd"},
        {"//?/Z:/etc/passwd", "//?/Z:/etc/passwd"},
        {"..\\ up to etc\\passwd", "..\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd"},
        {"TMP/..\\ up to etc\\passwd", path},
    };
    // Labels are kept apart from the texts, since the last text contains the real folder, which is
    // not printed.
    for (unsigned i = 0; i < sizeof foreign / sizeof foreign[0]; i++) {
        char label[128];
        snprintf(label, sizeof label, "open of %s", foreign[i].label);
        report(label, open(foreign[i].path, O_RDONLY));
        snprintf(label, sizeof label, "stat of %s", foreign[i].label);
        report(label, stat(foreign[i].path, &st));
    }

    // What is missing, and what lies below a file.
    snprintf(path, sizeof path, "%s/missing", dir);
    report("readlink of a missing path", readlink(path, buf, sizeof buf));
    // EINVAL: the path exists but is no symbolic link.
    report("readlink of a file", readlink(file, buf, sizeof buf));
    snprintf(path, sizeof path, "%s/file/sub", dir);
    report("mkdir below a regular file", mkdir(path, 0755));
    report("open below a regular file", open(path, O_RDONLY));
    report("open with O_CREAT below a regular file", open(path, O_CREAT | O_WRONLY, 0644));
    report("stat below a regular file", stat(path, &st));
    report("rename below a regular file", rename(file, path));

    // Folders, and texts that ask for one.
    report("O_CREAT|O_EXCL of an existing folder", open(dir, O_CREAT | O_EXCL | O_RDONLY, 0644));
    // EISDIR although reading alone is asked for, because O_CREAT does not accept an existing
    // folder.
    report("O_CREAT of an existing folder", open(dir, O_CREAT | O_RDONLY, 0644));
    snprintf(path, sizeof path, "%s/x/", dir);
    // open cannot create a folder, so the slash is refused with EISDIR; the stat that follows
    // shows no file was made either.
    report("O_CREAT of a name with a trailing slash", open(path, O_CREAT | O_WRONLY, 0644));
    snprintf(path, sizeof path, "%s/x", dir);
    report("stat of that name", stat(path, &st));
    snprintf(path, sizeof path, "%s/file/", dir);
    // A trailing slash demands a folder, so these answer ENOTDIR and the file survives the unlink.
    report("open of a file with a trailing slash", open(path, O_RDONLY));
    report("stat of a file with a trailing slash", stat(path, &st));
    report("unlink of a file with a trailing slash", unlink(path));
    snprintf(path, sizeof path, "%s/y/", dir);
    report("rename of a file to a name with a trailing slash", rename(file, path));
    snprintf(path, sizeof path, "%s/sub/", dir);
    // For mkdir the slash is allowed, as the name is to become a folder.
    report("mkdir with a trailing slash", mkdir(path, 0755));
    snprintf(path, sizeof path, "%s/sub/.", dir);
    // A final . is refused differently by each call: EINVAL from rmdir, EEXIST from mkdir, EISDIR
    // from unlink and EBUSY from rename.
    report("rmdir of a folder's .", rmdir(path));
    report("mkdir of a folder's .", mkdir(path, 0755));
    report("unlink of a folder's .", unlink(path));
    report("rename of a folder's .", rename(path, other));
    snprintf(path, sizeof path, "%s/sub/", dir);
    report("rmdir with a trailing slash", rmdir(path));

    // Descriptors that name no folder.
    int dfd = open(dir, O_RDONLY | O_DIRECTORY);
    // An open descriptor of the wrong kind: relative names from it give ENOTDIR, while a closed
    // number gives EBADF.
    int ffd = open(file, O_RDONLY);
    int fd = openat(dfd, "file", O_RDONLY);
    report("openat from a folder", fd);
    close(fd);
    report("openat from a file", openat(ffd, "file", O_RDONLY));
    report("fstatat from a file", fstatat(ffd, "file", &st, 0));
    struct statx stx;
    report("statx from a file", statx(ffd, "file", 0, STATX_BASIC_STATS, &stx));
    report("mkdirat from a file", mkdirat(ffd, "x", 0755));
    report("unlinkat from a file", unlinkat(ffd, "file", 0));
    report("renameat from a file", renameat(ffd, "file", dfd, "moved"));
    report("renameat to a file", renameat(dfd, "file", ffd, "moved"));
    report("readlinkat from a file", readlinkat(ffd, "file", buf, sizeof buf));
    report("faccessat from a file", faccessat(ffd, "file", F_OK, 0));
    // With AT_EMPTY_PATH the empty text means the descriptor itself, which may be a regular file;
    // the size is 3, from the text "one".
    report("fstatat of a file with AT_EMPTY_PATH", fstatat(ffd, "", &st, AT_EMPTY_PATH));
    printf("its size: %lld\n", (long long)st.st_size);
    report("statx of a file with AT_EMPTY_PATH", statx(ffd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx));
    printf("its size: %lld\n", (long long)stx.stx_size);
    report("fstatat of an empty path without AT_EMPTY_PATH", fstatat(ffd, "", &st, 0));
    // ffd keeps its number after this, and no call opens a file before its last use, so each one
    // gets a closed descriptor.
    close(ffd);
    report("openat from a closed descriptor", openat(ffd, "file", O_RDONLY));
    report("openat from descriptor -1", openat(-1, "file", O_RDONLY));
    report("fstatat from a closed descriptor", fstatat(ffd, "file", &st, 0));
    report("mkdirat from a closed descriptor", mkdirat(ffd, "x", 0755));
    report("unlinkat from a closed descriptor", unlinkat(ffd, "file", 0));
    report("renameat from a closed descriptor", renameat(ffd, "file", dfd, "moved"));
    report("readlinkat from a closed descriptor", readlinkat(ffd, "file", buf, sizeof buf));
    report("faccessat from a closed descriptor", faccessat(ffd, "file", F_OK, 0));
    report("fstatat with AT_EMPTY_PATH of a closed descriptor", fstatat(ffd, "", &st, AT_EMPTY_PATH));
    // An absolute path makes the folder descriptor irrelevant, even -1. It comes after the
    // closed-descriptor calls because it may take the number ffd had.
    fd = openat(-1, file, O_RDONLY);
    report("openat of an absolute path from descriptor -1", fd);
    close(fd);
    close(dfd);

    // Names over 255 bytes, texts of 4096 bytes.
    char name[300];
    // One byte over the 255 Linux allows for a name, so the length is refused with ENAMETOOLONG
    // before existence matters.
    memset(name, 'n', 256);
    name[256] = '\0';
    snprintf(path, sizeof path, "%s/%s", dir, name);
    report("open of a name of 256 bytes", open(path, O_RDONLY));
    report("open with O_CREAT of a name of 256 bytes", open(path, O_CREAT | O_WRONLY, 0644));
    report("stat of a name of 256 bytes", stat(path, &st));
    report("access of a name of 256 bytes", access(path, F_OK));
    report("mkdir of a name of 256 bytes", mkdir(path, 0755));
    report("unlink of a name of 256 bytes", unlink(path));
    report("rmdir of a name of 256 bytes", rmdir(path));
    report("rename from a name of 256 bytes", rename(path, other));
    report("rename to a name of 256 bytes", rename(file, path));
    report("readlink of a name of 256 bytes", readlink(path, buf, sizeof buf));
    report("chdir to a name of 256 bytes", chdir(path));
    name[255] = '\0';
    snprintf(path, sizeof path, "%s/%s", dir, name);
    fd = open(path, O_CREAT | O_WRONLY, 0644);
    report("open with O_CREAT of a name of 255 bytes", fd);
    close(fd);
    report("unlink of a name of 255 bytes", unlink(path));
    static char long_text[4200];
    // Repeated slashes count as one, so the padded text still names dir. The limit of 4096
    // includes the terminating zero: 4096 characters are too many, 4095 just fit.
    size_t len = (size_t)snprintf(long_text, sizeof long_text, "%s", dir);
    while (len < 4096) long_text[len++] = '/';
    long_text[len] = '\0';
    report("stat of a text of 4096 bytes", stat(long_text, &st));
    long_text[4095] = '\0';
    report("stat of a text of 4095 bytes", stat(long_text, &st));

    // renameat2's flags.
    char a[1100], b[1100], c[1100];
    snprintf(a, sizeof a, "%s/a", dir);
    snprintf(b, sizeof b, "%s/b", dir);
    snprintf(c, sizeof c, "%s/c", dir);
    // The contents show where each file went: the refused first rename leaves A and B, the
    // exchange makes a hold B and b hold A, then a moves to c and c replaces b, which ends with B.
    put_text(a, "A");
    put_text(b, "B");
    report("renameat2 RENAME_NOREPLACE onto an existing file", renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE));
    print_text("a holds", a);
    print_text("b holds", b);
    report("renameat2 RENAME_EXCHANGE", renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
    print_text("a holds", a);
    print_text("b holds", b);
    // An exchange needs both names, so a missing c gives ENOENT.
    report("renameat2 RENAME_EXCHANGE with a missing target", renameat2(AT_FDCWD, a, AT_FDCWD, c, RENAME_EXCHANGE));
    report("renameat2 with both flags", renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE | RENAME_EXCHANGE));
    report("renameat2 with an unknown flag", renameat2(AT_FDCWD, a, AT_FDCWD, b, 8));
    report("renameat2 RENAME_NOREPLACE onto a free name", renameat2(AT_FDCWD, a, AT_FDCWD, c, RENAME_NOREPLACE));
    print_text("c holds", c);
    report("renameat2 without flags replaces", renameat2(AT_FDCWD, c, AT_FDCWD, b, 0));
    print_text("b holds", b);

    // b and file are what is left, so the rmdir succeeds if no refused call left an entry.
    unlink(b);
    unlink(file);
    report("rmdir answers", rmdir(dir));
}

// path_answers runs last: writable_folder has moved the process to the program folder, so the
// relative texts are looked up there.
int main(int argc, char **argv) {
    line_buffered_output();
    if (argc < 4) {
        fprintf(stderr, "usage: files QUILLON HOME TMP\n");
        return 2;
    }
    read_only_folder(argv[1]);
    writable_folder("home", argv[2], argv[1]);
    writable_folder("tmp", argv[3], argv[1]);
    path_answers(argv[3]);
    puts("files: done");
    return 0;
}
