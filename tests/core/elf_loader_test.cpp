// The ELF image loader: malformed and hostile files, placement, the program
// header address, segments sharing a page, and real cross-compiled programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/elf_loader.h"
#include "core/guest_memory.h"
#include "gfs/elf_file.h"
#include "gfs/gfs.h"
#include "tests/core/guest_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t et_exec = 2, et_dyn = 3;
constexpr std::uint32_t pt_load = 1, pt_interp = 3, pt_note = 4, pt_phdr = 6;

// The low byte goes first, as a little-endian ELF needs. Shifting instead of copying keeps the
// result independent of the host's byte order.
void put16(Bytes& f, std::size_t at, std::uint16_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const Bytes& f, std::size_t at) { return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8); }
std::uint32_t get32(const Bytes& f, std::size_t at) {
    // The top byte is widened to 32 unsigned bits before the shift, since a byte of 0x80 or more
    // moved up by 24 would not fit a signed int. The bytes 78 56 34 12 give 0x12345678.
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | std::uint32_t{f[at + 3]} << 24;
}

// The program header fields the tests vary, not in file layout: an entry in the file has 32 bytes,
// with the physical address between vaddr and filesz and the flags and alignment after memsz. Code
// that reads or writes the table therefore uses explicit offsets instead of copying this struct.
struct Ph {
    std::uint32_t type, offset, vaddr, filesz, memsz;
};

// An ELF file of `size` bytes (at least header and table): the 52-byte header,
// the program header table right after it, and a byte pattern everywhere else
// so that copied segment bytes are recognisable.
Bytes make_elf(std::uint16_t type, const std::vector<Ph>& phs, std::size_t size = 0x1000, std::uint32_t entry = 0) {
    std::size_t table_end = 52 + 32 * phs.size();
    Bytes f(std::max(size, table_end));
    // Setting the lowest bit keeps each pattern byte non-zero, so file bytes that land in bss or
    // in a gap are caught by guest_zero. Offset 0x300 gives 0x300 * 7 + 3 = 0x1503, stored as
    // 0x03.
    for (std::size_t i = table_end; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7 + 3) | 1;
    const std::uint8_t ident[8] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    std::memcpy(f.data(), ident, sizeof ident);
    put16(f, 16, type);
    put16(f, 18, 40);
    put32(f, 20, 1);
    put32(f, 24, entry);
    put32(f, 28, phs.empty() ? 0 : 52);
    put16(f, 40, 52);
    put16(f, 42, 32);
    put16(f, 44, static_cast<std::uint16_t>(phs.size()));
    for (std::size_t i = 0; i < phs.size(); ++i) {
        std::size_t at = 52 + 32 * i;
        // Six of the entry's eight words are written. Flags and alignment at +24 and +28 stay
        // zero, so a loader that insisted on either would refuse these files.
        put32(f, at, phs[i].type);
        put32(f, at + 4, phs[i].offset);
        put32(f, at + 8, phs[i].vaddr);
        put32(f, at + 12, phs[i].vaddr);
        put32(f, at + 16, phs[i].filesz);
        put32(f, at + 20, phs[i].memsz);
    }
    return f;
}

Bytes with(Bytes f, const std::function<void(Bytes&)>& change) {
    change(f);
    return f;
}

// One text segment at 0x10000 holding the start of the file.
Bytes plain_exec() { return make_elf(et_exec, {{pt_load, 0, 0x10000, 0x800, 0x800}}); }

bool guest_equals(std::uint32_t addr, const std::uint8_t* bytes, std::size_t len) {
    return std::memcmp(guest_base + addr, bytes, len) == 0;
}
bool guest_zero(std::uint32_t addr, std::uint32_t len) {
    for (std::uint32_t i = 0; i < len; ++i)
        if (guest_base[addr + i] != 0) return false;
    return true;
}

// ---- Files the loader refuses --------------------------------------------

