// The AAPCS-VFP marshaller against the cross compiler: the probe (snippets/
// call_probe.c, built -marm and -mthumb) calls host entries with mixed
// signatures; each entry here records what it received and answers with a
// result that the probe checks.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/call_aapcs.h"
#include "tests/core/guest_fixture.h"

namespace {

using cpu::GuestIn;
using cpu::GuestOut;
using cpu::GuestPtrdiff;
using cpu::GuestSpan;
using cpu::GuestText;
using cpu::UncheckedGuestPtr;

// The probe's types, laid out as the guest lays them out.
struct Guid {
    // Sixteen bytes are more than the four that AAPCS returns in r0, so a Guid result goes to
    // memory whose address the caller passes as a hidden first argument in r0.
    std::uint8_t b[16];
};
// Exactly four bytes, the largest struct that AAPCS still returns in r0 itself: lo is in bits 0-15
// and hi in bits 16-31.
struct Half2 {
    std::uint16_t lo, hi;
};
// The members fall at offsets 0, 4 and 6 with no padding, eight bytes in all, so the host's layout
// agrees with the guest's and the struct can be copied as a whole.
struct Rec {
    std::uint32_t a;
    std::uint16_t b;
    std::int16_t c;
};
// The fixed 32-bit underlying type makes the enum one core register wide; the probe is expected to
// pass blink, which arrives as 2.
enum class Mode : std::int32_t { off, on, blink };

// A second call of the same entry replaces its text, so only the last call of each entry is
// compared.
std::map<std::string, std::string> received;  // entry name: its arguments as text
// The lines are collected here and reported once the probe has ended, so one failed check does not
// hide those after it.
std::vector<std::uint32_t> failed_lines;      // probe lines whose check failed

// The attribute lets the compiler check the arguments from the third on against the format, which
// matters here because a wrong conversion would look like a marshalling error. It stands on a
// separate declaration because GCC does not accept it on a definition.
void record(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
void record(const char* name, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    received[name] = text;
}

using ull = unsigned long long;

// The probe calls this with its own source line and the outcome of a comparison, which is how
// results seen on the guest side get back to the test. It leaves nothing in received.
void check(std::uint32_t line, std::uint32_t ok) {
    if (!ok) failed_lines.push_back(line);
}
// A 64-bit argument has to start at an even core register, so with a in r0 the value b skips r1.
std::uint32_t word_then_u64(std::uint32_t a, std::uint64_t b) {
    record("word_then_u64", "%#x %#llx", a, ull{b});
    return 0xA0000001;
}
// The double cannot use d0, whose lower half is s0 and already holds a. The result 1e300 is beyond
// the range of a float, so a result narrowed to single precision could not pass for it.
double float_then_double(float a, double b) {
    record("float_then_double", "%g %g", a, b);
    return 1e300;
}
// The halves differ, 2 for r0 and 0x80000001 for r1, so swapped or truncated result registers
// show.
std::uint64_t u64_result(std::uint32_t a) {
    record("u64_result", "%u", a);
    return 0x8000000100000002;
}
// Each narrow type has to be cut from a whole word with its own signedness: d arrives as 200,
// which a signed byte would turn into -56, and f as 60000, which a signed halfword would turn into
// -5536.
std::int32_t six_words(std::int32_t a, std::uint32_t b, std::int16_t c, std::uint8_t d, std::int8_t e,
                       std::uint16_t f) {
    record("six_words", "%d %u %d %u %d %u", a, b, c, d, e, f);
    return -7;
}
// With r0 to r2 taken, d would need an even register and none is left, so it goes to sp+0. AAPCS
// does not go back to r3 after that, and e follows at sp+8.
std::int64_t u64_after_three_words(std::int32_t a, std::int32_t b, std::int32_t c, std::uint64_t d, std::int32_t e) {
    record("u64_after_three_words", "%d %d %d %#llx %d", a, b, c, ull{d}, e);
    return -0x123456789;
}
// Here e takes sp+0, four bytes of padding follow, f lies at sp+8 and g at sp+16. Without the
// alignment step f would be read from sp+4.
std::uint32_t u64_padded_on_stack(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e,
                                  std::uint64_t f, std::int32_t g) {
    record("u64_padded_on_stack", "%d %d %d %d %d %#llx %d", a, b, c, d, e, ull{f}, g);
    return 0xA0000007;
}
// Unlike core registers, VFP registers that alignment skipped may still be used by a later
// argument, as long as no VFP argument has gone to the stack.
float backfill(float a, double b, float c) {
    record("backfill", "%g %g %g", a, b, c);
    return 0.25f;
}
// The fifteen floats fill s0 to s14, and s15 alone cannot hold d, which goes to sp+0. That closes
// the VFP registers, so h may not take s15 either. The core registers stay open: b, c and e get r1
// to r3, then g lies at sp+8 and h at sp+12.
std::uint32_t vfp_spill(std::int32_t a, float f0, float f1, float f2, float f3, float f4, float f5, float f6,
                        float f7, float f8, float f9, float f10, float f11, float f12, float f13, float f14, double d,
                        std::int32_t b, std::int32_t c, std::int32_t e, std::int32_t g, float h) {
    // The double is printed with ten digits because plain %g keeps six and would shorten 1024.125
    // to 1024.12.
    record("vfp_spill", "%d | %g %g %g %g %g %g %g %g %g %g %g %g %g %g %g | %.10g | %d %d %d %d | %g", a, f0, f1, f2,
           f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, d, b, c, e, g, h);
    return 0xA0000009;
}
// f0 to f15 use up s0 to s15. The next float g is at sp+0, and h is at sp+8 because a double on
// the stack is aligned to eight bytes.
float seventeen_floats(float f0, float f1, float f2, float f3, float f4, float f5, float f6, float f7, float f8,
                       float f9, float f10, float f11, float f12, float f13, float f14, float f15, float g, double h) {
    record("seventeen_floats", "%g %g %g %g %g %g %g %g %g %g %g %g %g %g %g %g | %g %g", f0, f1, f2, f3, f4, f5, f6,
           f7, f8, f9, f10, f11, f12, f13, f14, f15, g, h);
    return 7.5f;
}
// The bytes count up from the seed, so 0x40 gives 0x40 to 0x4F and a shifted or partly written
// result can be told from a whole one.
Guid guid_result(std::uint32_t seed, std::uint64_t x) {
    record("guid_result", "%#x %#llx", seed, ull{x});
    Guid g;
    for (int i = 0; i < 16; ++i) g.b[i] = static_cast<std::uint8_t>(seed + i);
    return g;
}
// The two halves make up the single result word 0xABCD1234.
Half2 small_struct_result(std::uint32_t a) {
    record("small_struct_result", "%u", a);
    return {0x1234, 0xABCD};
}
// The guest's size is a 32-bit word but the host's value is as wide as a host pointer, so
// 0xFFFFFFFB has to be sign-extended to arrive as -5. The unsigned offset beside it has its top
// bit set too and has to stay 4294967280.
std::int32_t ptrdiff_args(GuestPtrdiff size, std::uint32_t offset, unsigned char flag) {
    static_assert(sizeof size.value == sizeof(void*));
    record("ptrdiff_args", "%lld %u %u", static_cast<long long>(size.value), offset, flag);
    return 13;
}
// AAPCS widens a narrow result to the whole of r0, so the halfword 0xFFFE has to leave as
// 0xFFFFFFFE.
std::int16_t narrow_result_word() {
    record("narrow_result_word", "-");
    return -2;
}
// The flag is taken as a byte and compared with zero because the guest may pass any byte for true;
// the probe passes 128.
bool byte_result_word(unsigned char flag) {
    record("byte_result_word", "%u", flag);
    return flag != 0;
}
// The second parameter is a const reference to show that the marshaller also accepts that form. An
// unmapped and a null address both come out as absent text, and for "hello" the result is 5.
std::int32_t text_args(GuestText mapped, const GuestText& unmapped, GuestText null) {
    record("text_args", "%s %s %s", mapped.c_str_or("(absent)"), unmapped.c_str_or("(absent)"),
           null.c_str_or("(absent)"));
    return mapped.text ? static_cast<std::int32_t>(mapped.text->size()) : -1;
}
// The refused read is part of the expectation: an unmapped address has to give an empty result
// here, not end the run.
std::int32_t in_args(GuestIn<Rec> mapped, GuestIn<Rec> unmapped) {
    const auto rec = mapped.read();
    record("in_args", "%#x %#x %d, unmapped read %s", rec ? rec->a : 0, rec ? rec->b : 0, rec ? rec->c : 0,
           unmapped.read() ? "succeeded" : "refused");
    // The sum is computed as unsigned because a is, so c = -2 wraps round to a subtraction:
    // 0x01020304 becomes 0x01020302.
    return rec ? static_cast<std::int32_t>(rec->a + rec->c) : -1;
}
// Bit 0 of the result stands for the mapped write and bit 1 for the unmapped one, so the right
// answer is 1 and a write that wrongly succeeds gives 3.
std::int32_t out_args(GuestOut<Rec> mapped, GuestOut<Rec> unmapped) {
    const Rec rec{0xFEEDF00D, 7, -9};
    const bool wrote = mapped.write(rec);
    const bool wrote_unmapped = unmapped.write(rec);
    record("out_args", "mapped %d, unmapped mapped() %d write %d", wrote, unmapped.mapped(), wrote_unmapped);
    return (wrote ? 1 : 0) | (wrote_unmapped ? 2 : 0);
}
// The spans take their lengths from the separate count arguments. The straddling one has its first
// element on a mapped page and its second on an unmapped one, so mapped(1) holds, mapped(2) does
// not, and a read of both has to be refused.
std::int32_t span_args(GuestSpan<std::uint32_t> words, std::uint32_t count, GuestSpan<std::uint32_t> straddling,
                       std::uint32_t straddling_count, GuestSpan<std::uint32_t> out, std::uint32_t out_count) {
    std::vector<std::uint32_t> w(count), s(straddling_count), squares(out_count);
    const bool read = words.read(w.data(), count);
    std::uint32_t sum = 0;
    for (std::uint32_t x : w) sum += x;
    for (std::uint32_t i = 0; i < out_count; ++i) squares[i] = i * i;
    record("span_args", "read %d sum %u, straddling mapped(1) %d mapped(%u) %d read %d, write %d", read, sum,
           straddling.mapped(1), straddling_count, straddling.mapped(straddling_count),
           straddling.read(s.data(), straddling_count), out.write(squares.data(), out_count));
    return static_cast<std::int32_t>(sum);
}
// The pointer has already been turned into a host address, so subtracting guest_base gives the
// guest address back; it has to lie in the 64 KiB below stack_top. Guest null has to become host
// null, not guest_base itself.
std::uint32_t unchecked_args(UncheckedGuestPtr<const std::uint32_t> p, UncheckedGuestPtr<const void> null) {
    const auto guest = reinterpret_cast<const std::uint8_t*>(p.ptr) - guest_base;
    record("unchecked_args", "on the stack %d, null %d", guest >= test::stack_top - 0x10000 && guest < test::stack_top,
           null.ptr == nullptr);
    return *p.ptr;
}
// The Thread parameter uses up no guest register, so mode is still r0 and v skips r1. In v =
// -4294967296 the low word is 0 and the high word is 0xFFFFFFFF, which shows swapped halves.
cpu::GuestAddr thread_enum_u64(cpu::Thread& t, Mode mode, std::int64_t v) {
    record("thread_enum_u64", "tid %d mode %d %lld", t.tid, static_cast<int>(mode), static_cast<long long>(v));
    return {0x12345678};
}

// The host's table of the probe's stubs (snippets/call_probe_start.S).
constexpr cpu::Entry probe_entries[] = {
    {1, "check", cpu::aapcs_call<check>},
    {2, "word_then_u64", cpu::aapcs_call<word_then_u64>},
    {3, "float_then_double", cpu::aapcs_call<float_then_double>},
    {4, "u64_result", cpu::aapcs_call<u64_result>},
    {5, "six_words", cpu::aapcs_call<six_words>},
    {6, "u64_after_three_words", cpu::aapcs_call<u64_after_three_words>},
    {7, "u64_padded_on_stack", cpu::aapcs_call<u64_padded_on_stack>},
    {8, "backfill", cpu::aapcs_call<backfill>},
    {9, "vfp_spill", cpu::aapcs_call<vfp_spill>},
    {10, "seventeen_floats", cpu::aapcs_call<seventeen_floats>},
    {11, "guid_result", cpu::aapcs_call<guid_result>},
    {12, "small_struct_result", cpu::aapcs_call<small_struct_result>},
    {13, "ptrdiff_args", cpu::aapcs_call<ptrdiff_args>},
    {14, "narrow_result_word", cpu::aapcs_call<narrow_result_word>},
    {15, "text_args", cpu::aapcs_call<text_args>},
    {16, "in_args", cpu::aapcs_call<in_args>},
    {17, "out_args", cpu::aapcs_call<out_args>},
    {18, "span_args", cpu::aapcs_call<span_args>},
    {19, "unchecked_args", cpu::aapcs_call<unchecked_args>},
    {20, "thread_enum_u64", cpu::aapcs_call<thread_enum_u64>},
    {21, "byte_result_word", cpu::aapcs_call<byte_result_word>},
};

// Runs the probe, serving its supervisor calls from probe_entries, until its
// final svc #0; returns that call's r0.
std::uint32_t run_probe(cpu::Thread& t) {
    // The bound ends a probe that keeps making calls without finishing; a probe that loops without
    // any call is not caught by it.
    for (int calls = 0; calls < 1000; ++calls) {
        // The JIT is driven directly, not through Thread::run, so that the svc numbers are looked
        // up in the probe's own table.
        t.jit->Run();
        if (!t.svc_pending) {
            ADD_FAILURE() << "the probe stopped without a supervisor call";
            return 0;
        }
        // Cleared before the next Run, since a flag left set would make a stop without a call look
        // like the previous call again.
        t.svc_pending = false;
        if (t.svc_number == 0) return t.regs()[0];
        const cpu::Entry* entry = nullptr;
        for (const auto& e : probe_entries)
            if (e.number == t.svc_number) entry = &e;
        if (!entry) {
            ADD_FAILURE() << "unknown probe svc " << t.svc_number;
            return 0;
        }
        entry->handler(t, *entry);
    }
    ADD_FAILURE() << "the probe did not finish";
    return 0;
}

// What each entry must have received, where the compiler put it.
const std::pair<const char*, const char*> expected_arguments[] = {
    {"word_then_u64", "0x11111111 0x2222222233333333"},  // the 64-bit value from r2:r3, not r1:r2
    {"float_then_double", "1.5 -2.25"},                  // the double from d1, not s1
    {"u64_result", "7"},
    {"six_words", "-1 4294967294 -3 200 -5 60000"},  // the last two from the stack
    {"u64_after_three_words", "1 2 3 0x123456789abcdef -4"},  // r3 left free: the pair and the next word stacked
    {"u64_padded_on_stack", "1 2 3 4 5 0xfedcba9876543210 6"},  // the pair 8-byte aligned on the stack
    {"backfill", "1.25 2.5 -3.75"},                             // s0, d1, then s1 back-filled
    {"vfp_spill", "1 | 0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5 10.5 11.5 12.5 13.5 14.5 | 1024.125 | 2 3 4 5 | -0.75"},
    {"seventeen_floats", "-1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 -13 -14 -15 -16 | 100.5 0.0625"},
    {"guid_result", "0x40 0x1122334455667788"},  // after the result pointer: r1, then r2:r3
    {"small_struct_result", "9"},
    {"ptrdiff_args", "-5 4294967280 1"},
    {"narrow_result_word", "-"},
    {"byte_result_word", "128"},
    {"text_args", "hello (absent) (absent)"},
    {"in_args", "0x1020304 0xbeef -2, unmapped read refused"},
    {"out_args", "mapped 1, unmapped mapped() 0 write 0"},
    {"span_args", "read 1 sum 60, straddling mapped(1) 1 mapped(2) 0 read 0, write 1"},
    {"unchecked_args", "on the stack 1, null 1"},
    {"thread_enum_u64", "tid 1000 mode 2 -4294967296"},  // the pair from r2:r3, the thread from nowhere
};

// The parameter is the snippet's name, so the ARM and the Thumb build of the probe have to meet
// the same expectations.
class CallAapcsProbe : public ::testing::TestWithParam<const char*> {};

TEST_P(CallAapcsProbe, CompilerPlacedArgumentsAndResultsRoundTrip) {
    test::load_snippet(GetParam());
    auto t = test::make_thread(test::code_addr);
    received.clear();
    failed_lines.clear();
    // run_probe gives 0 when it fails, which differs from the probe's 0x600D, so an early stop
    // fails here as well.
    EXPECT_EQ(run_probe(*t), 0x600Du) << "the probe did not get to its end";
    for (std::uint32_t line : failed_lines) ADD_FAILURE() << "guest check failed at call_probe.c:" << line;
    for (const auto& [name, arguments] : expected_arguments) {
        auto it = received.find(name);
        // An entry that was not called is reported apart from one that received wrong arguments.
        if (it == received.end())
            ADD_FAILURE() << name << " was not called";
        else
            EXPECT_EQ(it->second, arguments) << name;
    }
}

// The test name drops the eleven characters of "call_probe_", leaving "arm" and "thumb".
INSTANTIATE_TEST_SUITE_P(InstructionSets, CallAapcsProbe, ::testing::Values("call_probe_arm", "call_probe_thumb"),
                         [](const auto& info) { return std::string(info.param).substr(11); });

// ---- What the compiler's code does not show: r0 after the call ------------

constexpr cpu::Entry guid_entry{11, "guid_result", cpu::aapcs_call<guid_result>};

// The handler is called directly with registers set by hand, so no guest code runs between the
// call and the look at r0.
TEST(CallAapcs, ResultPointerStaysInR0AndVoidLeavesR0) {
    test::load_snippet("call_probe_arm");
    auto t = test::make_thread(test::code_addr);
    auto& r = t->regs();
    r[0] = test::data_addr + 8;
    r[1] = 0x10;
    r[2] = 0x55667788;
    r[3] = 0x11223344;
    guid_entry.handler(*t, guid_entry);
    EXPECT_EQ(r[0], test::data_addr + 8);
    EXPECT_EQ(guest_base[test::data_addr + 8], 0x10);
    EXPECT_EQ(guest_base[test::data_addr + 8 + 15], 0x1F);
    EXPECT_EQ(received["guid_result"], "0x10 0x1122334455667788");

    r[0] = 0xDEADBEEF;
    // A nonzero r1 is a passing check, so this call adds nothing to failed_lines.
    r[1] = 1;
    cpu::aapcs_call<check>(*t, probe_entries[0]);
    // check returns void, so the marshaller must not write r0 and the line argument is still
    // there.
    EXPECT_EQ(r[0], 0xDEADBEEFu);
}

TEST(CallAapcsDeath, UnmappedResultPointerEndsTheRunNamingTheEntry) {
    test::expect_exit(1, [] {
        test::load_snippet("call_probe_arm");
        auto t = test::make_thread(test::code_addr);
        t->regs()[0] = test::data_addr + 0xFF8;  // the result's last 8 bytes lie past the data page
        guid_entry.handler(*t, guid_entry);
    });
    // The message has the name from the Entry given to the handler and the start of the result,
    // not the first unmapped byte, 00021000.
    EXPECT_EQ(test::last_log_lines(1), "fatal: guid_result: result pointer 00020ff8 is not mapped\n");
}

}  // namespace
