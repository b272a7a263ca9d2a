// The guest's status records (ARM EABI struct stat64 and Linux struct statx)
// built from the guest file system's status record.
#pragma once

#include <array>
#include <cstdint>

#include "gfs/gfs.h"

namespace linux {

inline constexpr std::uint32_t stat64_size = 104;
inline constexpr std::uint32_t statx_size = 256;

using Stat64Record = std::array<std::uint8_t, stat64_size>;
using StatxRecord = std::array<std::uint8_t, statx_size>;

// The records' bytes as the guest reads them, every field not set zero.
Stat64Record stat64_record(const gfs::Stat& st);
StatxRecord statx_record(const gfs::Stat& st);

}  // namespace linux