struct BadCase {
    const char* name;
    std::function<Bytes()> make;
    const char* suffix;  // appended to the path; a message without path starts with '!'
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadElf : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadElf, IsRefusedWithItsMessage) {
    test::fresh_space();
    const BadCase& c = GetParam();
    LoadedElf out;
    std::string error = "untouched";
    ASSERT_FALSE(load_elf_image(c.make(), "/quillon/bad", out, error));
    // For example, ": truncated" becomes "/quillon/bad: truncated", while "!cannot map segment"
    // loses its first character and is expected without the path. Failures to find or map
    // addresses take the second form, faults in the file the first.
    std::string expected = c.suffix[0] == '!' ? std::string(c.suffix + 1) : "/quillon/bad" + std::string(c.suffix);
    EXPECT_EQ(error, expected);
}

const char* const not_elf = ": not a 32-bit ELF";
const char* const no_segments = ": no loadable segments";
const char* const truncated = ": truncated";

// Many of the numbers sit on an edge or wrap in 32 bits. In a file of 0x1000 bytes, 0x1001 is one
// byte too many. Offset 0xFFFFFF00 plus size 0x200 wraps to 0x100, and table offset 0xFFFFFFF0
// plus 32 wraps to 0x10, so a 32-bit sum would seem to lie inside the file. A file of 84 bytes
// holds one entry, while a count of 2 needs 116. Address 0xFFFFF000 plus 0x1000 is exactly 4 GiB,
// which wraps to 0 and is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Table, BadElf,
    ::testing::Values(
        BadCase{"Empty", [] { return Bytes{}; }, not_elf},
        BadCase{"ShorterThanHeader", [] { return with(plain_exec(), [](Bytes& f) { f.resize(51); }); }, not_elf},
        BadCase{"BadMagic", [] { return with(plain_exec(), [](Bytes& f) { f[1] = 'e'; }); }, not_elf},
        BadCase{"Class64", [] { return with(plain_exec(), [](Bytes& f) { f[4] = 2; }); }, not_elf},
        BadCase{"BigEndian", [] { return with(plain_exec(), [](Bytes& f) { f[5] = 2; }); }, not_elf},
        BadCase{"NotArm", [] { return with(plain_exec(), [](Bytes& f) { put16(f, 18, 3); }); }, ": not an ARM ELF"},
        BadCase{"HeaderOnlyNoProgramHeaders", [] { return make_elf(et_exec, {}, 52); }, no_segments},
        BadCase{"NoPtLoad", [] { return make_elf(et_exec, {{pt_note, 0x100, 0x10000, 0x10, 0x10}}); }, no_segments},
        BadCase{"OnlyEmptyPtLoad", [] { return make_elf(et_exec, {{pt_load, 0, 0x10000, 0, 0}}); }, no_segments},
        BadCase{"SegmentOneBytePastEnd", [] { return make_elf(et_exec, {{pt_load, 0, 0x10000, 0x1001, 0x1001}}); },
                truncated},
        BadCase{"SegmentOffsetPastEnd", [] { return make_elf(et_exec, {{pt_load, 0x1001, 0x10000, 1, 1}}); },
                truncated},
        BadCase{"SegmentOffsetPlusSizeWraps",
                [] { return make_elf(et_exec, {{pt_load, 0xFFFFFF00, 0x10000, 0x200, 0x200}}); }, truncated},
        BadCase{"SegmentHugeOffset", [] { return make_elf(et_exec, {{pt_load, 0xFFFFFFFF, 0x10000, 1, 1}}); },
                truncated},
        BadCase{"FileSizeAboveMemorySize", [] { return make_elf(et_exec, {{pt_load, 0, 0x10000, 0x800, 0x10}}); },
                truncated},
        BadCase{"TableStartsAtEndOfFile",
                [] { return with(plain_exec(), [](Bytes& f) { put32(f, 28, static_cast<std::uint32_t>(f.size())); }); },
                truncated},
        BadCase{"TableOffsetWraps", [] { return with(plain_exec(), [](Bytes& f) { put32(f, 28, 0xFFFFFFF0); }); },
                truncated},
        BadCase{"MoreEntriesThanTheFileHolds",
                [] { return with(make_elf(et_exec, {{pt_load, 0, 0x10000, 0x40, 0x40}}, 84),
                                 [](Bytes& f) { put16(f, 44, 2); }); },
                truncated},
        BadCase{"StridePastEnd", [] {
                    // The second entry makes the stride matter: it would start at 52 + 0xFFFF =
                    // 65587, far behind the file's 4096 bytes. The first entry is valid by itself.
                    return with(make_elf(et_exec, {{pt_load, 0, 0x10000, 0x40, 0x40}, {pt_note, 0, 0, 0, 0}}),
                                [](Bytes& f) { put16(f, 42, 0xFFFF); });
                }, truncated},
        BadCase{"StrideBelowEntrySize", [] { return with(plain_exec(), [](Bytes& f) { put16(f, 42, 16); }); },
                truncated},
        BadCase{"InterpOutsideFile", [] {
                    // 0xFF0 + 0x20 = 0x1010 runs 16 bytes past the end. The load segment is in
                    // order, so the refusal has to come from checking the interpreter's range too.
                    return make_elf(et_exec, {{pt_interp, 0xFF0, 0, 0x20, 0x20}, {pt_load, 0, 0x10000, 0x40, 0x40}});
                }, truncated},
        BadCase{"ExecAtPageZero", [] { return make_elf(et_exec, {{pt_load, 0, 0, 0x40, 0x40}}); },
                "!cannot map segment"},
        BadCase{"ExecPastTopOfSpace", [] { return make_elf(et_exec, {{pt_load, 0, 0xFFFFF000, 0x40, 0x2000}}); },
                "!cannot map segment"},
        BadCase{"ExecEndingAtTopOfSpace", [] { return make_elf(et_exec, {{pt_load, 0, 0xFFFFF000, 0x40, 0x1000}}); },
                "!cannot map segment"},
        BadCase{"ExecSpanWrapsAddressSpace",
                [] { return make_elf(et_exec, {{pt_load, 0, 0x10000, 0x40, 0xFFFFFFFF}}); }, "!cannot map segment"},
        BadCase{"DynLargerThanPlacementWindow",
                [] { return make_elf(et_dyn, {{pt_load, 0, 0, 0x40, 0x80001000}}); }, "!out of address space"},
        BadCase{"DynSpanBeyondFourGiB", [] {
                    // The image spans from 0 to 0xFFFFF000 + 0xFFFFFFFF = 0x1FFFFEFFF, which needs
                    // more than 32 bits. The second segment has no file bytes, so the file checks
                    // pass and the failure is left to placement.
                    return make_elf(et_dyn, {{pt_load, 0, 0, 0x40, 0x40}, {pt_load, 0, 0xFFFFF000, 0, 0xFFFFFFFF}});
                }, "!out of address space"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Images the loader places ---------------------------------------------

TEST(ElfLoad, ExecutableGoesToItsLinkAddresses) {
    test::fresh_space();
    // Text fills 0x10000 to 0x10300. Data starts in mid-page at 0x20100 with 0x100 bytes from the
    // file, and its bss runs on to 0x21900, which puts the page-rounded end at 0x22000. The entry
    // point is odd because ARM marks Thumb code with the lowest address bit.
    Bytes f = make_elf(et_exec, {{pt_load, 0, 0x10000, 0x300, 0x300}, {pt_load, 0x300, 0x20100, 0x100, 0x1800}},
                       0x1000, 0x10101);
    LoadedElf out;
    std::string error;
    ASSERT_TRUE(load_elf_image(f, "/p", out, error)) << error;
    EXPECT_EQ(out.base, 0u);
    EXPECT_EQ(out.entry, 0x10101u) << "the Thumb bit stays";
    EXPECT_EQ(out.phnum, 2u);
    EXPECT_EQ(out.phent, 32u);
    EXPECT_EQ(out.end, 0x22000u);
    EXPECT_EQ(out.phdr, 0x10000u + 52) << "no PT_PHDR: found through the segment at file offset 0";
    EXPECT_TRUE(out.interp.empty());
    EXPECT_TRUE(guest_equals(0x10000, f.data(), 0x300));
    EXPECT_TRUE(guest_equals(0x20100, f.data() + 0x300, 0x100));
    EXPECT_TRUE(guest_zero(0x20200, 0x1700)) << "bss";
    // The pages between the segments stay free; mapping the image as one block from its first to
    // its last address would break this.
    EXPECT_EQ(page_map[0x11000 >> 12], PageFree);
    EXPECT_TRUE(is_mapped(0x20000, 0x2000));
}

TEST(ElfLoad, PositionIndependentImageTakesTheLowestFreeRun) {
    test::fresh_space();
    // Takes the first two pages of the placement range, so the lowest free run starts 0x2000
    // higher and the loader has to search for it.
    ASSERT_EQ(map_pages(placement_start, 0x2000, true, false), placement_start);
    // Linked at 0 with a hole of two pages between its segments.
    Bytes f = make_elf(et_dyn,
                       {{pt_phdr, 52, 52, 64, 64}, {pt_load, 0, 0, 0x400, 0x400}, {pt_load, 0x400, 0x3400, 0x200, 0x300}},
                       0x1000, 0x231);
    LoadedElf out;
    std::string error;
    ASSERT_TRUE(load_elf_image(f, "/lib/ld.so", out, error)) << error;
    const std::uint32_t placed = placement_start + 0x2000;
    EXPECT_EQ(out.base, placed);
    EXPECT_EQ(out.entry, placed + 0x231);
    EXPECT_EQ(out.phdr, placed + 52);
    EXPECT_EQ(out.end, placed + 0x4000);
    EXPECT_TRUE(guest_equals(placed, f.data(), 0x400));
    EXPECT_TRUE(guest_equals(placed + 0x3400, f.data() + 0x400, 0x200));
    // Pages 1 and 2 of the image belong to no segment and must be free after loading, even though
    // the placed span includes them.
    EXPECT_EQ(page_map[(placed + 0x1000) >> 12], PageFree);
    EXPECT_EQ(page_map[(placed + 0x2000) >> 12], PageFree);
}

TEST(ElfLoad, PositionIndependentImageLinkedAboveZero) {
    test::fresh_space();
    Bytes f = make_elf(et_dyn, {{pt_load, 0, 0x8000, 0x100, 0x100}});
    LoadedElf out;
    std::string error;
    ASSERT_TRUE(load_elf_image(f, "/lib/ld.so", out, error)) << error;
    // The base is the amount added to link addresses, not the lowest mapped address: base + 0x8000
    // = placement_start. Here it lies below the image, so it must not be taken for the image's
    // first byte.
    EXPECT_EQ(out.base, placement_start - 0x8000);
    EXPECT_EQ(out.phdr, placement_start + 52);
    EXPECT_TRUE(guest_equals(placement_start, f.data(), 0x100));
}

TEST(ElfLoad, ProgramHeaderAddressWithoutPtPhdr) {
    // With no PT_PHDR the address is that of the segment at file offset 0 plus the table's offset
    // of 52. When two segments qualify, the later entry decides, giving 0x50034 and not 0x30034.
    // When none does, the result is 0.
    struct Case {
        const char* name;
        std::vector<Ph> phs;
        std::uint32_t expected;
    } cases[] = {
        {"FirstLoadAtOffsetZero", {{pt_load, 0, 0x30000, 0x100, 0x100}, {pt_load, 0x100, 0x40100, 0x10, 0x10}},
         0x30000 + 52},
        {"LastOfSeveralAtOffsetZeroWins", {{pt_load, 0, 0x30000, 0x100, 0x100}, {pt_load, 0, 0x50000, 0x100, 0x100}},
         0x50000 + 52},
        {"NoneAtOffsetZero", {{pt_load, 0x100, 0x30100, 0x100, 0x100}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::fresh_space();
        LoadedElf out;
        std::string error;
        ASSERT_TRUE(load_elf_image(make_elf(et_exec, c.phs), "/p", out, error)) << error;
        EXPECT_EQ(out.phdr, c.expected);
    }
}

// Bss goes from 0x10a00 + 0x200 = 0x10c00 for 0x1000 - 0x200 = 0xe00 bytes to 0x11a00, so the
// image ends at 0x12000. Page 0x10000 serves both segments, and preparing it for the second one
// must not wipe or replace what the first one put there.
TEST(ElfLoad, SegmentsSharingAPageBothKeepTheirBytes) {
    test::fresh_space();
    // Text ends at 0x10900 and data starts at 0x10a00 in the same page; the
    // data's bss runs on into the next page.
    Bytes f = make_elf(et_exec, {{pt_load, 0, 0x10000, 0x900, 0x900}, {pt_load, 0xa00, 0x10a00, 0x200, 0x1000}});
    LoadedElf out;
    std::string error;
    ASSERT_TRUE(load_elf_image(f, "/p", out, error)) << error;
    EXPECT_TRUE(guest_equals(0x10000, f.data(), 0x900)) << "the earlier segment's bytes survive";
    EXPECT_TRUE(guest_equals(0x10a00, f.data() + 0xa00, 0x200));
    // The file holds non-zero pattern bytes at offsets 0x900 to 0xa00, so this fails if whole
    // pages are copied instead of p_filesz bytes.
    EXPECT_TRUE(guest_zero(0x10900, 0x100)) << "the gap between them";
    EXPECT_TRUE(guest_zero(0x10c00, 0xe00)) << "bss";
    EXPECT_EQ(out.end, 0x12000u);
}

// The second entry owns bss from 0x10100 to 0x10400, in the page where the first already has bytes
// at 0x10800. Clearing up to the end of the page would erase them, so the zeroing has to stop at
// the segment's own p_memsz.
TEST(ElfLoad, LaterSegmentBssDoesNotClearAnEarlierSegment) {
    test::fresh_space();
    // Listed out of address order: the segment higher up comes first.
    Bytes f = make_elf(et_exec, {{pt_load, 0x800, 0x10800, 0x100, 0x100}, {pt_load, 0, 0x10000, 0x100, 0x400}});
    LoadedElf out;
    std::string error;
    ASSERT_TRUE(load_elf_image(f, "/p", out, error)) << error;
    EXPECT_TRUE(guest_equals(0x10800, f.data() + 0x800, 0x100));
    EXPECT_TRUE(guest_equals(0x10000, f.data(), 0x100));
}

TEST(ElfLoad, InterpreterPath) {
    struct Case {
        const char* name;
        std::uint32_t filesz;
        const char* text;
        std::string expected;
    } cases[] = {
        {"EndsAtFirstNul", 16, "/lib/ld.so\0junk", "/lib/ld.so"},
        {"WithoutNulTakenWhole", 10, "/lib/ld.so", "/lib/ld.so"},
        {"Empty", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::fresh_space();
        // The path is at file offset 0x200, behind the 0x100 bytes that the load segment maps, so
        // it has to be read from the file and not from guest memory.
        Bytes f = make_elf(et_exec, {{pt_interp, 0x200, 0, c.filesz, c.filesz}, {pt_load, 0, 0x10000, 0x100, 0x100}});
        std::memcpy(f.data() + 0x200, c.text, c.filesz);
        f[0x200 + c.filesz] = 'X';  // the byte after p_filesz is not part of it
        LoadedElf out;
        std::string error;
        ASSERT_TRUE(load_elf_image(f, "/p", out, error)) << error;
        EXPECT_EQ(out.interp, c.expected);
    }
}

TEST(ElfLoad, BssOnlyAndEmptySegments) {
    test::fresh_space();
    // A bss-only segment (its offset names no file byte, and none is read)
    // and a segment of no size at all, which covers nothing.
    Bytes f = make_elf(et_exec, {{pt_load, 0, 0x10000, 0x100, 0x100},
                                 {pt_load, 0xFFFFFFFF, 0x20000, 0, 0x3000},
                                 {pt_load, 0, 0x90000, 0, 0}});
    // Offset 0xFFFFFFFF is accepted here because p_filesz is 0; with one file byte the same offset
    // is refused as truncated.
    LoadedElf out;
    std::string error;
    ASSERT_TRUE(load_elf_image(f, "/p", out, error)) << error;
    EXPECT_TRUE(is_mapped(0x20000, 0x3000));
    EXPECT_TRUE(guest_zero(0x20000, 0x3000));
    EXPECT_EQ(page_map[0x90000 >> 12], PageFree);
    EXPECT_EQ(out.end, 0x23000u) << "the empty segment does not extend the image";
    EXPECT_EQ(out.phdr, 0x10000u + 52) << "the empty segment at offset 0 does not count";
}

// Success is told by the return value alone. A successful load does not clear the error string, so
// a caller must not take its content as a sign of failure.
TEST(ElfLoad, ErrorTextLeftAloneOnSuccess) {
    test::fresh_space();
    LoadedElf out;
    std::string error = "before";
    ASSERT_TRUE(load_elf_image(plain_exec(), "/p", out, error));
    EXPECT_EQ(error, "before");
}

// ---- Real programs from the cross toolchain -----------------------------

// The program headers of type `type`, read straight from the file.
std::vector<Ph> headers_of(const Bytes& f, std::uint32_t type) {
    std::vector<Ph> out;
    for (std::uint32_t i = 0; i < get16(f, 44); ++i) {
        std::size_t at = get32(f, 28) + i * get16(f, 42);
        if (get32(f, at) == type)
            out.push_back({type, get32(f, at + 4), get32(f, at + 8), get32(f, at + 16), get32(f, at + 20)});
    }
    return out;
}

// Checks every loadable segment of `f` against guest memory at `base`.
void expect_segments_loaded(const Bytes& f, std::uint32_t base) {
    for (const Ph& ph : headers_of(f, pt_load)) {
        SCOPED_TRACE("segment at " + std::to_string(ph.vaddr));
        // Raw equality also means that the loader applies no relocations: the bytes in memory are
        // those of the file.
        EXPECT_TRUE(guest_equals(base + ph.vaddr, f.data() + ph.offset, ph.filesz));
        // The subtraction is unsigned and relies on p_memsz being at least p_filesz, which the
        // loader enforces by refusing the opposite as truncated.
        EXPECT_TRUE(guest_zero(base + ph.vaddr + ph.filesz, ph.memsz - ph.filesz));
    }
}

Bytes guest_program(const char* name) { return test::read_file(std::string(GUEST_BIN_DIR) + "/" + name); }

TEST(ElfLoadReal, DynamicProgram) {
    test::fresh_space();
    Bytes f = guest_program("elf_hello_dynamic");
    // The header fields are read below without bounds checks, so a short file has to stop the test
    // here.
    ASSERT_GT(f.size(), 52u);
    ASSERT_EQ(get16(f, 16), et_dyn) << "the cross compiler builds position-independent programs";
    LoadedElf out;
    std::string error;
    ASSERT_TRUE(load_elf_image(f, "/quillon/Tarnwick", out, error)) << error;
    EXPECT_EQ(out.interp, "/lib/ld-linux-armhf.so.3");
    EXPECT_EQ(out.base, placement_start);
    EXPECT_EQ(out.entry, placement_start + get32(f, 24));
    EXPECT_EQ(out.entry & 1, 1u) << "Debian's start-up code is Thumb";
    ASSERT_EQ(headers_of(f, pt_phdr).size(), 1u);
    EXPECT_EQ(out.phdr, placement_start + headers_of(f, pt_phdr)[0].vaddr);
    EXPECT_EQ(out.phnum, get16(f, 44));
    EXPECT_EQ(out.phent, 32u);
    EXPECT_EQ(out.end % page_size, 0u);
    expect_segments_loaded(f, out.base);
}

TEST(ElfLoadReal, StaticProgramWithSegmentsSharingAPage) {
    test::fresh_space();
    Bytes f = guest_program("elf_hello_static");
    ASSERT_GT(f.size(), 52u);
    ASSERT_EQ(get16(f, 16), et_exec);
    ASSERT_TRUE(headers_of(f, pt_phdr).empty());
    auto loads = headers_of(f, pt_load);
    ASSERT_EQ(loads.size(), 2u);
    ASSERT_EQ(loads[0].offset, 0u);
    // The last byte of the text counts, hence the - 1: text ending exactly on a page boundary
    // would otherwise seem to reach into the next page.
    ASSERT_EQ(page_down(loads[0].vaddr + loads[0].memsz - 1), page_down(loads[1].vaddr))
        << "linked with 1 KiB pages, text and data share a page";
    LoadedElf out;
    std::string error;
    ASSERT_TRUE(load_elf_image(f, "/quillon/Tarnwick", out, error)) << error;
    EXPECT_TRUE(out.interp.empty());
    EXPECT_EQ(out.base, 0u);
    EXPECT_EQ(out.entry, get32(f, 24));
    EXPECT_EQ(out.phdr, loads[0].vaddr + get32(f, 28)) << "found through the text, which maps the file's start";
    expect_segments_loaded(f, 0);
}

// ---- Files named by guest paths -------------------------------------------

namespace fs = std::filesystem;

// A guest root with the dynamic program as /quillon/Tarnwick and the static
// one as the dynamic linker, reached through an absolute link as in Debian's
// packages; and, outside the root, a valid ELF file that no guest path reaches.
class ElfFile : public ::testing::Test {
protected:
    fs::path base, root, outside;

    void SetUp() override {
        test::fresh_space();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base = fs::path(::testing::TempDir()) / ("vorn12-elf-" + std::to_string(getpid()) + "-" + info->name());
        // Clears what a run that ended before TearDown may have left; copy_file below fails when
        // its target exists.
        fs::remove_all(base);
        root = base / "root";
        outside = base / "outside" / "program";
        fs::create_directories(root / "quillon");
        fs::create_directories(root / "lib" / "arm-linux-gnueabihf");
        fs::create_directories(outside.parent_path());
        fs::copy_file(fs::path(GUEST_BIN_DIR) / "elf_hello_dynamic", root / "quillon" / "Tarnwick");
        fs::copy_file(fs::path(GUEST_BIN_DIR) / "elf_hello_static", root / "lib" / "arm-linux-gnueabihf" / "ld.so");
        // A copy where the host makes no links, as guest roots have.
        if (!test::make_symlink("/lib/arm-linux-gnueabihf/ld.so", root / "lib" / "ld-linux-armhf.so.3"))
            fs::copy_file(root / "lib" / "arm-linux-gnueabihf" / "ld.so", root / "lib" / "ld-linux-armhf.so.3");
        fs::copy_file(fs::path(GUEST_BIN_DIR) / "elf_hello_static", outside);
        // The target is an absolute host path. The result is ignored because the test expects the
        // same refusal whether the link leads outside the root or was not made at all.
        test::make_symlink(outside, root / "quillon" / "escape");
        gfs::init(root, base / "home", base / "tmp");
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

TEST_F(ElfFile, ProgramAndInterpreterFromTheGuestRoot) {
    // Both images share one guest space: the program is position-independent and gets placed,
    // while the interpreter goes to its link addresses.
    LoadedElf prog, interp;
    std::string error;
    ASSERT_TRUE(gfs::load_elf("/quillon/Tarnwick", prog, error)) << error;
    EXPECT_EQ(prog.interp, "/lib/ld-linux-armhf.so.3");
    // The link's target starts with a slash and must be resolved from the guest root; taken as a
    // host path it would name a different file or none.
    ASSERT_TRUE(gfs::load_elf(prog.interp, interp, error)) << error;
    expect_segments_loaded(guest_program("elf_hello_static"), 0);
}

TEST_F(ElfFile, PathsThatGiveNoFileCannotBeOpened) {
    const char* const paths[] = {"/quillon/missing", "/quillon", "/quillon/escape"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        LoadedElf out;
        std::string error;
        EXPECT_FALSE(gfs::load_elf(path, out, error));
        EXPECT_EQ(error, "cannot open " + host::path_to_utf8(gfs::host_path(path)));
    }
}

}  // namespace
