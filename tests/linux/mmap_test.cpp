// mmap2, mremap, munmap, brk and cacheflush through the system-call table.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/guest_heap.h"
#include "gfs/gfs.h"
#include "tests/linux/syscall_fixture.h"

namespace {

using test::syscall;

// System-call numbers of the 32-bit ARM table. cacheflush lies in ARM's private range from
// 0xF0000, away from the ordinary numbers.
constexpr std::uint32_t nr_brk = 45, nr_munmap = 91, nr_mremap = 163, nr_mmap2 = 192, nr_cacheflush = 0xF0002;
constexpr std::uint32_t anon = 0x22;  // MAP_PRIVATE | MAP_ANONYMOUS
// The first two are or-ed into the flags of mmap2, while maymove is the fourth argument of mremap.
constexpr std::uint32_t fixed = 0x10, noreplace = 0x100000, maymove = 1;
// Errors come back in r0 as negated errno values, so a test that holds the result as an unsigned
// address casts it to a signed number before comparing.
constexpr std::int32_t ebadf = -9, enomem = -12, efault = -14, eexist = -17, einval = -22;

// Guest memory of the placement window, laid out by hand for each test.
constexpr std::uint32_t area = 0x50000000;

// Gives each test an empty placement window and short forms for mapping, filling and checking
// guest memory.
class Mapping : public ::testing::Test {
protected:
    void SetUp() override {
        test::syscall_thread();
        // Mappings of an earlier test in the same process would change what counts as free, so the
        // whole window is released first.
        unmap_pages(placement_start, placement_end - placement_start);
        // The hint is state that outlives a test. Setting it back makes placement start from the
        // same point whatever ran before.
        mmap_hint = placement_start;
    }

    // Asks for read and write access (3) and returns r0 unsigned, so that addresses above
    // 0x7FFFFFFF compare as they are. The default descriptor is -1, which suits anonymous
    // mappings.
    static std::uint32_t mmap2(std::uint32_t addr, std::uint32_t len, std::uint32_t flags, std::uint32_t fd = ~0u,
                               std::uint32_t page_offset = 0) {
        return static_cast<std::uint32_t>(syscall(nr_mmap2, {addr, len, 3, flags, fd, page_offset}));
    }
    // Writes straight through guest_base without a system call, so the whole range must be mapped
    // already.
    static void fill(std::uint32_t addr, std::uint32_t len, std::uint8_t byte) {
        std::memset(guest_base + addr, byte, len);
    }
    static bool holds(std::uint32_t addr, std::uint32_t len, std::uint8_t byte) {
        return test::untouched(addr, len, byte);
    }
};

TEST_F(Mapping, ZeroLengthIsInvalid) {
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(0, 0, anon)), einval);
    // The length is checked even when a fixed address is given.
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(area, 0, anon | fixed)), einval);
}

TEST_F(Mapping, AnonymousPlacedMappingIsAlignedAndZero) {
    // 5000 bytes take two pages, since 5000 raised to a multiple of 4096 is 8192 (0x2000). The
    // checks below therefore cover the bytes past the requested length too.
    const std::uint32_t a = mmap2(0, 5000, anon);
    EXPECT_EQ(a & 0xFFF, 0u);
    EXPECT_GE(a, placement_start);
    // The sum is made in 64 bits, so an address near the top cannot wrap to a small number and
    // pass.
    EXPECT_LE(std::uint64_t{a} + 0x2000, placement_end);
    EXPECT_TRUE(is_mapped(a, 0x2000));
    EXPECT_TRUE(holds(a, 0x2000, 0));
}

TEST_F(Mapping, FreeHintIsTakenAsGiven) {
    // Without the fixed flag the address is only a wish. It is met here because SetUp left the
    // window empty.
    EXPECT_EQ(mmap2(area, 0x3000, anon), area);
    EXPECT_TRUE(is_mapped(area, 0x3000));
}

TEST_F(Mapping, FixedReplacesContentsWithZeros) {
    ASSERT_EQ(mmap2(area, 0x2000, anon | fixed), area);
    fill(area, 0x2000, 0x5A);
    // Only the second of the two pages is mapped again. The first must keep its 0x5A bytes, which
    // shows that the replacement stops at the page border.
    EXPECT_EQ(mmap2(area + 0x1000, 0x1000, anon | fixed), area + 0x1000);
    EXPECT_TRUE(holds(area, 0x1000, 0x5A));
    EXPECT_TRUE(holds(area + 0x1000, 0x1000, 0));
}

