// Reading NUL-terminated guest texts without touching unmapped guest memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The guest text at addr, up to (not including) its NUL; nullopt when addr is
// 0, when a byte before the NUL lies on an unmapped page, or when no NUL comes
// within max_len bytes.
std::optional<std::string_view> guest_text(std::uint32_t addr, std::uint32_t max_len = 0x100000);
