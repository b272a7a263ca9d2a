// Guest threads made by clone from guest code: what the child starts with,
// the SETTID and clear-child-tid words, joins, refusals, the 64-thread limit,
// a child whose JIT is slow to make or cannot be made, and a host that
// cannot create a thread.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/host_services.h"
#include "host/threads.h"
#include "linux/sys_futex.h"
#include "linux/syscalls.h"
#include "linux/threads.h"
#include "tests/core/guest_fixture.h"
#include "tests/linux/futex_sleepers.h"

namespace {

using test::data_addr;

// clone_join's report area and words, all in the data page.
constexpr std::uint32_t report = data_addr;
constexpr std::uint32_t ptid_word = data_addr + 0x100, ctid_word = data_addr + 0x104, other_word = data_addr + 0x108,
                        go_word = data_addr + 0x10C, zero_word = data_addr + 0x110;
constexpr std::uint32_t ptid_initial = 0x7777, ctid_initial = 0x5555, other_initial = 0x6666;
constexpr std::uint32_t unmapped = 0x30000000;
constexpr std::uint32_t parent_tls = 0xCAFE0000;
constexpr std::uint32_t child_stack = 0x70000;

// Linux clone flags.
constexpr std::uint32_t VM = 0x100, FS = 0x200, FILES = 0x400, SIGHAND = 0x800, THREAD = 0x10000, SYSVSEM = 0x40000,
                        SETTLS = 0x80000, PARENT_SETTID = 0x100000, CHILD_CLEARTID = 0x200000,
                        CHILD_SETTID = 0x1000000;
constexpr std::uint32_t threading_library_flags =
    VM | FS | FILES | SIGHAND | THREAD | SYSVSEM | SETTLS | PARENT_SETTID | CHILD_CLEARTID;
static_assert(threading_library_flags == 0x3D0F00);

std::uint32_t& word(std::uint32_t addr) { return *guest_ptr<std::uint32_t>(addr); }

struct CloneArgs {
    std::uint32_t flags = threading_library_flags;
    std::uint32_t stack = child_stack;
    std::uint32_t ptid = ptid_word;
    std::uint32_t tls = 0x12345678;
    std::uint32_t ctid = ctid_word;
    std::uint32_t join = ctid_word;  // the word the parent waits on until it is 0
    std::uint32_t go = 0;            // a word the child waits on until it is not 0
    std::uint32_t set_tid = 0;       // the child's set_tid_address argument
    std::uint32_t exit_group = 0;    // the child's exit_group code
};

void load_clone_join() {
    test::load_snippet("clone_join");
    std::memset(guest_base + report, 0xEE, 32);
    word(ptid_word) = ptid_initial;
    word(ctid_word) = ctid_initial;
    word(other_word) = other_initial;
    word(go_word) = 0;
    word(zero_word) = 0;
}

// The main guest thread (tid 1000), set up to run clone_join.
std::unique_ptr<cpu::Thread> clone_join_thread(const CloneArgs& a) {
    auto t = test::make_thread(test::code_addr);
    t->tls_ro = parent_tls;
    auto& r = t->regs();
    r[0] = a.flags, r[1] = a.stack, r[2] = a.ptid, r[3] = a.tls, r[4] = a.ctid;
    r[5] = report, r[6] = a.join, r[9] = a.go, r[10] = a.set_tid, r[12] = a.exit_group;
    return t;
}

// The main guest thread runs clone_join to its end.
std::unique_ptr<cpu::Thread> run_clone_join(const CloneArgs& a) {
    auto t = clone_join_thread(a);
    t->run();
    return t;
}

std::size_t slots_taken() {
    std::lock_guard lock(cpu::registry_mutex);
    return static_cast<std::size_t>(std::count(cpu::thread_slots.begin(), cpu::thread_slots.end(), true));
}

std::int32_t clone_result(const cpu::Thread& t) { return static_cast<std::int32_t>(t.jit->Regs()[8]); }
std::uint32_t reported(std::uint32_t offset) { return word(report + offset); }

// ---- What the child starts with ---------------------------------------------

constexpr std::uint32_t the_tid = 0xD1D1D1D1;  // stands for the tid clone returned

struct CloneCase {
    const char* name;
    CloneArgs args;
    std::uint32_t child_sp, child_tls;
    std::uint32_t ctid_at_child_start;
    std::uint32_t ptid_after, ctid_after, other_after;
};
void PrintTo(const CloneCase& c, std::ostream* os) { *os << c.name; }

class Clone : public ::testing::TestWithParam<CloneCase> {};

TEST_P(Clone, ChildStartsAfterTheCallWithTheParentsState) {
    const CloneCase& c = GetParam();
    load_clone_join();
    auto t = run_clone_join(c.args);
    const std::int32_t tid = clone_result(*t);
    ASSERT_GT(tid, 1000);
    auto resolve = [&](std::uint32_t v) { return v == the_tid ? static_cast<std::uint32_t>(tid) : v; };
    EXPECT_EQ(reported(0), 0u);  // the child's r0
    EXPECT_EQ(reported(4), c.child_sp);
    EXPECT_EQ(reported(8), static_cast<std::uint32_t>(tid));  // gettid in the child
    EXPECT_EQ(reported(12), c.child_tls);
    EXPECT_EQ(reported(16), resolve(c.ctid_at_child_start));
    if (c.args.set_tid) EXPECT_EQ(reported(20), static_cast<std::uint32_t>(tid));
    EXPECT_EQ(word(ptid_word), resolve(c.ptid_after));
    EXPECT_EQ(word(ctid_word), resolve(c.ctid_after));
    EXPECT_EQ(word(other_word), resolve(c.other_after));
    EXPECT_EQ(t->tls_ro, parent_tls);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, Clone,
    ::testing::Values(
        CloneCase{"ThreadingLibraryFlags", {}, child_stack, 0x12345678, ctid_initial, the_tid, 0, other_initial},
        CloneCase{"NoStackNoTls",
                  {.flags = threading_library_flags & ~SETTLS, .stack = 0},
                  test::stack_top, parent_tls, ctid_initial, the_tid, 0, other_initial},
        CloneCase{"ChildSettidWithoutParentSettid",
                  {.flags = VM | THREAD | CHILD_SETTID | CHILD_CLEARTID},
                  child_stack, parent_tls, the_tid, ptid_initial, 0, other_initial},
        CloneCase{"SetTidAddressMovesTheClear",
                  {.join = other_word, .set_tid = other_word},
                  child_stack, 0x12345678, ctid_initial, the_tid, ctid_initial, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloneIds, FirstClonesFollowTheMainThread) {
    test::expect_exit(0, [] {
        load_clone_join();
        std::int32_t first = clone_result(*run_clone_join({}));
        load_clone_join();
        std::int32_t second = clone_result(*run_clone_join({}));
        std::exit(first == 1001 && second == 1002 ? 0 : 2);
    });
}

TEST(CloneJoin, ExitWakesTheParentSleepingOnTheClearChildTidWord) {
    load_clone_join();
    std::unique_ptr<cpu::Thread> parent;
    std::thread host([&] { parent = run_clone_join({.go = go_word}); });
    test::wait_for_sleepers(ctid_word, 1);  // the parent, joining
    test::wait_for_sleepers(go_word, 1);    // the child, held before its exit
    word(go_word) = 1;
    linux::sys_futex(go_word, 1, 1, 0, 0, 0, false);
    host.join();
    EXPECT_EQ(parent->jit->Regs()[11], 0u);  // its WAIT ended by the wake, not by a changed word
    EXPECT_EQ(word(ctid_word), 0u);
    EXPECT_GT(clone_result(*parent), 1000);
}

// The child makes its JIT on its own host thread; the parent does not wait
// for it. Here the making is held until the parent has returned from clone
// and sleeps in its join; the child then starts with the parent's state.
std::atomic<bool> jit_held{false}, jit_released{false};
void hold_jit() {
    jit_held = true;
    while (!jit_released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(CloneJoin, ParentReturnsWhileTheChildStillMakesItsJit) {
    load_clone_join();
    auto parent = clone_join_thread({});
    jit_held = jit_released = false;
    cpu::set_jit_hook(hold_jit);
    std::thread host([&] { parent->run(); });
    // Both at once: the child inside the making of its JIT, the parent back
    // from clone and asleep in its join.
    while (!jit_held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    test::wait_for_sleepers(ctid_word, 1);
    EXPECT_EQ(reported(0), 0xEEEEEEEEu) << "the child has run nothing yet";
    jit_released = true;
    host.join();
    cpu::set_jit_hook(nullptr);
    const std::int32_t tid = clone_result(*parent);
    EXPECT_EQ(tid, 1001);
    EXPECT_EQ(reported(0), 0u);
    EXPECT_EQ(reported(4), child_stack);
    EXPECT_EQ(reported(8), 1001u);
    EXPECT_EQ(reported(12), 0x12345678u);
    EXPECT_EQ(reported(16), ctid_initial);
    EXPECT_EQ(word(ptid_word), 1001u);
    EXPECT_EQ(word(ctid_word), 0u);
}

// The host refuses the memory for the child's JIT after clone has returned:
// the child waits for a finished thread's JIT, meanwhile a further clone
// gets EAGAIN and leaves nothing behind, and the child starts on the first
// JIT that a thread gives back.
void refuse_jit() { throw std::bad_alloc(); }

TEST(CloneJoin, ChildWhoseJitCannotBeMadeWaitsForAFinishedThreadsJit) {
    test::open_test_log();
    load_clone_join();
    auto parent = clone_join_thread({});
    auto caller = test::make_thread(test::code_addr);  // makes the refused clone
    auto finished = test::make_thread(test::code_addr);
    cpu::Thread* handed_on = finished.get();
    cpu::set_jit_hook(refuse_jit);
    std::thread host([&] { parent->run(); });
    while (cpu::threads_waiting_for_jit() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    test::wait_for_sleepers(ctid_word, 1);
    EXPECT_EQ(test::log_lines().back(), "guest thread 1001 waits for a recompiler: the host cannot make one (std::bad_alloc)");

    const std::size_t taken = slots_taken();
    auto& r = caller->regs();
    r[0] = threading_library_flags | CHILD_SETTID, r[1] = child_stack, r[2] = other_word, r[3] = 0, r[4] = zero_word;
    r[7] = 120;
    linux::serve(*caller, 0);
    EXPECT_EQ(static_cast<std::int32_t>(caller->regs()[0]), -11);
    EXPECT_EQ(test::log_lines().back(), "clone refused: the host cannot make a recompiler for another guest thread");
    EXPECT_EQ(word(other_word), other_initial);
    EXPECT_EQ(word(zero_word), 0u);
    EXPECT_EQ(cpu::tid_counter.load(), 1001);
    EXPECT_EQ(slots_taken(), taken);

    cpu::Thread::retire(std::move(finished));
    host.join();
    cpu::set_jit_hook(nullptr);
    EXPECT_EQ(clone_result(*parent), 1001);
    EXPECT_EQ(reported(0), 0u);
    EXPECT_EQ(reported(4), child_stack);
    EXPECT_EQ(reported(8), 1001u);
    EXPECT_EQ(reported(12), 0x12345678u);
    EXPECT_EQ(word(ctid_word), 0u);
    std::lock_guard lock(cpu::registry_mutex);
    EXPECT_EQ(cpu::idle_threads.size(), 1u);
    EXPECT_EQ(cpu::idle_threads.front().get(), handed_on) << "the child ran on the JIT that was given back";
}

// The host refuses once and then has room again: the waiting child makes
// its own JIT on a later try, with no thread giving one back.
std::atomic<int> refusals_left{0};
void refuse_jit_once() {
    if (refusals_left.fetch_sub(1) > 0) throw std::bad_alloc();
}

TEST(CloneJoin, WaitingChildMakesItsOwnJitOnceTheHostHasRoom) {
    load_clone_join();
    auto parent = clone_join_thread({});
    refusals_left = 1;
    cpu::set_jit_hook(refuse_jit_once);
    parent->run();
    cpu::set_jit_hook(nullptr);
    EXPECT_EQ(clone_result(*parent), 1001);
    EXPECT_EQ(reported(8), 1001u);
    EXPECT_EQ(word(ctid_word), 0u);
    EXPECT_EQ(cpu::threads_waiting_for_jit(), 0u);
}

TEST(CloneJoin, ExitGroupFromAChildEndsTheProcess) {
    test::expect_exit(3, [] {
        load_clone_join();
        run_clone_join({.exit_group = 3});
    });
    EXPECT_EQ(test::log_lines().back(), "game exited with code 3");
}

// ---- Refusals -----------------------------------------------------------------

TEST(CloneRefused, WithoutSharedAddressSpaceAndThreadGroup) {
    test::open_test_log();
    const std::int32_t tids_before = cpu::tid_counter.load();
    for (std::uint32_t flags : {0x11u, VM | 0x11u, THREAD | SETTLS | PARENT_SETTID}) {
        SCOPED_TRACE(flags);
        load_clone_join();
        auto t = run_clone_join({.flags = flags, .join = zero_word});
        EXPECT_EQ(clone_result(*t), -38);
        EXPECT_EQ(word(ptid_word), ptid_initial);
        char line[100];
        std::snprintf(line, sizeof line, "clone without L_CLONE_VM|L_CLONE_THREAD (flags %08x) is not supported",
                      flags);
        EXPECT_EQ(test::log_lines().back(), line);
    }
    EXPECT_EQ(test::log_lines().front(), "clone without L_CLONE_VM|L_CLONE_THREAD (flags 00000011) is not supported");
    EXPECT_EQ(cpu::tid_counter.load(), tids_before);
}

TEST(CloneRefused, SettidWordOutsideMappedMemoryGivesEfault) {
    const std::int32_t tids_before = cpu::tid_counter.load();
    const CloneArgs cases[] = {
        {.ptid = unmapped, .join = zero_word},
        {.ptid = data_addr + 0xFFE, .join = zero_word},  // runs into the unmapped page after the data page
        {.flags = threading_library_flags | CHILD_SETTID, .ctid = unmapped, .join = zero_word},
    };
    for (const CloneArgs& a : cases) {
        load_clone_join();
        auto t = run_clone_join(a);
        EXPECT_EQ(clone_result(*t), -14);
        EXPECT_EQ(word(ptid_word), ptid_initial);  // nothing stored, not even the mapped word
    }
    EXPECT_EQ(cpu::tid_counter.load(), tids_before);
    std::lock_guard lock(cpu::registry_mutex);
    EXPECT_TRUE(cpu::thread_registry.empty());
}

TEST(CloneRefused, HostThreadRefusalGivesEagainAndPutsTheWordsBack) {
    load_clone_join();
    host::refuse_thread_starts(true);
    auto refused = run_clone_join({.flags = threading_library_flags | CHILD_SETTID, .join = zero_word});
    host::refuse_thread_starts(false);
    EXPECT_EQ(clone_result(*refused), -11);
    EXPECT_EQ(word(ptid_word), ptid_initial);
    EXPECT_EQ(word(ctid_word), ctid_initial);

    EXPECT_EQ(slots_taken(), 1u) << "the child's processor is given back";

    load_clone_join();
    auto t = run_clone_join({});
    EXPECT_GT(clone_result(*t), 1000);
    EXPECT_EQ(word(ctid_word), 0u);
}

// ---- Thread exit outside a clone ------------------------------------------------

TEST(ThreadExit, ClearsAMappedWordAndSkipsAnUnmappedOne) {
    test::load_snippet("clone_join");
    const std::uint32_t exit_code[] = {0xe3a07001, 0xef000000};  // mov r7, #1; svc #0
    std::memcpy(guest_base + data_addr + 0x200, exit_code, sizeof exit_code);
    for (std::uint32_t clear : {ctid_word, unmapped, 0u}) {
        word(ctid_word) = 1000;
        auto t = test::make_thread(data_addr + 0x200);
        linux::set_clear_child_tid(clear);
        t->run();
        EXPECT_TRUE(t->exited);
        EXPECT_EQ(word(ctid_word), clear == ctid_word ? 0u : 1000u);
    }
}

// Every thread that waits on the word wakes at the exit, not just one.
TEST(ThreadExit, WakesEveryWaiterOnTheWord) {
    test::load_snippet("clone_join");
    const std::uint32_t exit_code[] = {0xe3a07001, 0xef000000};  // mov r7, #1; svc #0
    std::memcpy(guest_base + data_addr + 0x200, exit_code, sizeof exit_code);
    constexpr std::uint32_t limit = data_addr + 0x300;  // {20 s, 0}: a missed wake shows as -110
    const std::int32_t twenty_seconds[] = {20, 0};
    std::memcpy(guest_base + limit, twenty_seconds, sizeof twenty_seconds);
    word(ctid_word) = 1000;
    std::array<std::atomic<std::int32_t>, 3> results;
    std::vector<std::thread> waiters;
    for (auto& result : results) {
        result = 1;
        waiters.emplace_back([&result] { result = linux::sys_futex(ctid_word, 0, 1000, limit, 0, 0, false); });
    }
    test::wait_for_sleepers(ctid_word, 3);
    auto t = test::make_thread(data_addr + 0x200);
    linux::set_clear_child_tid(ctid_word);
    t->run();
    for (auto& w : waiters) w.join();
    linux::set_clear_child_tid(0);  // this host thread runs the next cases' threads
    for (auto& result : results) EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(word(ctid_word), 0u);
}

// ---- Many threads ------------------------------------------------------------------

// clone_many's data: the go word, the counter, one clear-child-tid word
// each, the result of a refused clone.
constexpr std::uint32_t untouched_word = 0x5A5A5A5A;
constexpr std::uint32_t refused_result = data_addr + 264;

void run_clone_many(std::uint32_t clones) {
    std::memset(guest_base + data_addr, 0, 8);
    for (std::uint32_t i = 0; i <= 64; ++i) word(data_addr + 8 + 4 * i) = untouched_word;
    auto t = test::make_thread(test::code_addr);
    t->regs()[0] = clones;
    t->regs()[5] = data_addr;
    t->run();
    // Every joined clone has given its processor back: its thread is in the
    // pool (still registered for invalidations) or gone.
    std::lock_guard lock(cpu::registry_mutex);
    EXPECT_LE(cpu::idle_threads.size(), cpu::idle_pool_size);
    EXPECT_EQ(cpu::thread_registry.size(), 1 + cpu::idle_threads.size());
}

// The main thread and 63 clones alive at once. A joined clone's slot is free
// again, so a second round of 63 right after the joins works too.
TEST(ManyThreads, SixtyFourLiveThreadsAndSlotsServeAgain) {
    test::load_snippet("clone_many");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        run_clone_many(63);
        EXPECT_EQ(word(data_addr + 4), 63u);
        for (std::uint32_t i = 0; i < 63; ++i) EXPECT_EQ(word(data_addr + 8 + 4 * i), 0u) << i;
    }
}

// With 64 live threads a further clone gets EAGAIN: no tid is used, its
// SETTID word is not written, one line is logged, and the run goes on (the
// 63 clones are released and joined, and a new round works).
TEST(ManyThreads, SixtyFifthThreadGetsEagainAndTheRunGoesOn) {
    test::open_test_log();
    test::load_snippet("clone_many");
    run_clone_many(64);
    EXPECT_EQ(static_cast<std::int32_t>(word(refused_result)), -11);
    EXPECT_EQ(word(data_addr + 4), 63u);
    for (std::uint32_t i = 0; i < 63; ++i) EXPECT_EQ(word(data_addr + 8 + 4 * i), 0u) << i;
    EXPECT_EQ(word(data_addr + 8 + 4 * 63), untouched_word);
    EXPECT_EQ(cpu::tid_counter.load(), 1063);
    EXPECT_EQ(test::log_lines().back(), "clone refused: all 64 processors are in use");

    run_clone_many(63);
    EXPECT_EQ(word(data_addr + 4), 63u);
    EXPECT_EQ(word(refused_result), untouched_word);
}

}  // namespace
