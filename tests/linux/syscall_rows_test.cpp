// The system-call frame and its inline rows, called directly on one guest
// thread: results in r0, the records written to guest memory, and -14 for
// every output or input range that is not wholly mapped.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/host_services.h"
#include "linux/threads.h"
#include "tests/linux/syscall_fixture.h"

namespace {

using test::scratch;
using test::scratch_end;
using test::syscall;

// -38 is ENOSYS, the answer to a number without a row, and -14 is EFAULT.
constexpr std::int32_t enosys = -38, efault = -14;

// ---- Frame --------------------------------------------------------------

// The numbers the table serves. 389, 398 and 435 are rows that answer -38
// without a report.
constexpr std::uint32_t served[] = {
    1,   3,   4,   5,   6,   10,  12,  19,  20,  33,  37,  38,  39,  40,  41,  45,  54,  55,  60,  63,  64,
    78,  85,  91,  93,  116, 118, 120, 122, 125, 140, 145, 146, 148, 150, 151, 152, 153, 154, 155, 156, 157,
    158, 159, 160, 162, 163, 168, 172, 174, 175, 180, 183, 186, 191, 192, 194, 195, 196, 197, 199, 200, 201,
    202, 217, 220, 221, 224, 238, 240, 241, 242, 248, 256, 263, 264, 265, 268, 281, 322, 323, 327, 328, 329,
    332, 334, 336, 338, 348, 358, 369, 382, 384, 389, 397, 398, 403, 406, 407, 412, 414, 422, 435, 439,
    0xF0002, 0xF0005, 0xF0006};

// A linear search, so the list needs no order. A row added to the table must be added to it as
// well, or the test below expects a report for that number.
bool is_served(std::uint32_t nr) { return std::find(std::begin(served), std::end(served), nr) != std::end(served); }

// Every other number is unserved: -38, and one report the first time. The
// served ones are called with zero registers (but for the two exits and the
// two polls, which would wait for ever on no descriptors) and report nothing.
TEST(SyscallFrame, UnservedNumbersAreReportedOnceEach) {
    std::vector<std::uint32_t> unserved;
    for (std::uint32_t nr = 0; nr <= 440; ++nr)
        if (!is_served(nr)) unserved.push_back(nr);
    // ARM's private calls start at 0xF0000. The numbers around the three served ones are tried
    // too.
    for (std::uint32_t nr = 0xF0000; nr <= 0xF0008; ++nr)
        if (!is_served(nr)) unserved.push_back(nr);
    // The largest number there is, far outside any table. It comes last here and so must come last
    // in the log.
    unserved.push_back(0xFFFFFFFF);
    test::expect_exit(0, [&] {
        // With zero registers several served calls act on descriptor 0, so they get a file system
        // set up for the test.
        test::open_standard_descriptors();
        for (std::uint32_t nr : served)
            if (nr != 1 && nr != 248 && nr != 336 && nr != 414) syscall(nr);
        // The second round must give -38 again but add no line to the log, which the comparison
        // below would show as a surplus report.
        for (int round = 0; round < 2; ++round)
            for (std::uint32_t nr : unserved)
                if (syscall(nr) != enosys) std::exit(2);
        std::exit(0);
    });
    std::vector<std::string> expected, reports;
    for (std::uint32_t nr : unserved) {
        char line[64];
        // The # flag of printf adds 0x except for zero: 983040 is followed by (0xf0000), but 0 by
        // (0).
        std::snprintf(line, sizeof line, "unimplemented syscall %u (%#x)", nr, nr);
        expected.push_back(line);
    }
    // rfind with position 0 asks whether the line starts with the text. Other log lines are passed
    // over.
    for (const std::string& line : test::log_lines())
        if (line.rfind("unimplemented syscall ", 0) == 0) reports.push_back(line);
    // Compares the order as well as the contents, so a missing, repeated or misplaced report
    // fails.
    EXPECT_EQ(reports, expected);
    // Checks the expected text itself against a written-out line, so a slip in building it cannot
    // go unnoticed.
    EXPECT_EQ(expected.front(), "unimplemented syscall 0 (0)");
}

TEST(SyscallFrame, TraceLineCarriesEntryRegistersAndResult) {
    test::expect_exit(0, [] {
        test::open_standard_descriptors();
        // Set inside the lambda, whose std::exit ends the process it runs in, so the tracing does
        // not spread to other tests.
        verbose_level = 1;
        // r0 goes in as 5 and comes out as 1000. The line must show 5, so the arguments have to be
        // kept before the call overwrites r0.
        syscall(20, {5, 6, 7, 8, 9, 10});
        syscall(54, {1, 0x5401, 0xFFFFFFFF, 0});
        // 0xFFFFFFE7 is -25 as a signed number. Reading r0 directly checks that the traced result
        // is also the one the guest gets.
        std::exit(test::syscall_thread().regs()[0] == 0xFFFFFFE7u ? 0 : 2);
    });
    // Four arguments are shown, in hexadecimal without a prefix, and the result in decimal; the
    // values 9 and 10 from r4 and r5 do not appear.
    EXPECT_EQ(test::log_lines(), (std::vector<std::string>{
                                     "[1000] syscall 20(5, 6, 7, 8) = 1000",
                                     "[1000] syscall 54(1, 5401, ffffffff, 0) = -25",
                                 }));
}

// One table row: the call's number, its six argument registers and the r0 it must give. Registers
// left out are zero.
struct RowCase {
    const char* name;
    std::uint32_t nr;
    std::array<std::uint32_t, 6> r;
    std::int32_t expected;
};
// GoogleTest finds this function through the namespace of its argument, so it must stay beside the
// type. Failures then name the row instead of printing raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

// The rows run with descriptors 0, 1 and 2 open, and pointers into the
// scratch area find zero bytes there.
class FixedResult : public ::testing::TestWithParam<RowCase> {
protected:
    void SetUp() override {
        // Zeros instead of the usual 0xAA, so that a timeout read from the scratch area means not
        // to wait at all.
        test::fresh_scratch(0);
        test::open_standard_descriptors();
    }
};

TEST_P(FixedResult, InR0) {
    const RowCase& c = GetParam();
    // A timeout of -1 seconds for the row that expects a negative one to be refused. It is written
    // for each row, since a row can only hold registers.
    test::put_guest_value(scratch + 0x100, std::array<std::int32_t, 2>{-1, 0});
    EXPECT_EQ(syscall(c.nr, c.r), c.expected);
}

constexpr std::array<std::uint32_t, 6> none{};

// Umask gives 022 whatever it is passed, and octal 022 is 2 * 8 + 2 = 18. Poll refuses 1025
// entries because the descriptor limit is 1024, before it looks at one of them. 0xFFFFFF9C is
// -100, which stands for the current folder in calls that take a folder descriptor.
INSTANTIATE_TEST_SUITE_P(
    Table, FixedResult,
    ::testing::Values(RowCase{"Getpid", 20, none, 1000}, RowCase{"Getppid", 64, none, 1},
                      RowCase{"Getuid32", 199, none, 1000}, RowCase{"Getgid32", 200, none, 1000},
                      RowCase{"Geteuid32", 201, none, 1000}, RowCase{"Getegid32", 202, none, 1000},
                      RowCase{"Gettid", 224, none, 1000}, RowCase{"UmaskIsOctal022", 60, {0777}, 18},
                      RowCase{"IoctlTcgetsNoTerminal", 54, {0, 0x5401}, -25},
                      RowCase{"IoctlFionbio", 54, {1, 0x5421, scratch}, 0},
                      RowCase{"IoctlFioclex", 54, {2, 0x5451}, 0},
                      RowCase{"IoctlClosedDescriptor", 54, {99, 0x5401}, -9},
                      RowCase{"IoctlFionbioClosedDescriptor", 54, {99, 0x5421, scratch}, -9},
                      RowCase{"SocketNoAddressFamily", 281, {2, 1, 0}, -97},
                      RowCase{"Mprotect", 125, {0x30000, 0x1000, 0}, 0}, RowCase{"Mlock", 150, none, 0},
                      RowCase{"Munlock", 151, {0x30000, 0x1000}, 0}, RowCase{"Mlockall", 152, {3}, 0},
                      RowCase{"Munlockall", 153, none, 0}, RowCase{"SchedSetparam", 154, {0, scratch}, 0},
                      RowCase{"SchedGetparam", 155, {0, scratch}, 0},
                      RowCase{"SchedSetscheduler", 156, {0, 1, scratch}, 0},
                      RowCase{"SchedGetscheduler", 157, none, 0}, RowCase{"SchedGetPriorityMax", 159, {1}, 0},
                      RowCase{"SchedYield", 158, none, 0}, RowCase{"SchedGetPriorityMin", 160, none, 0},
                      RowCase{"PollNothing", 168, {0, 0, 0}, 0},
                      RowCase{"PollMoreEntriesThanDescriptors", 168, {scratch, 1025, 0}, -22},
                      RowCase{"Prctl", 172, {15, 0}, 0},
                      RowCase{"Sigaltstack", 186, none, 0}, RowCase{"Madvise", 220, none, 0},
                      RowCase{"SchedSetaffinity", 241, none, 0},
                      // A zero timeout at `scratch`; 8, the size of the unused signal mask.
                      RowCase{"PpollZeroTimeout", 336, {0, 0, scratch, 0, 8}, 0},
                      RowCase{"PpollNegativeTimeout", 336, {0, 0, scratch + 0x100, 0, 8}, -22},
                      RowCase{"PpollSignalMaskSize", 336, {0, 0, scratch, scratch, 16}, -22},
                      RowCase{"PpollTime64ZeroTimeout", 414, {0, 0, scratch, 0, 8}, 0},
                      RowCase{"SetRobustList", 338, {0x30000, 12}, 0},
                      // Descriptor 0 itself (futimens): it keeps no times.
                      RowCase{"UtimensatStandardDescriptor", 348, {0, 0, 0, 0}, 0},
                      RowCase{"UtimensatClosedDescriptor", 348, {99, 0, 0, 0}, -9},
                      RowCase{"UtimensatNullPathFromTheCurrentFolder", 348, {0xFFFFFF9C, 0, 0, 0}, -14},
                      RowCase{"UtimensatTime64StandardDescriptor", 412, {1, 0, 0, 0}, 0},
                      RowCase{"UtimensatTime64ClosedDescriptor", 412, {99, 0, 0, 0}, -9},
                      RowCase{"MembarrierSilent", 389, none, enosys}, RowCase{"RseqSilent", 398, none, enosys},
                      RowCase{"Clone3Silent", 435, none, enosys}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyscallRows, SetTidAddressRecordsTheWordAndGivesTheTid) {
    EXPECT_EQ(syscall(256, {0x30010}), 1000);
    EXPECT_EQ(linux::clear_child_tid(), 0x30010u);
    // The recorded address outlives the call. It is cleared so that later tests do not run with a
    // word in the scratch area still registered.
    linux::set_clear_child_tid(0);
}

TEST(SyscallRows, ArmSetTlsThenGetTls) {
    EXPECT_EQ(syscall(0xF0005, {0x12345678}), 0);
    // Checks the field as well as the call that reads it back, as guest code can also read the
    // thread pointer without a system call.
    EXPECT_EQ(test::syscall_thread().tls_ro, 0x12345678u);
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(0xF0006)), 0x12345678u);
}

