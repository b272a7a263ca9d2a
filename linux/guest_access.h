// Checked access to guest memory for system calls. A range is touched only
// when every page of it is mapped; the check and the access run under the
// memory mutex, so another guest thread cannot unmap the range in between.
// Callers answer a refused range with -EFAULT. Nothing here may block: the
// memory mutex also serialises every mapping change of the process.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/guest_memory.h"

namespace cpu {

// Runs access(host pointer of addr) when [addr, addr + len) is wholly mapped.
// A length of 0 touches nothing and succeeds.
template <typename Access>
bool with_guest_range(std::uint32_t addr, std::uint32_t len, Access&& access) {
    if (len == 0) return true;
    std::lock_guard lock(memory_mutex);
    if (!is_mapped(addr, len)) return false;
    access(guest_base + addr);
    return true;
}

inline bool copy_to_guest(std::uint32_t addr, const void* source, std::uint32_t len) {
    return with_guest_range(addr, len, [&](std::uint8_t* p) { std::memcpy(p, source, len); });
}

inline bool copy_from_guest(void* target, std::uint32_t addr, std::uint32_t len) {
    return with_guest_range(addr, len, [&](std::uint8_t* p) { std::memcpy(target, p, len); });
}

inline bool fill_guest(std::uint32_t addr, std::uint8_t byte, std::uint32_t len) {
    return with_guest_range(addr, len, [&](std::uint8_t* p) { std::memset(p, byte, len); });
}

template <typename T>
bool write_guest(std::uint32_t addr, const T& value) {
    return copy_to_guest(addr, &value, sizeof value);
}

template <typename T>
bool read_guest(std::uint32_t addr, T& value) {
    return copy_from_guest(&value, addr, sizeof value);
}

}  // namespace cpu
