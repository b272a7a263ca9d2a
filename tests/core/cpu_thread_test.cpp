// Guest code through a real cpu::Thread over the real guest space.
#include <xbyak/xbyak.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <new>
#include <thread>

#include "core/interfaces.h"
#include "tests/core/guest_fixture.h"

namespace {

std::uint32_t word_at(std::uint32_t addr) {
    std::uint32_t v;
    std::memcpy(&v, guest_base + addr, 4);
    return v;
}

// Runs the loaded snippet on `threads` guest threads at once, each on a host
// thread of its own, with the data address in r0 and `rounds` in r1.
void run_counting_threads(int threads, std::uint32_t rounds) {
    std::vector<std::thread> hosts;
    for (int i = 0; i < threads; ++i) {
        // Each guest thread is made, run and destroyed on its own host thread, with `rounds`
        // captured by value. All of them get the same stack pointer from make_thread, so a snippet
        // run this way must not keep anything of its own on the stack; only the shared data page
        // carries the result.
        hosts.emplace_back([rounds] {
            auto t = test::make_thread(test::code_addr);
            t->regs()[0] = test::data_addr;
            t->regs()[1] = rounds;
            t->run();
        });
    }
    for (auto& h : hosts) h.join();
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
    // With x of 1, 2 and 3 the formula gives 2, 8 and 18; the fourth product is a multiple of
    // 2^32, so its lane keeps 0. An operation that saturated would show here.
    const std::uint32_t lanes[] = {2, 8, 18, 0};  // 2 * x * x, the last wraps to 0
    for (int i = 0; i < 4; ++i) EXPECT_EQ(word_at(test::data_addr + 16 + 4 * i), lanes[i]) << i;
    EXPECT_EQ(word_at(test::data_addr + 32), 42u);
}

TEST(CpuThread, Cp15ThreadIdRegistersAndNoOps) {
    test::load_snippet("cp15");
    auto t = test::make_thread(test::code_addr);
    // The two thread ids get different values so that a mix-up shows: r2 must come from tls_ro,
    // and r3 must be what the guest wrote from r1 and read back. The last two checks look at the
    // host's side: the write reached tls_rw and left tls_ro alone.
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
    run_counting_threads(threads, per_thread);
    EXPECT_EQ(word_at(test::data_addr), threads * per_thread);
}

// More guest threads than the host has processors, on neighbouring targets
// of every width: no update is lost and no store spills into a neighbour.
TEST(CpuThread, ExclusiveAccessesOfEveryWidthAreExactUnderContention) {
    test::load_snippet("exclusive_mix");
    // 48 stays below the 64 processors that can be live at once; past that, make_thread would get
    // no thread and abort the program.
    constexpr int threads = 48;
    constexpr std::uint32_t per_thread = 5000, total = threads * per_thread;
    std::memset(guest_base + test::data_addr, 0, 32);
    run_counting_threads(threads, per_thread);
    EXPECT_EQ(word_at(test::data_addr), total);
    // total is 240000, or 0x3A980. The byte counter sits at offset 5 and wraps to 0x80, so the
    // word at 4 reads 0x8000; the halfword counter sits at offset 10 and wraps to 0xA980, so the
    // word at 8 reads 0xA9800000. Zeros in the other bits show that no carry or wider store
    // reached the neighbours.
    EXPECT_EQ(word_at(test::data_addr + 4), (total & 0xFF) << 8);
    EXPECT_EQ(word_at(test::data_addr + 8), (total & 0xFFFF) << 16);
    EXPECT_EQ(word_at(test::data_addr + 16), total);
    EXPECT_EQ(word_at(test::data_addr + 20), total);
    EXPECT_EQ(word_at(test::data_addr + 24), 0u);
}

TEST(CpuThread, StoreExclusiveNeedsTheReservationAndTheLoadedValue) {
    test::load_snippet("exclusive_outcomes");
    std::memset(guest_base + test::data_addr, 0xAA, 28);
    auto t = test::make_thread(test::code_addr);
    t->regs()[0] = test::data_addr;
    t->run();
    ASSERT_TRUE(t->exited);
    const auto& r = t->regs();
    // A store-exclusive writes 0 to its status register when it stored and 1 when it did not.
    EXPECT_EQ(r[4], 0u) << "held reservation";
    EXPECT_EQ(r[5], 1u) << "reservation used up";
    EXPECT_EQ(r[6], 1u) << "memory changed";
    EXPECT_EQ(r[8], 1u) << "reservation cleared";
    EXPECT_EQ(r[9], 0u) << "byte";
    EXPECT_EQ(r[10], 0u) << "halfword";
    EXPECT_EQ(r[11], 0u) << "doubleword";
    EXPECT_EQ(word_at(test::data_addr), 0x55u);
    // Each target went up by one within its own width: the byte at offset 5 from 0xAA to 0xAB, the
    // halfword at 10 from 0xAAAA to 0xAAAB. In the doubleword at 16 each half went up by itself,
    // since adding one to the 64-bit value would change only the lower word. The bytes around them
    // keep the 0xAA fill.
    EXPECT_EQ(word_at(test::data_addr + 4), 0xAAAAABAAu);
    EXPECT_EQ(word_at(test::data_addr + 8), 0xAAABAAAAu);
    EXPECT_EQ(word_at(test::data_addr + 16), 0xAAAAAAABu);
    EXPECT_EQ(word_at(test::data_addr + 20), 0xAAAAAAABu);
    EXPECT_EQ(word_at(test::data_addr + 24), 0xAAAAAAAAu);
}

TEST(CpuThread, UnalignedSlowPathReadAcrossMappedPages) {
    test::load_snippet("faults");
    // load_snippet maps a single data page, so the second one has to be added here. Of the four
    // bytes at 0xFFE two end the first page and two begin the next, and read as a little-endian
    // word they are 0x44332211.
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
    auto a = cpu::Thread::create(8);
    auto b = cpu::Thread::create(8);
    auto c = cpu::Thread::create(8);
    EXPECT_EQ(a->processor_slot, 0u);
    EXPECT_EQ(b->processor_slot, 1u);
    EXPECT_EQ(c->processor_slot, 2u);
    // reset() destroys the thread instead of retiring it, so the pool plays no part. Slots 0 and 2
    // are still held, and the next thread must get 1 and not the untouched 3.
    b.reset();
    auto d = cpu::Thread::create(8);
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
    // `started` is set just before run(), so the pause gives the guest time to translate the
    // function and be inside its loop when the code changes. Without it the new word might be the
    // first one translated, and the test would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint32_t mov_r0_2 = 0xe3a00002;
    // The guest thread may be reading this word at the same moment, so one atomic store replaces
    // it: a reader gets the old or the new instruction, not a mixture. The invalidation has to
    // follow the store; the other way round, the old word could be translated again and stay.
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(guest_base + func), mov_r0_2, __ATOMIC_SEQ_CST);
    cpu::invalidate_code(func, 8);
    host.join();
    EXPECT_EQ(result.load(), 2u);
}
// ---- Long straight runs: blocks that are ended early go on where they end ----