// ---- Signals ------------------------------------------------------------

struct SignalCase {
    const char* name;
    std::uint32_t nr;
    // The two registers after r0, which the test always fills with 1000. kill and tkill take the
    // signal from r1, tgkill from r2.
    std::uint32_t r1, r2;
    std::uint32_t fatal_signal;  // 0: the call gives 0
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalRule : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalRule, FatalSignalsEndTheRunOthersGiveZero) {
    const SignalCase& c = GetParam();
    if (c.fatal_signal == 0) {
        EXPECT_EQ(syscall(c.nr, {1000, c.r1, c.r2}), 0);
        return;
    }
    // A fatal signal ends the process with status 1, so the call runs in a lambda whose exit can
    // be observed.
    test::expect_exit(1, [&] {
        // Gives the status register a known value, which the dump checked below must show.
        test::syscall_thread().jit->SetCpsr(0x10);
        syscall(c.nr, {1000, c.r1, c.r2});
    });
    auto lines = test::log_lines();
    // Must come before the index below: with fewer than six lines, size() - 6 would wrap to a huge
    // number.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines.back(), "fatal: the game aborted (signal " + std::to_string(c.fatal_signal) + ")");
    // The register dump comes before the fatal line, and its part with the status register is the
    // sixth line from the end.
    EXPECT_EQ(lines[lines.size() - 6], "guest state (tid 1000): cpsr=00000010");
}

