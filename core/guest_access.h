// Checked access to guest memory for the runtime's own reads and writes of
// guest buffers. A range is touched only when every page of it is mapped; the
// check and the access run under a GuestAccessGuard, so another guest thread
// cannot make the range inaccessible in between. Callers answer a refused
// range with -EFAULT. Guards are cheap and do not exclude each other, so
// system calls of many threads run in parallel; an unmapping waits for them,
// so large ranges are handled in chunks, each under a guard of its own.
//
// Host read() and write() calls straight into guest memory need none of
// this: the host kernel answers an unmapped page with EFAULT.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/guest_memory.h"

namespace cpu {

// The most bytes touched under one guard.
inline constexpr std::uint32_t guest_chunk_size = 0x10000;

// True when [addr, addr + len) is wholly mapped at this moment; a length of
// 0 always is.
inline bool guest_range_mapped(std::uint32_t addr, std::uint32_t len) {
    if (len == 0) return true;
    return is_mapped(addr, len);
}

// True when an extent that a call hands to the host, computed in 64 bits, is
// wholly mapped: a length of 0 needs nothing; otherwise the address is not 0
// and the extent ends inside the guest space.
inline bool guest_extent_mapped(std::uint32_t addr, std::uint64_t len) {
    if (len == 0) return true;
    return addr != 0 && addr + len <= space_size && is_mapped(addr, static_cast<std::uint32_t>(len));
}

// Runs access(host pointer of addr) when [addr, addr + len) is wholly mapped,
// under one guard: for records and other small ranges. A length of 0 touches
// nothing and succeeds.
template <typename Access>
bool with_guest_range(std::uint32_t addr, std::uint32_t len, Access&& access) {
    if (len == 0) return true;
    GuestAccessGuard guard;
    if (!is_mapped(addr, len)) return false;
    access(guest_base + addr);
    return true;
}

// Runs access(host pointer, offset, length) over [addr, addr + len) in order,
// at most guest_chunk_size bytes at a time. The whole range is checked first,
// so that a range that is not mapped is refused before anything is touched;
// each chunk is checked again, and one that another thread unmapped in
// between ends the walk with false.
template <typename Access>
bool for_guest_chunks(std::uint32_t addr, std::uint32_t len, Access&& access) {
    if (len > guest_chunk_size && !guest_range_mapped(addr, len)) return false;
    for (std::uint32_t done = 0; done < len;) {
        const std::uint32_t n = std::min(len - done, guest_chunk_size);
        if (!with_guest_range(addr + done, n, [&](std::uint8_t* p) { access(p, done, n); })) return false;
        done += n;
    }
    return true;
}

inline bool copy_to_guest(std::uint32_t addr, const void* source, std::uint32_t len) {
    const auto* from = static_cast<const std::uint8_t*>(source);
    return for_guest_chunks(addr, len, [&](std::uint8_t* p, std::uint32_t at, std::uint32_t n) {
        std::memcpy(p, from + at, n);
    });
}

inline bool copy_from_guest(void* target, std::uint32_t addr, std::uint32_t len) {
    auto* to = static_cast<std::uint8_t*>(target);
    return for_guest_chunks(addr, len, [&](std::uint8_t* p, std::uint32_t at, std::uint32_t n) {
        std::memcpy(to + at, p, n);
    });
}

inline bool fill_guest(std::uint32_t addr, std::uint8_t byte, std::uint32_t len) {
    return for_guest_chunks(addr, len, [&](std::uint8_t* p, std::uint32_t, std::uint32_t n) {
        std::memset(p, byte, n);
    });
}

// Writes len bytes that produce(host buffer, n) makes n at a time, in order.
// produce runs without a guard, so a slow source (a random engine) never
// keeps an unmapping waiting. Refused before anything is
// produced when the range is not wholly mapped.
template <typename Produce>
bool fill_guest_from(std::uint32_t addr, std::uint32_t len, Produce&& produce) {
    if (!guest_range_mapped(addr, len)) return false;
    std::vector<std::uint8_t> chunk(std::min(len, guest_chunk_size));
    for (std::uint32_t done = 0; done < len;) {
        const std::uint32_t n = std::min(len - done, guest_chunk_size);
        produce(chunk.data(), n);
        if (!copy_to_guest(addr + done, chunk.data(), n)) return false;
        done += n;
    }
    return true;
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
