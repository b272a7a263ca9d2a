// Address waits, sleeps, clocks and folders.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/host_services.h"
#include "host/files.h"

namespace {

TEST(WaitMilliseconds, RoundsUpAndKeepsForever) {
    struct Case {
        std::int64_t ns;
        std::uint32_t ms;
    } cases[] = {{-1, host::wait_forever}, {0, 0},          {1, 1},
                 {1000000, 1},             {1000001, 2},    {2500000000, 2500},
                 {std::int64_t{1} << 62, host::wait_forever - 1}};
    for (const auto& c : cases) EXPECT_EQ(wait_milliseconds(c.ns), c.ms) << c.ns;
}

TEST(WaitOnAddress, TimeoutsAndDifferingWords) {
    std::uint32_t word = 5;
    EXPECT_FALSE(wait_on_address(&word, 5, 0));  // equal word, no time: timed out at once
    EXPECT_FALSE(wait_on_address(&word, 5, 1));  // 1 ns waits up to a millisecond
    EXPECT_TRUE(wait_on_address(&word, 6, -1));  // differs: no wait at all
}

TEST(WaitOnAddress, AnInaccessibleWordReturnsWithoutFaulting) {
    auto* word = static_cast<std::uint32_t*>(host::reserve_memory(4096));
    ASSERT_NE(word, nullptr);
    EXPECT_TRUE(wait_on_address(word, 0, 1'000'000'000));
}

TEST(WaitOnAddress, WakeAllReleasesEveryWaiter) {
    std::uint32_t word = 0;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            while (__atomic_load_n(&word, __ATOMIC_SEQ_CST) == 0) wait_on_address(&word, 0, -1);
            ++woken;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    __atomic_store_n(&word, 1, __ATOMIC_SEQ_CST);
    wake_address(&word, 2);  // any count but 1 wakes them all
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woken, 3);
}

TEST(WaitOnAddress, WakeOneReleasesAWaiterBeforeItsTimeout) {
    std::uint32_t word = 0;
    std::atomic<bool> result{false};
    std::thread waiter([&] { result = wait_on_address(&word, 0, 10'000'000'000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 100 && waiter.joinable(); ++i) {
        wake_address(&word, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (result) break;
    }
    waiter.join();
    EXPECT_TRUE(result);
}

TEST(SleepNs, SleepsAtLeastTheTimeAsked) {
    sleep_ns(0);
    sleep_ns(-5);
    sleep_ns(50);
    std::int64_t start = monotonic_ns();
    sleep_ns(2'000'000);
    EXPECT_GE(monotonic_ns() - start, 2'000'000);
}

TEST(Clocks, RealtimeIsWholeMicrosecondsAndMonotonicNeverFalls) {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(realtime_ns() % 1000, 0);
    std::int64_t a = monotonic_ns(), b = monotonic_ns();
    EXPECT_LE(a, b);
    EXPECT_GT(realtime_ns(), std::int64_t{1700000000} * 1000000000);
}

// The process's CPU time holds the calling thread's: read after it, it is
// never less, while the thread keeps running.
TEST(Clocks, ProcessCpuTimeIsNeverBelowTheThreads) {
    int below = 0, reads = 0;
    for (std::int64_t start = monotonic_ns(); monotonic_ns() - start < 500'000'000; ++reads) {
        std::int64_t thread = cpu_clock_ns(host::CpuClock::thread);
        if (cpu_clock_ns(host::CpuClock::process) < thread) ++below;
    }
    EXPECT_EQ(below, 0) << "of " << reads << " reads";
}

// The folders the runtime writes to itself: made with what is missing
// above them, and refused with the reason when a file is in the way; the
// check leaves nothing behind.
TEST(Folders, WritableFolderIsMadeOrNamesWhatIsInTheWay) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(::testing::TempDir()) / ("vorn12-writable-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "there");
    std::ofstream(base / "file") << "f";
    const struct {
        const char* below;
        int result;
    } cases[] = {
        {"there", 0},
        {"new/and/deeper", 0},
        {"file", -host::file_error::not_folder},
        {"file/home", -host::file_error::not_folder},
        {"file/a/b", -host::file_error::not_folder},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::make_writable_folder(base / c.below), c.result) << c.below;
        if (c.result == 0) EXPECT_TRUE(fs::is_empty(base / c.below)) << c.below;
    }
    EXPECT_TRUE(fs::is_regular_file(base / "file"));
    fs::remove_all(base);
}

#ifdef _WIN32
// Windows: the data folder is in the user's roaming application data, the
// temporary folder is the one that TMP names.
TEST(Folders, DataFolderChoice) {
    EXPECT_EQ(data_dir("C:\\some\\where"), host::Path("C:\\some\\where"));
    const host::Path roaming = host::roaming_data_folder();
    ASSERT_FALSE(roaming.empty());
    EXPECT_TRUE(std::filesystem::is_directory(roaming));
    EXPECT_EQ(data_dir(std::nullopt), roaming / "Vorn12");
    EXPECT_EQ(data_dir(""), roaming / "Vorn12") << "an empty setting counts as none";
}

TEST(Folders, TempAndProgramFolders) {
    const std::string saved = host::environment("TMP").value_or("");
    const std::filesystem::path here = std::filesystem::temp_directory_path();
    _putenv_s("TMP", host::path_to_utf8(here / "vorn12-temp-probe").c_str());
    std::filesystem::create_directories(here / "vorn12-temp-probe");
    // Each user has a temporary folder of their own: the name is the same
    // for all. TMP is taken as it is set, whether or not it is a folder.
    const std::vector<host::Path> choices = {here / "vorn12-temp-probe" / "vorn12-tmp", exe_dir() / "vorn12-tmp"};
    EXPECT_EQ(temp_dir_choices(), choices);
    std::filesystem::remove(here / "vorn12-temp-probe");
    EXPECT_EQ(temp_dir_choices(), choices);
    _putenv_s("TMP", saved.c_str());
    EXPECT_TRUE(std::filesystem::is_directory(exe_dir()));
    EXPECT_EQ(host::program_path().extension(), ".exe");
}

// make_private_folder on Windows: private_folder_windows_test.cpp.
#else
TEST(Folders, DataFolderChoice) {
    EXPECT_EQ(data_dir("/some/where"), host::Path("/some/where"));
    setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(data_dir(std::nullopt), host::Path("/xdg/Vorn12"));
    EXPECT_EQ(data_dir(""), host::Path("/xdg/Vorn12")) << "an empty setting counts as none";
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(data_dir(std::nullopt), host::Path("/home/u/.local/share/Vorn12"));
    unsetenv("HOME");
    EXPECT_EQ(data_dir(std::nullopt), exe_dir() / "userdata");
}

TEST(Folders, TempAndProgramFolders) {
    // Every user shares /tmp: the name carries the user id.
    const std::string name = "vorn12-tmp-" + std::to_string(geteuid());
    using Paths = std::vector<host::Path>;
    setenv("TMPDIR", "/tmp", 1);
    EXPECT_EQ(temp_dir_choices(), (Paths{host::Path("/tmp") / name, exe_dir() / name}));
    unsetenv("TMPDIR");
    EXPECT_EQ(temp_dir_choices(), (Paths{host::Path("/tmp") / name, exe_dir() / name}));
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(temp_dir_choices(), (Paths{host::Path("/tmp") / name, exe_dir() / name}));
    // Taken as it is set, whether or not it is a folder; /tmp comes next.
    setenv("TMPDIR", "/no/such/folder", 1);
    EXPECT_EQ(temp_dir_choices(), (Paths{host::Path("/no/such/folder") / name, host::Path("/tmp") / name,
                                         exe_dir() / name}));
    unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_directory(exe_dir()));
}

// The guest's /tmp has a fixed name in a folder that every user may write
// to: only a folder of this user's own is taken, and then made private.
TEST(Folders, PrivateFolderTakesOnlyAFolderOfItsOwn) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(::testing::TempDir()) / ("vorn12-private-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "elsewhere");
    fs::create_directories(base / "open");
    fs::permissions(base / "open", fs::perms::all);
    std::ofstream(base / "open" / "kept") << "k";
    fs::create_directory_symlink(base / "elsewhere", base / "link");
    fs::create_symlink(base / "nowhere", base / "dangling");
    std::ofstream(base / "file") << "f";
    fs::create_directories(base / "theirs");
    const bool can_give_away = ::chown((base / "theirs").c_str(), 65534, 65534) == 0;
    using R = host::PrivateFolder;
    struct Case {
        const char* name;
        R result;
    } cases[] = {
        {"new", R::ready}, {"missing/parents/new", R::ready}, {"open", R::ready}, {"link", R::link},
        {"dangling", R::link}, {"file", R::not_folder}, {"theirs", R::other_owner},
    };
    for (const auto& c : cases) {
        if (c.result == R::other_owner && !can_give_away) continue;  // only root can make a folder another's
        const fs::path p = base / c.name;
        const auto before = fs::symlink_status(p);
        EXPECT_EQ(host::make_private_folder(p), c.result) << c.name;
        if (c.result == R::ready) {
            struct stat st;
            ASSERT_EQ(::lstat(p.c_str(), &st), 0) << c.name;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        } else {
            // Refused and left as it was.
            EXPECT_EQ(fs::symlink_status(p).type(), before.type()) << c.name;
            EXPECT_EQ(fs::symlink_status(p).permissions(), before.permissions()) << c.name;
        }
    }
    EXPECT_TRUE(fs::exists(base / "open" / "kept"));
    EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
    EXPECT_EQ(fs::status(base / "elsewhere").permissions(), fs::status(base).permissions());
    EXPECT_FALSE(fs::exists(base / "nowhere"));
    fs::remove_all(base);
}
#endif

}  // namespace