TEST_F(Mapping, NoReplaceRefusesOverAnyMappedPage) {
    ASSERT_EQ(mmap2(area + 0x1000, 0x1000, anon | fixed), area + 0x1000);
    fill(area + 0x1000, 0x1000, 0x5A);
    // The first page of the range is free and the second is taken, so the whole range has to be
    // examined before the first page is mapped.
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(area, 0x2000, anon | noreplace)), eexist);
    EXPECT_FALSE(is_mapped(area, 1)) << "a refused mapping leaves nothing behind";
    EXPECT_TRUE(holds(area + 0x1000, 0x1000, 0x5A));
    // The range begins exactly where the existing mapping ends. Touching it is no overlap, so the
    // call succeeds.
    EXPECT_EQ(mmap2(area + 0x2000, 0x1000, anon | noreplace), area + 0x2000);
}

TEST_F(Mapping, FixedRefusalsAreOutOfMemory) {
    // A fixed address must be a multiple of the page size; one byte off is refused with ENOMEM,
    // not EINVAL.
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(area + 1, 0x1000, anon | fixed)), enomem);
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(0, 0x1000, anon | fixed)), enomem);
    // 0xFFFFF000 + 0x2000 is 0x100001000, past the end of the 32-bit space. Summed in 32 bits it
    // would look like the small address 0x1000.
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(0xFFFFF000, 0x2000, anon | fixed)), enomem);
    // Raised to whole pages this length is 0x100000000, which becomes 0 in 32 bits. It must be
    // refused as too large and not be taken for an empty request.
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(0, 0xFFFFF001, anon)), enomem);
}

TEST_F(Mapping, TheRuntimeHeapRangeIsOutOfTheGuestsReach) {
    // Interned strings live there for the whole run.
    std::uint32_t text = guest_strdup("kept for the whole run");
    ASSERT_GE(text, heap_start);
    // Rounds the string's address down to a 64 KiB border, so the range unmapped next is sure to
    // contain the string.
    const std::uint32_t chunk = text & ~0xFFFFu;
    EXPECT_EQ(syscall(nr_munmap, {chunk, 0x10000}), -22);
    // Only the second page of this range belongs to the heap. One page of overlap is enough to
    // refuse the whole call.
    EXPECT_EQ(syscall(nr_munmap, {heap_start - 0x1000, 0x2000}), -22);
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(chunk, 0x1000, anon | fixed)), enomem);
    // The same at the other end: the range starts in the last heap page and runs out of it.
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(heap_end - 0x1000, 0x2000, anon | fixed)), enomem);
    EXPECT_EQ(syscall(nr_mremap, {chunk, 0x1000, 0x2000, 1}), -22);
    heap_free(chunk);  // a kept block: ignored
    EXPECT_STREQ(reinterpret_cast<char*>(guest_base + text), "kept for the whole run");
}

TEST_F(Mapping, HighFixedAddressIsAResultNotAnError) {
    // Read as a signed number this address is -1073807360. Linux keeps only -4095 to -1 for
    // errors, so a negative r0 alone does not mean failure.
    EXPECT_EQ(mmap2(0xBFFF0000, 0x1000, anon | fixed), 0xBFFF0000u);
    EXPECT_EQ(syscall(nr_munmap, {0xBFFF0000, 0x1000}), 0);
}

// ---- File mappings ----------------------------------------------------------

// A guest root holding "/f5000" (5000 bytes, byte i = i * 7), "/pages" (three
// pages of 'a', 'b' and 'c') and the folder "/dir".
class FileMapping : public Mapping {
protected:
    // Host folder of the running test. The process id and the test name in it keep tests that run
    // side by side from sharing files.
    std::filesystem::path base;

    void SetUp() override {
        // This override hides the one of the base class, so the window is only emptied if it is
        // called here.
        Mapping::SetUp();
        // open() puts its path into the scratch area, which must be mapped by then.
        test::fresh_scratch();
        base = std::filesystem::path(::testing::TempDir()) /
               ("vorn12-mmap-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a folder left by a run that did not clean up is
        // removed first.
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base / "root" / "dir");
        std::string f5000(5000, '\0'), pages;
        // The cast keeps the low eight bits: byte 40 is 280 - 256 = 24. As 7 is odd, the pattern
        // repeats only after 256 bytes, and a read from a slightly wrong offset shows.
        for (std::size_t i = 0; i < f5000.size(); ++i) f5000[i] = static_cast<char>(i * 7);
        for (char c : {'a', 'b', 'c'}) pages.append(4096, c);
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before the guest file system opens it.
        std::ofstream(base / "root" / "f5000", std::ios::binary) << f5000;
        std::ofstream(base / "root" / "pages", std::ios::binary) << pages;
        gfs::init(base / "root", base / "home", base / "tmp");
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed removal cannot turn a passed
        // test into a failed one.
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }

