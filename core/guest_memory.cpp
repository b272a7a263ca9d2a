#include "core/guest_memory.h"

#include <atomic>
#include <bitset>
#include <cstring>
#include <limits>

#include "core/cpu_thread.h"
#include "core/log.h"
#include "host/platform.h"

std::uint8_t* guest_base = nullptr;
PageState page_map[page_count];
std::recursive_mutex memory_mutex;
std::uint32_t mmap_hint = placement_start;
std::uint32_t brk_base = 0;
std::uint32_t brk_cur = 0;

namespace {

constexpr std::uint64_t reservation_size = space_size + 0x10000;

void mark(std::uint64_t first_page, std::uint64_t pages, PageState state) {
    std::memset(page_map + first_page, state, pages);
}

// Lowest run of `pages` pages in state `want` among page indexes [from, to).
std::uint32_t find_run(std::uint32_t from, std::uint32_t to, std::uint64_t pages, PageState want) {
    if (pages == 0) return 0;
    std::uint64_t count = 0;
    for (std::uint32_t i = from; i < to; ++i) {
        count = page_map[i] == want ? count + 1 : 0;
        if (count == pages) return (i + 1 - static_cast<std::uint32_t>(pages)) << 12;
    }
    return 0;
}

// Page 0, the runtime heap range and the stack range are never placement's
// to choose.
void mark_withheld_ranges() {
    mark(0, 1, PageReserved);
    mark(heap_start >> 12, (heap_end - heap_start) >> 12, PageReserved);
    mark(stack_start >> 12, (space_size - stack_start) >> 12, PageReserved);
}

bool in_brk_window(std::uint32_t page_addr) {
    return brk_base != 0 && page_addr >= brk_base && std::uint64_t{page_addr} < std::uint64_t{brk_base} + brk_window;
}

// ---- Host mappings ----------------------------------------------------------
//
// Runs of mapped pages are counted as they change. A commit that joins two
// runs may leave the host with two mappings where the page map has one run
// (the host merges neighbours only when their pages allow it), and either
// edge of the new pages may be where they part; both edges are marked as
// possible splits and count as one mapping each until a page beside them is
// released. Every change goes through commit_guest and decommit_guest, which
// see the pages of their range as not mapped (before the commit, after the
// decommit) and their neighbours as they are.

constexpr std::uint32_t no_budget = std::numeric_limits<std::uint32_t>::max();

std::uint32_t mapped_runs = 0;
std::uint32_t split_marks = 0;
std::bitset<page_count + 1> split_before;  // bit p: pages p - 1 and p may lie in two host mappings
std::uint32_t budget = no_budget;

bool mapped_page(std::uint64_t page) { return page < page_count && page_map[page] == PageMapped; }
bool mapped_before(std::uint64_t first) { return first > 0 && mapped_page(first - 1); }

void mark_split(std::uint64_t p) {
    if (!split_before.test(p)) {
        split_before.set(p);
        ++split_marks;
    }
}

// Clears the marks at [first, last]: no page there has mapped pages on both
// sides any more.
void clear_splits(std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t p = first; p <= last && p <= page_count; ++p) {
        if (split_before.test(p)) {
            split_before.reset(p);
            --split_marks;
        }
    }
}

void count_commit(std::uint64_t first, std::uint64_t last) {
    const bool before = mapped_before(first), after = mapped_page(last);
    if (before && after) {
        --mapped_runs;
        mark_split(first);
        mark_split(last);
    } else if (!before && !after) {
        ++mapped_runs;
    }
}

void count_decommit(std::uint64_t first, std::uint64_t last) {
    clear_splits(first, last);
    const bool before = mapped_before(first), after = mapped_page(last);
    if (before && after)
        ++mapped_runs;
    else if (!before && !after)
        --mapped_runs;
}

void reset_mapping_count() {
    mapped_runs = split_marks = 0;
    split_before.reset();
}

