// Guest code through a real cpu::Thread over the real guest space.
#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "core/interfaces.h"
#include "tests/core/guest_fixture.h"

namespace {

std::uint32_t word_at(std::uint32_t addr) {
    std::uint32_t v;
    std::memcpy(&v, guest_base + addr, 4);
    return v;
}

TEST(CpuThread, SupervisorCallResumesWithHandlerResult) {
    test::load_snippet("svc_resume");
    auto t = test::make_thread(test::code_addr);
    t->tls_ro = 0xABCD1234;
    t->run();
    EXPECT_TRUE(t->exited);
    EXPECT_EQ(t->regs()[4], 1000u);        // getpid
    EXPECT_EQ(t->regs()[5], 0xABCD1234u);  // ARM get_tls
    EXPECT_EQ(t->regs()[8], 1000u);        // gettid, read after resuming
    EXPECT_EQ(cpu::current_thread(), nullptr);
}

TEST(CpuThread, ArmThumbInterworkingAndVfpNeon) {
    test::load_snippet("interwork");
    auto t = test::make_thread(test::code_addr);
    t->regs()[0] = test::data_addr;
    t->run();
    ASSERT_TRUE(t->exited);
    EXPECT_EQ(word_at(test::data_addr), 42u);
    float f;
    std::memcpy(&f, guest_base + test::data_addr + 4, 4);
    EXPECT_EQ(f, 3.75f);
    double d;
    std::memcpy(&d, guest_base + test::data_addr + 8, 8);
    EXPECT_EQ(d, 6.0);
    const std::uint32_t lanes[] = {2, 8, 18, 0};  // 2 * x * x, the last wraps to 0
    for (int i = 0; i < 4; ++i) EXPECT_EQ(word_at(test::data_addr + 16 + 4 * i), lanes[i]) << i;
    EXPECT_EQ(word_at(test::data_addr + 32), 42u);
}

TEST(CpuThread, Cp15ThreadIdRegistersAndNoOps) {
    test::load_snippet("cp15");
    auto t = test::make_thread(test::code_addr);
    t->tls_ro = 0x11223344;
    t->regs()[1] = 0x55667788;
    t->run();
    ASSERT_TRUE(t->exited);
    EXPECT_EQ(t->regs()[2], 0x11223344u);
    EXPECT_EQ(t->regs()[3], 0x55667788u);
    EXPECT_EQ(t->tls_rw, 0x55667788u);
    EXPECT_EQ(t->tls_ro, 0x11223344u);
}

TEST(CpuThread, HintInstructionsDoNotEndTheRun) {
    test::load_snippet("faults");
    auto t = test::make_thread(test::code_addr + 0xb0);
    t->regs()[0] = test::data_addr;
    t->run();
    EXPECT_TRUE(t->exited);
}

TEST(CpuThread, ExclusiveCounterIsExactUnderContention) {
    test::load_snippet("ldrex_counter");
    constexpr int threads = 8;
    constexpr std::uint32_t per_thread = 20000;
    std::memset(guest_base + test::data_addr, 0, 4);
    std::vector<std::thread> hosts;
    for (int i = 0; i < threads; ++i) {
        hosts.emplace_back([] {
            auto t = test::make_thread(test::code_addr);
            t->regs()[0] = test::data_addr;
            t->regs()[1] = per_thread;
            t->run();
        });
    }
    for (auto& h : hosts) h.join();
    EXPECT_EQ(word_at(test::data_addr), threads * per_thread);
}

TEST(CpuThread, UnalignedSlowPathReadAcrossMappedPages) {
    test::load_snippet("faults");
    ASSERT_EQ(map_pages(test::data_addr + 0x1000, 0x1000, true, false), test::data_addr + 0x1000);
    const std::uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(guest_base + test::data_addr + 0xFFE, bytes, 4);
    auto t = test::make_thread(test::code_addr + 0xa0);
    t->regs()[1] = test::data_addr + 0xFFE;
    // The slot after the load is a breakpoint-free exit path only in the hint
    // slot, so run the load from a copy followed by exit.
    const std::uint32_t code[] = {0xe5910000, 0xe3a07001, 0xef000000};  // ldr r0,[r1]; mov r7,#1; svc 0
    std::memcpy(guest_base + test::code_addr + 0xa0, code, sizeof code);
    t->run();
    EXPECT_EQ(t->regs()[0], 0x44332211u);
}

TEST(CpuThread, FreedSlotIsTakenAgainLowestFirst) {
    test::ensure_guest_space();
    auto a = std::make_unique<cpu::Thread>(8);
    auto b = std::make_unique<cpu::Thread>(8);
    auto c = std::make_unique<cpu::Thread>(8);
    EXPECT_EQ(a->processor_slot, 0u);
    EXPECT_EQ(b->processor_slot, 1u);
    EXPECT_EQ(c->processor_slot, 2u);
    b.reset();
    auto d = std::make_unique<cpu::Thread>(8);
    EXPECT_EQ(d->processor_slot, 1u);
}

TEST(CpuThread, ThreadIdsFollowTheMainThreadAndAreNeverReused) {
    EXPECT_EQ(cpu::next_tid(), 1001);
    EXPECT_EQ(cpu::next_tid(), 1002);
}

TEST(CpuThread, InvalidatedCodeIsRetranslatedInARunningThread) {
    test::load_snippet("spin");
    constexpr std::uint32_t func = 0x30000;
    ASSERT_EQ(map_pages(func, 0x1000, true, false), func);
    const std::uint32_t returns_1[] = {0xe3a00001, 0xe12fff1e};  // mov r0,#1; bx lr
    std::memcpy(guest_base + func, returns_1, sizeof returns_1);

    std::atomic<std::uint32_t> result{0};
    std::atomic<bool> started{false};
    std::thread host([&] {
        auto t = test::make_thread(test::code_addr);
        t->regs()[0] = func;
        t->regs()[1] = 0xFFFFFFFF;  // a bound that is never reached
        started = true;
        t->run();
        result = t->regs()[0];
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint32_t mov_r0_2 = 0xe3a00002;
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(guest_base + func), mov_r0_2, __ATOMIC_SEQ_CST);
    cpu::invalidate_code(func, 8);
    host.join();
    EXPECT_EQ(result.load(), 2u);
}
// ---- Long straight runs: blocks that are ended early go on where they end ----

static_assert(cpu::CodeFetch::condition_limit == 32 && cpu::CodeFetch::repeat_limit == 32,
              "the long_runs snippet is laid out for these limits");

struct LongRun {
    const char* name;
    std::uint32_t offset;
    bool thumb;
    std::uint32_t r1, r2, r4, r5;
};

void PrintTo(const LongRun& c, std::ostream* os) { *os << c.name; }

class LongRuns : public ::testing::TestWithParam<LongRun> {};

TEST_P(LongRuns, RunEveryInstructionOnce) {
    const LongRun& c = GetParam();
    test::load_snippet("long_runs");
    auto t = test::make_thread(test::code_addr + c.offset, c.thumb);
    t->run();
    ASSERT_TRUE(t->exited);
    EXPECT_EQ(t->regs()[1], c.r1);
    EXPECT_EQ(t->regs()[2], c.r2);
    EXPECT_EQ(t->regs()[4], c.r4);
    EXPECT_EQ(t->regs()[5], c.r5) << "the floating-point mode holds after blocks ended early";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongRuns,
    ::testing::Values(LongRun{"OneConditionThenPlainInstructions", 0x0000, false, 100, 2500, 2500, 0x3EAAAAAA},
                      LongRun{"BlockThatWouldEndBeforeItsFirstInstruction", 0x6000, false, 61, 0, 0, 0},
                      LongRun{"IfThenBlocksAreNeverSplit", 0x7000, true, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Zero words run as code to the end of their mapping, 256 KiB of them, and
// the fetch past it faults there, as on the hardware.
TEST(LongRunsDeath, ZeroWordsRunToTheEndOfTheirMapping) {
    for (bool thumb : {false, true}) {
        SCOPED_TRACE(thumb ? "Thumb" : "ARM");
        test::expect_exit(1, [&] {
            test::load_snippet("long_runs");
            ASSERT_EQ(map_pages(0x100000, 0x40000, true, false), 0x100000u);
            auto t = test::make_thread(0x100000, thumb);
            t->run();
        });
        EXPECT_EQ(test::last_log_lines(1), "fatal: guest read fault at address 00140000 (pc 00140000)\n");
    }
}

// ---- Faults end the run with the register dump and the fatal line --------

struct FaultCase {
    const char* name;
    const char* snippet;
    std::uint32_t offset;
    bool thumb;
    std::uint32_t r1;
    const char* fatal;  // the last log line
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class GuestFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(GuestFault, EndsWithDumpAndMessage) {
    const FaultCase& c = GetParam();
    test::expect_exit(1, [&] {
        test::load_snippet(c.snippet);
        auto t = test::make_thread(test::code_addr + c.offset, c.thumb);
        t->regs()[1] = c.r1;
        t->run();
    });
    auto lines = test::log_lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines.back(), c.fatal);
    const std::size_t n = lines.size();
    EXPECT_EQ(lines[n - 6], std::string("guest state (tid 1000): cpsr=") + (c.thumb ? "00000030" : "00000010"));
    char regs0[80];
    std::snprintf(regs0, sizeof regs0, "  r0 =%08x r1 =%08x r2 =%08x r3 =%08x", 0u, c.r1, 0u, 0u);
    EXPECT_EQ(lines[n - 5], regs0);
    std::regex reg_line("  r4 =[0-9a-f]{8} r5 =[0-9a-f]{8} r6 =[0-9a-f]{8} r7 =[0-9a-f]{8}");
    EXPECT_TRUE(std::regex_match(lines[n - 4], reg_line)) << lines[n - 4];
    EXPECT_EQ(lines[n - 2].substr(0, 28), "  r12=00000000 r13=00080000 ");
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuestFault,
    ::testing::Values(
        FaultCase{"Bkpt", "faults", 0x00, false, 0, "fatal: guest exception 8 at 00010000 (insn e1200172)"},
        FaultCase{"Undefined", "faults", 0x10, false, 0, "fatal: guest exception 0 at 00010010 (insn e7f000f0)"},
        FaultCase{"UnmappedRead", "faults", 0x20, false, 0x30000000,
                  "fatal: guest read fault at address 30000000 (pc 00010020)"},
        FaultCase{"UnmappedWrite", "faults", 0x30, false, 0x30000000,
                  "fatal: guest write fault at address 30000000 (pc 00010030)"},
        FaultCase{"ExecuteUnmapped", "faults", 0x40, false, 0x30000000,
                  "fatal: guest read fault at address 30000000 (pc 30000000)"},
        FaultCase{"UnalignedReadIntoUnmappedPage", "faults", 0xa0, false, 0x20FFE,
                  "fatal: guest read fault at address 00020ffe (pc 000100a0)"},
        FaultCase{"RefusedCp15Read", "faults", 0x50, false, 0,
                  "fatal: unsupported coprocessor access mrc p15, 0, c1, c0, 0"},
        FaultCase{"Cp14", "faults", 0x60, false, 0, "fatal: unsupported coprocessor access mrc p14, 0, c0, c0, 0"},
        FaultCase{"WriteToReadOnlyThreadId", "faults", 0xd0, false, 0,
                  "fatal: unsupported coprocessor access mcr p15, 0, c13, c0, 3"},
        FaultCase{"SvcOutsideRanges", "faults", 0x70, false, 0, "fatal: unknown svc 0x300000"},
        FaultCase{"SvcBeyondSdlTable", "faults", 0x80, false, 0, "fatal: unknown svc 0x10004f"},
        FaultCase{"OldAbiSvc", "faults", 0x90, false, 0, "fatal: unknown svc 0x900001"},
        FaultCase{"ThumbSvcOtherThanZero", "thumb_svc", 0, true, 0, "fatal: unknown svc 0x1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CpuThreadDeath, SixtyFifthThreadEndsTheRun) {
    test::expect_exit(1, [] {
        test::ensure_guest_space();
        std::vector<std::unique_ptr<cpu::Thread>> threads;
        for (int i = 0; i < 65; ++i) threads.push_back(std::make_unique<cpu::Thread>(8));
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: too many guest threads\n");
}

TEST(CpuThreadDeath, StackReadAcrossIntoUnmappedPage) {
    test::expect_exit(1, [] {
        test::load_snippet("faults");
        auto t = test::make_thread(test::code_addr);
        if (t->read_stack(test::data_addr + 0xFF8) != 0) std::exit(2);
        t->read_stack(test::data_addr + 0xFFE);
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: bad stack read at 00020ffe\n");
}

TEST(CpuThreadDeath, SlowSupervisorCallIsLogged) {
    test::expect_exit(0, [] {
        test::load_snippet("faults");
        cpu::set_slow_call_log(true);
        const std::int32_t five_ms[] = {0, 5000000};
        std::memcpy(guest_base + test::data_addr, five_ms, 8);
        auto t = test::make_thread(test::code_addr + 0xe0);
        t->regs()[0] = test::data_addr;
        t->run();
        std::exit(0);
    });
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[1000\] slow svc 0 nr=162 \(20000 0 0\) [5-9]\.\d ms|\[1000\] slow svc 0 nr=162 \(20000 0 0\) \d\d+\.\d ms)")))
        << lines[0];
}

}  // namespace