static_assert(cpu::CodeFetch::condition_limit == 32 && cpu::CodeFetch::repeat_limit == 32,
              "the long_runs snippet is laid out for these limits");

// One entry point into the snippet, as an offset from code_addr, with its instruction set and the
// values four registers must hold at the exit. An instruction skipped or run twice where two
// blocks meet would change them.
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
    // A zero word is andeq r0, r0, r0 in ARM and a zero halfword is movs r0, r0 in Thumb, so
    // neither branches away. The 0x40000 bytes hold 65536 ARM or 131072 Thumb instructions, far
    // more than one block takes.
    for (bool thumb : {false, true}) {
        SCOPED_TRACE(thumb ? "Thumb" : "ARM");
        test::expect_exit(1, [&] {
            test::load_snippet("long_runs");
            ASSERT_EQ(map_pages(0x100000, 0x40000, true, false), 0x100000u);
            auto t = test::make_thread(0x100000, thumb);
            t->run();
        });
        // 0x100000 + 0x40000 is 0x140000, the first address past the mapping; it is both the fault
        // address and the pc because the fetch itself fails. Each child opens the log anew, so the
        // last line belongs to this round.
        EXPECT_EQ(test::last_log_lines(1), "fatal: guest read fault at address 00140000 (pc 00140000)\n");
    }
}

// ---- Processors and the pool of finished threads -----------------------------

std::size_t pooled() {
    std::lock_guard lock(cpu::registry_mutex);
    return cpu::idle_threads.size();
}

// The pointer is looked up and not followed. The const_cast is needed because the registry's keys
// are pointers to non-const threads.
bool registered(const cpu::Thread* t) {
    std::lock_guard lock(cpu::registry_mutex);
    return cpu::thread_registry.count(const_cast<cpu::Thread*>(t)) == 1;
}

