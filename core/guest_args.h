// Typed guest-memory arguments of the guest's calls. A call's handler names
// what it does with a guest pointer in the type of its parameter; every read
// and write goes through the checked accessors of core/guest_access.h, so a
// pointer into unmapped memory gives a clean failure, never a host fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/guest_access.h"
#include "core/guest_text.h"

namespace cpu {

// A guest address handed through as a number, for handlers that check or
// translate the memory themselves (or pass it on to code that does).
struct GuestAddr {
    std::uint32_t value;
    explicit operator bool() const { return value != 0; }
};

// A T that the call reads from the guest.
template <typename T>
struct GuestIn {
    static_assert(std::is_trivially_copyable_v<T>);
    std::uint32_t addr;
    bool null() const { return addr == 0; }
    // Nullopt when the pointer is 0 or the T does not lie in mapped memory.
    std::optional<T> read() const {
        T value;
        if (addr == 0 || !read_guest(addr, value)) return std::nullopt;
        return value;
    }
};

// A T that the call writes to the guest.
template <typename T>
struct GuestOut {
    static_assert(std::is_trivially_copyable_v<T>);
    std::uint32_t addr;
    bool null() const { return addr == 0; }
    bool mapped() const { return addr != 0 && guest_range_mapped(addr, sizeof(T)); }
    // False when the pointer is 0 or the T does not lie in mapped memory.
    bool write(const T& value) const { return addr != 0 && write_guest(addr, value); }
};

// A guest array of T whose length the call learns from another argument.
// Extents are computed in 64 bits; one that leaves the 32-bit space is not
// mapped.
template <typename T>
struct GuestSpan {
    static_assert(std::is_trivially_copyable_v<T>);
    std::uint32_t addr;
    bool null() const { return addr == 0; }
    static std::uint64_t bytes(std::uint64_t count) { return count * sizeof(T); }
    bool mapped(std::uint64_t count) const { return guest_extent_mapped(addr, bytes(count)); }
    bool read(T* to, std::uint32_t count) const {
        return mapped(count) && copy_from_guest(to, addr, static_cast<std::uint32_t>(bytes(count)));
    }
    bool write(const T* from, std::uint32_t count) const {
        return mapped(count) && copy_to_guest(addr, from, static_cast<std::uint32_t>(bytes(count)));
    }
};

// A guest ptrdiff_t or intptr_t (GL's GLsizeiptr and GLintptr): one 32-bit
// word, signed, sign-extended to the host's width so that a negative size
// stays negative. (Unsigned 32-bit parameters zero-extend as usual.)
struct GuestPtrdiff {
    std::intptr_t value;
};

// A NUL-terminated guest text, copied to the host; absent when the pointer is
// 0 or the text does not lie in mapped memory.
struct GuestText {
    std::optional<std::string> text;
    const char* c_str_or(const char* fallback) const { return text ? text->c_str() : fallback; }
};

// A host pointer into guest memory that is handed on unchecked, on purpose:
// memory that a host driver reads in place and whose extent cannot be known
// when the call is made (client vertex arrays before the draw). Guest address
// 0 gives a null pointer.
template <typename T>
struct UncheckedGuestPtr {
    T* ptr;
};

}  // namespace cpu
