// No guest path reaches a host file outside the folder it maps to: links in
// the folders resolve as if the folder were the root, whether the kernel
// does it (openat2) or the fallback walk does.
#include "host/files.h"
#include "tests/gfs/gfs_fixture.h"

namespace {

namespace fs = test::fs;

class Confinement : public test::GfsTest, public ::testing::WithParamInterface<bool> {
protected:
    bool links = false;  // whether the host made the links below

    void SetUp() override {
        GfsTest::SetUp();
        host::force_fallback_resolution(GetParam());
        test::write_host_file(outside / "secret.txt", "SECRET");
        test::write_host_file(outside / "dir" / "victim", "VICTIM");
        test::write_host_file(root / "data" / "real.txt", "INSIDE");
        fs::create_directories(home);
        links = test::make_symlink(outside / "secret.txt", root / "abs");  // absolute, out
        links = links && test::make_symlink("../outside/secret.txt", root / "rel");  // relative, out
        links = links && test::make_symlink(outside / "dir", root / "outdir");  // a folder outside
        links = links && test::make_symlink("/data/real.txt", root / "inner");  // absolute, meant inside
        links = links && test::make_symlink("../../../../data/real.txt", root / "up");  // climbs past the top
        links = links && test::make_symlink("data", root / "datalink");  // a folder inside
        links = links && test::make_symlink(outside / "made", root / "dangling");  // dangling, out
        links = links && test::make_symlink("loop", root / "loop");
        links = links && test::make_symlink("../../outside/secret.txt", home / "esc");  // out of home
        links = links && test::make_symlink("../root/data/real.txt", home / "sideways");  // home into the root folder
    }
    void TearDown() override {
        host::force_fallback_resolution(false);
        EXPECT_EQ(test::read_host_file(outside / "secret.txt"), "SECRET");
        EXPECT_EQ(test::read_host_file(outside / "dir" / "victim"), "VICTIM");
        std::vector<std::string> outside_names;
        for (const auto& e : fs::recursive_directory_iterator(outside)) outside_names.push_back(e.path().string());
        EXPECT_EQ(outside_names.size(), 3u) << "something appeared outside the guest folders";
        GfsTest::TearDown();
    }
};

TEST_P(Confinement, LinksOpenOnlyInsideTheirFolder) {
    if (!links) GTEST_SKIP() << "the host makes no symbolic links (under wine the programs suite's links cases make them on the Unix side)";
    struct Case {
        const char* path;
        const char* content;  // nullptr: must not open
    };
    const Case cases[] = {
        {"/abs", nullptr},      {"/rel", nullptr},        {"/outdir/victim", nullptr},
        {"/dangling", nullptr}, {"/loop", nullptr},       {"/home/esc", nullptr},
        {"/home/sideways", nullptr},
        {"/inner", "INSIDE"},   {"/up", "INSIDE"},        {"/datalink/real.txt", "INSIDE"},
    };
    for (const auto& c : cases) {
        int fd = open(c.path);
        if (!c.content) {
            EXPECT_EQ(fd, -2) << c.path;
            gfs::Stat st;
            EXPECT_EQ(stat(c.path, st), -2) << c.path;
        } else {
            ASSERT_GE(fd, 3) << c.path;
            EXPECT_EQ(read_all(fd), c.content) << c.path;
            gfs::close(fd);
        }
    }
    // Creating through links that lead out creates nothing outside.
    EXPECT_LT(open("/dangling", test::o_wronly | test::o_creat), 0);
    EXPECT_LT(open("/outdir/new", test::o_wronly | test::o_creat), 0);
    EXPECT_LT(open("/abs", test::o_wronly | test::o_trunc), 0);
}

TEST_P(Confinement, TreeChangesStayInside) {
    if (!links) GTEST_SKIP() << "the host makes no symbolic links (under wine the programs suite's links cases make them on the Unix side)";
    EXPECT_EQ(mkdir("/outdir/newdir"), -2);
    EXPECT_EQ(unlink("/outdir/victim"), -2);
    EXPECT_EQ(unlink("/abs"), -2);  // the link's target is not there inside
    EXPECT_EQ(rename("/outdir/victim", "/data/got"), -2);
    EXPECT_EQ(rename("/data/real.txt", "/outdir/stolen"), -2);
    EXPECT_EQ(gfs::chdir("/outdir"), -2);
    EXPECT_EQ(gfs::chdir("/datalink"), 0);
    EXPECT_EQ(gfs::getcwd(), "/datalink");
    EXPECT_EQ(test::read_host_file(root / "data" / "real.txt"), "INSIDE");
    // A link inside the folder is itself removed, not its target.
    EXPECT_EQ(unlink("/inner"), 0);
    EXPECT_FALSE(fs::is_symlink(root / "inner"));
    EXPECT_EQ(test::read_host_file(root / "data" / "real.txt"), "INSIDE");
}

TEST_P(Confinement, TimesChangeOnlyInside) {
    if (!links) GTEST_SKIP() << "the host makes no symbolic links (under wine the programs suite's links cases make them on the Unix side)";
    const gfs::GuestTime past[2] = {{1000000000, 0}, {1000000000, 0}};
    const auto before = fs::last_write_time(outside / "secret.txt");
    for (const char* out : {"/abs", "/rel", "/outdir/victim", "/dangling", "/home/esc"})
        EXPECT_EQ(gfs::utimensat(gfs::at_fdcwd, g(out), past, 0), -2) << out;
    EXPECT_EQ(fs::last_write_time(outside / "secret.txt"), before);
    EXPECT_EQ(gfs::utimensat(gfs::at_fdcwd, g("/inner"), past, 0), 0);
    gfs::Stat st;
    ASSERT_EQ(stat("/data/real.txt", st), 0);
    EXPECT_EQ(st.mtime, 1000000000);
}

TEST_P(Confinement, RelativeToADescriptor) {
    int data = open("/data");
    ASSERT_GE(data, 3);
    // Starting in /data, the first ".." reaches the guest's root and the others stay there, so
    // "outside" is looked up inside and not found.
    EXPECT_EQ(open_at(data, "../../../outside/secret.txt"), -2);
    EXPECT_EQ(open_at(data, "../outdir/victim"), -2);
    int fd = open_at(data, "real.txt");
    ASSERT_GE(fd, 3);
    EXPECT_EQ(read_all(fd), "INSIDE");
}

TEST_P(Confinement, ListingFollowsLinksInside) {
    if (!links) GTEST_SKIP() << "the host makes no symbolic links (under wine the programs suite's links cases make them on the Unix side)";
    int fd = open("/");
    ASSERT_GE(fd, 3);
    std::uint32_t buf = guest_alloc(4096);
    std::int64_t n = gfs::getdents64(fd, buf, 4096);
    ASSERT_GT(n, 0);
    std::map<std::string, int> types;
    for (std::int64_t at = 0; at < n;) {
        std::uint16_t reclen;
        std::memcpy(&reclen, guest_base + buf + at + 16, 2);
        types[reinterpret_cast<const char*>(guest_base + buf + at + 19)] = guest_base[buf + at + 18];
        at += reclen;
    }
    EXPECT_EQ(types["datalink"], 4);
    EXPECT_EQ(types["data"], 4);
    EXPECT_EQ(types["outdir"], 8);  // its target is no folder inside the root
    EXPECT_EQ(types["inner"], 8);
}

// Guest names that a host could read as more than one name: separators of
// its own, drive and stream names, device names. Each is a name that is not
// there, never a way out.
TEST_P(Confinement, HostPathSyntaxStaysInside) {
    const std::string out = (outside / "secret.txt").string();
    const std::string paths[] = {
        "/..\\..\\outside\\secret.txt", "/data/..\\..\\..\\outside/secret.txt", "/" + out,
        "/data/" + out, "/C:", "/C:\\", "/Z:\\" + out, "/data/real.txt:stream", "//?/" + out,
        "/\\\\?\\" + out, "/NUL", "/CON",
    };
    for (const auto& p : paths) {
        int fd = open(p);
        EXPECT_EQ(fd, -2) << p;
        if (fd >= 0) gfs::close(fd);
        // Made inside where the host takes it as one name; never outside.
        fd = open(p, test::o_wronly | test::o_creat);
        if (fd >= 0) gfs::close(fd);
    }
    EXPECT_EQ(open_at(open("/data"), "..\\..\\outside\\secret.txt"), -2);
}

INSTANTIATE_TEST_SUITE_P(Resolution, Confinement, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fallback" : "InRoot"; });

}  // namespace
