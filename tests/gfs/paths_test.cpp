// Lexical resolution, inode numbers, device names, the three-folder host
// mapping and the host error table.
#include "tests/gfs/gfs_fixture.h"

namespace {

using test::GfsTest;

// Descriptors are set up first, then the working folder moves to /x, and each row is resolved
// against that one state. Rows using at_fdcwd therefore start at /x: "a/../../b" becomes
// /x/a/../../b, and the two steps up leave /b.
TEST_F(GfsTest, ResolutionTable) {
    int folder = open("/", 0);  // a Directory descriptor whose path is "/"
    // Numbers 0 to 2 belong to the standard streams, so this check rejects those as well as a
    // negative error.
    ASSERT_GE(folder, 3);
    ASSERT_EQ(gfs::mkdirat(gfs::at_fdcwd, g("/x")), 0);
    int x = open("/x");
    ASSERT_GE(x, 3);
    test::write_host_file(root / "file", "f");
    int file = open("/file");
    ASSERT_GE(file, 3);
    // Nothing is opened after this descriptor, so its number is still unused when the table tries
    // it.
    int closed = open("/file");
    ASSERT_EQ(gfs::close(closed), 0);
    ASSERT_EQ(gfs::chdir("/x"), 0);
    using Last = gfs::ResolvedPath::Last;
    const std::string long_name(256, 'n'), longest_name(255, 'n');
    std::string longest_text;  // 4095 bytes in names of 99
    while (longest_text.size() < 4000) longest_text += "/" + std::string(99, 'a');
    // The loop stops at 40 names of 100 bytes with their slash, 4000 in all; these 95 bytes bring
    // the text to exactly 4095.
    longest_text += "/" + std::string(94, 'a');
    // The extra byte makes the last name 95 bytes, far below the limit of 255, so only the total
    // length can cause the refusal.
    const std::string long_text = longest_text + "a";
    struct Case {
        int dirfd;
        std::string path;
        const char* resolved;  // nullptr: refused with `error`
        Last last = Last::name;
        int error = 0;
    };
    const Case cases[] = {
        {gfs::at_fdcwd, "a/../../b", "/b"},
        {gfs::at_fdcwd, "/..", "/", Last::dot_dot},
        {gfs::at_fdcwd, "/../..", "/", Last::dot_dot},
        {gfs::at_fdcwd, "//usr/./lib//x/", "/usr/lib/x", Last::name_slash},
        {gfs::at_fdcwd, ".", "/x", Last::dot},
        {gfs::at_fdcwd, "y/.", "/x/y", Last::dot},
        {gfs::at_fdcwd, "y/..//", "/x", Last::dot_dot},
        {gfs::at_fdcwd, "/", "/", Last::root},
        {gfs::at_fdcwd, "///", "/", Last::root},
        {gfs::at_fdcwd, "y", "/x/y"},
        {x, "z", "/x/z"},
        {x, "/abs", "/abs"},
        {folder, "..", "/", Last::dot_dot},
        {gfs::at_fdcwd, "../../../etc", "/etc"},
        // Linux names nothing by an empty text, whatever the descriptor.
        {gfs::at_fdcwd, "", nullptr, Last::name, -2},
        {x, "", nullptr, Last::name, -2},
        {77, "", nullptr, Last::name, -2},
        // A relative text needs an open folder; an absolute one ignores dirfd.
        {77, "lib/a", nullptr, Last::name, -9},
        {-1, "lib", nullptr, Last::name, -9},
        {closed, "lib", nullptr, Last::name, -9},
        {1, "lib", nullptr, Last::name, -20},
        {file, "lib", nullptr, Last::name, -20},
        {file, ".", nullptr, Last::name, -20},
        {77, "/abs", "/abs"},
        {file, "/abs", "/abs"},
        // Names of up to 255 bytes, texts of up to 4095.
        {gfs::at_fdcwd, "/" + longest_name + "/a", nullptr},
        {gfs::at_fdcwd, "/" + long_name, nullptr, Last::name, -36},
        {gfs::at_fdcwd, long_name + "/..", nullptr, Last::name, -36},
        {gfs::at_fdcwd, longest_text, nullptr},
        {gfs::at_fdcwd, long_text, nullptr, Last::name, -36},
        {77, long_name, nullptr, Last::name, -9},  // the descriptor is looked at first
    };
    for (const auto& c : cases) {
        // A fresh result for each row keeps an earlier answer from passing for this one.
        gfs::ResolvedPath rp;
        int r = gfs::resolve(c.dirfd, c.path, rp);
        // The label is cut to 40 characters because some rows hold thousands.
        std::string what = std::to_string(c.dirfd) + " " + c.path.substr(0, 40);
        if (c.error != 0) {
            EXPECT_EQ(r, c.error) << what;
            continue;
        }
        ASSERT_EQ(r, 0) << what;
        // Rows with neither a path nor an error sit exactly at a length limit; for them success is
        // the whole check.
        if (c.resolved) {
            // `last` describes the final part of the text, not of the result: "/" and "/.." both
            // give "/", but the first reports root and the second dot_dot.
            EXPECT_EQ(rp.path, c.resolved) << what;
            EXPECT_EQ(rp.last, c.last) << what;
        }
    }
}

TEST(GfsPaths, InodeNumbers) {
    // FNV-1a 64 of "" is 0xcbf29ce484222325, of "/" 0xaf63a24c860189ff (odd
    // already), of "/home" 0xb17eeef9480d2491; each folded to 32 bits.
    EXPECT_EQ(gfs::inode_of(""), 0x4fd0bfc1ull);
    EXPECT_EQ(gfs::inode_of("/"), 0x29622bb3ull);
    // The two halves are xored and the lowest bit is then set: 0xb17eeef9 ^ 0x480d2491 is
    // 0xf973ca68, which becomes 0xf973ca69. An odd number is never 0.
    EXPECT_EQ(gfs::inode_of("/home"), 0xf973ca69ull);
    for (const char* p : {"/a", "/b", "/quillon/Tarnwick", "//..", "/a/very/long/path/with/many/parts.txt"}) {
        EXPECT_EQ(gfs::inode_of(p) & 1, 1u) << p;
        EXPECT_LE(gfs::inode_of(p), 0xFFFFFFFFull) << p << ": a 32-bit ino_t must hold it";
    }
    // Folding and the forced bit can make different paths share a number, so this holds for the
    // pair shown and is no general promise.
    EXPECT_NE(gfs::inode_of("/a"), gfs::inode_of("/b"));
}

TEST(GfsPaths, StartsWithDir) {
    // The starting text shows whether a failed match leaves `rest` alone.
    std::string rest = "untouched";
    EXPECT_FALSE(gfs::starts_with_dir("/homework", "/home", rest));
    EXPECT_EQ(rest, "untouched");
    EXPECT_TRUE(gfs::starts_with_dir("/home", "/home", rest));
    EXPECT_EQ(rest, "");
    // `rest` is replaced, not appended to, and comes without the slash after the folder.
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
    // A trailing slash, a shortened name or another case is enough to miss, and /dev/stdin has no
    // kind of its own.
    for (const char* p : {"/dev/stdin", "/dev/null/", "/dev/nul", "/dev", "/DEV/null", ""})
        EXPECT_EQ(gfs::special_kind(p), std::nullopt) << p;
}

TEST_F(GfsTest, HostMappingTable) {
    struct Case {
        const char* guest;
        test::fs::path host;
    };
    // Dots are removed before the folder is chosen: "/home/../etc/passwd" is first /etc/passwd and
    // so falls under root, not home. Folder names match whole and by case, which leaves /homework
    // and /Home in root.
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
    // The range includes -1 and 0, which are no host errors and still must come out as 5, never as
    // success.
    for (int e = -1; e <= 60; ++e) {
        bool kept = e == 1 || e == 2 || e == 11 || e == 13 || e == 14 || e == 17 || e == 18 || e == 20 || e == 21 ||
                    e == 22 || e == 24 || e == 28 || e == 36 || e == 39;
        // For example 13 stays 13, while 12 is not in the list and becomes 5.
        EXPECT_EQ(gfs::host_errno(e), kept ? e : 5) << e;
    }
}

}  // namespace
