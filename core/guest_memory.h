// The guest's flat 32-bit address space: one host reservation in which guest
// address a lives at guest_base + a, a state byte per 4 KiB page, placement
// of new mappings and the program break.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

enum PageState : std::uint8_t {
    PageFree = 0,      // not committed; placement may choose it
    PageMapped = 1,    // committed, read/write
    PageReserved = 2,  // not committed and withheld from placement
};

inline constexpr std::uint32_t page_size = 4096;
inline constexpr std::uint64_t space_size = 0x100000000ull;  // the 4 GiB guest space
inline constexpr std::uint32_t page_count = 0x100000;
inline constexpr std::uint32_t placement_start = 0x40000000;
inline constexpr std::uint32_t placement_end = 0xC0000000;
inline constexpr std::uint32_t heap_start = 0xC0000000;
inline constexpr std::uint32_t heap_end = 0xE0000000;
inline constexpr std::uint32_t stack_start = 0xEF000000;
inline constexpr std::uint32_t stack_end = 0xF0000000;
inline constexpr std::uint32_t brk_window = 0x20000000;

extern std::uint8_t* guest_base;
extern PageState page_map[page_count];
extern std::recursive_mutex memory_mutex;
extern std::uint32_t mmap_hint;
extern std::uint32_t brk_base;
extern std::uint32_t brk_cur;

constexpr std::uint64_t page_down(std::uint64_t a) { return a & ~std::uint64_t{0xFFF}; }
constexpr std::uint64_t page_up(std::uint64_t a) { return (a + 0xFFF) & ~std::uint64_t{0xFFF}; }

// Host pointer of a guest address; guest address 0 gives null.
template <typename T = std::uint8_t>
inline T* guest_ptr(std::uint32_t addr) {
    return addr ? reinterpret_cast<T*>(guest_base + addr) : nullptr;
}

bool reserve_guest_space();
// Unmaps everything and forgets the program break: the space as
// reserve_guest_space left it (for tests that run many cases in one process).
void reset_guest_memory();
bool is_mapped(std::uint32_t addr, std::uint32_t len);
// True when every page of [addr, addr + len) (addr page-aligned) is
// PageFree and the range ends inside the space. Callers hold memory_mutex.
bool range_free(std::uint64_t addr, std::uint64_t len);
std::uint32_t find_free_range(std::uint32_t size, std::uint32_t lo, std::uint32_t hi);
// 0 when refused, also when the mapping would take the host past the
// mapping budget.
std::uint32_t map_pages(std::uint32_t addr, std::uint32_t len, bool fixed, bool no_replace);
// False, with nothing changed, when releasing the pages would split a run of
// mapped pages past the mapping budget. Giving back pages that were just
// mapped, as they were, never fails.
bool unmap_pages(std::uint32_t addr, std::uint32_t len);
void init_brk(std::uint32_t end);
// Growing the break is refused (the break in force is returned) when it
// would pass the mapping budget, and so is shrinking it when that would.
std::uint32_t set_brk(std::uint32_t new_break);

// Host mappings. The guest space is one host reservation, and every run of
// committed pages splits it: the run is a host mapping and so is each stretch
// of reservation between two runs. The host may keep the two runs that a
// commit joins as two mappings, so such a join is counted as no saving. The
// count is thus never below the host's own (and equal to it where no runs
// were joined). The runtime heap's pages count too, but are never refused.
std::uint32_t host_mappings();
// Guest mapping requests that would bring host_mappings above `budget` are
// refused. Until set (and after reset_guest_memory) there is no budget.
void set_mapping_budget(std::uint32_t budget);
// The mappings the runtime keeps for its own needs beyond guest memory (the
// host threads, the JITs' code caches, libraries, the runtime's own heap).
inline constexpr std::uint32_t runtime_mapping_margin = 4096;
// The budget for a host with `host_limit` mappings (nullopt: no limit): the
// limit less the runtime's margin (less half the limit when the limit is that
// small), lowered to `wanted` when that is smaller; no budget when the host
// has no limit and nothing is wanted.
std::uint32_t mapping_budget_for(std::optional<std::uint64_t> host_limit, std::optional<std::uint32_t> wanted);

// Commits [addr, addr + len) read/write, ending the process if the host
// refuses. Callers hold memory_mutex and mark the pages themselves.
void commit_guest(std::uint32_t addr, std::uint64_t len);
// Makes [addr, addr + len) inaccessible. Callers hold memory_mutex and have
// marked the pages as no longer mapped; it waits until no GuestAccessGuard is
// held on another thread.
void decommit_guest(std::uint32_t addr, std::uint64_t len);

// True from the start of a decommit until its pages are inaccessible,
// including while it waits for guards: for tests that act at that moment.
bool decommit_pending();

// Held while the runtime itself reads or writes guest memory that it has
// checked with is_mapped: no page becomes inaccessible meanwhile. Guards are
// cheap and taken on any thread at once (each thread counts in a slot of its
// own); only decommit_guest waits for them. A guarded section must not wait
// for memory_mutex or for another thread.
class GuestAccessGuard {
public:
    GuestAccessGuard();
    ~GuestAccessGuard();
    GuestAccessGuard(const GuestAccessGuard&) = delete;
    GuestAccessGuard& operator=(const GuestAccessGuard&) = delete;
};
