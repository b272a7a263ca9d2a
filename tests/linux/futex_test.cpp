// Futexes: results and word values of every operation as a table, the
// WAKE_OP encoding, and wakes checked against waiters that really sleep.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/host_services.h"
#include "linux/sys_futex.h"
#include "linux/syscalls.h"
#include "tests/core/guest_fixture.h"
#include "tests/linux/futex_sleepers.h"

namespace {

// Two mapped pages; the page after them stays unmapped.
constexpr std::uint32_t area = 0x30000, area_end = 0x32000, unmapped = area_end;
constexpr std::uint32_t word_a = area, word_b = area + 4;
// The table's timespecs and the 20 s limit sit well away from the two words, so writing one leaves
// the values under test alone.
constexpr std::uint32_t ts_at = area + 0x100;        // a timespec
constexpr std::uint32_t long_wait_ts = area + 0x200;  // {20 s, 0}: a missed wake shows as -110
// At 0x31FF8 the 8-byte form ends exactly at the end of the mapped area, while the 16-byte form
// runs on into the unmapped page. The same address thus tells how many bytes a call reads: one
// form gives a timeout, the other a fault.
constexpr std::uint32_t edge_ts = area_end - 8;       // 8 bytes mapped, 16 not

// Negated Linux error numbers, as the calls return them: EAGAIN, EFAULT, EINVAL, ENOSYS and
// ETIMEDOUT.
constexpr std::int32_t again = -11, fault = -14, invalid = -22, nosys = -38, timed_out = -110;
// PRIVATE and REALTIME_CLOCK are flag bits added to a command in the low seven bits. Log lines
// show the whole number with its flags, so 6 | 128 is logged as 134 and 127 | 256 as 383.
constexpr std::uint32_t WAIT = 0, WAKE = 1, REQUEUE = 3, CMP_REQUEUE = 4, WAKE_OP = 5, WAIT_BITSET = 9,
                        WAKE_BITSET = 10, PRIVATE = 128, REALTIME_CLOCK = 256;

// Gives direct access to guest memory, so map_area has to run before the first use.
std::uint32_t& word(std::uint32_t addr) { return *guest_ptr<std::uint32_t>(addr); }

void map_area() {
    test::ensure_guest_space();
    // Reaches one page beyond the area, so that the page at 0x32000 is unmapped even if something
    // mapped it before; the fault cases depend on that.
    unmap_pages(area, area_end - area + page_size);
    ASSERT_EQ(map_pages(area, area_end - area, true, false), area);
    // Two 32-bit fields, the layout read when time64 is false, which is how Sleeper passes it.
    const std::int32_t long_wait[2] = {20, 0};
    std::memcpy(guest_base + long_wait_ts, long_wait, sizeof long_wait);
}

// Writes the timespec for `ns` as futex (8 bytes) or futex_time64 (16
// bytes) reads it, as far as the mapped area reaches.
void put_timespec(std::uint32_t addr, std::int64_t ns, bool time64) {
    // Division truncates toward zero, so a negative time can leave a negative remainder, which the
    // next line turns into a valid nanosecond field. For -1 ns, sec 0 and nsec -1 become -1 and
    // 999999999; for -1000 ms the remainder is 0 and sec stays -1.
    std::int64_t sec = ns / 1000000000, nsec = ns % 1000000000;
    if (nsec < 0) sec -= 1, nsec += 1000000000;
    std::uint8_t bytes[16];
    std::size_t size = 8;
    if (time64) {
        std::memcpy(bytes, &sec, 8);
        std::memcpy(bytes + 8, &nsec, 8);
        size = 16;
    } else {
        const std::int32_t fields[2] = {static_cast<std::int32_t>(sec), static_cast<std::int32_t>(nsec)};
        std::memcpy(bytes, fields, 8);
    }
    // Clipped because a write past the area would crash the test itself: at edge_ts a 16-byte
    // timespec gets just its seconds written. The address must lie below area_end, or the unsigned
    // difference wraps and clips nothing.
    std::memcpy(guest_base + addr, bytes, std::min<std::size_t>(size, area_end - addr));
}

// A host thread in FUTEX_WAIT on `addr` for at most 20 s; its result is 0
// when it was woken and -110 when no wake came.
class Sleeper {
public:
    // The constructor returns before the thread sleeps, perhaps before it runs. Store the expected
    // value in the word first, or the wait ends at once with -11, and call wait_for_sleepers
    // before a wake, or the wake may come too early and be missed.
    Sleeper(std::uint32_t addr, std::uint32_t expected)
        : thread([this, addr, expected] {
              result = linux::sys_futex(addr, WAIT, expected, long_wait_ts, 0, 0, false);
          }) {}
    // Covers a test that leaves early through a failed assertion: destroying a std::thread that is
    // still joinable ends the process. With no wake this can take the full 20 s.
    ~Sleeper() {
        if (thread.joinable()) thread.join();
    }
    // Joining first makes the thread's write to the result visible here. Call it once for each
    // sleeper, since a second join of the same thread throws.
    std::int32_t join() {
        thread.join();
        return result;
    }

private:
    // Must stay declared before the thread: members are initialised in this order, and the thread
    // writes here as soon as it runs. The 1 is neither success nor an error number, so a result
    // that was not stored stands out.
    std::int32_t result = 1;
    std::thread thread;
};

// ---- The operations as a table --------------------------------------------

enum class Clock { relative, monotonic, realtime };

// A row names just the fields that differ from these defaults. Designated initializers have to
// follow the order of declaration, so moving a field means reordering the rows that use it.
struct FutexCase {
    const char* name;
    std::uint32_t op;
    std::uint32_t val = 0;
    std::uint32_t word = 0;  // initial word at uaddr (word_a)
    std::uint32_t uaddr = word_a;
    // When ts_ns is set the test writes a timespec here first, so the address must then be inside
    // the mapped area.
    std::uint32_t arg3 = 0;  // timespec address or val2
    std::uint32_t uaddr2 = word_b;
    std::uint32_t val3 = 0;
    bool time64 = false;
    // Left empty, nothing is written at arg3; the rows with an unmapped timespec need that, as the
    // test would otherwise fault before the call.
    std::optional<std::int64_t> ts_ns{};  // a timespec at arg3: this many ns from now on `clock`
    Clock clock = Clock::relative;
    std::int32_t expected = 0;
    // Null demands an empty log, so an unexpected message fails the case as well.
    const char* log = nullptr;  // the one line logged, if any
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const FutexCase& c, std::ostream* os) { *os << c.name; }

class FutexOp : public ::testing::TestWithParam<FutexCase> {};

// Runs one row from a fresh area and log, then checks the result, both words and the log. The rows
// leave both words as they were, so a WAKE_OP that succeeds has its own suite below.
TEST_P(FutexOp, ResultWordsAndLog) {
    const FutexCase& c = GetParam();
    map_area();
    test::open_test_log();
    word(word_a) = c.word;
    // A mark that differs from the values the rows use, so a stray write to the second word shows.
    word(word_b) = 0x2222;
    if (c.ts_ns) {
        // The clock is read here and not in the row, because rows are built when the tests are
        // registered and an absolute time from then would be stale. If a slow host uses up the 5
        // ms before the call, the result is still a timeout.
        std::int64_t base = c.clock == Clock::monotonic  ? monotonic_ns()
                            : c.clock == Clock::realtime ? realtime_ns()
                                                         : 0;
        put_timespec(c.arg3, base + *c.ts_ns, c.time64);
    }
    EXPECT_EQ(linux::sys_futex(c.uaddr, c.op, c.val, c.arg3, c.uaddr2, c.val3, c.time64), c.expected);
    EXPECT_EQ(word(word_a), c.word);
    EXPECT_EQ(word(word_b), 0x2222u);
    // A logged line may still sit in the stream's buffer, so it is flushed before the log is read
    // back.
    std::fflush(log_file);
    auto lines = test::log_lines();
    // The message after the failed check is evaluated just when lines is not empty, so front() has
    // an element to return.
    if (c.log)
        EXPECT_EQ(lines, std::vector<std::string>{c.log});
    else
        EXPECT_TRUE(lines.empty()) << lines.front();
}

constexpr std::int64_t ms = 1000000;

// Rows that break two rules at once pin the order of the checks. An unmapped timespec gives -14
// although the word, 8, also differs from 7, so the time is read before the value is compared. A
// misaligned word with an unserved operation gives -38, not -22, while an unmapped word gives -14
// even then. A value that differs gives -11 even when the absolute time has passed.
INSTANTIATE_TEST_SUITE_P(
    Table, FutexOp,
    ::testing::Values(
        // WAIT: the value check, then the limit.
        FutexCase{.name = "WaitValueDiffers", .op = WAIT, .val = 4, .word = 5, .expected = again},
        FutexCase{.name = "WaitPrivateValueDiffers", .op = WAIT | PRIVATE, .val = 4, .word = 5, .expected = again},
        FutexCase{.name = "WaitZeroTimeout", .op = WAIT, .val = 7, .word = 7, .arg3 = ts_at, .ts_ns = 0,
                  .expected = timed_out},
        FutexCase{.name = "WaitOneNanosecond", .op = WAIT, .val = 7, .word = 7, .arg3 = ts_at, .ts_ns = 1,
                  .expected = timed_out},
        FutexCase{.name = "WaitNegativeTimeout", .op = WAIT, .val = 7, .word = 7, .arg3 = ts_at, .ts_ns = -1000 * ms,
                  .expected = timed_out},
        FutexCase{.name = "WaitTime64OneMillisecond", .op = WAIT, .val = 7, .word = 7, .arg3 = ts_at, .time64 = true,
                  .ts_ns = ms, .expected = timed_out},
        FutexCase{.name = "WaitReadsEightByteTimespec", .op = WAIT, .val = 7, .word = 7, .arg3 = edge_ts,
                  .ts_ns = 1, .expected = timed_out},
        FutexCase{.name = "WaitTime64ReadsSixteenByteTimespec", .op = WAIT, .val = 7, .word = 7, .arg3 = edge_ts,
                  .time64 = true, .ts_ns = 1, .expected = fault},
        FutexCase{.name = "WaitTimespecUnmapped", .op = WAIT, .val = 7, .word = 7, .arg3 = unmapped, .expected = fault},
        FutexCase{.name = "WaitTimespecReadBeforeValueCheck", .op = WAIT, .val = 7, .word = 8, .arg3 = unmapped,
                  .expected = fault},
        // WAIT_BITSET: an absolute time on the monotonic or the real-time clock.
        FutexCase{.name = "WaitBitsetMonotonicAhead", .op = WAIT_BITSET, .val = 7, .word = 7, .arg3 = ts_at,
                  .val3 = 0xFFFFFFFF, .ts_ns = 5 * ms, .clock = Clock::monotonic, .expected = timed_out},
        FutexCase{.name = "WaitBitsetMonotonicAheadTime64", .op = WAIT_BITSET | PRIVATE, .val = 7, .word = 7,
                  .arg3 = ts_at, .time64 = true, .ts_ns = 5 * ms, .clock = Clock::monotonic, .expected = timed_out},
        FutexCase{.name = "WaitBitsetRealtimePast", .op = WAIT_BITSET | REALTIME_CLOCK, .val = 7, .word = 7,
                  .arg3 = ts_at, .ts_ns = -1000 * ms, .clock = Clock::realtime, .expected = timed_out},
        FutexCase{.name = "WaitBitsetRealtimeAheadTime64", .op = WAIT_BITSET | REALTIME_CLOCK | PRIVATE, .val = 7,
                  .word = 7, .arg3 = ts_at, .time64 = true, .ts_ns = 5 * ms, .clock = Clock::realtime,
                  .expected = timed_out},
        FutexCase{.name = "WaitBitsetValueCheckedBeforePastTime", .op = WAIT_BITSET | REALTIME_CLOCK, .val = 7,
                  .word = 6, .arg3 = ts_at, .ts_ns = -1000 * ms, .clock = Clock::realtime, .expected = again},
        // Wakes report 1, or 0 for a count of 0.
        FutexCase{.name = "WakeZero", .op = WAKE, .val = 0, .expected = 0},
        FutexCase{.name = "WakeOne", .op = WAKE, .val = 1, .expected = 1},
        FutexCase{.name = "WakeMany", .op = WAKE | PRIVATE, .val = 3, .expected = 1},
        FutexCase{.name = "WakeBitset", .op = WAKE_BITSET, .val = 1, .val3 = 0, .expected = 1},
        FutexCase{.name = "Requeue", .op = REQUEUE, .val = 1, .arg3 = 1, .expected = 1},
        FutexCase{.name = "RequeueSecondWordUnmapped", .op = REQUEUE, .uaddr2 = unmapped, .expected = 1},
        FutexCase{.name = "CmpRequeueDiffers", .op = CMP_REQUEUE, .word = 1, .val3 = 2, .expected = again},
        FutexCase{.name = "CmpRequeueMatches", .op = CMP_REQUEUE, .word = 2, .val3 = 2, .expected = 1},
        FutexCase{.name = "WakeOpSecondWordUnmapped", .op = WAKE_OP, .uaddr2 = unmapped, .expected = fault},
        FutexCase{.name = "WakeOpSecondWordNull", .op = WAKE_OP, .uaddr2 = 0, .expected = fault},
        FutexCase{.name = "WakeOpSecondWordMisaligned", .op = WAKE_OP, .uaddr2 = word_b + 2, .expected = invalid},
        // Unserved operations are logged at every call.
        FutexCase{.name = "Fd", .op = 2, .expected = nosys, .log = "futex op 2 not supported"},
        FutexCase{.name = "LockPi", .op = 6, .expected = nosys, .log = "futex op 6 not supported"},
        FutexCase{.name = "LockPiPrivate", .op = 6 | PRIVATE, .expected = nosys, .log = "futex op 134 not supported"},
        FutexCase{.name = "UnlockPi", .op = 7, .expected = nosys, .log = "futex op 7 not supported"},
        FutexCase{.name = "TrylockPi", .op = 8, .expected = nosys, .log = "futex op 8 not supported"},
        FutexCase{.name = "WaitRequeuePi", .op = 11, .expected = nosys, .log = "futex op 11 not supported"},
        FutexCase{.name = "HighestCommand", .op = 127 | REALTIME_CLOCK, .expected = nosys,
                  .log = "futex op 383 not supported"},
        FutexCase{.name = "MisalignedWordUnserved", .op = 6, .uaddr = word_a + 1, .expected = nosys,
                  .log = "futex op 6 not supported"},
        // The futex word itself.
        FutexCase{.name = "UnmappedWordWait", .op = WAIT, .uaddr = unmapped, .expected = fault},
        FutexCase{.name = "UnmappedWordUnserved", .op = 6, .uaddr = unmapped, .expected = fault},
        FutexCase{.name = "NullWord", .op = WAKE, .val = 1, .uaddr = 0, .expected = fault},
        FutexCase{.name = "WordReachesIntoUnmappedPage", .op = WAKE, .val = 1, .uaddr = area_end - 2,
                  .expected = fault},
        FutexCase{.name = "LastMappedWord", .op = WAKE, .val = 1, .uaddr = area_end - 4, .expected = 1},
        FutexCase{.name = "MisalignedWord", .op = WAIT, .val = 0, .uaddr = word_a + 1, .expected = invalid}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- WAKE_OP ----------------------------------------------------------------

struct WakeOpCase {
    const char* name;
    // Both arguments are 12-bit and unsigned. In 0x43FFF800 the operation is 4, the comparison 3,
    // oparg 0xFFF and cmparg 0x800: 0x800 ^ 0xFFF gives 0x7FF, and 0x800 <= 0x800 holds. Sign
    // extension of either argument would break that row.
    std::uint32_t val3;
    // Also the value the second sleeper waits with. The comparison uses this old value, read as
    // signed, and not the changed one.
    std::uint32_t old_value;
    std::uint32_t new_value;
    bool second_woken;  // the comparison of the old value with cmparg held
};
void PrintTo(const WakeOpCase& c, std::ostream* os) { *os << c.name; }

class WakeOp : public ::testing::TestWithParam<WakeOpCase> {};

// A sleeper on each word: the first is always woken, the second only when
// the comparison holds.
TEST_P(WakeOp, ChangesTheSecondWordAndWakesByTheComparison) {
    const WakeOpCase& c = GetParam();
    map_area();
    word(word_a) = 1;
    word(word_b) = c.old_value;
    // The words are stored before these threads start, since a wait on a different value would
    // return -11 without sleeping.
    Sleeper first(word_a, 1), second(word_b, c.old_value);
    // Both must be asleep before the call. It changes the second word, so a late second sleeper
    // would find another value and get -11, and a late first one would miss its wake.
    test::wait_for_sleepers(word_a, 1);
    test::wait_for_sleepers(word_b, 1);

    // Each word may have one waiter woken. The result is 1 whether one sleeper wakes or both, so
    // it is no count; the joins and the sleeper count below tell who woke.
    EXPECT_EQ(linux::sys_futex(word_a, WAKE_OP | PRIVATE, 1, 1, word_b, c.val3, false), 1);
    EXPECT_EQ(word(word_b), c.new_value);
    EXPECT_EQ(first.join(), 0);
    if (c.second_woken) {
        EXPECT_EQ(second.join(), 0);
    } else {
        // A woken thread would no longer be counted here, so 1 shows that the failed comparison
        // left the second sleeper alone. The plain wake then releases it, or its join would last
        // until the 20 s limit.
        EXPECT_EQ(test::sleepers_on(word_b), 1);
        linux::sys_futex(word_b, WAKE, 1, 0, 0, 0, false);
        EXPECT_EQ(second.join(), 0);
    }
    EXPECT_EQ(word(word_a), 1u);
}

// val3 = shift << 31 | operation << 28 | comparison << 24 | oparg << 12 | cmparg.
INSTANTIATE_TEST_SUITE_P(
    Encoding, WakeOp,
    ::testing::Values(
        WakeOpCase{"SetZeroIfGreaterThanOne", 0x04000001, 5, 0, true},             // SET 0, GT 1: 5 > 1
        WakeOpCase{"SetZeroNotGreater", 0x04000001, 1, 0, false},                  // 1 > 1 fails
        WakeOpCase{"AddIfEqual", 0x10010007, 7, 0x17, true},                       // ADD 0x10, EQ 7
        WakeOpCase{"OrIfNotEqual", 0x21F00003, 0x0F, 0xF0F, true},                 // OR 0xF00, NE 3
        WakeOpCase{"OrNotEqualFails", 0x21F00003, 3, 0xF03, false},                // 3 != 3 fails
        WakeOpCase{"AndNotIfLessSigned", 0x320FF000, 0xFFFFFFFF, 0xFFFFFF00, true},  // ANDN 0xFF, LT 0: -1 < 0
        WakeOpCase{"XorUnsignedArgsIfLessOrEqual", 0x43FFF800, 0x800, 0x7FF, true},  // XOR 0xFFF, LE 0x800
        WakeOpCase{"XorSevenIfGreater", 0x74001000, 0, 1, false},                  // op 7 is XOR 1; 0 > 0 fails
        WakeOpCase{"SetIfGreaterOrEqual", 0x05009002, 2, 9, true},                 // SET 9, GE 2
        WakeOpCase{"ComparisonFifteenIsGreaterOrEqual", 0x0F000003, 2, 0, false},  // SET 0, cmp 15: 2 >= 3 fails
        WakeOpCase{"ShiftedOpargThree", 0xA0003000, 1, 9, false},                  // OR 1 << 3, EQ 0
        WakeOpCase{"ShiftUsesLowFiveBits", 0x80021000, 0, 2, true},                // SET 1 << (33 & 31), EQ 0
        WakeOpCase{"ShiftedAddToTopBit", 0x9101F000, 1, 0x80000001, true}),        // ADD 1 << 31, NE 0
    [](const auto& info) { return std::string(info.param.name); });

// ---- Wakes against sleeping waiters -------------------------------------------

TEST(FutexWake, CountOneWakesOneAndOtherCountsWakeAll) {
    map_area();
    word(word_a) = 3;
    std::vector<std::unique_ptr<Sleeper>> sleepers;
    // Held by pointer because each thread keeps the address of its Sleeper, which must not move
    // when the vector grows.
    for (int i = 0; i < 3; ++i) sleepers.push_back(std::make_unique<Sleeper>(word_a, 3));
    test::wait_for_sleepers(word_a, 3);

    EXPECT_EQ(linux::sys_futex(word_a, WAKE, 1, 0, 0, 0, false), 1);
    EXPECT_EQ(test::sleepers_on(word_a), 2);
    // Two sleepers are left and both wake, yet the result is 1: it follows from the count passed
    // and not from the number of threads woken.
    EXPECT_EQ(linux::sys_futex(word_a, WAKE, 3, 0, 0, 0, false), 1);
    EXPECT_EQ(test::sleepers_on(word_a), 0);
    for (auto& s : sleepers) EXPECT_EQ(s->join(), 0);

    Sleeper a(word_a, 3), b(word_a, 3);
    test::wait_for_sleepers(word_a, 2);
    // A count of 0 gives the result 0 but still wakes both sleepers, as the joins show; the zero
    // bit mask in val3 does not hold them back either.
    EXPECT_EQ(linux::sys_futex(word_a, WAKE_BITSET, 0, 0, 0, 0, false), 0);
    EXPECT_EQ(a.join(), 0);
    EXPECT_EQ(b.join(), 0);
}

TEST(FutexWake, RequeueWakesTheWaitersOfBothWords) {
    map_area();
    word(word_a) = 1;
    word(word_b) = 2;
    Sleeper a(word_a, 1), b(word_b, 2);
    test::wait_for_sleepers(word_a, 1);
    test::wait_for_sleepers(word_b, 1);

    // The word holds 1 and the call compares with 5, so it has to fail before it wakes anyone;
    // both sleepers are still counted afterwards.
    EXPECT_EQ(linux::sys_futex(word_a, CMP_REQUEUE, 1, 1, word_b, 5, false), again);
    EXPECT_EQ(test::sleepers_on(word_a), 1);
    EXPECT_EQ(test::sleepers_on(word_b), 1);
    // Now the comparison holds. The second word's waiter wakes too, although its count is 0, and
    // the first word's waiter is woken rather than moved over to the second word.
    EXPECT_EQ(linux::sys_futex(word_a, CMP_REQUEUE, 1, 0, word_b, 1, false), 1);
    EXPECT_EQ(a.join(), 0);
    EXPECT_EQ(b.join(), 0);
}

// Numbers 240 and 422 hand r0..r5 over, with 8- and 16-byte timespecs.
TEST(FutexRows, TableRowsPassTheirRegisters) {
    map_area();
    auto t = test::make_thread(test::code_addr);
    // Makes a system call as ARM guest code does: arguments in r0 to r5, the number in r7 and the
    // result back in r0, read as signed so that errors compare as negative numbers.
    auto call = [&](std::uint32_t nr, std::array<std::uint32_t, 6> r) {
        for (int i = 0; i < 6; ++i) t->regs()[i] = r[i];
        t->regs()[7] = nr;
        linux::serve(*t, 0);
        return static_cast<std::int32_t>(t->regs()[0]);
    };
    word(word_a) = 7;
    // One timespec serves both numbers: 240 reads its 8 bytes and times out, while 422 needs 16
    // and runs into the unmapped page.
    put_timespec(edge_ts, 1, false);
    EXPECT_EQ(call(240, {word_a, WAIT, 7, edge_ts, 0, 0}), timed_out);
    EXPECT_EQ(call(422, {word_a, WAIT, 7, edge_ts, 0, 0}), fault);
    // The word holds 7, so comparing with 6 fails and with 7 succeeds. The value travels in r5,
    // which shows that the last register arrives.
    EXPECT_EQ(call(240, {word_a, CMP_REQUEUE, 0, 0, word_b, 6}), again);
    EXPECT_EQ(call(422, {word_a, CMP_REQUEUE, 0, 0, word_b, 7}), 1);
    // With the old value 0 the encoded comparison, equal to 0, holds as well. Storing 5 in the
    // second word shows that r4 and r5 both reach the operation.
    word(word_b) = 0;
    EXPECT_EQ(call(240, {word_a, WAKE_OP, 1, 1, word_b, 0x00005000}), 1);  // SET 5
    EXPECT_EQ(word(word_b), 5u);
}

}  // namespace
