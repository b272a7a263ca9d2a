// The runtime's own allocator in guest memory (0xC0000000-0xDFFFFFFF), for
// data that the bridges hand to the guest, and the packed string arena.
#pragma once

#include <cstdint>

// A page-aligned, zero-filled block of at least `size` bytes. Never 0:
// exhaustion ends the process. A `kept` block holds data the runtime relies
// on for the rest of the run (the string arena); it is never freed.
std::uint32_t heap_alloc(std::uint32_t size, bool kept = false);
// Frees the block that starts at addr; any other address, and a kept block,
// is ignored.
void heap_free(std::uint32_t addr);
// A guest copy of a NUL-terminated text, kept for the life of the process.
std::uint32_t guest_strdup(const char* text);

// The size recorded for the block at addr, 0 when none starts there.
std::uint32_t heap_block_size(std::uint32_t addr);

// Forgets every block and the string arena, whose pages reset_guest_memory
// releases (for tests that run many cases in one process).
void reset_guest_heap();