// How many host mappings committing every page of [first, last) that is not
// mapped would add: a run that touches no mapped page adds itself and the
// reservation stretch it splits off; one beside a run extends it, and one that
// joins two runs is counted as no saving.
std::int64_t commit_growth(std::uint64_t first, std::uint64_t last) {
    std::int64_t growth = 0;
    for (std::uint64_t i = first; i < last;) {
        if (mapped_page(i)) {
            ++i;
            continue;
        }
        std::uint64_t j = i;
        while (j < last && !mapped_page(j)) ++j;
        if (!mapped_before(i) && !mapped_page(j)) growth += 2;
        i = j;
    }
    return growth;
}

// How many host mappings releasing every mapped page of [first, last) would
// add (negative: save).
std::int64_t release_growth(std::uint64_t first, std::uint64_t last) {
    std::int64_t growth = 0;
    for (std::uint64_t i = first; i < last;) {
        if (!mapped_page(i)) {
            ++i;
            continue;
        }
        std::uint64_t j = i;
        while (j < last && mapped_page(j)) ++j;
        growth += 2 * (std::int64_t{mapped_before(i)} + std::int64_t{mapped_page(j)} - 1);
        for (std::uint64_t p = i; p <= j && p <= page_count; ++p) growth -= split_before.test(p);
        i = j;
    }
    return growth;
}

bool within_budget(std::int64_t growth) {
    return growth <= 0 || std::int64_t{host_mappings()} + growth <= std::int64_t{budget};
}

}  // namespace

std::uint32_t host_mappings() { return 1 + 2 * mapped_runs + split_marks; }

void set_mapping_budget(std::uint32_t new_budget) {
    std::lock_guard lock(memory_mutex);
    budget = new_budget;
}

std::uint32_t mapping_budget_for(std::optional<std::uint64_t> host_limit, std::optional<std::uint32_t> wanted) {
    std::uint32_t most = no_budget;
    if (host_limit && *host_limit < no_budget) {
        const auto limit = static_cast<std::uint32_t>(*host_limit);
        most = limit - std::min(runtime_mapping_margin, limit / 2);
    }
    return wanted ? std::min(most, *wanted) : most;
}

void commit_guest(std::uint32_t addr, std::uint64_t len) {
    unsigned long error = 0;
    if (!host::commit_memory(guest_base + addr, len, &error))
        fatal_error("VirtualAlloc commit %08x+%x failed (%lu)", addr, static_cast<unsigned>(len), error);
    count_commit(addr >> 12, (addr + len) >> 12);
}

namespace {

// Readers of guest memory count themselves in one of these slots (a thread
// always uses the same one); a decommit raises the flag, then waits until
// every slot is empty of other threads.
constexpr unsigned reader_slot_count = 64;
struct alignas(64) ReaderSlot {
    std::atomic<std::uint32_t> count{0};
};
ReaderSlot reader_slots[reader_slot_count];
std::atomic<bool> decommitting{false};
std::atomic<unsigned> next_reader_slot{0};
thread_local unsigned guard_depth = 0;

ReaderSlot& my_reader_slot() {
    thread_local unsigned slot = next_reader_slot.fetch_add(1) % reader_slot_count;
    return reader_slots[slot];
}

}  // namespace

GuestAccessGuard::GuestAccessGuard() {
    if (guard_depth++ > 0) return;
    ReaderSlot& slot = my_reader_slot();
    for (;;) {
        slot.count.fetch_add(1, std::memory_order_seq_cst);
        if (!decommitting.load(std::memory_order_seq_cst)) return;
        slot.count.fetch_sub(1, std::memory_order_seq_cst);
        while (decommitting.load(std::memory_order_acquire)) host::yield_thread();
    }
}

GuestAccessGuard::~GuestAccessGuard() {
    if (--guard_depth == 0) my_reader_slot().count.fetch_sub(1, std::memory_order_release);
}

