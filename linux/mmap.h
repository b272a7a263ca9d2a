// The memory-mapping system calls with logic of their own: mmap2 and mremap.
// Guest memory has no protections; a file mapping is a private copy of the
// file's bytes taken when it is mapped, and nothing is ever written back.
#pragma once

#include <cstdint>

namespace linux {

inline constexpr std::uint32_t L_MAP_FIXED = 0x10;
inline constexpr std::uint32_t L_MAP_ANONYMOUS = 0x20;
inline constexpr std::uint32_t L_MAP_FIXED_NOREPLACE = 0x100000;
inline constexpr std::uint32_t L_MREMAP_MAYMOVE = 1;

// A guest address, or a negated errno (-4095..-1). MAP_SHARED and MAP_PRIVATE
// are not told apart; `offset` is in bytes.
std::int32_t sys_mmap2(std::uint32_t address, std::uint32_t length, std::uint32_t flags, std::int32_t fd,
                       std::uint64_t offset);

// Grows in place when the pages after the mapping are free, else moves it
// (MREMAP_MAYMOVE) to a place of its own choosing; shrinks in place.
std::int32_t sys_mremap(std::uint32_t old_address, std::uint32_t old_size, std::uint32_t new_size,
                        std::uint32_t flags);

}  // namespace linux
