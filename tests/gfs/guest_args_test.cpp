// Paths and buffers in unmapped guest memory give -14 and touch nothing.
#include "tests/gfs/gfs_fixture.h"

namespace {

using test::GfsTest;
using test::edge_page;

class GuestArgs : public GfsTest {
protected:
    // "/tmp/x" ending at the last byte of the mapped page, its NUL missing:
    // the text runs into the unmapped page after it.
    std::uint32_t unterminated() {
        std::string_view text = "/tmp/x";
        std::uint32_t at = edge_page + page_size - static_cast<std::uint32_t>(text.size());
        std::memcpy(guest_base + at, text.data(), text.size());
        return at;
    }
    // The same text with its NUL as the page's last byte: readable.
    std::uint32_t terminated() {
        std::string_view text = "/tmp/x";
        std::uint32_t at = edge_page + page_size - static_cast<std::uint32_t>(text.size()) - 1;
        std::memcpy(guest_base + at, text.data(), text.size() + 1);
        return at;
    }
};

TEST_F(GuestArgs, PathsRunningIntoUnmappedMemory) {
    test::write_host_file(tmp / "x", "x");
    gfs::Stat st;
    std::uint32_t buf = guest_alloc(64);
    for (std::uint32_t bad : {unterminated(), 0u, edge_page + page_size, 0xFFFFFFFFu}) {
        EXPECT_EQ(gfs::openat(gfs::at_fdcwd, bad, 0), -14);
        EXPECT_EQ(gfs::fstatat(gfs::at_fdcwd, bad, st, false), -14);
        EXPECT_EQ(gfs::faccessat(gfs::at_fdcwd, bad), -14);
        EXPECT_EQ(gfs::mkdirat(gfs::at_fdcwd, bad), -14);
        EXPECT_EQ(gfs::unlinkat(gfs::at_fdcwd, bad, false), -14);
        EXPECT_EQ(gfs::renameat(gfs::at_fdcwd, bad, gfs::at_fdcwd, g("/tmp/y")), -14);
        EXPECT_EQ(gfs::renameat(gfs::at_fdcwd, g("/tmp/x"), gfs::at_fdcwd, bad), -14);
        EXPECT_EQ(gfs::readlinkat(gfs::at_fdcwd, bad, buf, 64), -14);
        EXPECT_EQ(gfs::chdir(bad), -14);
    }
    EXPECT_EQ(gfs::getcwd(), "/");
    EXPECT_EQ(test::read_host_file(tmp / "x"), "x");
    int fd = gfs::openat(gfs::at_fdcwd, terminated(), 0);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(read_all(fd), "x");
}

// Texts and descriptors that Linux refuses before it looks anything up give
// the same answer in every path call, and change nothing.
TEST_F(GuestArgs, PathsRefusedAlikeByEveryCall) {
    test::write_host_file(tmp / "x", "x");
    const int file = gfs::openat(gfs::at_fdcwd, g("/tmp/x"), 0);
    const int closed = gfs::openat(gfs::at_fdcwd, g("/tmp/x"), 0);
    ASSERT_GE(closed, 3);
    ASSERT_EQ(gfs::close(closed), 0);
    ASSERT_EQ(gfs::chdir("/tmp"), 0);
    // 4096 readable bytes without a NUL, running into the unmapped page.
    const std::uint32_t no_nul = edge_page + page_size - gfs::path_max;
    std::memset(guest_base + no_nul, 'a', gfs::path_max);
    struct Case {
        int dirfd;
        std::uint32_t path;
        int error;
    };
    const Case cases[] = {
        {gfs::at_fdcwd, g(""), -2},
        {file, g(""), -2},
        {closed, g("x"), -9},
        {-1, g("x"), -9},
        {12345, g("."), -9},
        {file, g("x"), -20},
        {1, g("x"), -20},
        {gfs::at_fdcwd, g(std::string(256, 'n')), -36},
        {gfs::at_fdcwd, g("/tmp/" + std::string(256, 'n') + "/.."), -36},
        {gfs::at_fdcwd, no_nul, -36},
    };
    std::uint32_t buf = guest_alloc(64), other = g("/tmp/y");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dirfd " << c.dirfd << " case " << (&c - cases));
        gfs::Stat st;
        EXPECT_EQ(gfs::openat(c.dirfd, c.path, 0), c.error);
        EXPECT_EQ(gfs::openat(c.dirfd, c.path, test::o_wronly | test::o_creat), c.error);
        EXPECT_EQ(gfs::fstatat(c.dirfd, c.path, st, false), c.error);
        EXPECT_EQ(gfs::faccessat(c.dirfd, c.path), c.error);
        EXPECT_EQ(gfs::mkdirat(c.dirfd, c.path), c.error);
        EXPECT_EQ(gfs::unlinkat(c.dirfd, c.path, false), c.error);
        EXPECT_EQ(gfs::unlinkat(c.dirfd, c.path, true), c.error);
        EXPECT_EQ(gfs::renameat(c.dirfd, c.path, gfs::at_fdcwd, other), c.error);
        EXPECT_EQ(gfs::renameat(gfs::at_fdcwd, g("/tmp/x"), c.dirfd, c.path), c.error);
        EXPECT_EQ(gfs::readlinkat(c.dirfd, c.path, buf, 64), c.error);
        if (c.dirfd == gfs::at_fdcwd) EXPECT_EQ(gfs::chdir(c.path), c.error);
    }
    EXPECT_EQ(gfs::getcwd(), "/tmp");
    std::vector<std::string> names;
    for (const auto& e : test::fs::directory_iterator(tmp)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"x"});
    EXPECT_EQ(test::read_host_file(tmp / "x"), "x");
    // AT_EMPTY_PATH is served: the descriptor's own status.
    gfs::Stat st;
    EXPECT_EQ(gfs::fstatat(file, g(""), st, true), 0);
    EXPECT_EQ(gfs::fstatat(closed, g(""), st, true), -9);
}