bool decommit_pending() { return decommitting.load(std::memory_order_seq_cst); }

void decommit_guest(std::uint32_t addr, std::uint64_t len) {
    // memory_mutex is held, so one decommit runs at a time. A guard of this
    // very thread (a decommit from inside a guarded section) is not waited for.
    decommitting.store(true, std::memory_order_seq_cst);
    ReaderSlot* own = guard_depth > 0 ? &my_reader_slot() : nullptr;
    for (ReaderSlot& slot : reader_slots) {
        const std::uint32_t mine = &slot == own ? 1 : 0;
        while (slot.count.load(std::memory_order_seq_cst) > mine) host::yield_thread();
    }
    host::decommit_memory(guest_base + addr, len);
    decommitting.store(false, std::memory_order_release);
    count_decommit(addr >> 12, (addr + len) >> 12);
}

bool reserve_guest_space() {
    void* base = host::reserve_memory(reservation_size);
    if (!base) return false;
    guest_base = static_cast<std::uint8_t*>(base);
    std::lock_guard lock(memory_mutex);
    reset_mapping_count();
    mark_withheld_ranges();
    return true;
}

bool is_mapped(std::uint32_t addr, std::uint32_t len) {
    std::uint64_t end = std::uint64_t{addr} + (len ? len : 1);
    for (std::uint64_t page = page_down(addr); page < end; page += page_size) {
        if (page >= space_size || page_map[page >> 12] != PageMapped) return false;
    }
    return true;
}

bool range_free(std::uint64_t addr, std::uint64_t len) {
    if (addr + len > space_size) return false;
    for (std::uint64_t page = addr >> 12; page < (addr + len) >> 12; ++page)
        if (page_map[page] != PageFree) return false;
    return true;
}

std::uint32_t find_free_range(std::uint32_t size, std::uint32_t lo, std::uint32_t hi) {
    std::lock_guard lock(memory_mutex);
    std::uint64_t pages = (std::uint64_t{size} + 4095) / 4096;
    if ((lo >> 12) >= (hi >> 12)) return 0;
    return find_run(lo >> 12, hi >> 12, pages, PageFree);
}

// Commits or zero-fills [addr, addr + len) in runs of like pages, then marks
// the whole range mapped.
static void commit_range(std::uint32_t addr, std::uint64_t len) {
    std::uint64_t first = addr >> 12, last = (addr + len) >> 12;
    std::uint64_t i = first;
    while (i < last) {
        bool mapped = page_map[i] == PageMapped;
        std::uint64_t j = i;
        while (j < last && (page_map[j] == PageMapped) == mapped) ++j;
        std::uint32_t run = static_cast<std::uint32_t>(i << 12);
        std::uint64_t run_len = (j - i) << 12;
        if (mapped)
            std::memset(guest_base + run, 0, run_len);
        else
            commit_guest(run, run_len);
        i = j;
    }
    mark(first, last - first, PageMapped);
}

std::uint32_t map_pages(std::uint32_t addr, std::uint32_t len, bool fixed, bool no_replace) {
    std::lock_guard lock(memory_mutex);
    if (len == 0) return 0;
    std::uint64_t L = page_up(len);
    if (fixed || no_replace) {
        // Address 0 would read as a refusal to every caller, so it is refused
        // before anything is committed.
        if (addr == 0 || (addr & 0xFFF) || addr + L > space_size) return 0;
        if (no_replace) {
            for (std::uint64_t i = addr >> 12; i < (addr + L) >> 12; ++i)
                if (page_map[i] == PageMapped) return 0;
        }
        if (!within_budget(commit_growth(addr >> 12, (addr + L) >> 12))) return 0;
        commit_range(addr, L);
        cpu::invalidate_code(addr, static_cast<std::uint32_t>(L));
        return addr;
    }
    std::uint64_t pages = L >> 12;
    if (pages > (placement_end - placement_start) >> 12) return 0;
    std::uint32_t chosen = 0;
    if (addr >= placement_start && addr + L <= placement_end && range_free(page_down(addr), L))
        chosen = static_cast<std::uint32_t>(page_down(addr));
    if (!chosen && mmap_hint < placement_end) chosen = find_run(mmap_hint >> 12, placement_end >> 12, pages, PageFree);
    if (!chosen) chosen = find_run(placement_start >> 12, placement_end >> 12, pages, PageFree);
    if (!chosen || !within_budget(commit_growth(chosen >> 12, (chosen + L) >> 12))) return 0;
    commit_range(chosen, L);
    mmap_hint = static_cast<std::uint32_t>(chosen + L);
    return chosen;
}

