#include "core/guest_text.h"

#include <cstring>

#include "core/guest_memory.h"

std::optional<std::string_view> guest_text(std::uint32_t addr, std::uint32_t max_len) {
    if (addr == 0) return std::nullopt;
    std::uint64_t pos = addr, limit = std::uint64_t{addr} + max_len;
    while (pos < limit) {
        if (pos >= 0x100000000ull || !is_mapped(static_cast<std::uint32_t>(pos), 1)) return std::nullopt;
        // Scan to the end of this page at most.
        std::uint64_t page_end = std::min(page_down(pos) + page_size, limit);
        const void* nul = std::memchr(guest_base + pos, 0, page_end - pos);
        if (nul) {
            auto len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (guest_base + addr));
            return std::string_view(reinterpret_cast<const char*>(guest_base + addr), len);
        }
        pos = page_end;
    }
    return std::nullopt;
}
