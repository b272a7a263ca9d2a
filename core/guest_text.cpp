#include "core/guest_text.h"

#include <algorithm>
#include <cstring>

#include "core/guest_memory.h"

namespace {

// Scans the text at addr one page at a time, each page checked and scanned
// under a guard of its own, and hands every page's bytes before the NUL to
// take(host pointer, count) while that guard lasts. The text's length, or
// nullopt as guest_text_copy says.
template <typename Take>
std::optional<std::size_t> scan_text(std::uint32_t addr, std::uint32_t max_len, Take&& take) {
    if (addr == 0) return std::nullopt;
    std::uint64_t pos = addr;
    const std::uint64_t limit = std::uint64_t{addr} + max_len;
    while (pos < limit) {
        if (pos >= 0x100000000ull) return std::nullopt;
        GuestAccessGuard guard;
        if (!is_mapped(static_cast<std::uint32_t>(pos), 1)) return std::nullopt;
        const std::uint64_t page_end = std::min(page_down(pos) + page_size, limit);
        const std::uint8_t* start = guest_base + pos;
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(start, 0, page_end - pos));
        const std::size_t n = nul ? static_cast<std::size_t>(nul - start) : static_cast<std::size_t>(page_end - pos);
        take(start, n);
        if (nul) return static_cast<std::size_t>(pos + n - addr);
        pos = page_end;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> guest_text_copy(std::uint32_t addr, std::uint32_t max_len) {
    std::string text;
    auto len = scan_text(addr, max_len, [&](const std::uint8_t* bytes, std::size_t n) {
        text.append(reinterpret_cast<const char*>(bytes), n);
    });
    if (!len) return std::nullopt;
    return text;
}