// A 32-bit mask shifted by 47 can act as a shift by 47 - 32 = 15, which would make signal 47 look
// like the fatal 15. In the first tgkill row the 6 stands in r1, where that call has a thread id;
// its signal is the 0 in r2, so the run goes on.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalRule,
    ::testing::Values(SignalCase{"KillZero", 37, 0, 0, 0}, SignalCase{"KillUser1", 37, 10, 0, 0},
                      SignalCase{"KillAbort", 37, 6, 0, 6}, SignalCase{"KillTerm", 37, 15, 0, 15},
                      SignalCase{"KillIll", 37, 4, 0, 4}, SignalCase{"TkillKill", 238, 9, 0, 9},
                      SignalCase{"TkillAlarm", 238, 14, 0, 0},
                      // 47 must not be read as bit 15 of the mask.
                      SignalCase{"KillAboveMask", 37, 47, 0, 0},
                      SignalCase{"TgkillTakesR2NotR1", 268, 6, 0, 0}, SignalCase{"TgkillSegv", 268, 0, 11, 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyscallRows, RtSigactionClearsTheOldActionOnly) {
    test::fresh_scratch();
    EXPECT_EQ(syscall(174, {6, 0, scratch, 8}), 0);
    // The old action takes 20 bytes in this record. The four bytes after it must keep the 0xAA
    // fill.
    EXPECT_TRUE(test::untouched(scratch, 20, 0));
    EXPECT_TRUE(test::untouched(scratch + 20, 4));
    // A new action alone is accepted as well; with no place for the old one there is nothing to
    // write.
    EXPECT_EQ(syscall(174, {6, scratch + 100, 0, 8}), 0);
}

TEST(SyscallRows, RtSigprocmaskClearsAtMost128Bytes) {
    test::fresh_scratch();
    EXPECT_EQ(syscall(175, {0, 0, scratch, 8}), 0);
    EXPECT_TRUE(test::untouched(scratch, 8, 0));
    EXPECT_TRUE(test::untouched(scratch + 8, 4));
    // The size 1000 is the guest's claim. The call succeeds but clears only 128 bytes, so the byte
    // at scratch + 0x180 (0x100 + 128) is the first left alone.
    EXPECT_EQ(syscall(175, {0, 0, scratch + 0x100, 1000}), 0);
    EXPECT_TRUE(test::untouched(scratch + 0x100, 128, 0));
    EXPECT_TRUE(test::untouched(scratch + 0x180, 4));
}

// ---- Clocks -------------------------------------------------------------

std::int64_t process_cpu() { return cpu_clock_ns(host::CpuClock::process); }
// The table below holds plain functions without arguments, so each processor clock gets a wrapper
// that fixes its kind.
std::int64_t thread_cpu() { return cpu_clock_ns(host::CpuClock::thread); }

// Pairs a clock id of the guest with the host clock it must match, for the 32-bit and the 64-bit
// form of the call.
struct ClockCase {
    const char* name;
    std::uint32_t nr, clock;
    bool wide;  // the 16-byte record of the 64-bit calls
    std::int64_t (*now)();  // the clock the call must read
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ClockRule : public ::testing::TestWithParam<ClockCase> {};

// Brackets the call between two readings of the expected clock. The guest's value must lie between
// them, which another clock would hardly do.
TEST_P(ClockRule, ReadsTheNamedClock) {
    const ClockCase& c = GetParam();
    test::fresh_scratch();
    const std::int64_t before = c.now();
    ASSERT_EQ(syscall(c.nr, {c.clock, scratch}), 0);
    const std::int64_t after = c.now();
    std::int64_t sec, nsec;
    // The wide record has two 64-bit fields and the narrow one two 32-bit fields. The bytes after
    // each must stay untouched.
    if (c.wide) {
        sec = test::guest_value<std::int64_t>(scratch);
        nsec = test::guest_value<std::int64_t>(scratch + 8);
        EXPECT_TRUE(test::untouched(scratch + 16, 4));
    } else {
        sec = test::guest_value<std::int32_t>(scratch);
        nsec = test::guest_value<std::int32_t>(scratch + 4);
        EXPECT_TRUE(test::untouched(scratch + 8, 4));
    }
    EXPECT_GE(nsec, 0);
    EXPECT_LT(nsec, 1000000000);
    // Joins both fields in 64 bits. The seconds since 1970 times 10^9 would not fit 32.
    const std::int64_t read = sec * 1000000000 + nsec;
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
}

// The coarse and alarm clocks give the full precision of the plain realtime clock, or they could
// fall below the first reading. An id the table does not know, such as 99, reads the monotonic
// clock and is not refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ClockRule,
    ::testing::Values(ClockCase{"Realtime", 263, 0, false, realtime_ns},
                      ClockCase{"Monotonic", 263, 1, false, monotonic_ns},
                      ClockCase{"ProcessCpuTime", 263, 2, false, process_cpu},
                      ClockCase{"ThreadCpuTime", 263, 3, false, thread_cpu},
                      ClockCase{"MonotonicRaw", 263, 4, false, monotonic_ns},
                      ClockCase{"RealtimeCoarse", 263, 5, false, realtime_ns},
                      ClockCase{"RealtimeAlarm", 263, 8, false, realtime_ns},
                      ClockCase{"ThreadCpuClockId", 263, 0xFFFFFFFE, false, monotonic_ns},
                      ClockCase{"NoSuchClock", 263, 99, false, monotonic_ns},
                      ClockCase{"Realtime64", 403, 0, true, realtime_ns},
                      ClockCase{"Monotonic64", 403, 1, true, monotonic_ns},
                      ClockCase{"ProcessCpuTime64", 403, 2, true, process_cpu},
                      ClockCase{"ThreadCpuTime64", 403, 3, true, thread_cpu}),
    [](const auto& info) { return std::string(info.param.name); });

// A null record counts as none given: the result is 0, not -14 as for an address that is not null
// and not mapped.
TEST(SyscallRows, ClockGettimeWithoutRecordWritesNothing) {
    test::fresh_scratch();
    EXPECT_EQ(syscall(263, {0, 0}), 0);
    EXPECT_EQ(syscall(403, {1, 0}), 0);
    EXPECT_TRUE(test::untouched(scratch, test::scratch_size));
}

// One nanosecond, but for the CPU-time clocks, which step as the host's do.
TEST(SyscallRows, ClockGetresGivesTheStepOfTheClock) {
    test::fresh_scratch();
    EXPECT_EQ(syscall(264, {1, scratch}), 0);
    EXPECT_EQ(test::guest_value<std::int32_t>(scratch), 0);
    // Seconds 0 and nanoseconds 1: the step is a single nanosecond.
    EXPECT_EQ(test::guest_value<std::int32_t>(scratch + 4), 1);
    EXPECT_TRUE(test::untouched(scratch + 8, 8));
    EXPECT_EQ(syscall(406, {0, scratch + 0x100}), 0);
    EXPECT_EQ(test::guest_value<std::int64_t>(scratch + 0x100), 0);
    EXPECT_EQ(test::guest_value<std::int64_t>(scratch + 0x108), 1);
    EXPECT_TRUE(test::untouched(scratch + 0x110, 4));
    EXPECT_EQ(syscall(264, {1, 0}), 0);
    // The clock ids 2 and 3 are compared with what the host reports, since the step of the
    // processor clocks differs from host to host.
    for (auto [clock, which] : {std::pair{2u, host::CpuClock::process}, std::pair{3u, host::CpuClock::thread}}) {
        const std::int64_t step = cpu_clock_resolution_ns(which);
        ASSERT_EQ(syscall(264, {clock, scratch + 0x200}), 0);
        // The 64-bit factor makes the product 64 bits wide; in 32 bits three seconds would already
        // overflow.
        EXPECT_EQ(test::guest_value<std::int32_t>(scratch + 0x200) * std::int64_t{1000000000} +
                      test::guest_value<std::int32_t>(scratch + 0x204),
                  step)
            << clock;
        ASSERT_EQ(syscall(406, {clock, scratch + 0x300}), 0);
        EXPECT_EQ(test::guest_value<std::int64_t>(scratch + 0x308), step % 1000000000) << clock;
    }
}

// Sleeping costs the process and the thread no processor time, as the
// monotonic clock would count it.
TEST(SyscallRows, CpuTimeClocksDoNotCountASleep) {
    test::fresh_scratch();
    // Each reading overwrites the same record, so the value is taken out before the next call.
    auto read = [](std::uint32_t clock) {
        EXPECT_EQ(syscall(403, {clock, scratch}), 0);
        return test::guest_value<std::int64_t>(scratch) * 1000000000 + test::guest_value<std::int64_t>(scratch + 8);
    };
    // The monotonic clock is read last before the sleep and first after it, so its span holds the
    // sleep and little else.
    const std::int64_t process = read(2), thread = read(3), wall = read(1);
    // A request of 0 seconds and 200,000,000 nanoseconds, that is 0.2 s.
    test::put_guest_value(scratch + 0x100, std::array<std::int32_t, 2>{0, 200000000});
    ASSERT_EQ(syscall(162, {scratch + 0x100, 0}), 0);
    EXPECT_GE(read(1) - wall, 200000000);
    // The limit is half the sleep. A clock that counted waiting would show at least 0.2 s, while
    // the work of these few calls stays far below 0.1 s.
    EXPECT_LT(read(2) - process, 100000000);
    EXPECT_LT(read(3) - thread, 100000000);
}

TEST(SyscallRows, GettimeofdayInMicrosecondsAndZeroTimezone) {
    test::fresh_scratch();
    // Divided down to whole microseconds like the guest's value, so that rounding cannot put the
    // result before the first reading.
    const std::int64_t before = realtime_ns() / 1000;
    ASSERT_EQ(syscall(78, {scratch, scratch + 8}), 0);
    const std::int64_t after = realtime_ns() / 1000;
    const std::int64_t sec = test::guest_value<std::int32_t>(scratch);
    const std::int64_t usec = test::guest_value<std::int32_t>(scratch + 4);
    EXPECT_LT(usec, 1000000);
    EXPECT_GE(sec * 1000000 + usec, before);
    EXPECT_LE(sec * 1000000 + usec, after);
    // The time zone lies directly behind the 8-byte time and takes 8 bytes itself, both fields
    // zero.
    EXPECT_TRUE(test::untouched(scratch + 8, 8, 0));
    EXPECT_TRUE(test::untouched(scratch + 16, 4));
    // Both records may be left out together.
    EXPECT_EQ(syscall(78, {0, 0}), 0);
}

// A request whose seconds x 10^9 leaves the 64-bit range must not wrap into
// a sleep of centuries: these calls all return (only yield).
TEST(SyscallRows, SleepsInThePastOrFarBelowZeroOnlyYield) {
    test::fresh_scratch();
    test::put_guest_value(scratch, std::array<std::int32_t, 2>{1, 0});  // 1970 + 1 s
    // The flag 1 makes the time absolute. One second after 1970 is long past, so the call returns
    // at once.
    EXPECT_EQ(syscall(265, {0, 1, scratch, scratch + 0x100}), 0);
    EXPECT_TRUE(test::untouched(scratch + 0x100, 8)) << "the remainder is never written";
    test::put_guest_value(scratch + 0x20, std::array<std::int64_t, 2>{1, 0});
    EXPECT_EQ(syscall(407, {1, 1, scratch + 0x20, 0}), 0);
    // -9223372037 * 10^9 is about 145 million below the smallest 64-bit number. Wrapped, it would
    // be a huge positive wait.
    test::put_guest_value(scratch + 0x40, std::array<std::int64_t, 2>{-9223372037, 0});
    EXPECT_EQ(syscall(407, {1, 0, scratch + 0x40, 0}), 0);
    // The extreme value, together with an absolute time, which takes a different path than the
    // relative request above.
    test::put_guest_value(scratch + 0x60, std::array<std::int64_t, 2>{std::numeric_limits<std::int64_t>::min(), 0});
    EXPECT_EQ(syscall(407, {0, 1, scratch + 0x60, 0}), 0);
    test::put_guest_value(scratch + 0x80, std::array<std::int32_t, 2>{0, -5});
    // A negative nanosecond count is not refused but treated as no wait.
    EXPECT_EQ(syscall(162, {scratch + 0x80, scratch + 0x88}), 0);
    EXPECT_TRUE(test::untouched(scratch + 0x88, 8, 0)) << "nanosleep clears its remainder";
}

// ---- Limits, processors, random bytes -------------------------------------

struct LimitCase {
    // The number by which the guest names the limit: 7 is the count of descriptors and 3 the
    // stack.
    std::uint32_t resource;
    std::uint64_t current, maximum;  // 64-bit record; the 32-bit one keeps the low words
};

class LimitRule : public ::testing::TestWithParam<LimitCase> {};

// Reads one limit through the 32-bit call and then the 64-bit one, which must agree. Setting the
// limit to its own value leaves it as it was for later tests.
TEST_P(LimitRule, BothRecordForms) {
    const LimitCase& c = GetParam();
    test::fresh_scratch();
    ASSERT_EQ(syscall(191, {c.resource, scratch}), 0);
    // The cast keeps the low word: 1024 stays 1024, and an unlimited value stays all ones, which
    // means unlimited in 32 bits too.
    EXPECT_EQ(test::guest_value<std::uint32_t>(scratch), static_cast<std::uint32_t>(c.current));
    EXPECT_EQ(test::guest_value<std::uint32_t>(scratch + 4), static_cast<std::uint32_t>(c.maximum));
    EXPECT_TRUE(test::untouched(scratch + 8, 4));
    // The limits themselves as the new limit: set again, never written.
    const std::array<std::uint64_t, 2> same{c.current, c.maximum};
    test::put_guest_value(scratch + 0x100, same);
    // The new limit is read at scratch + 0x100 and the old one written at scratch + 0x200, apart
    // from each other so that a mix-up shows.
    ASSERT_EQ(syscall(369, {0, c.resource, scratch + 0x100, scratch + 0x200}), 0);
    EXPECT_EQ((test::guest_value<std::array<std::uint64_t, 2>>(scratch + 0x100)), same);
    EXPECT_EQ(test::guest_value<std::uint64_t>(scratch + 0x200), c.current);
    EXPECT_EQ(test::guest_value<std::uint64_t>(scratch + 0x208), c.maximum);
    EXPECT_TRUE(test::untouched(scratch + 0x210, 4));
}

constexpr std::uint64_t unlimited64 = ~std::uint64_t{0};
constexpr std::uint64_t unlimited32 = 0xFFFFFFFF;

INSTANTIATE_TEST_SUITE_P(Table, LimitRule,
                         ::testing::Values(LimitCase{3, 0x800000, unlimited64}, LimitCase{7, 1024, 4096},
                                           LimitCase{0, unlimited64, unlimited64},
                                           LimitCase{9, unlimited64, unlimited64}),
                         [](const auto& info) { return "Resource" + std::to_string(info.param.resource); });

TEST(SyscallRows, Ugetrlimit32BitUnlimitedIsAllOnes) {
    test::fresh_scratch();
    ASSERT_EQ(syscall(191, {3, scratch}), 0);
    EXPECT_EQ(test::guest_value<std::uint32_t>(scratch + 4), unlimited32);
}

TEST(SyscallRows, Prlimit64WithoutOldRecordWritesNothing) {
    test::fresh_scratch();
    // With neither record the call has nothing to read or write, and still succeeds.
    EXPECT_EQ(syscall(369, {0, 7, 0, 0}), 0);
    EXPECT_TRUE(test::untouched(scratch, test::scratch_size));
}

// The descriptor limit is kept, and the guest file system enforces it; the
// old limit written is the one before the call.
TEST(SyscallRows, Prlimit64SetsTheDescriptorLimit) {
    test::fresh_scratch();
    test::open_standard_descriptors();
    using Limit = std::array<std::uint64_t, 2>;
    // The limit in force comes first and the maximum second. A limit of 4 allows descriptors 0 to
    // 3.
    test::put_guest_value(scratch, Limit{4, 8});
    ASSERT_EQ(syscall(369, {0, 7, scratch, scratch + 0x100}), 0);
    EXPECT_EQ(test::guest_value<Limit>(scratch + 0x100), (Limit{1024, 4096}));
    ASSERT_EQ(syscall(191, {7, scratch + 0x200}), 0);
    // The 32-bit call shows the new values, so both forms read one stored limit.
    EXPECT_EQ((test::guest_value<std::array<std::uint32_t, 2>>(scratch + 0x200)), (std::array<std::uint32_t, 2>{4, 8}));
    // Duplicating descriptor 1 takes the lowest free number, 3, the last one below the limit. The
    // next would be 4 and gives EMFILE (-24).
    EXPECT_EQ(syscall(41, {1}), 3);
    EXPECT_EQ(syscall(41, {1}), -24) << "descriptor 4 is at the limit";
    // The limit 8 would be allowed, but the maximum 9 is above the 8 set before, so the whole call
    // is refused with EPERM.
    test::put_guest_value(scratch, Limit{8, 9});
    EXPECT_EQ(syscall(369, {0, 7, scratch, 0}), -1) << "the maximum never rises again";
    // A limit above its own maximum makes no sense in itself and gives EINVAL.
    test::put_guest_value(scratch, Limit{9, 8});
    EXPECT_EQ(syscall(369, {0, 7, scratch, 0}), -22);
    // The record is 16 bytes and only its first half is mapped, so nothing may be taken from it.
    EXPECT_EQ(syscall(369, {0, 7, scratch_end - 8, 0}), efault);
    ASSERT_EQ(syscall(369, {0, 7, 0, scratch + 0x100}), 0);
    EXPECT_EQ(test::guest_value<Limit>(scratch + 0x100), (Limit{4, 8})) << "refused limits change nothing";
}

TEST(SyscallRows, SchedGetaffinityWritesExactlyTheGivenSize) {
    // hardware_concurrency may return 0 when it does not know; one processor is then assumed. More
    // than 32 do not fit the mask.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 32u);
    // 32 is handled apart because shifting a 32-bit number by 32 is undefined. For 4 processors
    // the mask is 16 - 1 = 0xF.
    const std::uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    test::fresh_scratch();
    // The result is 4 whatever size was asked for, while only the two bytes given are written.
    EXPECT_EQ(syscall(242, {0, 2, scratch}), 4);
    EXPECT_EQ(test::guest_value<std::uint16_t>(scratch), static_cast<std::uint16_t>(mask));
    EXPECT_TRUE(test::untouched(scratch + 2, 4));
    // Eight bytes get the 4-byte mask and four zeros.
    EXPECT_EQ(syscall(242, {0, 8, scratch + 0x100}), 4);
    EXPECT_EQ(test::guest_value<std::uint32_t>(scratch + 0x100), mask);
    EXPECT_TRUE(test::untouched(scratch + 0x104, 4, 0));
    EXPECT_TRUE(test::untouched(scratch + 0x108, 4));
    EXPECT_EQ(syscall(242, {0, 0, scratch + 0x200}), 4);
    EXPECT_TRUE(test::untouched(scratch + 0x200, 4));
}

TEST(SyscallRows, GetrandomFillsExactlyTheLength) {
    test::fresh_scratch();
    EXPECT_EQ(syscall(384, {scratch, 0, 0}), 0);
    EXPECT_TRUE(test::untouched(scratch, 4));
    EXPECT_EQ(syscall(384, {scratch, 7, 0}), 7);
    EXPECT_TRUE(test::untouched(scratch + 7, 4));
    EXPECT_EQ(syscall(384, {scratch + 0x100, 7, 1}), 7);
    // The two draws differ unless 56 random bits happen to agree, so equal bytes mean that the
    // generator started over.
    EXPECT_NE(std::memcmp(guest_base + scratch, guest_base + scratch + 0x100, 7), 0) << "each draw goes on";
}

// Lengths of several chunks are served whole: every chunk written, nothing
// past the length, the result as for a short length.
TEST(SyscallRows, LongGetrandomAndAffinityLengthsAreServedWhole) {
    // Three times 64 KiB and 0x77 bytes more, so the request ends in a short last piece.
    constexpr std::uint32_t big = 0x03000000, size = 0x30000 + 0x77;
    test::syscall_thread();
    ASSERT_EQ(map_pages(big, size + page_size, true, false), big);
    // Fills one byte past the length as well. That byte must still be 0xAA after both calls.
    std::memset(guest_base + big, 0xAA, size + 1);
    EXPECT_EQ(syscall(384, {big, size, 0}), static_cast<std::int32_t>(size));
    EXPECT_TRUE(test::untouched(big + size, 1));
    // 32 bytes at the start of each piece are compared with the fill; random bytes would match it
    // by chance once in 2^256.
    for (std::uint32_t chunk : {0x0u, 0x10000u, 0x20000u, 0x30000u})
        EXPECT_FALSE(test::untouched(big + chunk, 32)) << std::hex << chunk;
    // Only the first four bytes can hold the mask. The long rest is zeroed, over the random bytes
    // of the call before.
    EXPECT_EQ(syscall(242, {0, size, big}), 4);
    EXPECT_TRUE(test::untouched(big + 4, size - 4, 0));
    EXPECT_TRUE(test::untouched(big + size, 1));
    // Releases the range, so that later tests find the address free.
    unmap_pages(big, size + page_size);
}

// ---- Records ------------------------------------------------------------

TEST(SyscallRows, UnameFieldsAtTheirOffsets) {
    test::fresh_scratch();
    ASSERT_EQ(syscall(122, {scratch}), 0);
    const char* texts[6] = {"Linux", "nimbrel", "5.10.0", "#1 SMP PREEMPT", "armv7l", "(none)"};
    for (int i = 0; i < 6; ++i) {
        // Each field is 65 bytes with no gaps, so field 2 starts at byte 130.
        const std::uint32_t field = scratch + 65 * i;
        const std::size_t len = std::strlen(texts[i]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(guest_base + field), len), texts[i]);
        // The 65 - len bytes after the text include its terminator, so this also proves that the
        // text ends where it should.
        EXPECT_TRUE(test::untouched(field + len, 65 - len, 0)) << "field " << i << " is NUL-padded";
    }
    // Six fields of 65 bytes end at 390, the first byte that must not be written.
    EXPECT_TRUE(test::untouched(scratch + 390, 4));
}

