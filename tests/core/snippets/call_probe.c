/* Calling-convention probe: calls host entries (the stubs of
   call_probe_start.S) with mixed signatures, so that the cross compiler, not
   the test, decides where every argument goes. The host records what it
   received; the probe checks what came back and reports each failed check
   with its line through check(). probe_main returns 0x600D when it got to the
   end. Built -marm and -mthumb. */
#include <stdint.h>

/* Too large for r0, so the caller passes a hidden pointer to the result there. In guid_result that
   moves seed to r1 and x to r2 and r3. */
typedef struct {
    uint8_t b[16];
} Guid;
/* Four bytes fit in one register, so this struct comes back in r0 itself, lo in the low half. */
typedef struct {
    uint16_t lo, hi;
} Half2;
typedef struct {
    uint32_t a;
    uint16_t b;
    int16_t c;
} Rec;

void check(uint32_t line, uint32_t ok);
#define CHECK(c) check(__LINE__, (c) ? 1u : 0u)

/* A 64-bit argument starts at an even register: b goes in r2 and r3, and r1 stays unused. */
uint32_t word_then_u64(uint32_t a, uint64_t b);
double float_then_double(float a, double b);
uint64_t u64_result(uint32_t a);
int32_t six_words(int32_t a, uint32_t b, int16_t c, uint8_t d, int8_t e, uint16_t f);
/* Only r3 is left for d, which needs a pair, so d goes to the stack whole and e follows it there. */
int64_t u64_after_three_words(int32_t a, int32_t b, int32_t c, uint64_t d, int32_t e);
/* e takes the first stack word, then 4 bytes of padding bring f to a multiple of 8. */
uint32_t u64_padded_on_stack(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, uint64_t f, int32_t g);
/* With floats in VFP registers, a is in s0 and b in d1, which leaves s1 free for c to fill. */
float backfill(float a, double b, float c);
/* f0 to f14 fill s0 to s14. d finds no free pair and goes to the stack, and after that h must go
   there too, although s15 is free. b, c and e still use r1 to r3, and g spills. */
uint32_t vfp_spill(int32_t a, float f0, float f1, float f2, float f3, float f4, float f5, float f6, float f7,
                   float f8, float f9, float f10, float f11, float f12, float f13, float f14, double d, int32_t b,
                   int32_t c, int32_t e, int32_t g, float h);
float seventeen_floats(float f0, float f1, float f2, float f3, float f4, float f5, float f6, float f7, float f8,
                       float f9, float f10, float f11, float f12, float f13, float f14, float f15, float g,
                       double h);
Guid guid_result(uint32_t seed, uint64_t x);
Half2 small_struct_result(uint32_t a);
int32_t ptrdiff_args(intptr_t size, uintptr_t offset, unsigned char flag);
/* Declared as a full word so that the check sees the whole of r0, including the bits above a
   narrower value. */
uint32_t narrow_result_word(void);
int32_t text_args(const char* mapped, const char* unmapped, const char* null);
int32_t in_args(const Rec* mapped, const Rec* unmapped);
int32_t out_args(Rec* mapped, Rec* unmapped);
int32_t span_args(const uint32_t* words, uint32_t count, const uint32_t* straddling, uint32_t straddling_count,
                  uint32_t* out, uint32_t out_count);
uint32_t unchecked_args(const uint32_t* p, const void* null);
uint32_t thread_enum_u64(int32_t mode, int64_t v);
uint32_t byte_result_word(unsigned char flag);

#define UNMAPPED ((void*)0x70000000)
/* The last word of the stack, which ends at 0x80000 where nothing is mapped. */
#define STACK_LAST_WORD ((const uint32_t*)0x7FFFC)

uint32_t probe_main(void) {
    CHECK(word_then_u64(0x11111111u, 0x2222222233333333ull) == 0xA0000001u);
    CHECK(float_then_double(1.5f, -2.25) == 1e300);

    uint64_t wide = u64_result(7);
    CHECK(wide == 0x8000000100000002ull);
    /* The high half is compared by itself as well, since it travels in a register of its own, r1. */
    CHECK((uint32_t)(wide >> 32) == 0x80000001u);

    CHECK(six_words(-1, 0xFFFFFFFEu, -3, 200, -5, 60000) == -7);
    CHECK(u64_after_three_words(1, 2, 3, 0x0123456789ABCDEFull, -4) == -0x123456789ll);
    CHECK(u64_padded_on_stack(1, 2, 3, 4, 5, 0xFEDCBA9876543210ull, 6) == 0xA0000007u);
    CHECK(backfill(1.25f, 2.5, -3.75f) == 0.25f);
    CHECK(vfp_spill(1, 0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f, 12.5f, 13.5f,
                    14.5f, 1024.125, 2, 3, 4, 5, -0.75f) == 0xA0000009u);
    CHECK(seventeen_floats(-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16, 100.5f,
                           0.0625) == 7.5f);

    Guid g = guid_result(0x40, 0x1122334455667788ull);
    for (int i = 0; i < 16; ++i) CHECK(g.b[i] == 0x40 + i);
    Half2 h = small_struct_result(9);
    CHECK(h.lo == 0x1234 && h.hi == 0xABCD);

    CHECK(ptrdiff_args(-5, 0xFFFFFFF0u, 1) == 13);
    CHECK(narrow_result_word() == 0xFFFFFFFEu);
    CHECK(byte_result_word(0x80) == 1);

    CHECK(text_args("hello", UNMAPPED, 0) == 5);

    Rec in = {0x01020304u, 0xBEEF, -2};
    /* The expected value is a plus c, 0x01020304 - 2, so the signed field has to arrive as
       negative. */
    CHECK(in_args(&in, UNMAPPED) == 0x01020302);
    Rec out = {0, 0, 0};
    CHECK(out_args(&out, UNMAPPED) == 1);
    CHECK(out.a == 0xFEEDF00Du && out.b == 7 && out.c == -9);

    uint32_t words[3] = {10, 20, 30};
    uint32_t squares[4] = {0, 0, 0, 0};
    /* 60 is 10 + 20 + 30. Two words from 0x7FFFC would end at 0x80004, so only the first of them
       is mapped. */
    CHECK(span_args(words, 3, STACK_LAST_WORD, 2, squares, 4) == 60);
    for (uint32_t i = 0; i < 4; ++i) CHECK(squares[i] == i * i);

    uint32_t value = 0xCAFEBABEu;
    CHECK(unchecked_args(&value, 0) == 0xCAFEBABEu);

    /* v skips r1 like any 64-bit argument. Its low word is 0 and its high word 0xFFFFFFFF, so
       swapped or shifted halves give another value. */
    CHECK(thread_enum_u64(2, -0x100000000ll) == 0x12345678u);
    return 0x600D;
}
