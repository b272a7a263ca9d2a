// Opening rules and the operations on paths: status, folders, removal,
// renaming, the program link and the current folder.
#include <sys/stat.h>

#include "tests/gfs/gfs_fixture.h"

namespace {

using test::GfsTest;
namespace fs = test::fs;

// SetUp names home and tmp without creating them, so their presence shows that gfs::init did. The
// current folder starts at the guest's root.
TEST_F(GfsTest, InitCreatesHomeAndTmp) {
    EXPECT_TRUE(fs::is_directory(home));
    EXPECT_TRUE(fs::is_directory(tmp));
    EXPECT_EQ(gfs::getcwd(), "/");
}

TEST_F(GfsTest, OpeningRules) {
    test::write_host_file(root / "file", "data");
    fs::create_directories(root / "dir");
    const int c = test::o_creat, x = test::o_excl, d = test::o_directory;
    struct Case {
        const char* path;
        std::int32_t flags;
        int result;  // 0: a descriptor
    };
    // The rows run in order on one host tree, so a refused row must leave nothing behind: if
    // "/missing" with O_DIRECTORY and O_CREAT made a file, the next row would not give -2. The
    // rows also fix which error wins. An existing folder gives -17 when O_EXCL is set and -21 with
    // O_CREAT alone, while a new name with a trailing slash gives -21 even with O_EXCL.
    const Case cases[] = {
        {"/file", d, -20},
        {"/missing", d | c, -2},
        {"/missing", 0, -2},
        {"/no/such/parent", test::o_wronly | c, -2},
        {"/file", c | x, -17},
        {"/dir", c | x, -17},
        {"/dir", test::o_wronly | c | x, -17},
        {"/dir", c, -21},  // a folder never opens with O_CREAT
        {"/dir", d, 0},
        {"/dir/", d, 0},
        {"/dir/.", 0, 0},
        {"/file", c, 0},
        // A text that asks for a folder: no file is made through it.
        {"/dir/x/", test::o_wronly | c, -21},
        {"/dir/x/", c | x, -21},
        {"/file/", c, -21},
        {"/dir/.", c, -21},
        {"/dir/.", c | x, -17},
        {"/", c, -21},
        {"/missing/x/", c, -2},
        {"/file/x/", c, -20},
        {"/missing/.", c, -2},
        {"/file/", 0, -20},
        {"/file/.", 0, -20},
        {"/missing/", 0, -2},
        {"/dev/null/", 0, -20},
        // Through a file on the way.
        {"/file/x", 0, -20},
        {"/file/x", test::o_wronly | c, -20},
        {"", 0, -2},
        {"", c, -2},
        {"/dir", test::o_wronly, -21},
        {"/dir", test::o_rdwr | c, -21},
        {"/dir", 3, -21},
        {"/file", 3, 0},  // access mode 3 reads
        {"/home", 0, 0},
        {"/tmp", d, 0},
    };
    for (const auto& k : cases) {
        int fd = open(k.path, k.flags);
        if (k.result == 0)
            EXPECT_GE(fd, 3) << k.path << " " << k.flags;
        else
            EXPECT_EQ(fd, k.result) << k.path << " " << k.flags;
    }
    // A refused open must not create the file before it fails, and no row may have changed the
    // existing one.
    EXPECT_FALSE(fs::exists(root / "dir" / "x"));
    EXPECT_EQ(test::read_host_file(root / "file"), "data");
}

TEST_F(GfsTest, CreatedFilesAreOwnerReadWrite) {
    int fd = open("/home/save.dat", test::o_wronly | test::o_creat | test::o_trunc);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(write(fd, "slot"), 4);
    struct stat st;
    ASSERT_EQ(::stat((home / "save.dat").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(test::read_host_file(home / "save.dat"), "slot");
    // O_TRUNC empties, O_APPEND writes at the end.
    int again = open("/home/save.dat", test::o_wronly | test::o_trunc);
    // The file is already empty before anything is written through the new descriptor.
    EXPECT_EQ(test::read_host_file(home / "save.dat"), "");
    EXPECT_EQ(write(again, "ab"), 2);
    int append = open("/home/save.dat", test::o_wronly | test::o_append);
    // This descriptor has its own position, which starts at 0. Without O_APPEND, "cd" would
    // overwrite "ab" instead of following it.
    EXPECT_EQ(write(append, "cd"), 2);
    EXPECT_EQ(test::read_host_file(home / "save.dat"), "abcd");
    // Writing to a descriptor opened for reading fails with the host's reason.
    int ro = open("/home/save.dat");
    EXPECT_EQ(write(ro, "x"), -5);
}

TEST_F(GfsTest, StatOfPaths) {
    test::write_host_file(root / "f513", std::string(513, 'x'));
    fs::create_directories(root / "dir");
    gfs::Stat st;
    ASSERT_EQ(stat("/f513", st), 0);
    EXPECT_EQ(st.size, 513u);
    EXPECT_EQ(st.is_dir, 0);
    EXPECT_EQ(st.ino, gfs::inode_of("/f513"));
    // A lower bound in seconds is enough to tell a real host time from a zero or unfilled field.
    EXPECT_GT(st.mtime, 1500000000);
    ASSERT_EQ(stat("/dir/", st), 0);
    EXPECT_EQ(st.is_dir, 1);
    EXPECT_EQ(st.size, 4096u);
    // The trailing slash is not part of the inode's path, so "/dir/" and "/dir" are the same
    // folder to the guest.
    EXPECT_EQ(st.ino, gfs::inode_of("/dir"));
    const std::pair<const char*, int> refused[] = {
        {"/missing", -2},     {"/proc/cpuinfo", -2}, {"/sys/kernel", -2}, {"/dev/stdin", -2},
        {"/proc/self/exe", -2}, {"", -2},            {"/f513/", -20},     {"/f513/.", -20},
        {"/f513/x", -20},     {"/dev/null/", -20},
    };
    for (const auto& [path, error] : refused) EXPECT_EQ(stat(path, st), error) << path;
    EXPECT_EQ(gfs::faccessat(gfs::at_fdcwd, g("/f513")), 0);
    EXPECT_EQ(gfs::faccessat(gfs::at_fdcwd, g("/nope")), -2);
    // AT_EMPTY_PATH with an empty or null path is fstat of the descriptor.
    int fd = open("/f513");
    // The flag is what makes these two arguments valid. Without it an empty path gives -2 and a
    // null one -14.
    for (std::uint32_t path : {g(""), 0u}) {
        gfs::Stat by_fd;
        ASSERT_EQ(gfs::fstatat(fd, path, by_fd, true), 0);
        EXPECT_EQ(by_fd.size, 513u);
        EXPECT_EQ(by_fd.ino, gfs::inode_of("/f513"));
    }
    EXPECT_EQ(gfs::fstatat(99, 0, st, true), -9);
    // With AT_FDCWD it is the current folder.
    ASSERT_EQ(gfs::chdir("/dir"), 0);
    ASSERT_EQ(gfs::fstatat(gfs::at_fdcwd, g(""), st, true), 0);
    EXPECT_EQ(st.is_dir, 1);
    EXPECT_EQ(st.ino, gfs::inode_of("/dir"));
}

// The three parts share one tree and build on each other: mkdir makes the folders that the unlink
// part removes, and /home/a has to survive as the place the rename part moves files into.
TEST_F(GfsTest, MkdirUnlinkRename) {
    test::write_host_file(root / "file", "x");
    test::write_host_file(root / "full" / "inner", "x");
    EXPECT_EQ(mkdir("/file"), -17);
    EXPECT_EQ(mkdir("/full"), -17);
    EXPECT_EQ(mkdir("/home"), -17);
    // Missing parents are not created. The same path succeeds two lines later, once /home/a
    // exists.
    EXPECT_EQ(mkdir("/home/a/b"), -2);
    EXPECT_EQ(mkdir("/home/a"), 0);
    EXPECT_EQ(mkdir("/home/a/b"), 0);
    EXPECT_TRUE(fs::is_directory(home / "a" / "b"));
    EXPECT_EQ(mkdir("/file/sub"), -20);
    EXPECT_EQ(mkdir("/file/sub/deeper"), -20);
    // A name that exists gives -17 even when it is a file with a trailing slash. "/home/a/.." also
    // resolves to something that exists, whereas "/home/new/." needs a folder that is not there.
    EXPECT_EQ(mkdir("/file/"), -17);
    EXPECT_EQ(mkdir("/home/a/.."), -17);
    EXPECT_EQ(mkdir("/home/new/."), -2);
    EXPECT_EQ(mkdir(""), -2);
    EXPECT_EQ(mkdir("/home/a/c/"), 0);
    EXPECT_TRUE(fs::is_directory(home / "a" / "c"));

    // Removing a file as a folder gives -20, removing a folder as a file -21, and removing a
    // folder that still has entries -39.
    EXPECT_EQ(unlink("/file", true), -20);
    EXPECT_EQ(unlink("/full", false), -21);
    EXPECT_EQ(unlink("/full", true), -39);
    EXPECT_EQ(unlink("/missing"), -2);
    EXPECT_EQ(unlink("/file/"), -20);
    EXPECT_EQ(unlink("/full/"), -21);
    EXPECT_EQ(unlink("/home/a/c/."), -21);
    EXPECT_EQ(unlink(""), -2);
    // Not the folder a text ending in "." or ".." resolves to.
    EXPECT_EQ(unlink("/home/a/c/.", true), -22);
    EXPECT_EQ(unlink("/home/a/b/..", true), -39);
    EXPECT_EQ(unlink("/", true), -16);
    EXPECT_EQ(unlink("", true), -2);
    EXPECT_TRUE(fs::is_directory(home / "a" / "c"));
    EXPECT_EQ(unlink("/home/a/c/", true), 0);
    EXPECT_EQ(unlink("/home/a/b", true), 0);
    EXPECT_FALSE(fs::exists(home / "a" / "b"));
    // The three folders themselves are never removed.
    EXPECT_EQ(unlink("/tmp", true), -39);
    EXPECT_TRUE(fs::is_directory(tmp));

    EXPECT_EQ(rename("/missing", "/x"), -2);
    EXPECT_EQ(rename("", "/x"), -2);
    EXPECT_EQ(rename("/file", ""), -2);
    EXPECT_EQ(rename("/file/", "/x"), -20);
    // A trailing slash on the target asks for a folder, which a file cannot become.
    EXPECT_EQ(rename("/file", "/x/"), -20);
    EXPECT_EQ(rename("/home/a/.", "/x"), -16);
    EXPECT_EQ(rename("/file", "/home/a/.."), -16);
    EXPECT_EQ(rename("/file", "/home/a/moved"), 0);
    EXPECT_EQ(test::read_host_file(home / "a" / "moved"), "x");
    test::write_host_file(root / "other", "new");
    EXPECT_EQ(rename("/other", "/home/a/moved"), 0);  // replaces the target
    EXPECT_EQ(test::read_host_file(home / "a" / "moved"), "new");
    // The parent of the target decides the error: /nowhere is missing, while /full/inro is a file
    // on the way.
    EXPECT_EQ(rename("/home/a/moved", "/nowhere/x"), -2);
    EXPECT_EQ(rename("/home/a/moved", "/full/inner/x"), -20);
    // The three folders are the guest's mount points.
    EXPECT_EQ(rename("/home", "/elsewhere"), -16);
    EXPECT_EQ(rename("/home/a/moved", "/tmp"), -16);
    // The file is still under its old name, so the refused renames above did not move it.
    EXPECT_EQ(unlink("/home/a/moved"), 0);
}

// utimensat fails as a look-up of its path or descriptor fails, and sets
// the host file's times where something is there; devices and the standard
// descriptors keep no times and accept any.
TEST_F(GfsTest, TimesOfPathsAndDescriptors) {
    test::write_host_file(root / "file", "x");
    test::write_host_file(home / "save", "x");
    fs::create_directories(root / "dir");
    const int dir = open("/dir"), file = open("/file"), null = open("/dev/null");
    // Entry 0 is the access time and entry 1 the modification time, each in seconds and
    // nanoseconds. 999999999 is the largest valid nanosecond count, and the 1000000000 in bad is
    // one too many.
    const gfs::GuestTime past[2] = {{1000000000, 5}, {1234567890, 999999999}};
    const gfs::GuestTime keep[2] = {{0, gfs::utime_omit}, {0, gfs::utime_omit}};
    const gfs::GuestTime bad[2] = {{0, 1000000000}, {0, 0}};
    constexpr std::int32_t nofollow = 0x100, empty_path = 0x1000;
    struct Case {
        const char* what;
        int dirfd;
        const char* path;  // nullptr: no path
        const gfs::GuestTime* times;
        std::int32_t flags;
        int result;
    };
    // Several rows fix the order of the checks. Two kept times succeed before the path is looked
    // up, so a missing file gives 0. An invalid time is noticed only after the look-up, so the
    // same missing file gives -2 with bad and /file gives -22. An absolute path ignores the
    // descriptor, so 99 does no harm there.
    const Case cases[] = {
        {"missing", gfs::at_fdcwd, "/missing", nullptr, 0, -2},
        {"below a missing folder", gfs::at_fdcwd, "/missing/x", nullptr, 0, -2},
        {"below a file", gfs::at_fdcwd, "/file/x", nullptr, 0, -20},
        {"kernel tree", gfs::at_fdcwd, "/proc/self/stat", nullptr, 0, -2},
        {"relative to a closed descriptor", 99, "file", nullptr, 0, -9},
        {"relative to a file", file, "x", nullptr, 0, -20},
        {"absolute, whatever the descriptor", 99, "/file", nullptr, 0, 0},
        {"closed descriptor itself", 99, nullptr, nullptr, 0, -9},
        {"descriptor itself with flags", file, nullptr, nullptr, nofollow, -22},
        {"no path from the current folder", gfs::at_fdcwd, nullptr, nullptr, 0, -14},
        {"empty path", file, "", nullptr, 0, -2},
        {"unknown flag", gfs::at_fdcwd, "/file", nullptr, 0x200, -22},
        {"no such time", gfs::at_fdcwd, "/file", bad, 0, -22},
        {"no such time, missing", gfs::at_fdcwd, "/missing", bad, 0, -2},
        {"both kept: not even looked up", gfs::at_fdcwd, "/missing", keep, 0, 0},
        {"device", gfs::at_fdcwd, "/dev/null", past, 0, 0},
        {"device descriptor", null, nullptr, past, 0, 0},
        {"standard output", 1, nullptr, past, 0, 0},
        {"link flag", gfs::at_fdcwd, "/file", nullptr, nofollow, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gfs::utimensat(c.dirfd, c.path ? g(c.path) : 0, c.times, c.flags), c.result) << c.what;

    struct stat st;
    auto host_times = [&](const fs::path& p) {
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return std::pair{st.st_atim, st.st_mtim};
    };
    // Compares the nanoseconds too, so the host's temporary folder must be on a file system that
    // stores them in full.
    auto expect_past = [&](const fs::path& p) {
        auto [a, m] = host_times(p);
        EXPECT_EQ(a.tv_sec, 1000000000);
        EXPECT_EQ(a.tv_nsec, 5);
        EXPECT_EQ(m.tv_sec, 1234567890);
        EXPECT_EQ(m.tv_nsec, 999999999);
    };
    // By path, by descriptor, by an empty path with AT_EMPTY_PATH, on
    // folders too, below /home; the guest's stat sees the new time.
    EXPECT_EQ(gfs::utimensat(gfs::at_fdcwd, g("/file"), past, 0), 0);
    expect_past(root / "file");
    gfs::Stat gst;
    ASSERT_EQ(stat("/file", gst), 0);
    // The guest's status is compared in whole seconds, so the 999999999 nanoseconds are not
    // rounded up.
    EXPECT_EQ(gst.mtime, 1234567890);
    EXPECT_EQ(gfs::utimensat(gfs::at_fdcwd, g("/home/save"), past, 0), 0);
    expect_past(home / "save");
    // A null path with a descriptor sets the times of what the descriptor has open, here a folder.
    EXPECT_EQ(gfs::utimensat(dir, 0, past, 0), 0);
    expect_past(root / "dir");
    // A new file starts with current times, so the old ones found below can only come from this
    // call.
    test::write_host_file(root / "by_fd", "x");
    EXPECT_EQ(gfs::utimensat(open("/by_fd"), g(""), past, empty_path), 0);
    expect_past(root / "by_fd");
    // One time kept, the other now; null times: both now.
    const gfs::GuestTime mixed[2] = {{0, gfs::utime_omit}, {0, gfs::utime_now}};
    EXPECT_EQ(gfs::utimensat(file, 0, mixed, 0), 0);
    auto [a, m] = host_times(root / "file");
    // The access time is still the one set through past above, which shows it was kept. The
    // modification time was 1234567890, so a value over 1500000000 shows it was renewed.
    EXPECT_EQ(a.tv_sec, 1000000000);
    EXPECT_GT(m.tv_sec, 1500000000);
    EXPECT_EQ(gfs::utimensat(gfs::at_fdcwd, g("dir"), nullptr, 0), 0);
    // The folder's access time was set to 1000000000 through its descriptor above, so a current
    // value proves that the null times took effect.
    EXPECT_GT(host_times(root / "dir").first.tv_sec, 1500000000);
}

TEST_F(GfsTest, ProgramLink) {
    std::uint32_t buf = guest_alloc(128);
    // The fill shows how far each call writes: a byte that is still '#' was not touched.
    std::memset(guest_base + buf, '#', 128);
    // A short buffer gets the first bytes of the target and their count, not an error.
    EXPECT_EQ(gfs::readlinkat(gfs::at_fdcwd, g("/proc/self/exe"), buf, 4), 4);
    EXPECT_EQ(guest_bytes(buf, 5), "/qui#");
    // The path is simplified before it is compared with the program link. 17 is the full length of
    // the target, and the size of 100 does not change the result.
    EXPECT_EQ(gfs::readlinkat(gfs::at_fdcwd, g("/proc/self/../self/exe"), buf, 100), 17);
    EXPECT_EQ(guest_bytes(buf, 18), "/quillon/Tarnwick#");  // no NUL
    // The link points to a name that does not exist. Its -22 below therefore shows that the link
    // itself counts as present and is not followed.
    test::fs::create_symlink("a", root / "link");
    test::write_host_file(root / "file", "x");
    // Nothing else is a link the guest may read: what is there gives -22,
    // what is not the reason it is not.
    const std::pair<const char*, int> others[] = {
        {"/link", -22},   {"/file", -22},    {"/", -22},         {"/dev/null", -22},
        {"/missing", -2}, {"/file/x", -20},  {"/file/", -20},    {"/proc/self/cwd", -2},
        {"", -2},         {"/proc/self/exe/", -2},
    };
    for (const auto& [path, error] : others)
        EXPECT_EQ(gfs::readlinkat(gfs::at_fdcwd, g(path), buf, 100), error) << path;
}

TEST_F(GfsTest, ChangingTheCurrentFolder) {
    test::write_host_file(root / "quillon" / "Tarnwick", "ELF");
    EXPECT_EQ(gfs::chdir(g("/quillon/Tarnwick")), -20);
    EXPECT_EQ(gfs::chdir(g("/missing")), -2);
    // Going up from the root folder stays there and succeeds.
    EXPECT_EQ(gfs::chdir(g("..")), 0);
    EXPECT_EQ(gfs::getcwd(), "/");
    // This form takes the path as a host string, while the calls with g() pass a guest address.
    EXPECT_EQ(gfs::chdir("/quillon"), 0);
    EXPECT_EQ(gfs::getcwd(), "/quillon");
    int fd = open("Tarnwick");
    ASSERT_GE(fd, 3);
    EXPECT_EQ(read_all(fd), "ELF");
    // The step up has to be taken on guest paths. On the host, home is base/data/home and not
    // beside root, so joining "../home" to a host folder would miss it.
    EXPECT_EQ(gfs::chdir(g("../home")), 0);
    EXPECT_EQ(gfs::getcwd(), "/home");
    EXPECT_GE(open("new", test::o_wronly | test::o_creat), 3);
    // A relative name is created in the host folder behind the new current folder, not under root.
    EXPECT_TRUE(fs::exists(home / "new"));
}

}  // namespace
