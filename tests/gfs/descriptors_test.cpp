// Descriptor numbering and its limit, duplication, the descriptor and
// status flags, and the file position.
#include <sys/stat.h>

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

TEST_F(GfsTest, DupSharesTheDescription) {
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
    EXPECT_EQ(read_n(b, 3), "345");  // duplicates share the position
    EXPECT_EQ(gfs::get_flags(b), 0);
    EXPECT_EQ(gfs::dup(42, 0), -9);
}

TEST_F(GfsTest, DupAtOrAboveAMinimum) {
    EXPECT_EQ(gfs::dup(1, 10), 10);
    EXPECT_EQ(gfs::dup(1, 10), 11);
    EXPECT_EQ(gfs::dup(2, 0), 3);
    EXPECT_EQ(gfs::dup(1, 1023), 1023);
    EXPECT_EQ(gfs::dup(1, 1023), -24) << "nothing is free from 1023 up to the limit";
    // Below 0 or at the limit: no number can be asked for.
    EXPECT_EQ(gfs::dup(2, -5), -22);
    EXPECT_EQ(gfs::dup(1, 1024), -22);
    EXPECT_EQ(gfs::dup(1, 0x7fffffff), -22);
    EXPECT_EQ(gfs::dup(99, -5), -9) << "the descriptor is looked at first";
}

// Opens and duplicates stop with -24 at the limit that getrlimit reports,
// and every closed number is handed out again, lowest first.
TEST_F(GfsTest, TheDescriptorLimitHoldsAndFreedNumbersReturn) {
    EXPECT_EQ(gfs::descriptor_limit().current, 1024u);
    EXPECT_EQ(gfs::descriptor_limit().maximum, 4096u);
    test::write_host_file(root / "f", "x");
    for (int expected = 3; expected < 1024; ++expected) ASSERT_EQ(open("/f"), expected);
    next_scratch = test::scratch_addr;
    EXPECT_EQ(open("/f"), -24);
    EXPECT_EQ(open("/dev/null"), -24);
    EXPECT_EQ(open("/"), -24);
    EXPECT_EQ(open("/tmp/new", test::o_wronly | test::o_creat), -24);
    EXPECT_FALSE(test::fs::exists(tmp / "new")) << "a refused open creates nothing";
    EXPECT_EQ(gfs::dup(1, 0), -24);
    EXPECT_EQ(gfs::fcntl(1, 0, 0), -24);
    EXPECT_EQ(gfs::dup2(1, 1024), -9);
    EXPECT_EQ(gfs::dup3(1, 1024, 0), -9);
    for (int fd : {700, 5, 900}) EXPECT_EQ(gfs::close(fd), 0);
    for (int expected : {5, 700, 900}) EXPECT_EQ(open("/f"), expected);
    EXPECT_EQ(gfs::dup(1, 0), -24);
    // A lower limit leaves open descriptors alone but takes no new ones;
    // the maximum can be lowered, never raised again.
    EXPECT_EQ(gfs::set_descriptor_limit({16, 2048}), 0);
    EXPECT_TRUE(gfs::is_open(1000));
    EXPECT_EQ(gfs::close(3), 0);
    EXPECT_EQ(gfs::dup(1, 0), 3);
    EXPECT_EQ(gfs::close(20), 0);
    EXPECT_EQ(gfs::dup(1, 0), -24);
    EXPECT_EQ(gfs::set_descriptor_limit({2048, 2049}), -1);
    EXPECT_EQ(gfs::set_descriptor_limit({2049, 2048}), -22);
    EXPECT_EQ(gfs::descriptor_limit().maximum, 2048u);
    EXPECT_EQ(gfs::set_descriptor_limit({2048, 2048}), 0);
    EXPECT_EQ(gfs::dup(1, 0), 20);
    EXPECT_EQ(gfs::dup(1, 0), 1024);
}

