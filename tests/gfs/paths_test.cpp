// Lexical resolution, inode numbers, device names, the three-folder host
// mapping and the host error table.
#include "tests/gfs/gfs_fixture.h"

namespace {

using test::GfsTest;

TEST_F(GfsTest, ResolutionTable) {
    int folder = open("/", 0);  // a Directory descriptor whose path is "/"
    ASSERT_GE(folder, 3);
    ASSERT_EQ(gfs::mkdirat(gfs::at_fdcwd, g("/x")), 0);
    int x = open("/x");
    ASSERT_GE(x, 3);
    ASSERT_EQ(gfs::chdir("/x"), 0);
    struct Case {
        int dirfd;
        const char* path;
        const char* resolved;
    };
    const Case cases[] = {
        {gfs::at_fdcwd, "a/../../b", "/b"},
        {gfs::at_fdcwd, "/..", "/"},
        {gfs::at_fdcwd, "/../..", "/"},
        {gfs::at_fdcwd, "//usr/./lib//x/", "/usr/lib/x"},
        {gfs::at_fdcwd, "", "/x"},
        {gfs::at_fdcwd, ".", "/x"},
        {gfs::at_fdcwd, "y", "/x/y"},
        {x, "z", "/x/z"},
        {x, "", "/x"},
        {x, "/abs", "/abs"},
        {folder, "..", "/"},
        {1, "lib", "/lib"},       // standard descriptors have an empty path
        {77, "lib/a", "/lib/a"},  // not open: from the root
        {gfs::at_fdcwd, "../../../etc", "/etc"},
    };
    for (const auto& c : cases) EXPECT_EQ(gfs::resolve(c.dirfd, c.path), c.resolved) << c.dirfd << " " << c.path;
}

TEST(GfsPaths, InodeNumbers) {
    // FNV-1a 64 of "" is 0xcbf29ce484222325, of "/" 0xaf63a24c860189ff (odd
    // already), of "/home" 0xb17eeef9480d2491; each folded to 32 bits.
    EXPECT_EQ(gfs::inode_of(""), 0x4fd0bfc1ull);
    EXPECT_EQ(gfs::inode_of("/"), 0x29622bb3ull);
    EXPECT_EQ(gfs::inode_of("/home"), 0xf973ca69ull);
    for (const char* p : {"/a", "/b", "/quillon/Tarnwick", "//..", "/a/very/long/path/with/many/parts.txt"}) {
        EXPECT_EQ(gfs::inode_of(p) & 1, 1u) << p;
        EXPECT_LE(gfs::inode_of(p), 0xFFFFFFFFull) << p << ": a 32-bit ino_t must hold it";
    }
    EXPECT_NE(gfs::inode_of("/a"), gfs::inode_of("/b"));
}

TEST(GfsPaths, StartsWithDir) {
    std::string rest = "untouched";
    EXPECT_FALSE(gfs::starts_with_dir("/homework", "/home", rest));
    EXPECT_EQ(rest, "untouched");
    EXPECT_TRUE(gfs::starts_with_dir("/home", "/home", rest));
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(gfs::starts_with_dir("/home/a/b", "/home", rest));
    EXPECT_EQ(rest, "a/b");
}

TEST(GfsPaths, DeviceNamesAreMatchedWhole) {
    using K = gfs::File::Kind;
    EXPECT_EQ(gfs::special_kind("/dev/null"), K::Null);
    EXPECT_EQ(gfs::special_kind("/dev/zero"), K::Null);
    EXPECT_EQ(gfs::special_kind("/dev/random"), K::Random);
    EXPECT_EQ(gfs::special_kind("/dev/urandom"), K::Random);
    EXPECT_EQ(gfs::special_kind("/dev/stdout"), K::Stdout);
    EXPECT_EQ(gfs::special_kind("/dev/stderr"), K::Stderr);
    for (const char* p : {"/dev/stdin", "/dev/null/", "/dev/nul", "/dev", "/DEV/null", ""})
        EXPECT_EQ(gfs::special_kind(p), std::nullopt) << p;
}

TEST_F(GfsTest, HostMappingTable) {
    struct Case {
        const char* guest;
        test::fs::path host;
    };
    const Case cases[] = {
        {"/", root},
        {"/quillon/Tarnwick", root / "quillon" / "Tarnwick"},
        {"/home", home},
        {"/home/save/slot1", home / "save" / "slot1"},
        {"/homework", root / "homework"},
        {"/tmp", tmp},
        {"/tmp/a", tmp / "a"},
        {"/tmpfile", root / "tmpfile"},
        {"/Home/x", root / "Home" / "x"},
        // Paths that were not resolved first are read as in a chroot.
        {"/home/../etc/passwd", root / "etc" / "passwd"},
        {"/home/../../../x", root / "x"},
        {"/tmp/../home/a", home / "a"},
        {"//home//./a/", home / "a"},
        {"/../../..", root},
        {"lib/ld.so", root / "lib" / "ld.so"},
        {"/a\\..\\..\\b", root / "a\\..\\..\\b"},  // no separator on this host
    };
    for (const auto& c : cases) EXPECT_EQ(gfs::host_path(c.guest), c.host) << c.guest;
}

TEST(GfsPaths, HostErrorTable) {
    for (int e = -1; e <= 60; ++e) {
        bool kept = e == 1 || e == 2 || e == 11 || e == 13 || e == 14 || e == 17 || e == 20 || e == 21 || e == 22 ||
                    e == 24 || e == 28;
        EXPECT_EQ(gfs::host_errno(e), kept ? e : 5) << e;
    }
}

}  // namespace