    // Copies the path to the start of the scratch area and passes its guest address, as a guest
    // would. Each call overwrites the path before it, and path and terminator must fit in
    // scratch_size bytes.
    static int open(const char* path, std::int32_t flags = 0) {
        std::strcpy(reinterpret_cast<char*>(guest_base + test::scratch), path);
        return gfs::openat(gfs::at_fdcwd, test::scratch, flags);
    }
};

TEST_F(FileMapping, HoldsTheFileThenZerosAndLeavesThePositionAlone) {
    const int fd = open("/f5000");
    ASSERT_GE(fd, 3);
    // Moves the position away from 0, so that a mapping which read the file through it would start
    // at byte 123 or leave it changed.
    ASSERT_EQ(gfs::lseek(fd, 123, 0), 123);
    const std::uint32_t a = mmap2(0, 8192, 0x2, fd, 0);  // MAP_PRIVATE
    ASSERT_EQ(a & 0xFFF, 0u);
    for (std::uint32_t i = 0; i < 5000; ++i)
        ASSERT_EQ(guest_base[a + i], static_cast<std::uint8_t>(i * 7)) << "byte " << i;
    // The file ends 904 bytes into the second page (5000 - 4096). The rest of that page must be
    // zero.
    EXPECT_TRUE(holds(a + 5000, 8192 - 5000, 0));
    // A seek by 0 from the current place changes nothing and returns the position.
    EXPECT_EQ(gfs::lseek(fd, 0, 1), 123);
    gfs::close(fd);
}

TEST_F(FileMapping, PageOffsetCountsInPages) {
    const int fd = open("/pages");
    ASSERT_GE(fd, 3);
    // Offset 2 means 2 * 4096 = 8192 bytes, where the page of 'c' begins. Taken as bytes it would
    // yield mostly 'a'.
    const std::uint32_t a = mmap2(0, 4096, 0x2, fd, 2);
    EXPECT_TRUE(holds(a, 4096, 'c'));
    gfs::close(fd);
}

TEST_F(FileMapping, FixedOverAMappingReplacesItWithTheFileBytes) {
    const int fd = open("/pages");
    ASSERT_EQ(mmap2(area, 0x2000, anon | fixed), area);
    fill(area, 0x2000, 0x5A);
    // Two pages from file page 1 on give 'b' and then 'c'; no 0x5A may remain.
    EXPECT_EQ(mmap2(area, 0x2000, 0x2 | fixed, fd, 1), area);
    EXPECT_TRUE(holds(area, 0x1000, 'b'));
    EXPECT_TRUE(holds(area + 0x1000, 0x1000, 'c'));
    gfs::close(fd);
}

TEST_F(FileMapping, DescriptorsThatAreNoHostFileLeaveNoMapping) {
    for (const char* path : {"/dir", "/dev/zero"}) {
        const int fd = open(path);
        ASSERT_GE(fd, 0) << path;
        // -29 is ESPIPE. The target page is free beforehand, so the check after the call shows
        // whether a failed file mapping takes its pages back.
        EXPECT_EQ(static_cast<std::int32_t>(mmap2(area, 0x1000, 0x2 | fixed, fd)), -29) << path;
        EXPECT_FALSE(is_mapped(area, 1)) << path;
        gfs::close(fd);
    }
    // A number that was just valid is used, so the call meets a descriptor that was closed and not
    // one that never existed.
    const int closed = open("/f5000");
    gfs::close(closed);
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(0, 0x1000, 0x2, closed)), ebadf);
}