// Numbers far above the rest are reached without filling the ones between.
TEST_F(GfsTest, Dup2FarAboveLeavesTheGapFree) {
    ASSERT_EQ(gfs::set_descriptor_limit({4096, 4096}), 0);
    EXPECT_EQ(gfs::dup2(1, 4095), 4095);
    EXPECT_EQ(gfs::dup(1, 0), 3);
    EXPECT_EQ(gfs::dup(1, 100), 100);
    EXPECT_EQ(gfs::close(4095), 0);
    EXPECT_EQ(gfs::dup(1, 4000), 4000);
    EXPECT_EQ(gfs::dup(1, 4), 4);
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

// F_GETFL gives what Linux keeps of the open flags: not the ones that only
// act at open.
TEST_F(GfsTest, FileStatusFlagsAsLinuxKeepsThem) {
    test::write_host_file(root / "f", "");
    const std::int32_t kept = test::o_rdwr | test::o_largefile | test::o_nofollow | test::o_nonblock;
    const std::int32_t open_only = test::o_creat | test::o_trunc | test::o_cloexec | test::o_noctty;
    int fd = open("/f", kept | open_only);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(gfs::get_flags(fd), kept);
    EXPECT_EQ(gfs::get_flags(gfs::dup(fd, 0)), kept);
    EXPECT_EQ(gfs::get_flags(open("/f", test::o_excl)), 0);
    EXPECT_EQ(gfs::get_flags(0), 0);             // O_RDONLY
    EXPECT_EQ(gfs::get_flags(1), test::o_wronly);  // the log is written only
    EXPECT_EQ(gfs::get_flags(2), test::o_wronly);
    EXPECT_EQ(gfs::get_flags(99), -9);
}

// FD_CLOEXEC belongs to one descriptor: O_CLOEXEC, F_DUPFD_CLOEXEC, dup3's
// flag, F_SETFD and FIOCLEX set it, dup, F_DUPFD and dup2 leave the new
// descriptor without it.
TEST_F(GfsTest, CloseOnExecIsPerDescriptor) {
    constexpr std::int32_t f_dupfd = 0, f_getfd = 1, f_setfd = 2, f_dupfd_cloexec = 1030;
    test::write_host_file(root / "f", "");
    int fd = open("/f", test::o_cloexec);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(gfs::fcntl(fd, f_getfd, 0), 1);
    EXPECT_EQ(gfs::fcntl(gfs::dup(fd, 0), f_getfd, 0), 0);
    EXPECT_EQ(gfs::fcntl(gfs::fcntl(fd, f_dupfd, 10), f_getfd, 0), 0);
    EXPECT_EQ(gfs::fcntl(gfs::fcntl(fd, f_dupfd_cloexec, 20), f_getfd, 0), 1);
    EXPECT_EQ(gfs::fcntl(gfs::dup2(fd, 30), f_getfd, 0), 0);
    EXPECT_EQ(gfs::fcntl(gfs::dup3(fd, 31, test::o_cloexec), f_getfd, 0), 1);
    EXPECT_EQ(gfs::fcntl(gfs::dup3(fd, 31, 0), f_getfd, 0), 0) << "replacing 31 clears it";
    EXPECT_EQ(gfs::dup2(fd, fd), fd);
    EXPECT_EQ(gfs::fcntl(fd, f_getfd, 0), 1) << "dup2 onto itself changes nothing";
    EXPECT_EQ(gfs::fcntl(fd, f_setfd, 0), 0);
    EXPECT_EQ(gfs::fcntl(fd, f_getfd, 0), 0);
    EXPECT_EQ(gfs::fcntl(fd, f_setfd, 3), 0);  // only bit 0 is a flag
    EXPECT_EQ(gfs::fcntl(fd, f_getfd, 0), 1);
    EXPECT_EQ(gfs::ioctl(1, 0x5451, 0), 0);  // FIOCLEX
    EXPECT_EQ(gfs::fcntl(1, f_getfd, 0), 1);
    EXPECT_EQ(gfs::ioctl(1, 0x5450, 0), 0);  // FIONCLEX
    EXPECT_EQ(gfs::fcntl(1, f_getfd, 0), 0);
    EXPECT_EQ(gfs::fcntl(0, f_getfd, 0), 0);
    // dup3 is not dup2: the same number and unknown flags are refused.
    EXPECT_EQ(gfs::dup3(fd, fd, 0), -22);
    EXPECT_EQ(gfs::dup3(fd, 40, test::o_nonblock), -22);
    EXPECT_EQ(gfs::dup3(99, 40, 0), -9);
    EXPECT_FALSE(gfs::is_open(40));
}

// A descriptor that is not open gives -9 whatever is asked of it.
TEST_F(GfsTest, CommandsOnAClosedDescriptor) {
    for (std::int32_t command : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 1024, 1030, 1031, -1, 9999})
        EXPECT_EQ(gfs::fcntl(99, command, 0), -9) << command;
    for (std::uint32_t request : {0x5401u, 0x5421u, 0x5450u, 0x5451u, 0x541Bu})
        EXPECT_EQ(gfs::ioctl(99, request, 0), -9) << std::hex << request;
    EXPECT_EQ(gfs::fcntl(-1, 1, 0), -9);
    // Open ones: locks and owners are accepted, no request makes a terminal.
    EXPECT_EQ(gfs::fcntl(1, 6, 0), 0);
    EXPECT_EQ(gfs::ioctl(1, 0x5401, 0), -25);
}

