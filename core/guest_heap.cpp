/*
 * Serves whole-page blocks from the guest heap range, where a page marked PageReserved is
 * available and one marked PageMapped is in use. Blocks are recorded by start address, which is
 * how a later free or size query finds them. Texts are packed into 64 KiB kept blocks, so a short
 * string does not cost a page. Block state is guarded by memory_mutex, the arena by its own mutex.
 */
#include "core/guest_heap.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/guest_memory.h"
#include "core/log.h"

namespace {

std::uint32_t heap_hint = heap_start;
struct HeapBlock {
    std::uint32_t size;  // a multiple of 4096
    bool kept;
};
std::unordered_map<std::uint32_t, HeapBlock> heap_blocks;

struct StringArena {
    std::mutex mutex;
    std::uint32_t chunk = 0;
    std::uint32_t offset = 0;
};
StringArena string_arena;

constexpr std::uint32_t chunk_size = 65536;
constexpr std::uint32_t own_block_threshold = 16384;

// First fit: returns the address of the lowest run, or 0 if none. With 2 pages wanted from page
// 0xC0000, the count reaches 2 at 0xC0001 and gives 0xC0000000.
std::uint32_t find_reserved_run(std::uint32_t from_page, std::uint64_t pages) {
    std::uint64_t count = 0;
    for (std::uint32_t i = from_page; i < (heap_end >> 12); ++i) {
        count = page_map[i] == PageReserved ? count + 1 : 0;
        if (count == pages) return (i + 1 - static_cast<std::uint32_t>(pages)) << 12;
    }
    return 0;
}

}  // namespace

std::uint32_t heap_alloc(std::uint32_t size, bool kept) {
    std::lock_guard lock(memory_mutex);
    std::uint64_t n = page_up(size ? size : 1);
    std::uint64_t pages = n >> 12;
    std::uint32_t addr = 0;
    if (pages <= (heap_end - heap_start) >> 12) {
        // The hint equals heap_end after a block that ends the range; the second search then finds
        // gaps below it.
        if (heap_hint < heap_end) addr = find_reserved_run(heap_hint >> 12, pages);
        if (!addr) addr = find_reserved_run(heap_start >> 12, pages);
    }
    if (!addr) fatal_error("runtime guest heap exhausted (%u bytes)", size);
    // Commit comes before marking, because the mapping count expects these pages to be still
    // unmapped.
    commit_guest(addr, n);
    std::memset(page_map + (addr >> 12), PageMapped, pages);
    heap_blocks[addr] = {static_cast<std::uint32_t>(n), kept};
    heap_hint = static_cast<std::uint32_t>(addr + n);
    return addr;
}

void heap_free(std::uint32_t addr) {
    std::lock_guard lock(memory_mutex);
    auto it = heap_blocks.find(addr);
    if (it == heap_blocks.end() || it->second.kept) return;
    // The pages leave the mapped state before they become inaccessible, so a
    // reader that checks them afterwards never touches them.
    std::memset(page_map + (addr >> 12), PageReserved, it->second.size >> 12);
    decommit_guest(addr, it->second.size);
    // Lowering the hint lets the next search reuse this gap.
    if (addr < heap_hint) heap_hint = addr;
    heap_blocks.erase(it);
}

std::uint32_t heap_block_size(std::uint32_t addr) {
    std::lock_guard lock(memory_mutex);
    auto it = heap_blocks.find(addr);
    return it == heap_blocks.end() ? 0 : it->second.size;
}

std::uint32_t guest_strdup(const char* text) {
    std::lock_guard lock(string_arena.mutex);
    std::uint32_t len = static_cast<std::uint32_t>(std::strlen(text));
    std::uint32_t n = len + 1;
    if (n > own_block_threshold) {
        std::uint32_t addr = heap_alloc(n, true);
        std::memcpy(guest_base + addr, text, n);
        return addr;
    }
    // A text that does not fit abandons the chunk's tail, always under 16384 bytes.
    if (!string_arena.chunk || string_arena.offset + n > chunk_size) {
        string_arena.chunk = heap_alloc(chunk_size, true);
        string_arena.offset = 0;
    }
    std::uint32_t addr = string_arena.chunk + string_arena.offset;
    std::memcpy(guest_base + addr, text, n);
    // Keeps offsets multiples of 8, terminator included: length 7 takes 8 bytes, length 8 takes
    // 16.
    string_arena.offset += (len & ~7u) + 8;
    return addr;
}

void reset_guest_heap() {
    // Same lock order as guest_strdup, which calls heap_alloc while holding the arena mutex;
    // reversing it could deadlock.
    std::lock_guard arena_lock(string_arena.mutex);
    std::lock_guard lock(memory_mutex);
    heap_hint = heap_start;
    heap_blocks.clear();
    string_arena.chunk = string_arena.offset = 0;
}
