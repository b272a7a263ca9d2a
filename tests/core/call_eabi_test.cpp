// The system-call marshaller: which registers each parameter type is read
// from (the kernel's convention is fixed by register number, so the rows set
// the registers themselves), and how the result is widened.
#include <cstdio>
#include <string>

#include "core/call_eabi.h"
#include "tests/core/guest_fixture.h"

namespace {

using cpu::GuestAddr;
using cpu::GuestIn;
using cpu::GuestOut;
using cpu::GuestSpan;
using cpu::GuestText;
using cpu::Thread;

// Holds what the last called function received; it is cleared before each row, so a function that
// was not called leaves it empty and fails the comparison.
std::string received;

enum class Whence : std::uint32_t { set, cur, end };

// The Thread parameter takes no register, so fd is r0.
std::int64_t pread_like(Thread& t, int fd, GuestSpan<std::uint8_t> buf, std::uint32_t count, std::uint64_t offset) {
    char text[128];
    std::snprintf(text, sizeof text, "tid %d fd %d buf %#x count %u offset %#llx", t.tid, fd, buf.addr, count,
                  static_cast<unsigned long long>(offset));
    received = text;
    return count;
}
// The negative 32-bit result has to reach the caller as -9 in 64 bits, not as 4294967287.
std::int32_t ftruncate_like(int fd, std::int64_t length) {
    received = "fd " + std::to_string(fd) + " length " + std::to_string(length);
    return -9;
}
// The result has all bits set but is unsigned, so it has to widen to 4294967295 and not to -1.
std::uint32_t u64_first(std::uint64_t a, std::uint32_t b, std::int16_t c, std::uint8_t d) {
    char text[128];
    std::snprintf(text, sizeof text, "%#llx %#x %d %u", static_cast<unsigned long long>(a), b, c, d);
    received = text;
    return 0xFFFFFFFF;
}
// Uses all six argument registers, r0 to r5, with one word each. A refused read is shown as 0 and
// the write as its success flag, so the same function serves the mapped and the unmapped row.
std::int32_t six_words(Whence w, std::int8_t b, GuestAddr c, GuestIn<std::uint32_t> in, GuestOut<std::uint32_t> out,
                       std::uint32_t f) {
    char text[128];
    const auto value = in.read();
    std::snprintf(text, sizeof text, "%u %d %#x in %#x out %d %#x", static_cast<unsigned>(w), b, c.value,
                  value ? *value : 0, out.write(0xC0DE), f);
    received = text;
    return -1;
}
// The result needs 41 bits, so one cut to 32 bits would come out as 0.
std::int64_t texts(GuestText mapped, const GuestText& unmapped, GuestText null) {
    received = std::string(mapped.c_str_or("(absent)")) + " " + unmapped.c_str_or("(absent)") + " " +
               null.c_str_or("(absent)");
    return std::int64_t{1} << 40;
}

// eabi_invoke gives every signature the same function type, which is what lets functions with
// different parameters share one table.
struct EabiCase {
    const char* name;
    std::int64_t (*invoke)(Thread&);
    // The values for r0 to r5; a row that lists fewer leaves the rest zero.
    std::uint32_t r[6];
    const char* received;
    std::int64_t result;
};

// Without this GoogleTest would print a failing row as raw bytes.
void PrintTo(const EabiCase& c, std::ostream* os) { *os << c.name; }

class CallEabi : public ::testing::TestWithParam<EabiCase> {};

// The page is filled anew for each row: the text at +0 with its terminator, the word for GuestIn
// at +0x10 and a cleared target for GuestOut at +0x20.
TEST_P(CallEabi, ReadsTheRegistersOfTheSignature) {
    const EabiCase& c = GetParam();
    test::load_snippet("svc_resume");  // for its data page
    const char text[] = "path";
    std::memcpy(guest_base + test::data_addr, text, sizeof text);
    const std::uint32_t word = 0x600DF00D;
    std::memcpy(guest_base + test::data_addr + 0x10, &word, 4);
    std::memset(guest_base + test::data_addr + 0x20, 0, 4);

    auto t = test::make_thread(test::code_addr);
    for (int i = 0; i < 6; ++i) t->regs()[i] = c.r[i];
    received.clear();
    EXPECT_EQ(c.invoke(*t), c.result);
    EXPECT_EQ(received, c.received);
}

constexpr std::uint32_t data = test::data_addr;
constexpr std::uint32_t unmapped = 0x70000000;

// The odd register values show which bits count: a 16-bit parameter takes 0xFFFE, or -2, from
// 0x1234FFFE, an 8-bit one takes 255 from 0x1FF, and a signed byte turns 0x80 into -128. The value
// 0xBAD marks a register that has to be skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, CallEabi,
    ::testing::Values(
        // pread64(fd, buf, count, pad, offset): r3 is skipped, the offset is r4:r5.
        EabiCase{"OffsetInR4R5", cpu::eabi_invoke<pread_like>, {3, data, 100, 0xBAD, 0x89ABCDEF, 0x01234567},
                 "tid 1000 fd 3 buf 0x20000 count 100 offset 0x123456789abcdef", 100},
        // (int, int64): r1 is skipped, the length is r2:r3; a negative int32 result sign-extends.
        EabiCase{"LengthInR2R3", cpu::eabi_invoke<ftruncate_like>, {0xFFFFFFFF, 0xBAD, 0xFFFFFFFE, 0xFFFFFFFF},
                 "fd -1 length -2", -9},
        // A pair first, narrower integers from their registers' low bits; an
        // unsigned result zero-extends.
        EabiCase{"PairThenNarrow", cpu::eabi_invoke<u64_first>, {0x33333333, 0x11111111, 7, 0x1234FFFE, 0x1FF},
                 "0x1111111133333333 0x7 -2 255", 0xFFFFFFFF},
        EabiCase{"SixWords",
                 cpu::eabi_invoke<six_words>,
                 {2, 0x80, 0xABCD, data + 0x10, data + 0x20, 0xFFFFFFFF},
                 "2 -128 0xabcd in 0x600df00d out 1 0xffffffff",
                 -1},
        EabiCase{"InAndOutUnmapped", cpu::eabi_invoke<six_words>, {0, 0, 0, unmapped, unmapped, 0},
                 "0 0 0 in 0 out 0 0", -1},
        EabiCase{"Texts", cpu::eabi_invoke<texts>, {data, unmapped, 0}, "path (absent) (absent)",
                 std::int64_t{1} << 40}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
