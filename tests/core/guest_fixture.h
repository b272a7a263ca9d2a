// Shared set-up for tests that run guest code: the guest space, snippets
// assembled at build time, and fatal paths checked in a child process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/runtime.h"
#include "core/cpu_thread.h"
#include "core/guest_memory.h"
#include "core/host_services.h"
#include "core/log.h"
#include "host/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace test {

inline constexpr std::uint32_t code_addr = 0x10000;
inline constexpr std::uint32_t data_addr = 0x20000;
inline constexpr std::uint32_t stack_top = 0x80000;

// Reserves the guest space once per process and registers the guest
// interfaces.
inline void ensure_guest_space() {
    static bool done = [] {
        init_host();
        if (!reserve_guest_space()) return false;
        app::reset();
        return true;
    }();
    ASSERT_TRUE(done);
}

// A new reservation with the start-up page states, for cases that lay out
// guest memory by hand.
inline void fresh_space() {
    std::memset(page_map, PageFree, sizeof page_map);
    mmap_hint = placement_start;
    brk_base = brk_cur = 0;
    ASSERT_TRUE(reserve_guest_space());
}

// Every case starts from a runtime as it was before any guest code ran, so
// that the cases of a binary pass in any order in one process.
class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (guest_base) app::reset();
    }
};
inline const bool reset_before_each_test = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
    return true;
}();

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Maps and fills the snippet's code at code_addr, plus a data page and a stack.
inline void load_snippet(const std::string& name) {
    ensure_guest_space();
    auto code = read_file(std::string(SNIPPET_DIR) + "/" + name + ".bin");
    ASSERT_FALSE(code.empty()) << name;
    ASSERT_EQ(map_pages(code_addr, static_cast<std::uint32_t>(code.size()), true, false), code_addr);
    std::memcpy(guest_base + code_addr, code.data(), code.size());
    ASSERT_EQ(map_pages(data_addr, 0x1000, true, false), data_addr);
    ASSERT_EQ(map_pages(stack_top - 0x10000, 0x10000, true, false), stack_top - 0x10000);
}

inline std::unique_ptr<cpu::Thread> make_thread(std::uint32_t pc, bool thumb = false, std::size_t cache_mib = 8) {
    cpu::JitFailure failure;
    auto t = cpu::Thread::create(cache_mib, &failure);
    if (!t) {
        ADD_FAILURE() << "no thread: " << failure.text;
        std::abort();
    }
    t->tid = 1000;
    t->regs()[13] = stack_top;
    t->regs()[15] = pc;
    t->jit->SetCpsr(thumb ? 0x30 : 0x10);
    t->jit->SetFpscr(0);
    return t;
}

// Makes a symbolic link; false when the host makes none. (The C++ library
// of the Windows build has no links, and wine 8 accepts the Windows call but
// makes nothing.)
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
    const DWORD folder = std::filesystem::is_directory(link.parent_path() / target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    CreateSymbolicLinkW(link.c_str(), target.c_str(), folder | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    return (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES &&
            (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) ||
           std::filesystem::is_symlink(link);
#else
    std::filesystem::create_symlink(target, link);
    return true;
#endif
}

// Removes the log folder of a run that passed when the run ends; a failed
// run keeps its logs to be read.
class RemoveLogsOfAPassedRun : public ::testing::EmptyTestEventListener {
public:
    explicit RemoveLogsOfAPassedRun(std::string folder) : folder_(std::move(folder)) {}
    void OnTestProgramEnd(const ::testing::UnitTest& run) override {
        if (!run.Passed()) return;
        close_log();  // Windows removes no file that is still open
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

private:
    std::string folder_;
};

// The folder of this run's test logs: made once by the first process of the
// run (mkdtemp, so no other user's or run's files are ever read) and handed
// to the death tests' child processes through the environment. The process
// that made it removes it when its run passed.
inline std::string test_log_folder() {
    static const std::string folder = [] {
        if (const char* inherited = std::getenv("VORN12_TEST_LOGS")) return std::string(inherited);
        std::string pattern = std::string(::testing::TempDir()) + "vorn12-test-logs-XXXXXX";
#ifdef _WIN32
        // A folder that did not exist before: made with a fresh random name.
        for (;;) {
            std::string name = pattern.substr(0, pattern.size() - 6) + std::to_string(host::random_u32());
            std::error_code ec;
            if (std::filesystem::create_directory(name, ec)) {
                pattern = name;
                break;
            }
            if (ec) return std::string();
        }
        _putenv_s("VORN12_TEST_LOGS", pattern.c_str());
#else
        if (!mkdtemp(pattern.data())) return std::string();
        setenv("VORN12_TEST_LOGS", pattern.c_str(), 1);
#endif
        ::testing::UnitTest::GetInstance()->listeners().Append(new RemoveLogsOfAPassedRun(pattern));
        return pattern;
    }();
    return folder;
}
// Made as the test program starts, before any death test spawns its child
// (and not at all by a run that only lists the tests).
class MakeTheLogFolderAtStart : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override { test_log_folder(); }
};
inline const bool log_folder_at_start = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new MakeTheLogFolderAtStart);
    return true;
}();

inline std::string test_log_path() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& ch : name)
        if (ch == '/') ch = '_';
    return test_log_folder() + "/" + name + ".log";
}

// Sends log lines to a file of the running test's own.
inline void open_test_log() {
    std::string path = test_log_path();
    log_file = std::fopen(path.c_str(), "w");
    if (!log_file) ADD_FAILURE() << "cannot open the test log " << path;
}

inline std::vector<std::string> log_lines() {
    std::ifstream in(test_log_path());
    if (!in) ADD_FAILURE() << "cannot read the test log " << test_log_path();
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The last n lines of the test's log, joined with line breaks.
inline std::string last_log_lines(std::size_t n) {
    auto lines = log_lines();
    std::string out;
    for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

}  // namespace test

namespace test {

// Runs `body` in a child process that logs to the test's log file; the child
// must end with `code`.
inline void expect_exit(int code, const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            open_test_log();
            body();
            std::exit(200);
        },
        ::testing::ExitedWithCode(code), "");
}

}  // namespace test