// All 64 processors live: a 65th is refused and nothing is taken for it. A
// finished thread's processor, pooled or freed, serves the next one.
TEST(Processors, SixtyFourAtMostAndAFinishedOneServesAgain) {
    test::ensure_guest_space();
    std::vector<std::unique_ptr<cpu::Thread>> live;
    for (std::size_t i = 0; i < cpu::max_threads; ++i) live.push_back(cpu::Thread::create(8));
    for (std::size_t i = 0; i < live.size(); ++i) ASSERT_TRUE(live[i] && live[i]->processor_slot == i) << i;
    const char* refusal = nullptr;
    EXPECT_EQ(cpu::Thread::take(&refusal), nullptr);
    EXPECT_STREQ(refusal, "all 64 processors are in use");

    cpu::Thread* finished = live[5].get();
    cpu::Thread::retire(std::move(live[5]));
    EXPECT_EQ(pooled(), 1u);
    EXPECT_TRUE(registered(finished)) << "a pooled thread still receives invalidations";
    live[5] = cpu::Thread::take(&refusal);
    EXPECT_EQ(live[5].get(), finished) << "the pooled thread, with its JIT and slot";
    EXPECT_EQ(pooled(), 0u);
    // The old thread must be gone before the new one is made. Assigning create() straight to
    // live[9] would run create() first, with all 64 slots still taken.
    live[9].reset();
    live[9] = cpu::Thread::create(8);
    EXPECT_EQ(live[9]->processor_slot, 9u);
}

// The pool holds idle_pool_size threads; the rest are freed with their
// slots. A new thread takes the pooled one with the lowest slot, cleared of
// the guest state of the thread that ran on it.
TEST(Processors, PoolIsBoundedAndHandsOutItsLowestSlot) {
    test::ensure_guest_space();
    std::vector<std::unique_ptr<cpu::Thread>> threads;
    for (std::size_t i = 0; i < cpu::idle_pool_size + 4; ++i) threads.push_back(cpu::Thread::create(8));
    // Retiring in slot order makes 15 the last slot pooled, so a pool that handed out its newest
    // thread would give 15 and not 0 below. The last four of the 20 threads find the pool full and
    // are freed. The non-zero guest state set here must be gone when the thread is handed out.
    for (auto& t : threads) {  // slots 0 to 15 are pooled, the last of them 15
        t->tid = 1234;
        t->tls_ro = t->tls_rw = 0x5555;
        t->exited = true;
        cpu::Thread::retire(std::move(t));
    }
    EXPECT_EQ(pooled(), cpu::idle_pool_size);
    {
        // One lock covers both counts, and the braces release it before create() below. 16
        // registered threads and 16 taken slots mean that the four freed threads gave back both.
        std::lock_guard lock(cpu::registry_mutex);
        EXPECT_EQ(cpu::thread_registry.size(), cpu::idle_pool_size);
        EXPECT_EQ(std::count(cpu::thread_slots.begin(), cpu::thread_slots.end(), true),
                  static_cast<long>(cpu::idle_pool_size));
    }
    auto next = cpu::Thread::create(8);
    EXPECT_EQ(next->processor_slot, 0u);
    EXPECT_EQ(next->tid, 0);
    EXPECT_EQ(next->tls_ro, 0u);
    EXPECT_EQ(next->tls_rw, 0u);
    EXPECT_FALSE(next->exited);
}

// Code that a finished thread translated stays in its pooled JIT; an
// invalidation while it waits there reaches it, so the next thread to take
// it runs the new code.
TEST(Processors, PooledJitKeepsItsCodeAndReceivesInvalidations) {
    test::load_snippet("spin");
    constexpr std::uint32_t func = 0x30000;
    ASSERT_EQ(map_pages(func, 0x1000, true, false), func);
    for (bool invalidate : {false, true}) {
        SCOPED_TRACE(invalidate);
        const std::uint32_t returns_1[] = {0xe3a00001, 0xe12fff1e};  // mov r0,#1; bx lr
        std::memcpy(guest_base + func, returns_1, sizeof returns_1);
        cpu::invalidate_code(func, 8);
        // Calls the function once and hands the thread back. The registers are set here because a
        // thread straight from create() lacks what make_thread sets up: CPSR 0x10 selects user
        // mode and ARM state, and r1 = 1 bounds the loop to one call.
        auto call_once = [&](std::unique_ptr<cpu::Thread> t) {
            t->regs()[0] = func;
            t->regs()[1] = 1;
            t->regs()[13] = test::stack_top;
            t->regs()[15] = test::code_addr;
            t->jit->SetCpsr(0x10);
            t->run();
            return t;
        };
        auto first = call_once(test::make_thread(test::code_addr));
        EXPECT_EQ(first->regs()[0], 1u);
        cpu::Thread* finished = first.get();
        cpu::Thread::retire(std::move(first));

        const std::uint32_t mov_r0_2 = 0xe3a00002;
        std::memcpy(guest_base + func, &mov_r0_2, 4);
        if (invalidate) cpu::invalidate_code(func, 8);
        auto second = cpu::Thread::create(8);
        // The result says something about the pooled JIT only if the same object came back; a new
        // one would translate the new word and return 2 in both rounds.
        ASSERT_EQ(second.get(), finished);
        second = call_once(std::move(second));
        EXPECT_EQ(second->regs()[0], invalidate ? 2u : 1u) << "without the invalidation the old translation runs";
    }
}