// A thread calls a function over and over while a file mapping replaces the
// function's page, the last of a long mapping, with new code. The mapping
// zeroes the pages and drops their translations first, so the thread
// translates zeros while the file is still being read (a long read, which
// reaches the function's page last); zeros are no-ops that
// run on into the next page, which returns 1 as the old function did. Once
// the file's bytes are in, the thread must run them: the function returns 2
// and the thread ends.
TEST_F(FileMapping, OverCodeThatRanMakesARunningThreadRunTheNewCode) {
    // With these values func is 0x53FFF000 and landing is 0x54000000. The landing page lies just
    // outside the range that the file replaces.
    constexpr std::uint32_t size = 64 << 20, func = area + size - 0x1000, landing = area + size;
    constexpr std::uint32_t code = area - 0x1000, calls = area - 0x2000;
    // Zero except for the last page, so the guest finds working code at func only once the final
    // part of the file has been read.
    std::string file(size, '\0');
    const std::uint32_t returns_2[] = {0xe3a00002, 0xe12fff1e};  // mov r0, #2; bx lr
    std::memcpy(file.data() + (func - area), returns_2, sizeof returns_2);
    std::ofstream(base / "root" / "code", std::ios::binary) << file;
    test::expect_exit(0, [&] {
        ASSERT_EQ(mmap2(calls, 0x1000, anon | fixed), calls);
        ASSERT_EQ(mmap2(code, 0x1000, anon | fixed), code);
        // One page more than the file covers: it holds the landing code. The function's page
        // starts as zeros, so a first call already runs over its 1024 empty instruction words into
        // the landing page.
        ASSERT_EQ(mmap2(area, size + 0x1000, anon | fixed), area);
        // Calls r0 until it returns 2, then exits.
        const std::uint32_t caller[] = {0xe1a04000, 0xe12fff34, 0xe3500002, 0x1afffffc, 0xe3a07001, 0xef000000};
        std::memcpy(guest_base + code, caller, sizeof caller);
        // Counts the calls at r5, returns 1.
        const std::uint32_t counts[] = {0xe2866001, 0xe5856000, 0xe3a00001, 0xe12fff1e};
        std::memcpy(guest_base + landing, counts, sizeof counts);
        const int fd = open("/code");
        // The host thread refers to this local variable. Once that thread has started, the lambda
        // is left only through std::exit and not by returning, so the reference stays valid.
        std::atomic<bool> ended{false};
        std::thread host([&] {
            auto t = test::make_thread(code);
            t->regs()[0] = func;
            // The landing code stores its count through r5. The loop below reads that word to
            // learn that the guest is running.
            t->regs()[5] = calls;
            t->run();
            // r0 still holds the value that ended the guest's loop, so 2 proves that the new
            // function ran.
            ended = t->regs()[0] == 2;
        });
        // Not joined, because a thread stuck in the old code would block the test for ever;
        // std::exit ends it with the process.
        host.detach();
        while (__atomic_load_n(guest_ptr<std::uint32_t>(calls), __ATOMIC_ACQUIRE) < 2) std::this_thread::yield();
        // At least two calls have finished by now, so the old code is in use when it is replaced.
        // Status 3 sets a failed mapping apart from a thread that never saw the new code, which
        // gives 2.
        if (mmap2(area, size, 0x2 | fixed, fd) != area) std::exit(3);
        // A thread that keeps running the zeros never ends: a bound, not a wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(ended ? 0 : 2);
    });
}

// ---- mremap ---------------------------------------------------------------

TEST_F(Mapping, MremapShrinkWithinAPageChangesNothing) {
    ASSERT_EQ(mmap2(area, 0x1000, anon | fixed), area);
    // 2000 bytes still need one page, so the page count stays 1 and there is no tail to release.
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_mremap, {area, 4096, 2000, 0})), area);
    EXPECT_TRUE(is_mapped(area, 0x1000));
}

TEST_F(Mapping, MremapShrinkReleasesTheTail) {
    ASSERT_EQ(mmap2(area, 0x2000, anon | fixed), area);
    fill(area, 0x1000, 0x11);
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_mremap, {area, 8192, 4096, 0})), area);
    EXPECT_TRUE(holds(area, 0x1000, 0x11));
    EXPECT_FALSE(is_mapped(area + 0x1000, 1));
}

TEST_F(Mapping, MremapGrowsInPlaceIntoFreePages) {
    ASSERT_EQ(mmap2(area, 0x1000, anon | fixed), area);
    fill(area, 0x1000, 0x22);
    // Grows from one page to three. The two added pages must read as zero, and the address stays
    // because the pages behind are free.
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_mremap, {area, 4096, 3 * 4096, 0})), area);
    EXPECT_TRUE(holds(area, 0x1000, 0x22));
    EXPECT_TRUE(is_mapped(area, 0x3000));
    EXPECT_TRUE(holds(area + 0x1000, 0x2000, 0));
}

