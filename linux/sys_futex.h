// The futex call: guest words slept on and woken through the host's address
// waits.
#pragma once

#include <cstdint>

namespace linux {

// Serves futex (time64 false: 8-byte timespecs) and futex_time64 (16-byte
// timespecs). Gives 0, 1 or a negated errno: -11 value mismatch, -14 a word
// or timespec outside mapped memory, -22 a misaligned word, -38 an
// unserved operation, -110 timed out.
std::int32_t sys_futex(std::uint32_t uaddr, std::uint32_t op, std::uint32_t val, std::uint32_t timeout_or_val2,
                       std::uint32_t uaddr2, std::uint32_t val3, bool time64);

}  // namespace linux
