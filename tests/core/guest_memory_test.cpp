// The page map, placement, the program break, the runtime heap and the
// string arena.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "core/guest_heap.h"
#include "core/guest_memory.h"
#include "core/settings.h"
#include "tests/core/guest_fixture.h"

namespace {

bool reads_zero(std::uint32_t addr, std::uint32_t len) {
    for (std::uint32_t i = 0; i < len; ++i)
        if (guest_base[addr + i] != 0) return false;
    return true;
}

struct MapCase {
    const char* name;
    std::uint32_t addr, len;
    bool fixed, no_replace;
    // 0 stands for a refused request, so address 0 can not be a successful result.
    std::uint32_t expected;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class MapPages : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapPages, OnAFreshSpace) {
    test::fresh_space();
    const MapCase& c = GetParam();
    std::uint32_t got = map_pages(c.addr, c.len, c.fixed, c.no_replace);
    EXPECT_EQ(got, c.expected);
    if (got) {
        EXPECT_TRUE(is_mapped(got, c.len));
        EXPECT_TRUE(reads_zero(got, c.len));
    } else if (c.addr) {
        EXPECT_FALSE(is_mapped(c.addr, 1)) << "a refused request changed nothing";
    }
}

// The window runs from 0x40000000 to 0xC0000000, so 0x80000000 bytes is the largest request that
// can be placed. 0xFFFFF000 + 0x1000 is 2^32, which wraps to 0 in 32 bits and must still be
// accepted, while one byte more is refused. The hint 0xBFFFF000 with 0x2000 bytes would end at
// 0xC0001000, past the window, so it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, MapPages,
    ::testing::Values(MapCase{"ZeroLengthFixed", 0x10000, 0, true, false, 0},
                      MapCase{"ZeroLengthNoReplace", 0x10000, 0, false, true, 0},
                      MapCase{"ZeroLengthPlaced", 0, 0, false, false, 0},
                      MapCase{"FixedUnaligned", 0x10001, 0x1000, true, false, 0},
                      MapCase{"FixedPastTop", 0xFFFFF000, 0x1001, true, false, 0},
                      MapCase{"FixedEndingAtTop", 0xFFFFF000, 0x1000, true, false, 0xFFFFF000},
                      MapCase{"FixedAtZero", 0, 0x1000, true, false, 0},
                      MapCase{"FixedInReservedHeapRange", 0xC0000000, 0x2000, true, false, 0xC0000000},
                      MapCase{"HintUsedRoundedDown", 0x40000800, 0x1000, false, false, 0x40000000},
                      MapCase{"HintBelowWindowIgnored", 0x3FFFF000, 0x2000, false, false, 0x40000000},
                      MapCase{"HintPastWindowIgnored", 0xBFFFF000, 0x2000, false, false, 0x40000000},
                      MapCase{"TooLargeForWindow", 0, 0x80001000, false, false, 0},
                      MapCase{"WholeWindow", 0, 0x80000000, false, false, 0x40000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapPagesState, FixedOverMappedPagesZeroesThem) {
    test::fresh_space();
    ASSERT_EQ(map_pages(0x10000, 0x2000, true, false), 0x10000u);
    guest_base[0x11000] = 7;
    ASSERT_EQ(map_pages(0x10000, 0x3000, true, false), 0x10000u);
    EXPECT_TRUE(reads_zero(0x10000, 0x3000));
}

TEST(MapPagesState, NoReplaceRefusesWholeRangeOverOneMappedPage) {
    test::fresh_space();
    ASSERT_EQ(map_pages(0x12000, 0x1000, true, false), 0x12000u);
    guest_base[0x12000] = 7;
    // The request covers pages 0x10 to 0x13, and only 0x12 is taken. The whole range has to be
    // checked before a page is marked, or page 0x10 would stay mapped after a refusal.
    EXPECT_EQ(map_pages(0x10000, 0x4000, false, true), 0u);
    EXPECT_FALSE(is_mapped(0x10000, 1));
    EXPECT_EQ(guest_base[0x12000], 7);
    EXPECT_EQ(map_pages(0x13000, 0x1000, false, true), 0x13000u);
}

TEST(MapPagesState, PlacementMovesTheHintAndFallsBackToTheWindowStart) {
    test::fresh_space();
    EXPECT_EQ(map_pages(0x40000800, 0x1800, false, false), 0x40000000u);
    // The start is rounded down to 0x40000000 and the 0x1800 bytes asked from 0x40000800 end at
    // 0x40002000, where the next search begins.
    EXPECT_EQ(mmap_hint, 0x40002000u);
    EXPECT_EQ(map_pages(0, 0x1000, false, false), 0x40002000u);
    // The space above the hint is full: the lowest free run is taken.
    ASSERT_EQ(map_pages(0xBFF00000, 0x100000, true, false), 0xBFF00000u);
    // The hint is set by hand to the start of the full stretch, twice: first to see that unmapping
    // pulls it down to the freed page, then to make the search above it fail, so that it has to
    // start again from the bottom of the window.
    mmap_hint = 0xBFF00000;
    unmap_pages(0x40000000, 0x1000);
    EXPECT_EQ(mmap_hint, 0x40000000u);
    mmap_hint = 0xBFF00000;
    EXPECT_EQ(map_pages(0, 0x1000, false, false), 0x40000000u);
    EXPECT_EQ(mmap_hint, 0x40001000u);
}

TEST(MapPagesState, UnmappedRangeBelowHintIsReused) {
    test::fresh_space();
    std::uint32_t a = map_pages(0, 0x3000, false, false);
    std::uint32_t b = map_pages(0, 0x3000, false, false);
    ASSERT_EQ(b, a + 0x3000);
    guest_base[a] = 9;
    unmap_pages(a, 0x3000);
    EXPECT_FALSE(is_mapped(a, 0x3000));
    EXPECT_EQ(map_pages(0, 0x3000, false, false), a);
    EXPECT_TRUE(reads_zero(a, 0x3000));
}

TEST(MapPagesState, UnmappingKeepsHeapAndBrkReservedAndFreesTheStack) {
    test::fresh_space();
    init_brk(0x10000);
    ASSERT_EQ(map_pages(0xC0000000, 0x1000, true, false), 0xC0000000u);
    ASSERT_EQ(map_pages(0x10000, 0x1000, true, false), 0x10000u);
    ASSERT_EQ(map_pages(stack_start, 0x1000000, true, false), stack_start);
    unmap_pages(0xC0000000, 0x1000);
    unmap_pages(0x10000, 0x1000);
    unmap_pages(stack_start, 0x1000000);
    // The page map is indexed by address >> 12, so 0xC0000000 is entry 0xC0000. Heap and break
    // pages return to PageReserved, which keeps placement out of them, while the stack's return to
    // PageFree.
    EXPECT_EQ(page_map[0xC0000], PageReserved);
    EXPECT_EQ(page_map[0x10], PageReserved);
    EXPECT_EQ(page_map[stack_start >> 12], PageFree);
    // Pages outside the placement window are never placed.
    mmap_hint = placement_start;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t got = map_pages(0, 0x100000, false, false);
        EXPECT_GE(got, placement_start);
        EXPECT_LT(got, placement_end);
    }
}

TEST(IsMapped, LengthZeroAndTheTopOfTheSpace) {
    test::fresh_space();
    ASSERT_EQ(map_pages(0x10000, 0x1000, true, false), 0x10000u);
    ASSERT_EQ(map_pages(0xFFFFF000, 0x1000, true, false), 0xFFFFF000u);
    // Length 0 asks only about the page that the address lies on. 0x10FFF with length 2 reaches
    // into the unmapped 0x11000. In the last row the end passes 2^32; worked out in 32 bits it
    // would wrap to 1, and the range must still count as not mapped.
    struct Case {
        std::uint32_t addr, len;
        bool mapped;
    } cases[] = {
        {0x10FFF, 0, true},  {0x10FFF, 1, true},  {0x10FFF, 2, false}, {0x0FFFF, 2, false},
        {0x10000, 0x1000, true}, {0xFFFFF000, 0x1000, true}, {0xFFFFFFFF, 1, true}, {0xFFFFFFFF, 2, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mapped(c.addr, c.len), c.mapped) << std::hex << c.addr << "+" << c.len;
}

TEST(FindFreeRange, LowestRunBetweenBounds) {
    test::fresh_space();
    ASSERT_EQ(map_pages(0x40001000, 0x1000, true, false), 0x40001000u);
    // The mapped page at 0x40001000 leaves one free page in front of it, so one page fits there
    // and two fit only from 0x40002000. Three pages between bounds that hold exactly three do not
    // fit around it.
    EXPECT_EQ(find_free_range(0x1000, 0x40000000, 0x50000000), 0x40000000u);
    EXPECT_EQ(find_free_range(0x2000, 0x40000000, 0x50000000), 0x40002000u);
    EXPECT_EQ(find_free_range(0x1000, 0x50000000, 0x50000000), 0u);
    EXPECT_EQ(find_free_range(0x3000, 0x40000000, 0x40003000), 0u);
    EXPECT_EQ(find_free_range(1, 0x40000000, 0x40001000), 0x40000000u);
    EXPECT_FALSE(is_mapped(0x40000000, 1)) << "nothing is marked";
}

TEST(ProgramBreak, WindowBoundsGrowthAndShrinking) {
    test::fresh_space();
    init_brk(0x12345);
    // 0x12345 is rounded up to the next page. set_brk returns the break in force, so a refusal
    // shows as the old value, and 0 serves to ask for it.
    EXPECT_EQ(brk_base, 0x13000u);
    EXPECT_EQ(set_brk(0), 0x13000u);
    EXPECT_EQ(set_brk(0x13000 + brk_window + 1), 0x13000u);
    EXPECT_FALSE(is_mapped(0x13000, 1));

    EXPECT_EQ(set_brk(0x13001), 0x13001u);  // one byte past the boundary: one page
    EXPECT_TRUE(is_mapped(0x13000, 0x1000));
    EXPECT_FALSE(is_mapped(0x14000, 1));
    // This byte must be gone once the page has been given up and taken again. In between the page
    // is reserved and not free, so no placement can land in the break's window.
    guest_base[0x13000] = 5;
    EXPECT_EQ(set_brk(0x13000), 0x13000u);
    EXPECT_FALSE(is_mapped(0x13000, 1));
    EXPECT_EQ(page_map[0x13], PageReserved);
    EXPECT_EQ(set_brk(0x15000), 0x15000u);
    EXPECT_TRUE(reads_zero(0x13000, 0x2000));

    EXPECT_EQ(set_brk(0x13000 + brk_window), 0x13000u + brk_window);
    EXPECT_EQ(set_brk(0), 0x13000u + brk_window);
}

// ---- Host mappings -------------------------------------------------------------

// The host's own count of the mappings in the guest reservation.
std::uint32_t host_count() {
    const auto lo = reinterpret_cast<std::uintptr_t>(guest_base), hi = lo + space_size + 0x10000;
    std::ifstream maps("/proc/self/maps");
    std::uint32_t n = 0;
    for (std::string line; std::getline(maps, line);) {
        // A line begins with "start-end" in hexadecimal, and stoull stops at the dash, so this is
        // the start address alone.
        std::uintptr_t start = std::stoull(line, nullptr, 16);
        if (start >= lo && start < hi) ++n;
    }
    return n;
}

// Pages are written after they are mapped, so the host gives each fresh run
// its own backing, which keeps the host from merging two runs that a later
// mapping joins.
void map_touched(std::uint32_t first_page, std::uint32_t pages) {
    const std::uint32_t addr = 0x50000000 + first_page * 0x1000;
    ASSERT_EQ(map_pages(addr, pages * 0x1000, true, false), addr);
    for (std::uint32_t i = 0; i < pages; ++i) guest_base[addr + i * 0x1000] = 1;
}
void unmap(std::uint32_t first_page, std::uint32_t pages) {
    ASSERT_TRUE(unmap_pages(0x50000000 + first_page * 0x1000, pages * 0x1000));
}

// Where runs are joined the host may merge them or not; either way the two
// sides are counted apart.
TEST(HostMappings, CountedAsTheHostCountsThem) {
#ifdef _WIN32
    GTEST_SKIP() << "the host keeps no list of its mappings to compare with";
#endif
    test::fresh_space();
    // The steps build on one another. Unused reservation counts too: a lone run gives the part
    // before it, itself and the part after, 3 in all, and a second run adds two more. When the
    // hole is filled the host merges the halves and drops to 5, but the count stays at 7 because a
    // join is counted as two sides.
    struct Step {
        const char* what;
        bool map;
        std::uint32_t first, pages, counted, host;
    } steps[] = {
        {"a run splits the reservation in three", true, 0, 2, 3, 3},
        {"a run beside it extends it", true, 2, 2, 3, 3},
        {"a run away from it", true, 40, 1, 5, 5},
        {"mapped pages mapped again change nothing", true, 1, 2, 5, 5},
        {"a hole in a run splits it", false, 1, 1, 7, 7},
        {"the hole filled again joins the halves", true, 1, 1, 7, 5},
        {"a run given back", false, 40, 1, 5, 3},
        {"the rest given back", false, 0, 4, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.map)
            map_touched(s.first, s.pages);
        else
            unmap(s.first, s.pages);
        EXPECT_EQ(host_mappings(), s.counted);
        EXPECT_EQ(host_count(), s.host);
    }
}

// Joins, cuts and refills in every order: the count never falls below the
// host's, and comes back to the bare reservation.
TEST(HostMappings, NeverBelowTheHostsCount) {
#ifdef _WIN32
    GTEST_SKIP() << "the host keeps no list of its mappings to compare with";
#endif
    test::fresh_space();
    std::uint32_t state = 12345;
    auto next = [&](std::uint32_t n) {
        // The fixed seed makes each run take the same steps, so a step number in a failure can be
        // reproduced. The lowest bits are shifted out because in a generator of this kind they
        // repeat after a short period.
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    for (int i = 0; i < 600; ++i) {
        // The highest page touched is 59 + 3 = 62, so unmap(0, 64) at the end clears them all.
        const std::uint32_t first = next(60), pages = 1 + next(4);
        if (next(3) != 0)
            map_touched(first, pages);
        else
            unmap(first, pages);
        ASSERT_GE(host_mappings(), host_count()) << "step " << i;
    }
    // The runtime heap and the program break count as well.
    const std::uint32_t block = heap_alloc(0x3000);
    init_brk(0x12345);
    set_brk(0x20000);
    EXPECT_GE(host_mappings(), host_count());
    heap_free(block);
    set_brk(0x13000);
    unmap(0, 64);
    EXPECT_EQ(host_mappings(), 1u);
    EXPECT_EQ(host_count(), 1u);
}

TEST(HostMappings, RequestsPastTheBudgetAreRefused) {
    test::fresh_space();
    map_touched(0, 2);
    ASSERT_EQ(host_mappings(), 3u);
    // Page 10 on its own brings the count from 3 to 5, the whole budget. One more lone run would
    // need 7 and is refused, placed or fixed. Unmapping page 1 would split a run and is refused as
    // well, and the page must then stay mapped.
    set_mapping_budget(5);
    map_touched(10, 1);
    EXPECT_EQ(map_pages(0x50014000, 0x1000, true, false), 0u) << "a run of its own";
    EXPECT_EQ(map_pages(0, 0x1000, false, false), 0u) << "placed on its own";
    EXPECT_FALSE(is_mapped(0x50014000, 1));
    map_touched(2, 1);  // beside a run: no new mapping
    map_touched(3, 7);  // joins two runs: no new mapping either
    EXPECT_FALSE(unmap_pages(0x50001000, 0x1000)) << "a hole in a run";
    EXPECT_TRUE(is_mapped(0x50001000, 0x1000));
    unmap(10, 1);  // the end of a run
    init_brk(0x20000);
    EXPECT_EQ(set_brk(0x21000), 0x20000u) << "the break's first page is a run of its own";
    // Giving back pages 0 to 9 leaves the bare reservation, a count of 1, so the same request for
    // the break now fits and brings it to 3.
    unmap(0, 10);
    EXPECT_EQ(set_brk(0x21000), 0x21000u);
    EXPECT_EQ(host_mappings(), 3u);
}

TEST(HostMappings, BudgetFromTheHostsLimitAndTheSetting) {
    constexpr std::uint32_t none = 0xFFFFFFFF;
    // A setting can lower the budget but not raise it over the host's limit less the margin: 4000
    // is taken, 100000 is not. "4000x" is not read as 4000. The small limit of 6000 gives half of
    // itself, and 2^40 is too large for 32 bits and gives no bound.
    struct Case {
        std::optional<std::uint64_t> host_limit;
        const char* setting;
        std::uint32_t expected;
    } cases[] = {
        {65530, nullptr, 65530 - runtime_mapping_margin},
        {65530, "4000", 4000},
        {65530, "100000", 65530 - runtime_mapping_margin},
        {65530, "4000x", 65530 - runtime_mapping_margin},
        {65530, "", 65530 - runtime_mapping_margin},
        {65530, "99999999999", 65530 - runtime_mapping_margin},
        {6000, nullptr, 3000},
        {std::nullopt, nullptr, none},
        {std::nullopt, "4000", 4000},
        {std::uint64_t{1} << 40, nullptr, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        // This lookup takes the place of the environment and answers to one name, so variables set
        // on the host do not change the result.
        const Settings settings = read_settings({}, "/program", [&](const char* name) -> std::optional<std::string> {
            if (c.setting && std::string(name) == "VORN_MAP_BUDGET") return c.setting;
            return std::nullopt;
        });
        EXPECT_EQ(mapping_budget_for(c.host_limit, settings.map_budget), c.expected);
    }
}

TEST(RuntimeHeap, BlockSizesReuseAndZeroing) {
    test::fresh_space();
    // Blocks are whole pages: 0 bytes still take one, and 4097 take two.
    std::uint32_t a = heap_alloc(0);
    EXPECT_EQ(a, heap_start);
    EXPECT_EQ(heap_block_size(a), 4096u);
    std::uint32_t b = heap_alloc(4097);
    EXPECT_EQ(b, a + 4096);
    EXPECT_EQ(heap_block_size(b), 8192u);
    guest_base[a] = 1;
    heap_free(a + 1);  // not a block start: nothing
    EXPECT_TRUE(is_mapped(a, 1));
    heap_free(a);
    heap_free(a);  // twice: nothing
    EXPECT_FALSE(is_mapped(a, 1));
    EXPECT_EQ(page_map[a >> 12], PageReserved);
    EXPECT_EQ(heap_alloc(100), a);
    EXPECT_EQ(guest_base[a], 0);
    EXPECT_TRUE(is_mapped(b, 8192));
}

// No run of free heap pages is long enough: the request ends the run, with
// its size as asked. The heap is 512 MiB; in the third case a page in its
// middle is taken.
TEST(RuntimeHeapDeath, ExhaustedHeapEndsTheRun) {
    // The first size is one byte over the heap. Rounding 0xFFFFFFFF up to a page in 32 bits would
    // give 0, and it must not pass as a small request. With the middle page taken, 0x10000000
    // bytes are free below it and 0xFFFF000 above, both short of 0x10001000.
    struct Case {
        std::uint32_t size;
        bool middle_page_taken;
    };
    for (const Case& c : {Case{0x20000001, false}, Case{0xFFFFFFFF, false}, Case{0x10001000, true}}) {
        SCOPED_TRACE(c.size);
        test::expect_exit(1, [&] {
            test::fresh_space();
            // Taken as by a guest mapping: two runs of 256 MiB less a page at most.
            if (c.middle_page_taken) page_map[(heap_start + 0x10000000) >> 12] = PageMapped;
            heap_alloc(c.size);
        });
        EXPECT_EQ(test::last_log_lines(1), "fatal: runtime guest heap exhausted (" + std::to_string(c.size) + " bytes)\n");
    }
}

TEST(GuestStrings, ArenaPackingAndLongStrings) {
    test::fresh_space();
    // Each text takes its length plus the end byte, rounded up to 8: 1, 8, 9 and 2 bytes take 8,
    // 8, 16 and 8. Counted from s1 the texts start at 0, 8, 16 and 32, and the next one at 40.
    std::uint32_t s1 = guest_strdup("");
    std::uint32_t s2 = guest_strdup("1234567");
    std::uint32_t s3 = guest_strdup("12345678");
    std::uint32_t s4 = guest_strdup("x");
    EXPECT_EQ(s2, s1 + 8);
    EXPECT_EQ(s3, s2 + 8);
    EXPECT_EQ(s4, s3 + 16);
    EXPECT_STREQ(reinterpret_cast<char*>(guest_base + s3), "12345678");

    std::string fits(16383, 'a');
    std::uint32_t in_arena = guest_strdup(fits.c_str());
    EXPECT_EQ(in_arena, s4 + 8);
    EXPECT_EQ(heap_block_size(in_arena), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(guest_base + in_arena)), fits);

    // With its end byte this text needs 16385 bytes, one more than the longest that stays in the
    // arena, so it gets a heap block of its own: five pages, 20480 bytes.
    std::string own(16384, 'b');
    std::uint32_t block = guest_strdup(own.c_str());
    EXPECT_EQ(heap_block_size(block), 20480u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(guest_base + block)), own);

    // The chunk is now filled to 16424 bytes; three texts of 16008 bytes
    // fill it, and the next one starts a new chunk at its offset 0.
    std::string big(16000, 'c');
    std::uint32_t last = 0;
    for (int i = 0; i < 3; ++i) last = guest_strdup(big.c_str());
    // 40 + 16384 is 16424, and three texts of 16008 bring the chunk to 64448. The 1088 bytes left
    // of 65536 are too few for a fourth, which therefore opens a new chunk, itself a heap block.
    EXPECT_EQ(last, s1 + 16424 + 2 * 16008);
    std::uint32_t next = guest_strdup(big.c_str());
    EXPECT_EQ(next & 0xFFF, 0u);
    EXPECT_EQ(heap_block_size(next), 65536u);
}

}  // namespace