// Releases the mapped pages of [start, end): decommits them in runs and
// returns them to the state that their range keeps when unused.
static void release_range(std::uint64_t start, std::uint64_t end) {
    std::uint64_t i = start >> 12, last = std::min<std::uint64_t>(end, space_size) >> 12;
    while (i < last) {
        if (page_map[i] != PageMapped) {
            ++i;
            continue;
        }
        std::uint64_t j = i;
        while (j < last && page_map[j] == PageMapped) {
            std::uint32_t page_addr = static_cast<std::uint32_t>(j << 12);
            bool keep_reserved = (page_addr >= heap_start && page_addr < heap_end) || in_brk_window(page_addr);
            page_map[j] = keep_reserved ? PageReserved : PageFree;
            ++j;
        }
        decommit_guest(static_cast<std::uint32_t>(i << 12), (j - i) << 12);
        i = j;
    }
}

bool unmap_pages(std::uint32_t addr, std::uint32_t len) {
    std::lock_guard lock(memory_mutex);
    std::uint64_t start = page_down(addr);
    std::uint64_t end = std::min<std::uint64_t>(page_up(std::uint64_t{addr} + len), space_size);
    if (!within_budget(release_growth(start >> 12, end >> 12))) return false;
    release_range(start, end);
    cpu::invalidate_code(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start));
    if (addr >= placement_start && addr < mmap_hint) mmap_hint = static_cast<std::uint32_t>(start);
    return true;
}

void init_brk(std::uint32_t end) {
    std::lock_guard lock(memory_mutex);
    brk_base = brk_cur = static_cast<std::uint32_t>(page_up(end));
    std::uint64_t last = std::min<std::uint64_t>(std::uint64_t{brk_base} + brk_window, space_size) >> 12;
    for (std::uint64_t i = brk_base >> 12; i < last; ++i)
        if (page_map[i] == PageFree) page_map[i] = PageReserved;
}

std::uint32_t set_brk(std::uint32_t new_break) {
    std::lock_guard lock(memory_mutex);
    if (new_break < brk_base || std::uint64_t{new_break} > std::uint64_t{brk_base} + brk_window) return brk_cur;
    std::uint64_t old_top = page_up(brk_cur), new_top = page_up(new_break);
    if (new_top > old_top) {
        if (!within_budget(commit_growth(old_top >> 12, new_top >> 12))) return brk_cur;
        for (std::uint64_t page = old_top; page < new_top; page += page_size) {
            if (page_map[page >> 12] == PageMapped) continue;
            commit_guest(static_cast<std::uint32_t>(page), page_size);
            page_map[page >> 12] = PageMapped;
        }
    } else if (new_top < old_top) {
        if (!unmap_pages(static_cast<std::uint32_t>(new_top), static_cast<std::uint32_t>(old_top - new_top)))
            return brk_cur;
    }
    brk_cur = new_break;
    return new_break;
}

void reset_guest_memory() {
    std::lock_guard lock(memory_mutex);
    brk_base = brk_cur = 0;
    budget = no_budget;
    release_range(0, space_size);
    mark(0, page_count, PageFree);
    mark_withheld_ranges();
    mmap_hint = placement_start;
    cpu::invalidate_code(0, 0xFFFFFFFF);
}