// A reused processor starts without the reservation of the thread that ran
// on it before: a store-exclusive with no load-exclusive of its own fails.
TEST(Processors, ReusedProcessorHoldsNoReservation) {
    test::load_snippet("spin");
    // Two programs of three words each replace the start of spin, of which only the mappings are
    // used. The second begins at 3 * 4 = 12 bytes, where the second thread starts.
    const std::uint32_t code[] = {
        0xe1910f9f, 0xe3a07001, 0xef000000,  // ldrex r0, [r1]; exit
        0xe1812f93, 0xe3a07001, 0xef000000,  // strex r2, r3, [r1]; exit
    };
    std::memcpy(guest_base + test::code_addr, code, sizeof code);
    std::memset(guest_base + test::data_addr, 0, 4);
    auto first = test::make_thread(test::code_addr);
    first->regs()[1] = test::data_addr;
    first->run();
    cpu::Thread* finished = first.get();
    cpu::Thread::retire(std::move(first));

    auto second = test::make_thread(test::code_addr + 12);
    ASSERT_EQ(second.get(), finished);
    second->regs()[1] = test::data_addr;
    second->regs()[3] = 0x77;
    second->run();
    // Memory still holds the 0 that the first thread loaded, so a comparison with the loaded value
    // would pass; only the dropped reservation can make this store fail.
    EXPECT_EQ(second->regs()[2], 1u) << "the store-exclusive must fail";
    EXPECT_EQ(word_at(test::data_addr), 0u);
}

// The host refusing a JIT's memory: the recompiler throws, the one place
// that makes JITs turns it into a refusal and leaves nothing taken.
void throw_bad_alloc() { throw std::bad_alloc(); }
void throw_cant_protect() { throw Xbyak::Error(Xbyak::ERR_CANT_PROTECT); }

TEST(Processors, JitTheHostCannotMakeIsARefusal) {
    test::ensure_guest_space();
    const std::pair<void (*)(), const char*> cases[] = {{throw_bad_alloc, "std::bad_alloc"},
                                                        {throw_cant_protect, "can't protect"}};
    for (auto [hook, text] : cases) {
        SCOPED_TRACE(text);
        cpu::set_jit_hook(hook);
        cpu::JitFailure failure;
        EXPECT_EQ(cpu::Thread::create(8, &failure), nullptr);
        // The hook is taken out right after the one call it is for, since the create() after the
        // loop needs a JIT that can be made.
        cpu::set_jit_hook(nullptr);
        EXPECT_STREQ(failure.text, text);
        std::lock_guard lock(cpu::registry_mutex);
        // Both tables must be empty again: a slot left marked by a refusal would leave one
        // processor fewer for later threads.
        EXPECT_TRUE(cpu::thread_registry.empty());
        EXPECT_EQ(std::count(cpu::thread_slots.begin(), cpu::thread_slots.end(), true), 0);
    }
    auto t = cpu::Thread::create(8);
    EXPECT_EQ(t->processor_slot, 0u);
}