TEST_F(GuestArgs, BuffersMustBeMappedOverTheirLength) {
    test::write_host_file(tmp / "x", std::string(100, 'x'));
    int file = gfs::openat(gfs::at_fdcwd, g("/tmp/x"), test::o_rdwr);
    int folder = gfs::openat(gfs::at_fdcwd, g("/tmp"), 0);
    int random = gfs::openat(gfs::at_fdcwd, g("/dev/urandom"), 0);
    const std::uint32_t straddling = edge_page + page_size - 8;  // 8 mapped bytes, then the hole
    for (int fd : {file, random}) EXPECT_EQ(gfs::read(fd, straddling, 16), -14) << fd;
    EXPECT_EQ(gfs::read(file, 0, 16), -14);
    EXPECT_EQ(gfs::write(file, straddling, 16), -14);
    EXPECT_EQ(gfs::write(1, straddling, 16), -14);
    EXPECT_EQ(gfs::write(file, 0xFFFFFFF0u, 0x20), -14);  // wraps past the top of the space
    EXPECT_EQ(gfs::pread(file, straddling, 16, 0), -14);
    EXPECT_EQ(gfs::getdents64(folder, straddling, 64), -14);
    EXPECT_EQ(gfs::readlinkat(gfs::at_fdcwd, g("/proc/self/exe"), straddling, 17), -14);
    EXPECT_EQ(test::read_host_file(tmp / "x"), std::string(100, 'x'));
    // What fits in the mapped part is served.
    EXPECT_EQ(gfs::read(file, straddling, 8), 8);
    EXPECT_EQ(gfs::readlinkat(gfs::at_fdcwd, g("/proc/self/exe"), straddling, 8), 8);
    EXPECT_EQ(gfs::getdents64(folder, straddling, 8), -22);  // mapped, but too small for a record
    EXPECT_EQ(gfs::read(file, straddling + 8, 0), 0);        // nothing to touch
}

// A buffer that passes the check but that the host cannot reach, as when
// another thread unmaps it between the check and the host call: the host's
// EFAULT reaches the guest as -14, not as an input/output error.
TEST_F(GuestArgs, BuffersUnmappedAfterTheCheckGiveEfault) {
    test::write_host_file(tmp / "x", std::string(100, 'x'));
    int file = gfs::openat(gfs::at_fdcwd, g("/tmp/x"), test::o_rdwr);
    ASSERT_GE(file, 3);
    const std::uint32_t hole = edge_page + page_size;  // reserved on the host, never committed
    PageState& state = page_map[hole / page_size];
    ASSERT_EQ(state, PageFree);
    state = PageMapped;
    const std::int64_t wrote = gfs::write(file, hole, 16), read = gfs::read(file, hole, 16),
                       read_at = gfs::pread(file, hole, 16, 0);
    state = PageFree;
    EXPECT_EQ(wrote, -14);
    EXPECT_EQ(read, -14);
    EXPECT_EQ(read_at, -14);
    EXPECT_EQ(test::read_host_file(tmp / "x"), std::string(100, 'x'));
}

}  // namespace
