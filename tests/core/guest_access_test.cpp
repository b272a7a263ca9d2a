// The runtime's own copies of guest memory: whole ranges checked before
// anything is touched, large ranges in chunks, unmapping that waits for the
// copies in progress, and guest texts copied out page by page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "core/guest_access.h"
#include "core/guest_text.h"
#include "tests/core/guest_fixture.h"

namespace {

using cpu::guest_chunk_size;

constexpr std::uint32_t area = 0x04000000;
constexpr std::uint32_t area_size = 3 * guest_chunk_size + 0x1000;  // four chunks, the last one short

class GuestAccess : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensure_guest_space();
        // One page more than the area is unmapped, so that reading on past its end meets a free
        // page. The test of a text without its NUL depends on that.
        unmap_pages(area, area_size + page_size);
        ASSERT_EQ(map_pages(area, area_size, true, false), area);
        std::memset(guest_base + area, 0xAA, area_size);
    }
    void TearDown() override { unmap_pages(area, area_size); }

    static std::vector<std::uint8_t> guest_bytes(std::uint32_t at, std::uint32_t n) {
        return {guest_base + at, guest_base + at + n};
    }
};

// True when another thread can take the memory mutex right now.
bool memory_mutex_free() {
    bool taken = false;
    // The try has to come from a second thread: the caller may hold the mutex itself, and a try by
    // its owner would give no useful answer. join() orders the write to taken before the read.
    std::thread other([&] {
        taken = memory_mutex.try_lock();
        if (taken) memory_mutex.unlock();
    });
    other.join();
    return taken;
}

TEST_F(GuestAccess, CopiesOverManyChunksAndRefusalsBeforeAnyByte) {
    std::vector<std::uint8_t> pattern(area_size);
    // i * 7 alone repeats after 256 bytes; adding i >> 16 makes bytes 64 KiB apart differ as well.
    // Index 0 gives 0 and index 0x10000 gives 1.
    for (std::uint32_t i = 0; i < area_size; ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16));
    ASSERT_TRUE(cpu::copy_to_guest(area, pattern.data(), area_size));
    EXPECT_EQ(guest_bytes(area, area_size), pattern);
    std::vector<std::uint8_t> back(area_size);
    ASSERT_TRUE(cpu::copy_from_guest(back.data(), area, area_size));
    EXPECT_EQ(back, pattern);

    // A hole in the last chunk refuses the whole range: the first chunks stay.
    unmap_pages(area + 3 * guest_chunk_size, page_size);
    const std::vector<std::uint8_t> zeros(area_size, 0);
    // These calls would write zeros over the pattern, so checking chunk by chunk during the copy
    // would leave zeros in the first three chunks.
    EXPECT_FALSE(cpu::copy_to_guest(area, zeros.data(), area_size));
    EXPECT_FALSE(cpu::fill_guest(area, 0, area_size));
    EXPECT_FALSE(cpu::copy_from_guest(back.data(), area + 0x10, area_size - 0x10));
    EXPECT_EQ(guest_bytes(area, 3 * guest_chunk_size),
              std::vector<std::uint8_t>(pattern.begin(), pattern.begin() + 3 * guest_chunk_size));
    EXPECT_FALSE(cpu::fill_guest(0xFFFF0000u, 0, 0x20000)) << "wraps past the top of the space";
}

TEST_F(GuestAccess, ProducedBytesKeepTheirOrderAndTheMutexIsFreeWhileMaking) {
    const std::uint32_t length = area_size - 5;
    // Two engines with the same seed give the same sequence. One is used up chunk by chunk inside
    // the callback, the other in a single pass, so the results agree only if the chunks are
    // produced once each and in ascending order.
    std::mt19937 engine(1234), reference(1234);
    std::vector<std::uint32_t> sizes;
    bool always_free = true;
    ASSERT_TRUE(cpu::fill_guest_from(area, length, [&](std::uint8_t* out, std::uint32_t n) {
        sizes.push_back(n);
        always_free = always_free && memory_mutex_free();
        for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(engine());
    }));
    EXPECT_TRUE(always_free);
    const std::vector<std::uint32_t> expected_sizes = {guest_chunk_size, guest_chunk_size, guest_chunk_size,
                                                       0x1000 - 5};
    EXPECT_EQ(sizes, expected_sizes);
    std::vector<std::uint8_t> expected(length);
    for (auto& b : expected) b = static_cast<std::uint8_t>(reference());
    EXPECT_EQ(guest_bytes(area, length), expected);
    EXPECT_EQ(guest_base[area + length], 0xAA);
}

