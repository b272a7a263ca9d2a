// Reading NUL-terminated guest texts without touching unmapped guest memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The guest text at addr, up to (not including) its NUL, copied to the host
// while each page of it is checked and read under a GuestAccessGuard: safe to
// use however soon another guest thread unmaps the pages. Nullopt when addr
// is 0, when a byte before the NUL lies on an unmapped page, or when no NUL
// comes within max_len bytes.
std::optional<std::string> guest_text_copy(std::uint32_t addr, std::uint32_t max_len = 0x100000);
