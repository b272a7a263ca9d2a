/*
 * Copies a guest string a page at a time, so a text that ends just before an unmapped page is
 * still returned.
 */
#include "core/guest_text.h"

#include <algorithm>
#include <cstring>

#include "core/guest_memory.h"

// One page at a time, each page checked and copied under a guard of its own.
std::optional<std::string> guest_text_copy(std::uint32_t addr, std::uint32_t max_len) {
    if (addr == 0) return std::nullopt;
    std::string text;
    std::uint64_t pos = addr;
    // 64 bits keep the sum from wrapping: 0xFFFFF000 + 0x100000 gives 0x1000FF000, and space_size
    // then ends the loop.
    const std::uint64_t limit = std::uint64_t{addr} + max_len;
    while (pos < limit && pos < space_size) {
        GuestAccessGuard guard;
        if (!is_mapped(static_cast<std::uint32_t>(pos), 1)) return std::nullopt;
        // From 0x1FFE the first pass takes 2 bytes, up to 0x2000; no piece crosses a page, so
        // checking one byte covers it.
        const std::uint64_t page_end = std::min(page_down(pos) + page_size, limit);
        const auto* start = reinterpret_cast<const char*>(guest_base + pos);
        const auto* nul = static_cast<const char*>(std::memchr(start, 0, page_end - pos));
        text.append(start, nul ? static_cast<std::size_t>(nul - start) : static_cast<std::size_t>(page_end - pos));
        if (nul) return text;
        pos = page_end;
    }
    return std::nullopt;
}