TEST_F(Mapping, MremapBlockedWithoutMayMoveKeepsTheMapping) {
    ASSERT_EQ(mmap2(area, 0x1000, anon | fixed), area);
    ASSERT_EQ(mmap2(area + 0x1000, 0x1000, anon | fixed), area + 0x1000);
    fill(area, 0x2000, 0x33);
    // The next page is taken and the flags forbid a move, so nothing is left to try. The refusal
    // must leave both mappings with their bytes.
    EXPECT_EQ(syscall(nr_mremap, {area, 4096, 8192, 0}), enomem);
    EXPECT_TRUE(holds(area, 0x2000, 0x33));
}

TEST_F(Mapping, MremapMovesWithMayMove) {
    ASSERT_EQ(mmap2(area, 0x2000, anon | fixed), area);
    ASSERT_EQ(mmap2(area + 0x2000, 0x1000, anon | fixed), area + 0x2000);
    fill(area, 0x2000, 0x44);
    fill(area + 0x2000, 0x1000, 0x55);
    // The old size of 5000 counts as two pages and the new one needs four. The neighbour at area +
    // 0x2000 blocks growth in place, so the mapping has to move.
    const auto moved = static_cast<std::uint32_t>(syscall(nr_mremap, {area, 5000, 4 * 4096, maymove}));
    ASSERT_NE(moved, area);
    ASSERT_EQ(moved & 0xFFF, 0u);
    EXPECT_TRUE(is_mapped(moved, 0x4000));
    EXPECT_TRUE(holds(moved, 0x2000, 0x44)) << "the old size raised to whole pages is copied";
    EXPECT_TRUE(holds(moved + 0x2000, 0x2000, 0));
    EXPECT_FALSE(is_mapped(area, 1));
    EXPECT_FALSE(is_mapped(area + 0x1000, 1));
    EXPECT_TRUE(holds(area + 0x2000, 0x1000, 0x55)) << "the neighbour is left alone";
}

// Pages withheld from placement (the runtime heap, the brk window) are not
// free to grow into: growing there would hand the same pages out twice.
TEST_F(Mapping, MremapDoesNotGrowIntoTheRuntimeHeapRange) {
    const std::uint32_t last = heap_start - 0x1000;
    ASSERT_EQ(mmap2(last, 0x1000, anon | fixed), last);
    fill(last, 0x1000, 0x66);
    EXPECT_EQ(syscall(nr_mremap, {last, 4096, 8192, 0}), enomem);
    // No page is mapped at heap_start, so the refusal comes from the range being reserved and not
    // from a mapping in the way.
    EXPECT_FALSE(is_mapped(heap_start, 1));
    const auto moved = static_cast<std::uint32_t>(syscall(nr_mremap, {last, 4096, 8192, maymove}));
    EXPECT_NE(moved, last);
    EXPECT_TRUE(holds(moved, 0x1000, 0x66));
    EXPECT_FALSE(is_mapped(heap_start, 1));
}

TEST_F(Mapping, MremapRefusals) {
    ASSERT_EQ(mmap2(area, 0x1000, anon | fixed), area);
    // These 0x800 bytes lie in a mapped page, so the alignment of the address is the one thing
    // wrong.
    EXPECT_EQ(syscall(nr_mremap, {area + 0x800, 0x800, 0x2000, maymove}), einval) << "unaligned old address";
    EXPECT_EQ(syscall(nr_mremap, {area, 0x1000, 0, maymove}), einval) << "new size 0";
    EXPECT_EQ(syscall(nr_mremap, {area, 0x2000, 0x3000, maymove}), efault) << "old range not wholly mapped";
    // A shrink is held to the same rule: the page to keep is mapped, but the tail to release is
    // not.
    EXPECT_EQ(syscall(nr_mremap, {area, 0x2000, 0x1000, 0}), efault);
    EXPECT_EQ(syscall(nr_mremap, {0xFFFFF000, 0x2000, 0x3000, maymove}), efault) << "old range past the top";
    // The new size raised to whole pages no longer fits 32 bits; without this check it would
    // become 0.
    EXPECT_EQ(syscall(nr_mremap, {area, 0x1000, 0xFFFFF001, maymove}), enomem);
    // After the whole series of refusals the one page is as it was, and none of the attempts to
    // grow left a second.
    EXPECT_TRUE(is_mapped(area, 0x1000));
    EXPECT_FALSE(is_mapped(area + 0x1000, 1));
}