TEST(ProcessorsDeath, MainThreadWhoseJitCannotBeMadeEndsTheRun) {
    test::expect_exit(1, [] {
        test::ensure_guest_space();
        cpu::set_jit_hook(throw_cant_protect);
        app::make_main_thread(128);
    });
    EXPECT_EQ(test::last_log_lines(1),
              "fatal: cannot make the recompiler for the main guest thread: can't protect (the host is out of "
              "memory or of memory mappings)\n");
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
    // The dump takes five lines and the fatal line follows, so the lines are counted from the end:
    // n - 6 has the tid and cpsr, n - 5 r0 to r3, n - 4 r4 to r7, n - 2 starts at r12. Bit 0x20 of
    // cpsr is the Thumb state, hence 0x30 against 0x10.
    EXPECT_EQ(lines[n - 6], std::string("guest state (tid 1000): cpsr=") + (c.thumb ? "00000030" : "00000010"));
    char regs0[80];
    std::snprintf(regs0, sizeof regs0, "  r0 =%08x r1 =%08x r2 =%08x r3 =%08x", 0u, c.r1, 0u, 0u);
    EXPECT_EQ(lines[n - 5], regs0);
    std::regex reg_line("  r4 =[0-9a-f]{8} r5 =[0-9a-f]{8} r6 =[0-9a-f]{8} r7 =[0-9a-f]{8}");
    EXPECT_TRUE(std::regex_match(lines[n - 4], reg_line)) << lines[n - 4];
    EXPECT_EQ(lines[n - 2].substr(0, 28), "  r12=00000000 r13=00080000 ");
}

// A row's offset gives the pc in its message: 0x10000 + 0xf0 is 000100f0. In ExecuteUnmapped the
// jump has already been made, so the pc is the target itself. The unaligned read at 0x20FFE runs
// over into the unmapped page at 0x21000, yet the message names the address where the access
// began.
INSTANTIATE_TEST_SUITE_P(
    Table, GuestFault,
    ::testing::Values(
        FaultCase{"Bkpt", "faults", 0x00, false, 0, "fatal: guest exception 8 at 00010000 (insn e1200172)"},
        FaultCase{"Undefined", "faults", 0x10, false, 0, "fatal: guest exception 0 at 00010010 (insn e7f000f0)"},
        FaultCase{"UnmappedRead", "faults", 0x20, false, 0x30000000,
                  "fatal: guest read fault at address 30000000 (pc 00010020)"},
        FaultCase{"UnmappedExclusiveRead", "faults", 0xf0, false, 0x30000000,
                  "fatal: guest read fault at address 30000000 (pc 000100f0)"},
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


TEST(CpuThreadDeath, StackReadAcrossIntoUnmappedPage) {
    test::expect_exit(1, [] {
        test::load_snippet("faults");
        auto t = test::make_thread(test::code_addr);
        // The word at 0xFF8 lies wholly inside the data page and must read 0; exit code 2 tells a
        // wrong value here from the expected end with 1. The next read needs two bytes from
        // 0x21000, which is not mapped.
        if (t->read_stack(test::data_addr + 0xFF8) != 0) std::exit(2);
        t->read_stack(test::data_addr + 0xFFE);
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: bad stack read at 00020ffe\n");
}

// Calls over 2 ms are logged with the number of a system call, and nr=0 for
// a bridge call (SDL_Delay of 5 ms, while r7 holds 162).
struct SlowCase {
    const char* name;
    std::uint32_t offset;
    std::uint32_t r0, r1, r2;
    const char* line;  // up to the time
};
void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowCallDeath : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowCallDeath, IsLoggedWithItsNumberAndArguments) {
    const SlowCase& c = GetParam();
    test::expect_exit(0, [&] {
        test::load_snippet("faults");
        cpu::set_slow_call_log(true);
        const std::int32_t five_ms[] = {0, 5000000};
        std::memcpy(guest_base + test::data_addr, five_ms, 8);
        auto t = test::make_thread(test::code_addr + c.offset);
        t->regs()[0] = c.r0, t->regs()[1] = c.r1, t->regs()[2] = c.r2;
        t->run();
        std::exit(0);
    });
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The time must be 5.0 or more: one digit from 5 to 9, or at least two digits, then one
    // decimal. 4.9 fails and 12.3 passes; there is no upper bound, as a busy host may wake the
    // thread late.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(c.line) + R"( ([5-9]|\d\d+)\.\d ms)")))
        << lines[0];
}

// Arguments are logged in hexadecimal, so data_addr shows as 20000. The bridge row passes 0 in r0
// but expects 5, because the snippet sets the delay itself. The brackets are escaped since these
// texts are used as regular expressions.
INSTANTIATE_TEST_SUITE_P(
    Table, SlowCallDeath,
    ::testing::Values(SlowCase{"SystemCall", 0xe0, test::data_addr, 0, 0, R"(\[1000\] slow svc 0 nr=162 \(20000 0 0\))"},
                      SlowCase{"BridgeCall", 0x100, 0, 0x11, 0x22, R"(\[1000\] slow svc 0x10000c nr=0 \(5 11 22\))"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
