// The log, fatal errors and the game's exit.
#include <regex>
#include <thread>

#include "tests/core/guest_fixture.h"

namespace {

// Of the 10000 bytes, the last 1809 are dropped and not carried over to a line of their own, so
// two calls give exactly two lines.
TEST(Log, LongLineIsCutTo8191Bytes) {
    test::open_test_log();
    std::string text(10000, 'x');
    log_printf("%s", text.c_str());
    log_printf("after");
    close_log();
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(8191, 'x'));
    EXPECT_EQ(lines[1], "after");
}

TEST(Log, ConsoleEchoOnlyWhenAsked) {
    ::testing::internal::CaptureStderr();
    // The flag is shared by the whole test program, so it is set before the first line and put
    // back to false at the end.
    console_echo = false;
    log_printf("quiet");
    console_echo = true;
    log_printf("loud %d", 7);
    console_echo = false;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "loud 7\n");
}

TEST(Log, LinesAfterCloseAreDropped) {
    test::open_test_log();
    log_printf("one");
    close_log();
    log_printf("two");
    // Five lines are asked for, but only the one logged before the close is there.
    EXPECT_EQ(test::last_log_lines(5), "one\n");
}

TEST(LogDeath, FatalErrorEndsWithItsLineAndCode1) {
    test::expect_exit(1, [] {
        log_printf("before");
        fatal_error("broken %s %d", "thing", 42);
    });
    EXPECT_EQ(test::last_log_lines(2), "before\nfatal: broken thing 42\n");
}

TEST(LogDeath, FatalMessageIsCutTo4095Bytes) {
    const std::string text(5000, 'y');
    test::expect_exit(1, [&] { fatal_error("%s", text.c_str()); });
    // The limit counts the message without its prefix: 7 + 4095 bytes, well under the 8191 of a
    // whole line.
    EXPECT_EQ(test::last_log_lines(1), "fatal: " + std::string(4095, 'y') + "\n");
}

TEST(LogDeath, ExitGameLogsTheCodeAndExitsWithIt) {
    test::expect_exit(3, [] { exit_game(3); });
    EXPECT_EQ(test::last_log_lines(1), "game exited with code 3\n");
}

TEST(LogDeath, ExitGameWithMinusOne) {
    // All 32 bits are the exit code; Linux keeps the low 8 of them,
    // Windows all 32.
#ifdef _WIN32
    test::expect_exit(-1, [] { exit_game(-1); });
#else
    // -1 is 0xffffffff, whose low 8 bits are 255; the log line still shows the signed value.
    test::expect_exit(255, [] { exit_game(-1); });
#endif
    EXPECT_EQ(test::last_log_lines(1), "game exited with code -1\n");
}

TEST(LogDeath, ExitGameWhileAnotherThreadLogs) {
    test::expect_exit(4, [] {
        // The loop never ends, so the thread can't be joined, and destroying it while joinable
        // would call std::terminate.
        std::thread([] {
            for (;;) log_printf("noise");
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        exit_game(4);
    });
    auto lines = test::log_lines();
    ASSERT_FALSE(lines.empty());
    std::size_t exits = 0;
    for (const auto& l : lines) {
        // Comparing whole lines catches a line torn or mixed with another thread's.
        EXPECT_TRUE(l == "noise" || l == "game exited with code 4") << l;
        exits += l == "game exited with code 4";
    }
    EXPECT_EQ(exits, 1u);
}

}  // namespace
