// Surface entries driven as the guest drives them, compared with host SDL's
// own functions on the same input: the mirrors' layouts, pitches and pixel
// blocks, fills, colour mapping, conversion, colour keys and blend modes,
// surfaces over guest buffers, sizes that do not fit, and pixels that the
// guest took away before host SDL was to touch them.
#include <SDL.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/sdl/bridge.h"
#include "bridge/sdl/surfaces.h"
#include "core/guest_heap.h"
#include "core/guest_memory.h"
#include "tests/bridge/call_words.h"
#include "tests/bridge/sdl_allocation_hook.h"
#include "tests/core/guest_fixture.h"

namespace {

// Drives the surface entries through serve_sdl with guest words laid out by the fixture's call(),
// then checks r0 and the mirror structures in guest memory, with a native SDL surface as the
// reference where SDL defines the answer. The guest knows a surface by its mirror's address; the
// field helpers read mirrors through guest_base, and bridge::find_surface reaches the host surface
// behind one. SetUp has to map the scratch area and the stack before an entry runs. Several tests
// expect exact heap and pool addresses, so the order of creates, frees and heap_alloc calls inside
// them is part of what they check.
constexpr std::uint32_t mem = 0x40000000;
constexpr std::uint32_t mem_size = 0x100000;
// One page, with sp at its lowest address: argument words past r3 lie at sp and above, so they
// stay inside the page.
constexpr std::uint32_t stack = 0x50000000;
// Lies below both mappings; tests pass it where an entry has to notice that no memory stands
// behind an address.
constexpr std::uint32_t unmapped = 0x30000000;

// The values are the entry numbers handed to serve_sdl, so they have to agree with the bridge's
// own numbering; a wrong one would drive a different entry.
enum Entry : std::uint32_t {
    CreateSurface = 47, CreateSurfaceFrom = 48, FreeSurface = 49, FillRect = 50, FillRects = 51, MapRGBA = 52,
    SetColorKey = 53, ConvertSurfaceFormat = 54, SetSurfaceBlendMode = 55, HostFree = 78,
};

struct FreeHost {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using HostSurface = std::unique_ptr<SDL_Surface, FreeHost>;

// memcpy puts no alignment or aliasing demand on the guest address. Nothing checks the address, so
// the caller must pass one that is mapped.
std::uint32_t word(std::uint32_t addr) {
    std::uint32_t v;
    std::memcpy(&v, guest_base + addr, 4);
    return v;
}
void put_word(std::uint32_t addr, std::uint32_t v) { std::memcpy(guest_base + addr, &v, 4); }
// SDL_Rect is four 32-bit integers, so its 16 host bytes are already the guest's layout and are
// copied as they are.
void put_rect(std::uint32_t addr, SDL_Rect r) { std::memcpy(guest_base + addr, &r, sizeof r); }

class Surfaces : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensure_guest_space();
        // The tests use mem and stack as constants, so a mapping that landed elsewhere has to stop
        // the test here.
        ASSERT_EQ(map_pages(mem, mem_size, true, false), mem);
        ASSERT_EQ(map_pages(stack, 0x1000, true, false), stack);
    }

    // Serves entry e with integer-class words (r0..r3, then the stack).
    std::uint32_t call(Entry e, std::initializer_list<std::uint32_t> words) {
        test::put_call_words(*thread, words);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(bridge::serve_sdl(*thread, e));
        return thread->regs()[0];
    }
    // Reads r0 as signed, so that the word 0xFFFFFFFF compares equal to -1.
    std::int32_t status(Entry e, std::initializer_list<std::uint32_t> words) {
        return static_cast<std::int32_t>(call(e, words));
    }
    // Negative sizes travel as two's complement words, -1 as 0xFFFFFFFF. The depth word is 32
    // whatever the format is, and the native surfaces are created with 32 too, so both sides get
    // the same arguments. The format is the fifth word and therefore goes through the stack.
    std::uint32_t create(std::int32_t w, std::int32_t h, std::uint32_t format) {
        return call(CreateSurface, {0, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 32, format});
    }
    // Six words: pixels, width, height and depth fill r0 to r3, while pitch and format go through
    // the stack.
    std::uint32_t create_from(std::uint32_t pixels, std::int32_t w, std::int32_t h, std::int32_t pitch,
                              std::uint32_t format) {
        return call(CreateSurfaceFrom, {pixels, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 32,
                                        static_cast<std::uint32_t>(pitch), format});
    }

    // This initialiser runs when the fixture is constructed, before SetUp has mapped the stack
    // page. It may set sp but must not write through it.
    std::unique_ptr<cpu::Thread> thread = [] {
        auto t = test::make_thread(test::code_addr);
        t->regs()[13] = stack;
        return t;
    }();
};

// Mirror fields.
std::uint32_t format_of(std::uint32_t s) { return word(s + 4); }
// Signed, as SDL's own pitch is an int, so that it compares directly with a native surface's
// pitch.
std::int32_t pitch_of(std::uint32_t s) { return static_cast<std::int32_t>(word(s + 16)); }
std::uint32_t pixels_of(std::uint32_t s) { return word(s + 20); }
// For formats of 4 bytes per pixel only. With a pitch of 400, pixel (37, 21) is read at 21 x 400 +
// 37 x 4 = 8548 bytes into the block.
std::uint32_t pixel(std::uint32_t s, int x, int y) { return word(pixels_of(s) + y * pitch_of(s) + x * 4); }

