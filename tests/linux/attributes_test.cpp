// Permissions, owners and extended attributes, which the guest file system
// does not keep: changes are accepted for what exists, extended attributes
// are refused as by a Linux file system without them.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "gfs/gfs.h"
#include "tests/linux/syscall_fixture.h"

namespace {

using test::scratch;
using test::syscall;

// System calls return errors as negated errno numbers, so the results are compared with these
// directly.
constexpr std::int32_t enoent = -2, ebadf = -9, eopnotsupp = -95;
constexpr std::uint32_t at_fdcwd = static_cast<std::uint32_t>(gfs::at_fdcwd);
// Each path has 0x100 bytes including its null; a longer path_b would run into the buffer that
// must stay unwritten.
constexpr std::uint32_t path_a = scratch, path_b = scratch + 0x100, buffer = scratch + 0x200;

class FileAttributes : public ::testing::Test {
protected:
    std::filesystem::path base;

    void SetUp() override {
        test::fresh_scratch();
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        base = std::filesystem::path(::testing::TempDir()) / ("vorn12-attributes-" + std::to_string(getpid()));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base / "root");
        // The temporary stream closes at the end of this statement, so the five bytes are on disk
        // before gfs::init.
        std::ofstream(base / "root" / "file") << "bytes";
        gfs::init(base / "root", base / "home", base / "tmp");
        put_path(path_a, "/file");
        put_path(path_b, "/missing");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    static void put_path(std::uint32_t at, const char* text) { std::strcpy(reinterpret_cast<char*>(guest_base + at), text); }
};

TEST_F(FileAttributes, PermissionAndOwnerChangesAreAcceptedForWhatExists) {
    // One argument list serves both kinds of call: 0600 is the mode for chmod, but user id 384 for
    // the chown calls, with 0 as the group.
    for (std::uint32_t nr : {15u, 198u, 212u}) {  // chmod, lchown32, chown32
        EXPECT_EQ(syscall(nr, {path_a, 0600, 0}), 0) << nr;
        EXPECT_EQ(syscall(nr, {path_b, 0600, 0}), enoent) << nr;
    }
    for (std::uint32_t nr : {325u, 333u}) {  // fchownat, fchmodat
        EXPECT_EQ(syscall(nr, {at_fdcwd, path_a, 0600, 0}), 0) << nr;
        EXPECT_EQ(syscall(nr, {at_fdcwd, path_b, 0600, 0}), enoent) << nr;
    }
    const int fd = gfs::openat(gfs::at_fdcwd, path_a, 0);
    // Stops here on a failed open, before a negative result is cast to an unsigned descriptor.
    ASSERT_GE(fd, 3);
    for (std::uint32_t nr : {94u, 207u}) {  // fchmod, fchown32
        EXPECT_EQ(syscall(nr, {static_cast<std::uint32_t>(fd), 0600}), 0) << nr;
        EXPECT_EQ(syscall(nr, {77, 0600}), ebadf) << nr;
    }
    gfs::close(fd);
    gfs::Stat st;
    ASSERT_EQ(gfs::fstatat(gfs::at_fdcwd, path_a, st, false), 0);
    EXPECT_EQ(st.size, 5u) << "the file itself is left as it was";
}

TEST_F(FileAttributes, ExtendedAttributesAreNotSupported) {
    // Reuses path_b as the attribute name; SetUp puts "/missing" back for the next test.
    put_path(path_b, "user.name");
    // The f... calls take a descriptor first, yet get path_a here: the refusal must come before
    // the descriptor is checked, or they would answer ebadf.
    for (std::uint32_t nr = 226; nr <= 237; ++nr) {  // setxattr .. fremovexattr
        EXPECT_EQ(syscall(nr, {path_a, path_b, buffer, 64, 0}), eopnotsupp) << nr;
        EXPECT_TRUE(test::untouched(buffer, 64)) << nr << " wrote into the value buffer";
    }
}

}  // namespace