// O_APPEND and O_NONBLOCK belong to the description: F_SETFL through one
// descriptor shows through its duplicates, and O_APPEND makes host writes
// append wherever the position is.
TEST_F(GfsTest, StatusFlagsAreSharedAndAct) {
    constexpr std::int32_t f_getfl = 3, f_setfl = 4;
    int fd = open("/tmp/log", test::o_wronly | test::o_creat);
    ASSERT_GE(fd, 3);
    int other = gfs::dup(fd, 0);
    EXPECT_EQ(write(fd, "first"), 5);
    // Only O_APPEND and O_NONBLOCK change; the access mode and O_CREAT do not.
    EXPECT_EQ(gfs::fcntl(fd, f_setfl, test::o_append | test::o_nonblock | test::o_rdwr | test::o_creat), 0);
    EXPECT_EQ(gfs::fcntl(other, f_getfl, 0), test::o_wronly | test::o_append | test::o_nonblock);
    EXPECT_EQ(gfs::lseek(other, 0, 0), 0);
    EXPECT_EQ(write(other, "+tail"), 5);
    EXPECT_EQ(test::read_host_file(tmp / "log"), "first+tail");
    EXPECT_EQ(gfs::fcntl(fd, f_setfl, 0), 0);
    EXPECT_EQ(gfs::get_flags(other), test::o_wronly);
    EXPECT_EQ(gfs::lseek(fd, 0, 0), 0);
    EXPECT_EQ(write(fd, "FIRST"), 5);
    EXPECT_EQ(test::read_host_file(tmp / "log"), "FIRST+tail");
    // FIONBIO sets and clears O_NONBLOCK by the int it points at.
    std::uint32_t on = guest_alloc(4);
    std::memcpy(guest_base + on, "\1\0\0\0", 4);
    EXPECT_EQ(gfs::ioctl(fd, 0x5421, on), 0);
    EXPECT_EQ(gfs::get_flags(other), test::o_wronly | test::o_nonblock);
    std::memset(guest_base + on, 0, 4);
    EXPECT_EQ(gfs::ioctl(fd, 0x5421, on), 0);
    EXPECT_EQ(gfs::get_flags(other), test::o_wronly);
    EXPECT_EQ(gfs::ioctl(fd, 0x5421, test::edge_page + page_size), -14);
    // Other kinds keep the flags too.
    EXPECT_EQ(gfs::fcntl(1, f_setfl, test::o_append), 0);
    EXPECT_EQ(gfs::get_flags(1), test::o_wronly | test::o_append);
}

// O_NONBLOCK reaches the host: a FIFO with nothing in it answers -11 at
// once instead of waiting for a writer.
TEST_F(GfsTest, NonBlockingHostReadsDoNotWait) {
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    int reader = open("/tmp/fifo", test::o_nonblock);
    ASSERT_GE(reader, 3);
    int writer = open("/tmp/fifo", test::o_wronly | test::o_nonblock);
    ASSERT_GE(writer, 3);
    EXPECT_EQ(read_n(reader, 4), "<-11>");
    EXPECT_EQ(write(writer, "ab"), 2);
    EXPECT_EQ(read_n(reader, 4), "ab");
    // Cleared and set again by F_SETFL.
    EXPECT_EQ(gfs::fcntl(reader, 4, 0), 0);
    EXPECT_EQ(gfs::fcntl(reader, 4, test::o_nonblock), 0);
    EXPECT_EQ(read_n(reader, 4), "<-11>");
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
