// Start-up and supervisor-call settings end to end: the reservation refused
// under an address-space limit, an interpreter that starts in Thumb state,
// and VORN_CONSOLE and VORN_SLOWLOG read from the environment.
#include <algorithm>
#include <cstring>
#include <regex>

#include "tests/startup/run_vorn12.h"

namespace {

using test::fs::path;

const path guest_bin = GUEST_BIN;

TEST(StartupPaths, ReservationRefusedUnderAnAddressSpaceLimit) {
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", guest_bin / "hello_arm");
    auto r = test::run_vorn12(dir, {"--rootfs", root.string()}, {}, 120, nullptr, rlim_t{2} << 30);  // ulimit -v 2097152
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "fatal: could not reserve the 4 GiB guest address space") << test::joined(r.log);
}

// The interpreter's entry is odd: the run starts in Thumb state at the even
// address, and the start line shows the entry as it is.
TEST(StartupPaths, InterpreterWithAThumbEntry) {
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", guest_bin / "hello_arm");
    test::fs::copy_file(guest_bin / "thumb_interpreter", root / "lib" / "ld-linux-armhf.so.3",
                        test::fs::copy_options::overwrite_existing);
    const std::string image = test::read_file(guest_bin / "thumb_interpreter");
    ASSERT_GE(image.size(), 28u);
    std::uint32_t entry;
    std::memcpy(&entry, image.data() + 24, 4);
    ASSERT_EQ(entry & 1, 1u);
    auto r = test::run_vorn12(dir, {"--rootfs", root.string()});
    EXPECT_EQ(r.exit_code, 4) << test::joined(r.log);
    ASSERT_EQ(r.log.size(), 5u) << test::joined(r.log);
    char start_line[64];
    std::snprintf(start_line, sizeof start_line, "starting game (interp at 00000000, entry %08x)", entry);
    EXPECT_EQ(r.log[2], start_line);
    EXPECT_EQ(r.log[3], "the interpreter runs in Thumb state");
    EXPECT_EQ(r.log[4], "game exited with code 4");
}

TEST(StartupPaths, ConsoleEchoOnlyWithVornConsole) {
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", guest_bin / "hello_arm");
    for (const char* value : {"1", ""}) {
        auto r = test::run_vorn12(dir, {"--rootfs", root.string()}, {std::string("VORN_CONSOLE=") + value});
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.log.size(), 5u) << test::joined(r.log);
        EXPECT_EQ(r.error_output, test::joined(r.log)) << "every log line, with VORN_CONSOLE=" << value;
    }
    auto r = test::run_vorn12(dir, {"--rootfs", root.string()});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.error_output, "");
}

// A system call of 5 ms is logged with its number, whatever the value of
// VORN_SLOWLOG, the empty one included; with the variable unset nothing is.
TEST(StartupPaths, SlowCallsLoggedWithVornSlowlog) {
    path dir = test::scratch_dir();
    path root = test::make_root(dir, "base", guest_bin / "hello_arm");
    const std::regex slow_line(R"(\[1000\] slow svc 0 nr=(\d+) \([0-9a-f]+ [0-9a-f]+ [0-9a-f]+\) \d+\.\d ms)");
    // The numbers of the slow lines: the sleep's, and any other call's that
    // took more than 2 ms.
    auto slow_numbers = [&](const std::vector<std::string>& log) {
        std::vector<std::string> numbers;
        std::smatch m;
        for (const auto& line : log)
            if (std::regex_match(line, m, slow_line)) numbers.push_back(m[1]);
        return numbers;
    };
    for (const char* value : {"1", ""}) {
        auto r = test::run_vorn12(dir, {"--rootfs", root.string(), "sleep"}, {std::string("VORN_SLOWLOG=") + value});
        ASSERT_EQ(r.exit_code, 3) << test::joined(r.log);
        auto numbers = slow_numbers(r.log);
        // glibc's nanosleep is clock_nanosleep (265) with clock 0 and no flags.
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), "265"), numbers.end())
            << "VORN_SLOWLOG=" << value << "\n" << test::joined(r.log);
    }
    auto r = test::run_vorn12(dir, {"--rootfs", root.string(), "sleep"});
    ASSERT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.log.size(), 5u) << test::joined(r.log);
}

}  // namespace
