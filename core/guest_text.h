// Reading NUL-terminated guest texts without touching unmapped guest memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The guest text at addr, up to (not including) its NUL; nullopt when addr is
// 0, when a byte before the NUL lies on an unmapped page, or when no NUL comes
// within max_len bytes. The view looks straight into guest memory: it stays
// readable only while nothing unmaps those pages.
std::optional<std::string_view> guest_text(std::uint32_t addr, std::uint32_t max_len = 0x100000);

// The same text copied to the host while each page of it is checked and read
// under the memory mutex: safe to use however long another guest thread may
// take to unmap the pages.
std::optional<std::string> guest_text_copy(std::uint32_t addr, std::uint32_t max_len = 0x100000);
