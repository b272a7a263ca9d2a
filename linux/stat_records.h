// The guest's status records (ARM EABI struct stat64 and Linux struct statx)
// built from the guest file system's status record.
#pragma once

#include <cstdint>

#include "gfs/gfs.h"

namespace cpu {

inline constexpr std::uint32_t stat64_size = 104;
inline constexpr std::uint32_t statx_size = 256;

// Both clear the whole record at the guest address, then fill it. The caller
// has checked that the record's bytes are mapped.
void write_stat64(std::uint32_t addr, const gfs::Stat& st);
void write_statx(std::uint32_t addr, const gfs::Stat& st);

}  // namespace cpu
