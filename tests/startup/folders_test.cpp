// The runtime's own folders at start-up, as users meet them: a second user
// on the same machine, a data folder or a temporary folder that cannot be
// used. Cases that need a user who is refused what the test's user may do
// run as a throwaway user when the test runs as root.
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/startup/run_vorn12.h"

namespace {

using test::fs::path;
namespace fs = test::fs;

const path hello = path(GUEST_BIN) / "hello_arm";  // prints one line, exits with 3
constexpr const char* title = "Vorn Halvek 1+2";

std::string user_tmp_name(uid_t uid) { return "vorn12-tmp-" + std::to_string(uid); }

// A user of the host made for one test and removed after it.
class ThrowawayUser {
public:
    ThrowawayUser() : name_("vorn12t" + std::to_string(getpid())) {
        if (geteuid() != 0) return;
        std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
        if (std::system(("useradd --system --user-group --no-create-home --shell /usr/sbin/nologin " + name_).c_str()) !=
            0)
            return;
        if (const passwd* pw = getpwnam(name_.c_str())) as_ = {pw->pw_uid, pw->pw_gid};
    }
    ~ThrowawayUser() {
        if (as_) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;
    const test::RunAs* as() const { return as_ ? &*as_ : nullptr; }

private:
    std::string name_;
    std::optional<test::RunAs> as_;
};

struct Owner {
    uid_t uid;
    mode_t mode;
};

std::optional<Owner> owner_of(const path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return Owner{st.st_uid, st.st_mode & 07777};
}

// The guest's /tmp is a folder of each user's own in the shared temporary
// folder: after one user's run, another's runs too, each in a folder that
// only its user may enter. Both use the default, /tmp.
TEST(StartupFolders, TwoUsersRunOneAfterTheOther) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
    ThrowawayUser second;
    ASSERT_NE(second.as(), nullptr) << "useradd failed";
    const uid_t second_uid = second.as()->uid;
    const path second_tmp = path("/tmp") / user_tmp_name(second_uid);
    fs::remove_all(second_tmp);  // a leftover of an earlier user with this id

    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", hello);
    auto first = test::run_vorn12(dir, {"--rootfs", root.string()}, {"TMPDIR"});
    EXPECT_EQ(first.exit_code, 3) << test::joined(first.log) << first.error_output;

    const std::string second_data = (dir / "second-data").string();
    fs::create_directories(second_data);
    ASSERT_EQ(::chown(second_data.c_str(), second_uid, second.as()->gid), 0);
    auto run = test::run_vorn12(dir, {"--rootfs", root.string()}, {"TMPDIR", "VORN12_DATA=" + second_data}, 120,
                                second.as());
    EXPECT_EQ(run.exit_code, 3) << run.error_output;
    EXPECT_EQ(run.error_output, "");
    EXPECT_EQ(test::read_lines(path(second_data) / "last-run.log").size(), 5u);

    const auto mine = owner_of(path("/tmp") / user_tmp_name(0));
    const auto theirs = owner_of(second_tmp);
    ASSERT_TRUE(mine && theirs);
    EXPECT_EQ(mine->uid, 0u);
    EXPECT_EQ(mine->mode, 0700u);
    EXPECT_EQ(theirs->uid, second_uid);
    EXPECT_EQ(theirs->mode, 0700u);
    fs::remove_all(second_tmp);
}

// A folder "locked" that a run cannot write to: as root, a folder of root's
// that a throwaway user's run meets (with a data folder of that user's own);
// otherwise one made read-only.
class LockedFolder : public ::testing::Test {
protected:
    path dir, root;
    ThrowawayUser other;
    const test::RunAs* as = nullptr;  // who runs into the locked folder
    uid_t locked_uid = geteuid();

