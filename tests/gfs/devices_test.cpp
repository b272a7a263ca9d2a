// The emulated device files, the standard descriptors and the log.
#include "tests/gfs/gfs_fixture.h"

namespace {

using test::GfsTest;

TEST_F(GfsTest, DevicePathsOpenWithoutTheHost) {
    const std::int32_t odd_flags = test::o_wronly | test::o_creat | test::o_directory;
    int null = open("/dev/null", odd_flags);
    ASSERT_GE(null, 3);
    EXPECT_EQ(gfs::get_flags(null), test::o_wronly | test::o_directory);  // O_CREAT acts only at open
    EXPECT_GE(open("/dev//null"), 3);
    EXPECT_GE(open("/dev/../dev/zero"), 3);
    for (const char* refused : {"/dev/stdin", "/dev/shm/x", "/dev/tty", "/proc/cpuinfo", "/proc/self/exe", "/sys/kernel"})
        EXPECT_EQ(open(refused), -2) << refused;
    EXPECT_FALSE(test::fs::exists(root / "dev"));
    // The bare names are ordinary paths of the root folder.
    test::fs::create_directories(root / "proc");
    EXPECT_GE(open("/proc"), 3);
}

TEST_F(GfsTest, PerKindReadWriteSeek) {
    int null = open("/dev/null"), zero = open("/dev/zero"), random = open("/dev/urandom");
    int folder = open("/");
    std::uint32_t buf = guest_alloc(64);
    EXPECT_EQ(gfs::read(null, buf, 64), 0);
    EXPECT_EQ(gfs::read(zero, buf, 64), 0);  // end of file, not zero bytes
    EXPECT_EQ(gfs::read(0, buf, 64), 0);
    EXPECT_EQ(gfs::read(1, buf, 64), -9);
    EXPECT_EQ(gfs::read(2, buf, 64), -9);
    EXPECT_EQ(gfs::read(folder, buf, 64), -21);
    EXPECT_EQ(gfs::read(99, buf, 64), -9);
    EXPECT_EQ(write(null, std::string(100, 'x')), 100);
    EXPECT_EQ(write(random, "abc"), 3);
    EXPECT_EQ(write(folder, "abc"), -9);
    EXPECT_EQ(write(0, "abc"), -9);
    for (int fd : {0, 1, 2, null, random}) EXPECT_EQ(gfs::lseek(fd, 0, 0), -29) << fd;
    for (int fd : {null, random, 1, folder}) EXPECT_EQ(gfs::ftruncate(fd, 0), -9) << fd;
    for (int fd : {0, 1, 2, null, random, folder}) EXPECT_EQ(gfs::fsync(fd), 0) << fd;
}

TEST_F(GfsTest, RandomFillsTheWholeCount) {
    int random = open("/dev/random");
    std::uint32_t buf = guest_alloc(32);
    std::memset(guest_base + buf, 0, 32);
    EXPECT_EQ(gfs::read(random, buf, 16), 16);
    EXPECT_NE(guest_bytes(buf, 16), std::string(16, '\0'));
    EXPECT_EQ(guest_bytes(buf + 16, 16), std::string(16, '\0'));  // nothing past the count
    std::string first = guest_bytes(buf, 16);
    EXPECT_EQ(gfs::read(random, buf, 16), 16);
    EXPECT_NE(guest_bytes(buf, 16), first);
    EXPECT_EQ(gfs::read(random, buf, 0), 0);
}

TEST_F(GfsTest, LongRandomReadFillsEveryChunk) {
    constexpr std::uint32_t big = 0x01000000, size = 0x30000 + 0x123;
    ASSERT_EQ(map_pages(big, size + page_size, true, false), big);
    std::memset(guest_base + big, 0, size + 1);
    EXPECT_EQ(gfs::read(open("/dev/urandom"), big, size), size);
    EXPECT_EQ(guest_base[big + size], 0) << "nothing past the count";
    for (std::uint32_t tail : {0x10000u, 0x20000u, 0x30000u})  // the later chunks are filled too
        EXPECT_NE(guest_bytes(big + tail, 32), std::string(32, '\0')) << std::hex << tail;
    unmap_pages(big, size + page_size);
}

TEST_F(GfsTest, DevicesStatAsCharacterDevices) {
    for (const char* path : {"/dev/null", "/dev/urandom", "/dev/stdout"}) {
        gfs::Stat st;
        st.size = 77;
        ASSERT_EQ(stat(path, st), 0) << path;
        EXPECT_EQ(st.is_char_device, 1);
        EXPECT_EQ(st.is_dir, 0);
        EXPECT_EQ(st.size, 0u);
        EXPECT_EQ(st.ino, gfs::inode_of(path));
    }
    for (int fd : {0, 1, 2}) {
        gfs::Stat st;
        ASSERT_EQ(gfs::fstat(fd, st), 0);
        EXPECT_EQ(st.is_char_device, 1);
        EXPECT_EQ(st.ino, 0x4fd0bfc1ull);  // the inode of the empty path
    }
}

TEST_F(GfsTest, StandardOutputAndErrorGoToTheLog) {
    test::open_test_log();
    int out = open("/dev/stdout", test::o_wronly), err = open("/dev/stderr", test::o_wronly);
    EXPECT_EQ(write(1, "abc\n\n"), 5);
    EXPECT_EQ(write(2, "\n"), 1);  // nothing left to log
    EXPECT_EQ(write(2, "two\nlines\n"), 10);
    EXPECT_EQ(write(out, "via /dev/stdout"), 15);
    EXPECT_EQ(write(err, "via /dev/stderr\r\n"), 17);
    EXPECT_EQ(gfs::write(1, g(std::string_view("cut\0here", 8)), 8), 8);
    EXPECT_EQ(gfs::write(1, g(""), 0), 0);
    close_log();
    auto lines = test::log_lines();
    const std::vector<std::string> expected = {"abc", "two", "lines", "via /dev/stdout", "via /dev/stderr\r", "cut"};
    EXPECT_EQ(lines, expected);
}

// A long write still makes one log line, cut to the log's 8191 bytes, and
// its final line breaks are found however many chunks they fill; the whole
// count is written.
TEST_F(GfsTest, LongOutputIsOneCutLogLine) {
    constexpr std::uint32_t big = 0x01000000, size = 0x40000;
    ASSERT_EQ(map_pages(big, size, true, false), big);
    std::memset(guest_base + big, 'a', size / 2);
    std::memset(guest_base + big + size / 2, '\n', size / 2);  // two chunks of line breaks
    test::open_test_log();
    EXPECT_EQ(gfs::write(1, big, size), size);
    EXPECT_EQ(gfs::write(2, big + size / 2, size / 2), size / 2);  // line breaks only: no line
    guest_base[big + 2] = 0;
    EXPECT_EQ(gfs::write(1, big, size), size);  // a NUL ends the text
    std::memcpy(guest_base + big + size / 2 - 3, "xyz", 3);
    EXPECT_EQ(gfs::write(2, big + size / 2 - 3, size / 2 + 3), size / 2 + 3);
    close_log();
    unmap_pages(big, size);
    const std::vector<std::string> expected = {std::string(8191, 'a'), "aa", "xyz"};
    EXPECT_EQ(test::log_lines(), expected);
}

}  // namespace
