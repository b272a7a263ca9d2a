// Descriptor numbering, duplication and the file position.
#include <atomic>
#include <thread>

#include "tests/gfs/gfs_fixture.h"

namespace {

using test::GfsTest;

TEST_F(GfsTest, NumbersStartAt3AndAreReused) {
    for (int fd : {0, 1, 2}) EXPECT_TRUE(gfs::is_open(fd));
    EXPECT_FALSE(gfs::is_open(3));
    test::write_host_file(root / "f", "x");
    EXPECT_EQ(open("/f"), 3);
    EXPECT_EQ(open("/f"), 4);
    EXPECT_EQ(gfs::close(3), 0);
    EXPECT_EQ(open("/f"), 3);
    EXPECT_EQ(gfs::close(9), -9);
    EXPECT_EQ(gfs::close(-1), -9);
    EXPECT_TRUE(gfs::is_open(4));
    // The standard descriptors close like any other, and their numbers return.
    EXPECT_EQ(gfs::close(0), 0);
    EXPECT_EQ(open("/f"), 0);
}

TEST_F(GfsTest, DupSharesOrDuplicates) {
    test::open_test_log();
    int out = gfs::dup(1, 0);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(write(out, "via dup\n"), 8);
    EXPECT_EQ(write(1, "via 1"), 5);
    close_log();
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "via dup");
    EXPECT_EQ(lines[1], "via 1");