TEST_F(GuestAccess, RangeUnmappedWhileFillingEndsTheFill) {
    int calls = 0;
    EXPECT_FALSE(cpu::fill_guest_from(area, area_size, [&](std::uint8_t* out, std::uint32_t n) {
        // The whole range passed its check before the first call. The second chunk vanishes
        // between that check and its copy, so the fill has to look again after producing a chunk
        // and before writing it.
        if (++calls == 2) unmap_pages(area + guest_chunk_size, guest_chunk_size);  // another thread's munmap
        std::memset(out, 0x55, n);
    }));
    EXPECT_EQ(calls, 2);
    // Unlike a refusal up front, an end in the middle leaves finished chunks in place. The third
    // chunk is still mapped but untouched.
    EXPECT_EQ(guest_bytes(area, guest_chunk_size), std::vector<std::uint8_t>(guest_chunk_size, 0x55));
    EXPECT_EQ(guest_bytes(area + 2 * guest_chunk_size, 16), std::vector<std::uint8_t>(16, 0xAA));
    // Nothing is produced for a range that is not mapped at the start.
    EXPECT_FALSE(cpu::fill_guest_from(area, area_size, [&](std::uint8_t*, std::uint32_t) { ++calls; }));
    EXPECT_EQ(calls, 2);
}

TEST_F(GuestAccess, TextCopyAcrossPagesOutlivesTheMapping) {
    const std::string text = std::string(100, 'p') + "/across/a/page/boundary";
    // The 100 letters fill the second page to its end, so the slash is the first byte of the
    // third.
    const std::uint32_t at = area + 2 * page_size - 100;
    std::memcpy(guest_base + at, text.c_str(), text.size() + 1);
    auto copy = guest_text_copy(at);
    // Unmapped before the copy is examined, so the copy has to own its characters.
    unmap_pages(area, area_size);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, text);
    EXPECT_FALSE(guest_text_copy(at)) << "no longer mapped";
    EXPECT_FALSE(guest_text_copy(0));
}

TEST_F(GuestAccess, TextCopyRefusesTextsWithoutANulInReach) {
    const std::uint32_t at = area + area_size - 6;
    std::memcpy(guest_base + at, "/tmp/x", 6);  // its NUL would lie on the unmapped page after the area
    EXPECT_FALSE(guest_text_copy(at));
    std::memcpy(guest_base + area, "abcdef", 7);
    EXPECT_FALSE(guest_text_copy(area, 6)) << "the NUL is the 7th byte";
    ASSERT_TRUE(guest_text_copy(area, 7));
    EXPECT_EQ(*guest_text_copy(area, 7), "abcdef");
}

TEST_F(GuestAccess, UnmappingWaitsForAccessInProgressOnAnotherThread) {
    std::atomic<bool> guarded{false}, unmapped{false};
    std::atomic<int> seen_while_guarded{-1};
    std::thread reader([&] {
        // The guard comes before the mapping check, so that the answer stays true for as long as
        // the guard lives.
        GuestAccessGuard guard;
        if (!is_mapped(area, 1)) return;
        // Set with the guard held, so the unmapper starts only once there is an access to wait
        // for.
        guarded = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen_while_guarded = unmapped.load() ? 1 : 0;
        volatile std::uint8_t byte = guest_base[area];  // still accessible
        (void)byte;
    });
    while (!guarded) std::this_thread::yield();
    std::thread unmapper([&] {
        unmap_pages(area, area_size);
        unmapped = true;
    });
    reader.join();
    unmapper.join();
    EXPECT_EQ(seen_while_guarded.load(), 0) << "the unmapping finished while a guard was held";
    EXPECT_FALSE(is_mapped(area, 1));
}

TEST_F(GuestAccess, GuardsOnSeveralThreadsDoNotExcludeEachOther) {
    constexpr int threads = 8;
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            // Held until the lambda returns, waiting included. The wait ends after 2000 sleeps of
            // at least a millisecond, so a missing thread cannot hang the others.
            GuestAccessGuard guard;
            int now = ++inside;
            // Raises most to now unless it is already as high. A failed exchange reloads n: with
            // now 3 and n 2, another thread storing 4 makes n 4, and the loop ends without
            // lowering it.
            for (int n = most; n < now && !most.compare_exchange_weak(n, now);) {
            }
            // Everyone waits inside its guard until all are in, or a while.
            for (int spin = 0; inside < threads && spin < 2000; ++spin)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    for (auto& t : pool) t.join();
    EXPECT_EQ(most.load(), threads);
}

}  // namespace