// Calls that would take the host past the mapping budget give ENOMEM and
// change nothing; those that add no host mapping go on.
TEST_F(Mapping, PastTheMappingBudgetCallsGiveEnomem) {
    ASSERT_EQ(mmap2(area, 0x3000, anon | fixed), area);
    fill(area, 0x3000, 0x33);
    const std::uint32_t used = host_mappings();
    // With the budget equal to the present count, a call that needs even one more host mapping
    // must fail.
    set_mapping_budget(used);
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(area + 0x10000, 0x1000, anon | fixed)), enomem) << "a run of its own";
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(area + 0x10000, 0x1000, anon | noreplace)), enomem)
        << "not EEXIST: nothing is mapped there";
    EXPECT_EQ(static_cast<std::int32_t>(mmap2(0, 0x1000, anon)), enomem) << "placed away from any mapping";
    // This page continues the existing run and joins it, so the count stays the same. The mapping
    // is four pages long from here on.
    EXPECT_EQ(mmap2(area + 0x3000, 0x1000, anon | fixed), area + 0x3000) << "beside a mapping";
    // Releasing a page in the middle turns one mapping into two, so even an unmapping can need
    // more than the budget holds.
    EXPECT_EQ(syscall(nr_munmap, {area + 0x1000, 0x1000}), enomem) << "a hole in a mapping";
    EXPECT_EQ(syscall(nr_mremap, {area, 0x2000, 0x1000, 0}), enomem) << "a shrink that leaves a hole";
    // A move needs a mapping at the new place and also splits the one it leaves. Two more than the
    // present count is still too few for it.
    set_mapping_budget(used + 2);
    EXPECT_EQ(syscall(nr_mremap, {area + 0x1000, 0x1000, 0x2000, maymove}), enomem)
        << "a move out of the middle of a mapping";
    // Taken after the refusals and the one joined page, so it shows that neither changed the
    // count.
    EXPECT_EQ(host_mappings(), used);
    EXPECT_TRUE(is_mapped(area, 0x4000));
    EXPECT_TRUE(holds(area, 0x3000, 0x33));
    EXPECT_EQ(syscall(nr_munmap, {area, 0x4000}), 0) << "a whole mapping";
}

// ---- munmap, mprotect, brk, cacheflush --------------------------------------

TEST_F(Mapping, MunmapReleasesAndToleratesUnmappedRanges) {
    ASSERT_EQ(mmap2(area, 0x3000, anon | fixed), area);
    EXPECT_EQ(syscall(nr_munmap, {area + 0x1000, 0x1000}), 0);
    EXPECT_TRUE(is_mapped(area, 0x1000));
    EXPECT_FALSE(is_mapped(area + 0x1000, 1));
    EXPECT_TRUE(is_mapped(area + 0x2000, 0x1000));
    EXPECT_EQ(syscall(nr_munmap, {area + 0x1000, 0x1000}), 0) << "again: nothing mapped there";
    // An address range where this test maps nothing: unmapping it is a success, as on Linux.
    EXPECT_EQ(syscall(nr_munmap, {0x60000000, 0x100000}), 0);
}

TEST_F(Mapping, MunmapOfAnAddressInsideAPageIsRefused) {
    ASSERT_EQ(mmap2(area, 0x2000, anon | fixed), area);
    EXPECT_EQ(syscall(nr_munmap, {area + 0x10, 0x1000}), einval);
    EXPECT_TRUE(is_mapped(area, 0x2000));
}

TEST_F(Mapping, MprotectLeavesMemoryWritable) {
    ASSERT_EQ(mmap2(area, 0x1000, anon | fixed), area);
    // The call reports success but takes no access away. Were PROT_NONE put into effect, the fill
    // below would fault on the host.
    EXPECT_EQ(syscall(125, {area, 0x1000, 0}), 0);  // PROT_NONE
    EXPECT_TRUE(is_mapped(area, 0x1000));
    fill(area, 0x1000, 0x77);
    EXPECT_TRUE(holds(area, 0x1000, 0x77));
}