TEST(SyscallRows, SysinfoFieldsAtTheirOffsets) {
    test::fresh_scratch();
    // Whole seconds, rounded down as the uptime is, so the bounds hold even when the call and a
    // reading share one second.
    const std::int64_t before = monotonic_ns() / 1000000000;
    ASSERT_EQ(syscall(116, {scratch}), 0);
    const std::int64_t after = monotonic_ns() / 1000000000;
    const std::int32_t uptime = test::guest_value<std::int32_t>(scratch);
    EXPECT_GE(uptime, before);
    EXPECT_LE(uptime, after);
    EXPECT_TRUE(test::untouched(scratch + 4, 12, 0));  // load averages
    // Total memory of 2 GiB and, in the next word, 1 GiB free. These are fixed numbers and do not
    // follow the host.
    EXPECT_EQ(test::guest_value<std::uint32_t>(scratch + 16), 0x80000000u);
    EXPECT_EQ(test::guest_value<std::uint32_t>(scratch + 20), 0x40000000u);
    EXPECT_TRUE(test::untouched(scratch + 24, 16, 0));
    // The process count is a 16-bit field. The padding after it and the two words for high memory
    // must be zero.
    EXPECT_EQ(test::guest_value<std::uint16_t>(scratch + 40), 10u);
    EXPECT_TRUE(test::untouched(scratch + 42, 10, 0));
    // The size of one memory unit: with 1, the two amounts above are in bytes.
    EXPECT_EQ(test::guest_value<std::uint32_t>(scratch + 52), 1u);
    EXPECT_TRUE(test::untouched(scratch + 56, 8, 0));
    // The record is 64 bytes long in the 32-bit layout.
    EXPECT_TRUE(test::untouched(scratch + 64, 4));
}

