// Symbolic links in the guest's folders, made by the test on the host before
// the run: links that lead out of their folder (absolute, relative, to a
// folder, dangling, a loop, out of /home) reach nothing outside, and links
// that stay inside work. The test lays out the links and checks afterwards
// that nothing outside the folders changed. What each call gives is printed;
// the expected lines are the test's.
//
// Usage: links QUILLON HOME TMP
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"

// "read PATH: <first line>" or the error.
static void try_read(const char *path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("read %s: %s\n", path, errno_name(errno));
        return;
    }
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = 0;
    buf[strcspn(buf, "\n")] = 0;
    printf("read %s: %s\n", path, buf);
    close(fd);
}

static void try_write(const char *path, int flags) {
    char label[128];
    snprintf(label, sizeof label, "open %s for writing (flags %#x)", path, flags);
    int fd = open(path, O_WRONLY | flags, 0644);
    report(label, fd);
    if (fd >= 0) {
        write(fd, "LEAK", 4);
        close(fd);
    }
}

static void stat_of(const char *path) {
    struct stat st;
    char label[128];
    snprintf(label, sizeof label, "stat %s", path);
    report(label, stat(path, &st));
}

static const char *type_name(unsigned char t) { return t == DT_DIR ? "folder" : t == DT_REG ? "file" : "other"; }

static void listing(void) {
    DIR *d = opendir("/");
    if (!d) {
        printf("opendir /: %s\n", errno_name(errno));
        return;
    }
    const char *names[] = {"abs", "data", "datalink", "dangling", "filelink", "inner", "outdir"};
    const char *types[7] = {"absent", "absent", "absent", "absent", "absent", "absent", "absent"};
    for (struct dirent *e; (e = readdir(d));)
        for (int i = 0; i < 7; i++)
            if (strcmp(e->d_name, names[i]) == 0) types[i] = type_name(e->d_type);
    closedir(d);
    for (int i = 0; i < 7; i++) printf("listing of /: %s is %s\n", names[i], types[i]);
}

int main(void) {
    line_buffered_output();
    const char *reads[] = {"/abs",   "/rel", "/outdir/victim", "/dangling",          "/loop",    "/home/esc",
                           "/home/sideways", "/inner", "/up", "/datalink/real.txt", "/filelink"};
    for (unsigned i = 0; i < sizeof reads / sizeof reads[0]; i++) try_read(reads[i]);
    stat_of("/abs");
    stat_of("/outdir");
    stat_of("/datalink");

    try_write("/dangling", O_CREAT);
    try_write("/outdir/new", O_CREAT);
    try_write("/abs", O_TRUNC);
    try_write("/home/esc", O_APPEND);
    report("mkdir /outdir/newdir", mkdir("/outdir/newdir", 0755));
    report("unlink /outdir/victim", unlink("/outdir/victim"));
    report("unlink /abs", unlink("/abs"));
    report("rename /outdir/victim to /data/got", rename("/outdir/victim", "/data/got"));
    report("rename /abs to /data/stolen", rename("/abs", "/data/stolen"));
    report("rename /data/real.txt to /outdir/stolen", rename("/data/real.txt", "/outdir/stolen"));
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    report("utimensat /abs", utimensat(AT_FDCWD, "/abs", past, 0));
    report("chdir /outdir", chdir("/outdir"));
    report("chdir /datalink", chdir("/datalink"));
    char cwd[64] = "";
    printf("getcwd: %s\n", getcwd(cwd, sizeof cwd) ? cwd : errno_name(errno));
    listing();

    // A link inside is removed or renamed itself, never its target.
    report("rename /filelink to /renamed", rename("/filelink", "/renamed"));
    report("unlink /filelink", unlink("/filelink"));
    report("unlink /inner", unlink("/inner"));
    try_read("/data/real.txt");
    return 0;
}