    test::write_host_file(root / "f", "0123456789");
    int a = open("/f");
    EXPECT_EQ(read_n(a, 3), "012");
    int b = gfs::dup(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(gfs::close(a), 0);
    EXPECT_EQ(read_n(b, 3), "345");  // host duplicates share the position
    EXPECT_EQ(gfs::get_flags(b), 0);
    EXPECT_EQ(gfs::dup(42, 0), -9);
}

TEST_F(GfsTest, DupAtOrAboveAMinimum) {
    EXPECT_EQ(gfs::dup(1, 10), 10);
    EXPECT_EQ(gfs::dup(1, 10), 11);
    EXPECT_EQ(gfs::dup(2, -5), 3);
    EXPECT_EQ(gfs::dup(1, 0x7fffffff), 0x7fffffff);
    EXPECT_EQ(gfs::dup(1, 0x7fffffff), -24);
}

TEST_F(GfsTest, Dup2) {
    test::write_host_file(root / "a", "AAAA");
    test::write_host_file(root / "b", "BBBB");
    int a = open("/a"), b = open("/b");
    EXPECT_EQ(gfs::dup2(a, a), a);
    EXPECT_EQ(gfs::dup2(7, 7), -9);
    EXPECT_EQ(gfs::dup2(7, a), -9);
    EXPECT_EQ(read_n(a, 1), "A");  // a failed dup2 leaves the target alone
    EXPECT_EQ(gfs::dup2(a, b), b);
    EXPECT_EQ(read_n(b, 2), "AA");
    EXPECT_EQ(gfs::dup2(a, 20), 20);
    EXPECT_EQ(gfs::dup2(a, -1), -9);
    EXPECT_FALSE(gfs::is_open(5));
    // Onto a standard descriptor: fd 1 now reads the file.
    EXPECT_EQ(gfs::dup2(a, 1), 1);
    EXPECT_EQ(read_n(1, 1), "A");
}

TEST_F(GfsTest, FlagsAreKeptAsGiven) {
    test::write_host_file(root / "f", "");
    const std::int32_t flags = test::o_rdwr | 0x20000 | 0x80000 | 0x800;  // O_NOFOLLOW, O_CLOEXEC, O_NONBLOCK
    int fd = open("/f", flags);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(gfs::get_flags(fd), flags);
    EXPECT_EQ(gfs::get_flags(gfs::dup(fd, 0)), flags);
    EXPECT_EQ(gfs::get_flags(1), 0);
    EXPECT_EQ(gfs::get_flags(99), -9);
}

TEST_F(GfsTest, PreadLeavesThePositionAlone) {
    std::string content;
    for (int i = 0; i < 200; ++i) content += static_cast<char>('A' + i % 26);
    test::write_host_file(root / "f", content);
    int fd = open("/f");
    EXPECT_EQ(read_n(fd, 10), content.substr(0, 10));
    std::uint32_t buf = guest_alloc(16);
    EXPECT_EQ(gfs::pread(fd, buf, 5, 100), 5);
    EXPECT_EQ(guest_bytes(buf, 5), content.substr(100, 5));
    EXPECT_EQ(gfs::pread(fd, buf, 16, 195), 5);
    EXPECT_EQ(gfs::pread(fd, buf, 16, 1000), 0);
    EXPECT_EQ(gfs::pread(fd, buf, 1, 1ull << 63), -22);
    EXPECT_EQ(read_n(fd, 5), content.substr(10, 5));
    EXPECT_EQ(gfs::lseek(fd, 0, 1), 15);
    EXPECT_EQ(gfs::pread(1, buf, 1, 0), -29);
    EXPECT_EQ(gfs::pread(open("/"), buf, 1, 0), -29);
    EXPECT_EQ(gfs::pread(99, buf, 1, 0), -9);
}

TEST_F(GfsTest, PreadDoesNotDisturbAConcurrentReader) {
    // One thread reads the file in order while another reads it by offset:
    // the reader must see every byte in order.
    std::string content;
    for (int i = 0; i < 0x10000; ++i) content += static_cast<char>(i % 251);
    test::write_host_file(root / "f", content);
    int fd = open("/f");
    std::uint32_t a = guest_alloc(64), b = guest_alloc(64);
    std::atomic<bool> started{false}, done{false};
    std::thread other([&] {
        while (!done) {
            gfs::pread(fd, b, 64, 3000);
            started = true;
        }
    });
    while (!started) std::this_thread::yield();
    std::string got;
    for (std::int64_t n; (n = gfs::read(fd, a, 7)) > 0;) got += guest_bytes(a, static_cast<std::size_t>(n));
    done = true;
    other.join();
    EXPECT_TRUE(got == content);
}

TEST_F(GfsTest, ExclusiveCreationHasOneWinner) {
    for (int round = 0; round < 100; ++round) {
        std::string path = "/tmp/race" + std::to_string(round);
        std::uint32_t p = g(path);
        next_scratch = test::scratch_addr;  // each round reuses the scratch pages
        std::atomic<int> wins{0};
        auto contender = [&] {
            if (gfs::openat(gfs::at_fdcwd, p, test::o_wronly | test::o_creat | test::o_excl) >= 0) ++wins;
        };
        std::thread t1(contender), t2(contender);
        t1.join();
        t2.join();
        ASSERT_EQ(wins.load(), 1) << path;
    }
}

TEST_F(GfsTest, SeekAndTruncate) {
    int fd = open("/tmp/f", test::o_rdwr | test::o_creat);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(write(fd, "hello world"), 11);
    EXPECT_EQ(gfs::lseek(fd, 6, 0), 6);
    EXPECT_EQ(read_n(fd, 5), "world");
    EXPECT_EQ(gfs::lseek(fd, -5, 2), 6);
    EXPECT_EQ(gfs::lseek(fd, -1, 0), -22);
    EXPECT_EQ(gfs::lseek(fd, 0, 3), -22);
    EXPECT_EQ(gfs::ftruncate(fd, 5), 0);
    EXPECT_EQ(gfs::ftruncate(fd, 8), 0);
    EXPECT_EQ(test::read_host_file(tmp / "f"), std::string("hello\0\0\0", 8));
    EXPECT_EQ(gfs::fsync(fd), 0);
    gfs::Stat st;
    EXPECT_EQ(gfs::fstat(fd, st), 0);
    EXPECT_EQ(st.size, 8u);
    EXPECT_EQ(st.ino, gfs::inode_of("/tmp/f"));
    EXPECT_EQ(st.is_dir, 0);
    EXPECT_EQ(st.is_char_device, 0);
    EXPECT_GT(st.mtime, 1500000000);
    EXPECT_EQ(gfs::ftruncate(1, 0), -9);
    EXPECT_EQ(gfs::fsync(1), 0);
    EXPECT_EQ(gfs::fsync(99), -9);
}

}  // namespace