// ---- Unmapped guest ranges ----------------------------------------------

// Each call's range starts in the scratch area and runs into the unmapped
// page after it (or lies wholly outside): -14, and the mapped part keeps
// its bytes.
struct FaultCase {
    const char* name;
    std::uint32_t nr;
    std::array<std::uint32_t, 6> r;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class UnmappedRange : public ::testing::TestWithParam<FaultCase> {
protected:
    // Some rows name descriptor 1, which must be open or they would fail with a bad descriptor
    // before the range is looked at.
    void SetUp() override { test::open_standard_descriptors(); }
};

TEST_P(UnmappedRange, GivesEfaultAndWritesNothing) {
    const FaultCase& c = GetParam();
    // Done for each row: it puts back the 0xAA pattern and makes sure that the page behind the
    // area is unmapped.
    test::fresh_scratch();
    EXPECT_EQ(syscall(c.nr, c.r), efault);
    // The whole area is compared, so a call that writes the part that fits and only then fails is
    // caught. Ranges must be checked before the first write.
    EXPECT_TRUE(test::untouched(scratch, test::scratch_size));
}

// Lies far from the scratch area, so that no byte of a record placed here is mapped.
constexpr std::uint32_t unmapped = 0x38000000;

// The offsets split a record at the border: an 8-byte time at scratch_end - 4 has its seconds
// mapped and its microseconds not. The path row starts at the last mapped byte, which holds 0xAA
// and no terminator, so the text runs on into the unmapped page. Null is a fault for nanosleep,
// uname and getrandom here, while the clock calls accept it as no record.
INSTANTIATE_TEST_SUITE_P(
    Table, UnmappedRange,
    ::testing::Values(FaultCase{"GettimeofdayTimeval", 78, {scratch_end - 4, 0}},
                      FaultCase{"GettimeofdayTimezone", 78, {0, scratch_end - 4}},
                      FaultCase{"ClockGettime", 263, {0, scratch_end - 4}},
                      FaultCase{"ClockGettime64", 403, {1, scratch_end - 8}},
                      FaultCase{"ClockGetres", 264, {0, unmapped}},
                      FaultCase{"ClockGetres64", 406, {0, scratch_end - 12}},
                      FaultCase{"NanosleepRequest", 162, {scratch_end - 4, 0}},
                      FaultCase{"NanosleepNullRequest", 162, {0, 0}},
                      FaultCase{"NanosleepRemainder", 162, {scratch, scratch_end - 4}},
                      FaultCase{"ClockNanosleepRequest", 265, {1, 0, scratch_end - 4, 0}},
                      FaultCase{"ClockNanosleep64Request", 407, {1, 0, scratch_end - 8, 0}},
                      FaultCase{"Uname", 122, {scratch_end - 200}}, FaultCase{"UnameNull", 122, {0}},
                      FaultCase{"Sysinfo", 116, {unmapped}},
                      FaultCase{"Ugetrlimit", 191, {7, scratch_end - 4}},
                      FaultCase{"Prlimit64", 369, {0, 7, 0, scratch_end - 8}},
                      FaultCase{"SchedGetaffinity", 242, {0, 16, scratch_end - 8}},
                      FaultCase{"Getrandom", 384, {scratch_end - 3, 7, 0}},
                      FaultCase{"GetrandomNull", 384, {0, 1, 0}},
                      FaultCase{"RtSigaction", 174, {6, 0, scratch_end - 10, 8}},
                      FaultCase{"RtSigprocmask", 175, {0, 0, scratch_end - 4, 8}},
                      FaultCase{"Prlimit64NewLimit", 369, {0, 7, scratch_end - 8, 0}},
                      FaultCase{"IoctlFionbioValue", 54, {1, 0x5421, scratch_end - 2}},
                      FaultCase{"PollEntries", 168, {scratch_end - 12, 2, 0}},
                      FaultCase{"PpollTimeout", 336, {0, 0, scratch_end - 4, 0, 8}},
                      FaultCase{"PpollTime64Timeout", 414, {0, 0, scratch_end - 12, 0, 8}},
                      FaultCase{"UtimensatTimes", 348, {0xFFFFFF9C, 0, scratch_end - 12, 0}},
                      FaultCase{"UtimensatTime64Times", 412, {0xFFFFFF9C, 0, scratch_end - 24, 0}},
                      FaultCase{"UtimensatPath", 348, {0xFFFFFF9C, scratch_end - 1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