    void SetUp() override {
        dir = test::scratch_dir();
        root = test::make_root(dir, "base", hello);
        std::ofstream(dir / "file") << "f";
        fs::create_directories(dir / "locked");
        if (geteuid() != 0) {
            fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
            return;
        }
        ASSERT_NE(other.as(), nullptr) << "useradd failed";
        as = other.as();
        locked_uid = as->uid;
        fs::create_directories(dir / "other-data");
        ASSERT_EQ(::chown((dir / "other-data").c_str(), as->uid, as->gid), 0);
    }
    void TearDown() override { fs::permissions(dir / "locked", fs::perms::owner_all); }
    path data_of(const test::RunAs* who) const { return who ? dir / "other-data" : dir / "data"; }
};

// A data folder whose saves folder cannot be made or written ends the run
// before the game starts, with one line on standard error (and the error
// box, which without a display is that line).
TEST_F(LockedFolder, UnusableDataFolderEndsTheRunAtStart) {
    const struct {
        const char* data;
        const char* why;
        const test::RunAs* as;
    } cases[] = {
        {"file", "a file is in the way", nullptr},
        {"file/below", "a file is in the way", nullptr},
        {"locked", "access is denied", as},
    };
    for (const auto& c : cases) {
        const path data = dir / c.data;
        auto r = test::run_vorn12(dir, {"--rootfs", root.string()}, {"VORN12_DATA=" + data.string()}, 120, c.as);
        EXPECT_EQ(r.exit_code, 1) << c.data;
        EXPECT_EQ(r.error_output, std::string(title) + ": The folder for the game's saves, " + (data / "home").string() +
                                      ", cannot be made or written: " + c.why +
                                      ". Set VORN12_DATA to a folder that you can write to.\n")
            << c.data;
        EXPECT_FALSE(fs::exists(data / "home")) << c.data;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

// Without a log the run goes on, and says so once; an empty VORN12_DATA is
// no setting at all, so the data goes to the default place.
TEST(StartupFolders, LogAloneMissingAndEmptyDataSetting) {
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", hello);
    fs::create_directories(dir / "data" / "last-run.log");
    auto r = test::run_vorn12(dir, {"--rootfs", root.string()});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.error_output, "vorn12: cannot write the log file " + (dir / "data" / "last-run.log").string() +
                                  "; the run goes on without it.\n");
    EXPECT_TRUE(fs::is_directory(dir / "data" / "home"));

    r = test::run_vorn12(dir, {"--rootfs", root.string()},
                         {"VORN12_DATA=", "XDG_DATA_HOME=" + (dir / "xdg").string()});
    EXPECT_EQ(r.exit_code, 3) << r.error_output;
    EXPECT_EQ(r.error_output, "");
    const auto log = test::read_lines(dir / "xdg" / "Vorn12" / "last-run.log");
    ASSERT_EQ(log.size(), 5u) << test::joined(log);
    EXPECT_EQ(log[1], "saves:  " + (dir / "xdg" / "Vorn12" / "home").string());
}

// A TMPDIR that is no folder, or one that cannot be written, is passed over
// for /tmp, and the run says so in the log and on standard error.
TEST_F(LockedFolder, UnusableTmpdirFallsBackToTmpAndSaysSo) {
    const struct {
        const char* tmpdir;
        const char* why;
        const test::RunAs* as;
        uid_t uid;
    } cases[] = {
        {"file", "is not a folder", nullptr, geteuid()},
        {"missing", "is not a folder", nullptr, geteuid()},
        {"locked", "cannot be written", as, locked_uid},
    };
    for (const auto& c : cases) {
        const path tmpdir = dir / c.tmpdir;
        const path fallback = path("/tmp") / user_tmp_name(c.uid);
        const path data = data_of(c.as);
        if (c.as) fs::remove_all(fallback);
        auto r = test::run_vorn12(dir, {"--rootfs", root.string()},
                                  {"TMPDIR=" + tmpdir.string(), "VORN12_DATA=" + data.string()}, 120, c.as);
        EXPECT_EQ(r.exit_code, 3) << c.tmpdir << ": " << r.error_output;
        const std::string line = "the temporary folder " + tmpdir.string() + " " + c.why + ": the game's /tmp is " +
                                 fallback.string() + " instead.";
        EXPECT_EQ(r.error_output, "vorn12: " + line + "\n") << c.tmpdir;
        const auto log = test::read_lines(data / "last-run.log");
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << c.tmpdir << ":\n" << test::joined(log);
        const auto made = owner_of(fallback);
        ASSERT_TRUE(made) << c.tmpdir;
        EXPECT_EQ(made->uid, c.uid) << c.tmpdir;
        EXPECT_EQ(made->mode, 0700u) << c.tmpdir;
        if (c.as) fs::remove_all(fallback);
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

}  // namespace