// Returns a copy, so a snapshot taken before a call can still be compared after the memory has
// been changed or given back.
std::vector<std::uint8_t> guest_bytes(std::uint32_t addr, std::size_t n) {
    return {guest_base + addr, guest_base + addr + n};
}
// Takes whole rows with their padding, h x pitch bytes. A comparison with guest_bytes therefore
// needs equal pitches on both sides.
std::vector<std::uint8_t> host_bytes(const SDL_Surface* s) {
    const auto* p = static_cast<const std::uint8_t*>(s->pixels);
    return {p, p + static_cast<std::size_t>(s->h) * s->pitch};
}

// The native surface supplies what SDL computes, such as pitch, masks, losses and shifts, while
// the literal offsets pin where the guest finds each value. The addresses checked hold only while
// these are the first mirrors made in the test.
TEST_F(Surfaces, NewSurfaceAndItsFormatMirrorHostSdl) {
    HostSurface native(SDL_CreateRGBSurfaceWithFormat(0, 100, 50, 32, SDL_PIXELFORMAT_ABGR8888));
    ASSERT_TRUE(native);
    const SDL_PixelFormat* f = native->format;
    const std::uint32_t s = create(100, 50, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(s, 0u) << SDL_GetError();
    // Mirror blocks are 64 bytes and are handed out from the top of a 4096-byte page downwards:
    // 4096 - 64 = 4032.
    EXPECT_EQ(s % 4096, 4032u) << "the highest block of a fresh pool block";
    const std::uint32_t fmt = format_of(s);
    EXPECT_EQ(fmt, s - 64) << "the new format takes the block below";
    const std::uint32_t pixels = pixels_of(s);
    // The pixels take whole pages: 20,000 bytes need five pages of 4096, which is 20,480.
    EXPECT_EQ(heap_block_size(pixels), 20480u) << "h x pitch = 20,000 bytes";

    // One mirror field: width is 1, 2 or 4 bytes, and expected is its value widened with zeros.
    struct Field {
        std::uint32_t offset, width, expected;
    };
    // The offsets of SDL_Surface with 4-byte pointers. The clip rectangle at 36 to 51 covers the
    // whole 100 x 50 surface, and the reference count at 56 starts at 1. The last word fills the
    // 64-byte block and must be zero.
    const Field surface_fields[] = {
        {0, 4, 0},  {4, 4, fmt},  {8, 4, 100}, {12, 4, 50}, {16, 4, static_cast<std::uint32_t>(native->pitch)},
        {20, 4, pixels}, {24, 4, 0}, {28, 4, 0}, {32, 4, 0},  {36, 4, 0}, {40, 4, 0}, {44, 4, 100}, {48, 4, 50},
        {52, 4, 0}, {56, 4, 1}, {60, 4, 0},
    };
    // SDL_PixelFormat with 4-byte pointers: the palette pointer at 4 is null for this format, 10
    // and 11 are padding, and the reference count at 36 is 1. The words after the next pointer at
    // 40 fill up the block.
    const Field format_fields[] = {
        {0, 4, SDL_PIXELFORMAT_ABGR8888}, {4, 4, 0}, {8, 1, f->BitsPerPixel}, {9, 1, f->BytesPerPixel},
        {10, 2, 0}, {12, 4, f->Rmask}, {16, 4, f->Gmask}, {20, 4, f->Bmask}, {24, 4, f->Amask},
        {28, 1, f->Rloss}, {29, 1, f->Gloss}, {30, 1, f->Bloss}, {31, 1, f->Aloss},
        {32, 1, f->Rshift}, {33, 1, f->Gshift}, {34, 1, f->Bshift}, {35, 1, f->Ashift},
        {36, 4, 1}, {40, 4, 0}, {44, 4, 0}, {48, 4, 0}, {52, 4, 0}, {56, 4, 0}, {60, 4, 0},
    };
    auto check = [](std::uint32_t base, const auto& fields, const char* what) {
        for (const Field& field : fields) {
            // Zeroed first because the memcpy fills only the low width bytes; leftovers in the
            // upper ones would spoil the comparison of 1- and 2-byte fields.
            std::uint32_t v = 0;
            std::memcpy(&v, guest_base + base + field.offset, field.width);
            EXPECT_EQ(v, field.expected) << what << " offset " << field.offset;
        }
    };
    check(s, surface_fields, "surface");
    check(fmt, format_fields, "pixel format");
    EXPECT_EQ(pitch_of(s), 400);
    // Takes byte 9 out of the little-endian word at 8, as a guest that loads the whole word would
    // see it: 32 bits per pixel in the low byte, 4 bytes per pixel in the next.
    EXPECT_EQ(word(fmt + 8) >> 8 & 0xFF, 4u) << "4 bytes per pixel";

    SDL_Surface* host = bridge::find_surface(s)->host;
    ASSERT_TRUE(host);
    EXPECT_EQ(host->pixels, guest_base + pixels) << "the host surface lies over the guest pixels";

    // The first surface took the block at s and its format the one at s - 64. If the second
    // surface made another format mirror, the equality of the two format addresses would fail.
    const std::uint32_t second = create(8, 8, SDL_PIXELFORMAT_ABGR8888);
    EXPECT_EQ(second, s - 128);
    EXPECT_EQ(format_of(second), fmt) << "one mirror per format value";
}

TEST_F(Surfaces, PitchAndPixelBlockFollowHostSdl) {
    // The widths are chosen so that rows need rounding up to 4 bytes: 3 pixels of RGB24 are 9
    // bytes and get a pitch of 12, 5 pixels of RGB555 are 10 bytes and also get 12, and 5 one-bit
    // pixels fit one byte but get 4. The 0 x 0 case has no pixel bytes at all.
    struct Case {
        int w, h;
        std::uint32_t format;
    } cases[] = {
        {3, 1, SDL_PIXELFORMAT_RGB24},      {5, 2, SDL_PIXELFORMAT_INDEX1MSB}, {5, 3, SDL_PIXELFORMAT_RGB555},
        {7, 5, SDL_PIXELFORMAT_RGB565},     {1, 1, SDL_PIXELFORMAT_ARGB8888},  {0, 0, SDL_PIXELFORMAT_ABGR8888},
        {1000, 9, SDL_PIXELFORMAT_INDEX8},
    };
    for (const Case& c : cases) {
        HostSurface native(SDL_CreateRGBSurfaceWithFormat(0, c.w, c.h, 32, c.format));
        ASSERT_TRUE(native) << SDL_GetError();
        const std::uint32_t s = create(c.w, c.h, c.format);
        ASSERT_NE(s, 0u) << SDL_GetPixelFormatName(c.format);
        EXPECT_EQ(pitch_of(s), native->pitch) << SDL_GetPixelFormatName(c.format);
        // An empty surface still owns a block, so its 0 bytes count as 1 and round up to one page.
        // For 1000 x 9 of INDEX8, 9000 bytes round up to 12,288. The product is taken in 64 bits.
        const std::uint64_t bytes = std::max<std::uint64_t>(1, std::uint64_t(c.h) * native->pitch);
        EXPECT_EQ(heap_block_size(pixels_of(s)), page_up(bytes)) << SDL_GetPixelFormatName(c.format);
        EXPECT_EQ(guest_base[format_of(s) + 9], native->format->BytesPerPixel) << SDL_GetPixelFormatName(c.format);
    }
}

// Sizes whose pixels the 32-bit product h x pitch misjudged are refused
// before host SDL or the guest heap is asked for anything.
TEST_F(Surfaces, OversizedSurfacesAreRefusedAtOnce) {
    // For 65536 x 16385 the pitch is 262,144 and h x pitch is 2^32 + 262,144, which 32 bits would
    // show as a modest 262,144. 8192 x 8193 does not wrap; it is just one row of 32,768 bytes over
    // the bound. In the last two cases the pitch alone no longer fits a positive int.
    struct Case {
        int w, h;
    } cases[] = {{65536, 16385}, {65536, 65537}, {16384, 32769}, {8192, 8193}, {0x20000000, 1}, {0x7FFFFFFF, 2}};
    for (const Case& c : cases) {
        // Cleared on each round, so that a text left by the case before cannot satisfy the check
        // below.
        SDL_ClearError();
        EXPECT_EQ(create(c.w, c.h, SDL_PIXELFORMAT_ABGR8888), 0u) << c.w << " x " << c.h;
        // rfind with position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(std::string(SDL_GetError()).rfind("SDL_CreateRGBSurfaceWithFormat: ", 0), 0u) << SDL_GetError();
    }
    // A probe: this allocation gets the lowest free place, so it returns heap_start only if no
    // refused create has left a block behind. It is freed again so that the creates below start
    // from an empty heap.
    const std::uint32_t first = heap_alloc(1);
    EXPECT_EQ(first, heap_start) << "nothing was taken from the guest heap";
    heap_free(first);

    // The bound itself: 8192 x 8192 ABGR8888 is exactly 256 MiB.
    const std::uint32_t s = create(8192, 8192, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(s, 0u) << SDL_GetError();
    const std::uint32_t pixels = pixels_of(s);
    EXPECT_EQ(heap_block_size(pixels), bridge::max_surface_bytes);
    call(FreeSurface, {s});
    // A size of 0 means that no block starts at this address any more.
    EXPECT_EQ(heap_block_size(pixels), 0u);

    // A conversion that would grow a surface past the bound: 8192 x 8193
    // bytes of INDEX8 fit, four times as many of ARGB8888 do not.
    const std::uint32_t indexed = create(8192, 8193, SDL_PIXELFORMAT_INDEX8);
    ASSERT_NE(indexed, 0u) << SDL_GetError();
    SDL_ClearError();
    EXPECT_EQ(call(ConvertSurfaceFormat, {indexed, SDL_PIXELFORMAT_ARGB8888, 0}), 0u);
    EXPECT_EQ(std::string(SDL_GetError()).rfind("SDL_ConvertSurfaceFormat: ", 0), 0u) << SDL_GetError();
    // The same probe again: the next block must follow directly on the indexed surface's pixels,
    // with no gap taken by the refused conversion.
    const std::uint32_t next = heap_alloc(1);
    EXPECT_EQ(next, page_up(pixels_of(indexed) + 8192u * 8193u)) << "no pixels were taken for the conversion";
}

TEST_F(Surfaces, HostRefusalsKeepHostSdlsText) {
    struct Case {
        int w, h;
        std::uint32_t format;
    } cases[] = {{-1, 4, SDL_PIXELFORMAT_ABGR8888}, {4, -1, SDL_PIXELFORMAT_ABGR8888}, {4, 4, 12345}};
    for (const Case& c : cases) {
        SDL_ClearError();
        // The native call is meant to fail; it supplies the text that the bridge's call has to
        // leave for the same arguments.
        HostSurface native(SDL_CreateRGBSurfaceWithFormat(0, c.w, c.h, 32, c.format));
        ASSERT_FALSE(native);
        // Copied into a string, because SDL_GetError returns a buffer that later SDL calls
        // overwrite.
        const std::string expected = SDL_GetError();
        SDL_ClearError();
        EXPECT_EQ(create(c.w, c.h, c.format), 0u);
        EXPECT_EQ(SDL_GetError(), expected);
    }
    const std::uint32_t first = heap_alloc(1);
    EXPECT_EQ(first, heap_start) << "no pixels were left allocated";
}

TEST_F(Surfaces, FillsAndMappedColoursMatchHostSdl) {
    const std::uint32_t s = create(100, 50, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(s, 0u);
    HostSurface native(SDL_CreateRGBSurfaceWithFormat(0, 100, 50, 32, SDL_PIXELFORMAT_ABGR8888));

    const std::uint32_t colour = call(MapRGBA, {format_of(s), 0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(colour, SDL_MapRGBA(native->format, 0x11, 0x22, 0x33, 0x44));
    // In ABGR8888 red sits in the lowest byte and alpha in the highest, so 0x11, 0x22, 0x33, 0x44
    // read backwards in the word.
    EXPECT_EQ(colour, 0x44332211u);
    // 0x1FF counts as 0xFF, 0x100 as 0, 0x280 as 0x80 and 0x3CC as 0xCC.
    EXPECT_EQ(call(MapRGBA, {format_of(s), 0x1FF, 0x100, 0x280, 0x3CC}), SDL_MapRGBA(native->format, 0xFF, 0, 0x80, 0xCC))
        << "each component is the low byte of its word";

    // A rectangle address of 0 stands for the whole surface, as a null pointer does for host SDL.
    EXPECT_EQ(status(FillRect, {s, 0, colour}), 0);
    EXPECT_EQ(SDL_FillRect(native.get(), nullptr, colour), 0);
    EXPECT_EQ(pixel(s, 37, 21), 0x44332211u);

    const std::uint32_t rect = mem, rects = mem + 0x100;
    put_rect(rect, {10, 20, 5, 5});
    // The second rectangle would reach x = 110 and y = 65; cut to the 100 x 50 surface it covers
    // 10 x 5 pixels, ending at (99, 49).
    const SDL_Rect two[] = {{0, 0, 3, 2}, {90, 45, 20, 20}};  // the second is clipped
    std::memcpy(guest_base + rects, two, sizeof two);
    EXPECT_EQ(status(FillRect, {s, rect, 0xA0B0C0D0}), 0);
    const SDL_Rect one{10, 20, 5, 5};
    SDL_FillRect(native.get(), &one, 0xA0B0C0D0);
    EXPECT_EQ(status(FillRects, {s, rects, 2, 0x01020304}), 0);
    SDL_FillRects(native.get(), two, 2, 0x01020304);
    EXPECT_EQ(pixel(s, 12, 22), 0xA0B0C0D0u);
    EXPECT_EQ(pixel(s, 99, 49), 0x01020304u);
    // Compares all 50 rows of 400 bytes, which also catches a write outside the rectangles that
    // the single pixels above would miss.
    EXPECT_EQ(guest_bytes(pixels_of(s), 20000), host_bytes(native.get()));

    EXPECT_EQ(status(FillRects, {s, rects, 0, 0}), SDL_FillRects(native.get(), two, 0, 0)) << "no rectangle";
}

TEST_F(Surfaces, MapRGBAFindsTheFormatBehindAnyAddress) {
    EXPECT_EQ(call(MapRGBA, {0, 1, 2, 3, 4}), 0u);
    EXPECT_EQ(call(MapRGBA, {unmapped, 1, 2, 3, 4}), 0u) << "an unreadable format is none";
    // A pixel format of the guest's own making: only its first word counts.
    std::memset(guest_base + mem, 0xEE, 64);
    // The remaining bytes keep the 0xEE filler. An entry that took masks or shifts from guest
    // memory would compute a different colour from them.
    put_word(mem, SDL_PIXELFORMAT_RGB565);
    SDL_PixelFormat* f = SDL_AllocFormat(SDL_PIXELFORMAT_RGB565);
    // In RGB565, red 0xF0 keeps its top 5 bits, green 0x80 its top 6 and blue 0x10 its top 5. This
    // gives 0xF000 + 0x0400 + 0x0002 = 0xF402; alpha has no place in the word.
    const std::uint32_t expected = SDL_MapRGBA(f, 0xF0, 0x80, 0x10, 0xFF);
    SDL_FreeFormat(f);
    EXPECT_EQ(call(MapRGBA, {mem, 0xF0, 0x80, 0x10, 0xFF}), expected);
    const std::uint32_t s = create(4, 4, SDL_PIXELFORMAT_RGB565);
    EXPECT_EQ(call(MapRGBA, {format_of(s), 0xF0, 0x80, 0x10, 0xFF}), expected);
}

TEST_F(Surfaces, ConvertToARGBSwapsTheWord) {
    const std::uint32_t s = create(16, 8, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(status(FillRect, {s, 0, 0x44332211}), 0);
    // One pixel that differs, at (3, 2), shows that positions survive the conversion; a uniform
    // surface could not tell.
    put_word(pixels_of(s) + 2 * pitch_of(s) + 3 * 4, 0x88776655);
    // Taken before the conversion and used twice: as the native surface's input and as proof that
    // the source was not changed.
    const std::vector<std::uint8_t> source = guest_bytes(pixels_of(s), 16 * 8 * 4);

    const std::uint32_t c = call(ConvertSurfaceFormat, {s, SDL_PIXELFORMAT_ARGB8888, 0});
    ASSERT_NE(c, 0u) << SDL_GetError();
    EXPECT_EQ(word(c), 0u) << "flags of an owned surface";
    EXPECT_EQ(word(format_of(c)), static_cast<std::uint32_t>(SDL_PIXELFORMAT_ARGB8888));
    EXPECT_NE(pixels_of(c), pixels_of(s));
    // Alpha 0x44 and green 0x22 keep their places while red 0x11 and blue 0x33 change theirs:
    // 0x44332211 becomes 0x44112233.
    EXPECT_EQ(pixel(c, 0, 0), 0x44112233u);
    EXPECT_EQ(pixel(c, 3, 2), 0x88556677u);

    HostSurface native(SDL_CreateRGBSurfaceWithFormat(0, 16, 8, 32, SDL_PIXELFORMAT_ABGR8888));
    std::memcpy(native->pixels, source.data(), source.size());
    HostSurface converted(SDL_ConvertSurfaceFormat(native.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    EXPECT_EQ(pitch_of(c), converted->pitch);
    EXPECT_EQ(guest_bytes(pixels_of(c), 16 * 8 * 4), host_bytes(converted.get()));
    EXPECT_EQ(guest_bytes(pixels_of(s), source.size()), source) << "the source stays as it was";
}

TEST_F(Surfaces, ColourKeyAndBlendModeAsHostSdlSetsAndConvertsThem) {
    // The first case keeps the format, so its key and mode can be checked by value after the
    // conversion. The other two change it, and there host SDL's own result decides what is
    // expected.
    struct Case {
        std::uint32_t from, to, key;
        SDL_BlendMode mode;
    } cases[] = {
        {SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_RGB565, 0xF81F, SDL_BLENDMODE_ADD},
        {SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_ARGB8888, 0xFF00FF00, SDL_BLENDMODE_MOD},
        {SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_ARGB8888, 0x07E0, SDL_BLENDMODE_BLEND},
    };
    for (const Case& c : cases) {
        const std::string name = SDL_GetPixelFormatName(c.from) + std::string(" to ") + SDL_GetPixelFormatName(c.to);
        const std::uint32_t s = create(8, 4, c.from);
        HostSurface native(SDL_CreateRGBSurfaceWithFormat(0, 8, 4, 32, c.from));
        EXPECT_EQ(status(SetColorKey, {s, 1, c.key}), SDL_SetColorKey(native.get(), 1, c.key)) << name;
        EXPECT_EQ(status(SetSurfaceBlendMode, {s, c.mode}), SDL_SetSurfaceBlendMode(native.get(), c.mode)) << name;
        Uint32 key = 0;
        SDL_BlendMode mode{};
        // Key and mode are read from the host surface, to show that the entries reached it.
        SDL_Surface* host = bridge::find_surface(s)->host;
        EXPECT_EQ(SDL_GetColorKey(host, &key), 0) << name;
        EXPECT_EQ(key, c.key) << name;
        EXPECT_EQ(SDL_GetSurfaceBlendMode(host, &mode), 0);
        EXPECT_EQ(mode, c.mode) << name;

        const std::uint32_t conv = call(ConvertSurfaceFormat, {s, c.to, 0});
        ASSERT_NE(conv, 0u) << name << ": " << SDL_GetError();
        HostSurface expected(SDL_ConvertSurfaceFormat(native.get(), c.to, 0));
        SDL_Surface* got = bridge::find_surface(conv)->host;
        // Both keys start at 0, so they still compare equal when neither converted surface has a
        // key; the comparison of return codes below covers whether one exists.
        Uint32 got_key = 0, expected_key = 0;
        SDL_BlendMode got_mode{}, expected_mode{};
        EXPECT_EQ(SDL_GetColorKey(got, &got_key), SDL_GetColorKey(expected.get(), &expected_key)) << name;
        EXPECT_EQ(got_key, expected_key) << name;
        SDL_GetSurfaceBlendMode(got, &got_mode);
        SDL_GetSurfaceBlendMode(expected.get(), &expected_mode);
        EXPECT_EQ(got_mode, expected_mode) << name;
        if (c.from == c.to) {
            EXPECT_EQ(got_key, c.key) << name;
            EXPECT_EQ(got_mode, c.mode) << name;
        }
    }
    const std::uint32_t s = create(2, 2, SDL_PIXELFORMAT_RGB565);
    EXPECT_EQ(status(SetSurfaceBlendMode, {s, 77}), -1) << "as host SDL answers an unknown mode";
}

TEST_F(Surfaces, SurfaceOverAGuestBuffer) {
    const std::uint32_t buffer = mem + 0x1000;
    // Twice as many bytes as the surface will cover, 1024 against 8 x 64 = 512. The filler also
    // makes untouched pixels easy to recognise.
    std::memset(guest_base + buffer, 0x5A, 16 * 64);
    const std::uint32_t s = create_from(buffer, 16, 8, 64, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(s, 0u) << SDL_GetError();
    EXPECT_EQ(word(s), static_cast<std::uint32_t>(SDL_PREALLOC));
    EXPECT_EQ(pixels_of(s), buffer);
    EXPECT_EQ(pitch_of(s), 64);
    // Covers pixels 5 and 6 of row 3. Pixel 7, at offset 3 x 64 + 28, is the first one past the
    // rectangle and must keep its filler.
    put_rect(mem, {5, 3, 2, 1});
    EXPECT_EQ(status(FillRect, {s, mem, 0xCAFEF00D}), 0);
    EXPECT_EQ(word(buffer + 3 * 64 + 5 * 4), 0xCAFEF00Du) << "the fill writes the guest's buffer";
    EXPECT_EQ(word(buffer + 3 * 64 + 7 * 4), 0x5A5A5A5Au);
    // Taken after the fill and before the free, so that the later comparison shows what the free
    // and the refused fill did to the buffer.
    const std::vector<std::uint8_t> before = guest_bytes(buffer, 8 * 64);
    call(FreeSurface, {s});
    EXPECT_EQ(status(FillRect, {s, 0, 0}), -1);
    EXPECT_EQ(guest_bytes(buffer, 8 * 64), before) << "freeing leaves the guest's pixels alone";
    EXPECT_TRUE(is_mapped(buffer, 8 * 64));

    // h x pitch may end exactly at the end of the mapping.
    EXPECT_NE(create_from(mem + mem_size - 128, 4, 2, 64, SDL_PIXELFORMAT_ARGB8888), 0u) << SDL_GetError();
    // Extents that leave mapped memory, however the 32-bit product reads.
    struct Case {
        std::uint32_t pixels;
        int w, h, pitch;
    } refused[] = {
        {mem + mem_size - 64, 1, 1 << 30, 4},   // 4 GiB over a 64-byte buffer
        {mem + mem_size - 64, 4, 2, 64},        // the second row runs past the end
        {mem, 1 << 30, 1, 0},                   // a pitch of 0 with a 4 GiB row
        {mem + mem_size - 64, 1, 0x40000001, 4},
        {unmapped, 4, 4, 16},
    };
    for (const Case& c : refused) {
        SDL_ClearError();
        EXPECT_EQ(create_from(c.pixels, c.w, c.h, c.pitch, SDL_PIXELFORMAT_ARGB8888), 0u) << c.w << " x " << c.h;
        EXPECT_STREQ(SDL_GetError(), "SDL_CreateRGBSurfaceWithFormatFrom: the pixels are not in mapped memory");
    }
    SDL_ClearError();
    // One pixel needs 4 bytes, so a pitch of 2 is too small. The buffer itself is mapped, which
    // lets the call get past the check on memory and as far as host SDL.
    EXPECT_EQ(create_from(buffer, 1, 1, 2, SDL_PIXELFORMAT_ARGB8888), 0u);
    EXPECT_STREQ(SDL_GetError(), "Parameter 'pitch' is invalid") << "host SDL's own refusal";
}

TEST_F(Surfaces, FreeHonoursTheGuestsRefcount) {
    const std::uint32_t s = create(10, 10, SDL_PIXELFORMAT_ABGR8888);
    const std::uint32_t pixels = pixels_of(s);
    // The guest raises the count in the mirror directly, with no entry called, so FreeSurface has
    // to read it from guest memory.
    put_word(s + 56, 2);
    call(FreeSurface, {s});
    EXPECT_EQ(word(s + 56), 1u);
    EXPECT_EQ(status(FillRect, {s, 0, 1}), 0) << "still a surface";
    // The 400 pixel bytes still hold their one page, because the first free only brought the count
    // from 2 down to 1.
    EXPECT_EQ(heap_block_size(pixels), 4096u);
    call(FreeSurface, {s});
    EXPECT_EQ(status(FillRect, {s, 0, 1}), -1);
    EXPECT_EQ(heap_block_size(pixels), 0u) << "the owned pixels went back to the heap";
    call(FreeSurface, {s});  // no longer a surface: nothing happens
    EXPECT_EQ(create(4, 4, SDL_PIXELFORMAT_ABGR8888), s) << "the freed block is the next one handed out";
}

TEST_F(Surfaces, UnknownSurfaces) {
    // Mapped memory that was never handed out as a surface, so the refusal has to come from the
    // lookup and not from an unreadable address.
    const std::uint32_t not_a_surface = mem;
    // The four register words of each call (an inner initializer_list's
    // array would not outlive the table's statement).
    const struct {
        Entry entry;
        std::uint32_t r[4];
    } calls[] = {
        {FillRect, {not_a_surface, 0, 0, 0}},
        {FillRects, {not_a_surface, mem + 0x100, 1, 0}},
        {SetColorKey, {not_a_surface, 1, 0, 0}},
        {SetSurfaceBlendMode, {not_a_surface, 0, 0, 0}},
    };
    for (const auto& [entry, r] : calls) {
        SDL_ClearError();
        EXPECT_EQ(status(entry, {r[0], r[1], r[2], r[3]}), -1) << entry;
        EXPECT_STREQ(SDL_GetError(), "invalid surface") << entry;
    }
    // Set beforehand because this entry is expected to return 0 without touching the error text,
    // unlike the calls in the table.
    SDL_SetError("left as it was");
    EXPECT_EQ(call(ConvertSurfaceFormat, {not_a_surface, SDL_PIXELFORMAT_ARGB8888, 0}), 0u);
    EXPECT_STREQ(SDL_GetError(), "left as it was");
}

// Host SDL would write or read unmapped memory in each of these; every one
// is refused with -1 (or 0) instead, and nothing is touched.
TEST_F(Surfaces, PixelsAndRectanglesOutsideMappedMemoryAreRefused) {
    // Owned pixels that the guest handed back with host_free.
    const std::uint32_t owned = create(64, 64, SDL_PIXELFORMAT_ABGR8888);
    // Gives back the pixel block while the mirror still points to it; the surface itself stays
    // registered.
    call(HostFree, {pixels_of(owned)});
    // If the pages were still mapped, the refusals below would show nothing about missing pixels.
    ASSERT_FALSE(is_mapped(pixels_of(owned), 1));
    put_rect(mem, {0, 0, 4, 4});
    EXPECT_EQ(status(FillRect, {owned, 0, 1}), -1);
    EXPECT_STREQ(SDL_GetError(), "SDL_FillRect: the surface's pixels are not in mapped memory");
    // The rectangle at mem is readable, so the missing pixels are the reason for this refusal.
    EXPECT_EQ(status(FillRects, {owned, mem, 1, 1}), -1);
    EXPECT_EQ(call(ConvertSurfaceFormat, {owned, SDL_PIXELFORMAT_ARGB8888, 0}), 0u);

    // A guest buffer unmapped under its surface.
    const std::uint32_t page = 0x48000000;
    ASSERT_EQ(map_pages(page, 0x2000, true, false), page);
    // 32 rows of 256 bytes are 8192 bytes, exactly the two pages mapped above.
    const std::uint32_t over = create_from(page, 32, 32, 256, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(over, 0u);
    // Rows 0 to 15 stay mapped and rows 16 to 31 go, so a look at the first pixel alone would not
    // be enough.
    unmap_pages(page + 0x1000, 0x1000);
    EXPECT_EQ(status(FillRect, {over, 0, 1}), -1);
    EXPECT_EQ(call(ConvertSurfaceFormat, {over, SDL_PIXELFORMAT_ABGR8888, 0}), 0u);

    // Rectangles that do not lie in mapped memory.
    const std::uint32_t s = create(8, 8, SDL_PIXELFORMAT_ABGR8888);
    EXPECT_EQ(status(FillRect, {s, unmapped, 7}), -1);
    EXPECT_STREQ(SDL_GetError(), "SDL_FillRect: the rectangle is not in mapped memory");
    // One rectangle fills the last 16 bytes of the mapping, so a second one would start just past
    // it.
    const std::uint32_t last = mem + mem_size - sizeof(SDL_Rect);
    put_rect(last, {0, 0, 8, 8});
    EXPECT_EQ(status(FillRects, {s, last, 2, 7}), -1) << "the second rectangle lies past the mapping";
    // 0x10000001 x 16 is 2^32 + 16. Cut to 32 bits that is 16, the size of the one rectangle that
    // is mapped.
    EXPECT_EQ(status(FillRects, {s, last, 0x10000001, 7}), -1) << "16 x count beyond 32 bits";
    EXPECT_EQ(pixel(s, 0, 0), 0u) << "nothing was filled";
    // The same address with a count of 1 works, which shows that the refusals above came from the
    // count.
    EXPECT_EQ(status(FillRects, {s, last, 1, 7}), 0);
    EXPECT_EQ(pixel(s, 7, 7), 7u);
}

TEST_F(Surfaces, MirrorsOutliveTheGuestsHostFree) {
    const std::uint32_t s = create(4, 4, SDL_PIXELFORMAT_ABGR8888);
    // Clearing the low 12 bits gives the start of the page that the mirror lies in, an address the
    // guest can compute as easily as this test does.
    const std::uint32_t pool = s & ~0xFFFu;
    call(HostFree, {pool});
    EXPECT_TRUE(is_mapped(pool, 4096));
    EXPECT_EQ(word(s + 56), 1u);
    EXPECT_EQ(status(FillRect, {s, 0, 3}), 0);
}

// Another guest thread frees a surface while an entry still works on it
// (here at host SDL's first allocation inside the conversion): the host
// surface and its pixels stay until the entry is done with them, and then
// go; the conversion reads the surface as it was.
TEST_F(Surfaces, ASurfaceFreedDuringACallLivesUntilTheCallEnds) {
    const std::uint32_t s = create(16, 8, SDL_PIXELFORMAT_ABGR8888);
    const std::uint32_t pixels = pixels_of(s);
    // Gives each of the 128 pixels a different value (the product may wrap), so that pixels lost
    // or moved by the conversion would show.
    for (std::uint32_t i = 0; i < 16 * 8; ++i) put_word(pixels + 4 * i, 0x11223344u * (i + 1));
    HostSurface expected(SDL_CreateRGBSurfaceWithFormat(0, 16, 8, 32, SDL_PIXELFORMAT_ABGR8888));
    // The native copy is made and converted before the race, so it holds what the surface
    // contained when the call began.
    std::memcpy(expected->pixels, guest_base + pixels, 16 * 8 * 4);
    HostSurface converted(SDL_ConvertSurfaceFormat(expected.get(), SDL_PIXELFORMAT_ARGB8888, 0));

    // Kept only to be compared with the addresses of freed blocks; it is not read through after
    // the surface has gone.
    const SDL_Surface* host = bridge::find_surface(s)->host;
    bool host_freed = false, freed_by_the_free = false;
    std::uint32_t conv = 0;
    {
        // The hook lives in this inner scope, so that only the conversion's host allocations can
        // set it off.
        test::SdlAllocationHook hook(
            [&] {
                bridge::free_surface(s);
                // Records whether the host surface had already gone when free_surface returned.
                // The later state of host_freed alone could not tell a free during the conversion
                // from one after it.
                freed_by_the_free = host_freed;
            },
            [&](void* block) { host_freed = host_freed || block == host; });
        conv = call(ConvertSurfaceFormat, {s, SDL_PIXELFORMAT_ARGB8888, 0});
        // Had the hook not fired, no free would have met the conversion and the checks after it
        // would prove nothing.
        EXPECT_TRUE(hook.fired());
        EXPECT_FALSE(freed_by_the_free) << "the free took the host surface from under the conversion";
        EXPECT_TRUE(host_freed) << "the surface went when the conversion was done";
    }
    ASSERT_NE(conv, 0u) << SDL_GetError();
    EXPECT_EQ(guest_bytes(pixels_of(conv), 16 * 8 * 4), host_bytes(converted.get()));
    EXPECT_EQ(heap_block_size(pixels), 0u) << "the owned pixels went back to the heap";
    EXPECT_EQ(conv, s) << "the freed mirror's block is the next one handed out";
}

// A second guest thread frees and makes again the surface at one address,
// over and over, while fills and the other entries use that address: each
// call works on a surface that is alive, or finds none.
TEST_F(Surfaces, SurfacesFreedWhileInUseStayAliveForTheCall) {
    // Creating and freeing once reveals the address that the other thread's creates will be given,
    // since a freed mirror block is the next one handed out.
    const std::uint32_t s = create(64, 64, SDL_PIXELFORMAT_ABGR8888);
    call(FreeSurface, {s});
    std::atomic<bool> stop{false};
    std::thread other([&] {
        auto t = test::make_thread(test::code_addr);
        // Its own half of the stack page: with a shared sp the two threads would overwrite each
        // other's argument words.
        t->regs()[13] = stack + 0x800;
        while (!stop) {
            test::put_call_words(*t, {0, 64, 64, 32, SDL_PIXELFORMAT_ABGR8888});
            bridge::serve_sdl(*t, CreateSurface);
            // Passes the address just returned in r0 straight on to the free.
            test::put_call_words(*t, {t->regs()[0]});
            bridge::serve_sdl(*t, FreeSurface);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const std::int32_t filled = status(FillRect, {s, 0, 0x55});
        // Both outcomes are right, as the surface may or may not exist at that moment. EXPECT is
        // used so that a failure does not leave the function before the thread is joined;
        // destroying a joinable std::thread ends the process.
        EXPECT_TRUE(filled == 0 || filled == -1) << filled;
        status(SetColorKey, {s, 1, 0x55});
        status(SetSurfaceBlendMode, {s, SDL_BLENDMODE_BLEND});
    }
    stop = true;
    other.join();
}

}  // namespace