TEST(Brk, MovesTheBreakWithinItsWindow) {
    test::syscall_thread();
    constexpr std::uint32_t base = 0x01000000;
    // The break belongs to the process and outlives a test, so it is set up only if no test before
    // this one has done so.
    if (brk_base == 0) init_brk(base);
    ASSERT_EQ(brk_base, base);
    // Asks for the lowest break, which undoes whatever an earlier test left.
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {base})), base);
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {0})), base) << "0 asks for the break in force";
    // The break is kept to the byte while memory comes in whole pages: 0x2800 bytes need three.
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {base + 0x2800})), base + 0x2800);
    EXPECT_TRUE(is_mapped(base, 0x3000));
    EXPECT_TRUE(test::untouched(base, 0x3000, 0));
    // Dirties the pages, also past the break, so that the later check for zeros cannot pass on
    // memory that was never touched.
    std::memset(guest_base + base, 0x12, 0x3000);
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {base + 0x1000})), base + 0x1000);
    EXPECT_FALSE(is_mapped(base + 0x1000, 1));
    // brk reports a refusal by returning the break in force, not an error number.
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {base + 0x20000001})), base + 0x1000) << "outside the window";
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {base + 0x2000})), base + 0x2000);
    EXPECT_TRUE(test::untouched(base + 0x1000, 0x1000, 0)) << "grown again: zero";
    // Leaves the window empty for the next test that uses the break.
    syscall(nr_brk, {base});
}

// A fixed mapping of the guest's own in the window: as on Linux, the break
// grows up to a page short of it, and neither into that page nor over it.
TEST(Brk, StopsAPageShortOfAMappingInItsWindow) {
    test::syscall_thread();
    constexpr std::uint32_t base = 0x01000000, taken = base + 0x3000;
    if (brk_base == 0) init_brk(base);
    ASSERT_EQ(brk_base, base);
    ASSERT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {base})), base);
    ASSERT_EQ(map_pages(taken, 0x1000, true, false), taken);
    std::memset(guest_base + taken, 0x5A, 0x1000);
    // This break is base + 0x2001, one byte into the page that must stay free below the mapping.
    // The break stays at base.
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {taken - 0x1000 + 1})), base) << "into the page below it";
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {taken + 1})), base) << "into the mapped page";
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {base + 0x100000})), base) << "over it";
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {taken - 0x1000})), taken - 0x1000) << "a page short";
    // Sixteen bytes below the mapping is still inside the free page, so the break remains at base
    // + 0x2000.
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {taken - 0x10})), taken - 0x1000);
    EXPECT_FALSE(is_mapped(taken - 0x1000, 1));
    EXPECT_TRUE(test::untouched(taken, 0x1000, 0x5A));
    syscall(nr_brk, {base});
    EXPECT_TRUE(test::untouched(taken, 0x1000, 0x5A)) << "shrinking leaves the mapping alone";
    unmap_pages(taken, 0x1000);
    // The same request was refused above. It succeeds now, so the limit came from the mapping
    // itself and was not remembered.
    EXPECT_EQ(static_cast<std::uint32_t>(syscall(nr_brk, {taken + 1})), taken + 1) << "once it is gone";
    syscall(nr_brk, {base});
}

TEST_F(Mapping, CacheflushMakesTheThreadTranslateRewrittenCode) {
    ASSERT_EQ(mmap2(area, 0x1000, anon | fixed), area);
    cpu::Thread& t = test::syscall_thread();
    // As the run loop does: queued invalidations first, then guest code.
    auto run_one = [&] {
        // Without this step the flushed range would still be waiting in the queue, and the old
        // translation would run again.
        t.apply_pending_invalidations();
        t.regs()[15] = area;
        // ARM state in user mode with the flags clear, so the word at area is decoded as a 32-bit
        // instruction.
        t.jit->SetCpsr(0x10);
        t.jit->ClearHalt(Dynarmic::HaltReason::UserDefined2);  // left by earlier unmappings
        t.jit->Step();
        return t.regs()[0];
    };
    test::put_guest_value<std::uint32_t>(area, 0xe3a00001);  // mov r0, #1
    // The first run also makes the translation that the rewritten word must later replace.
    EXPECT_EQ(run_one(), 1u);
    test::put_guest_value<std::uint32_t>(area, 0xe3a00002);  // mov r0, #2
    // The end address is exclusive, so this range covers exactly the one instruction that was
    // rewritten.
    EXPECT_EQ(syscall(nr_cacheflush, {area, area + 4, 0}), 0);
    EXPECT_EQ(run_one(), 2u);
    EXPECT_EQ(syscall(nr_cacheflush, {area + 4, area, 0}), einval) << "end before start";
}

}  // namespace
