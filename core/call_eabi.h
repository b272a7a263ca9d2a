// Calling a host function with the arguments of a Linux ARM EABI system
// call: r0..r5 in order, a 64-bit value in the next even/odd register pair.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "core/cpu_thread.h"
#include "core/guest_args.h"

namespace cpu {

namespace eabi {

template <typename T>
inline constexpr bool is_guest_memory = false;
template <>
inline constexpr bool is_guest_memory<GuestAddr> = true;
template <typename T>
inline constexpr bool is_guest_memory<GuestIn<T>> = true;
template <typename T>
inline constexpr bool is_guest_memory<GuestOut<T>> = true;
template <typename T>
inline constexpr bool is_guest_memory<GuestSpan<T>> = true;

template <typename T>
using Bare = std::remove_cvref_t<T>;

// Registers an argument of type T takes: 0, 1 or 2.
template <typename T>
constexpr unsigned width() {
    using U = Bare<T>;
    if constexpr (std::is_same_v<T, Thread&>) {
        return 0;
    } else if constexpr (std::is_same_v<U, GuestText> || is_guest_memory<U>) {
        return 1;
    } else {
        static_assert(!std::is_same_v<U, bool>, "a system-call argument cannot be bool: take the register's bits");
        static_assert(std::is_integral_v<U> || std::is_enum_v<U>,
                      "a system-call argument must be an integer, a guest-memory type or cpu::Thread&");
        static_assert(sizeof(U) <= 8, "a system-call argument is at most 64 bits wide");
        return sizeof(U) == 8 ? 2 : 1;
    }
}

// The first register of each argument, with 64-bit values on even registers.
template <typename... Args>
constexpr std::array<unsigned, sizeof...(Args) + 1> layout() {
    std::array<unsigned, sizeof...(Args) + 1> at{};
    unsigned next = 0, i = 0;
    ((at[i++] = (width<Args>() == 2 ? (next = (next + 1) & ~1u) : next), next += width<Args>()), ...);
    at[i] = next;  // registers used
    return at;
}

template <typename T>
T read_arg(Thread& t, unsigned reg) {
    using U = Bare<T>;
    const auto& r = t.regs();
    if constexpr (std::is_same_v<T, Thread&>) {
        return t;
    } else if constexpr (std::is_same_v<U, GuestText>) {
        return GuestText{guest_text_copy(r[reg])};
    } else if constexpr (std::is_same_v<U, GuestAddr>) {
        return GuestAddr{r[reg]};
    } else if constexpr (is_guest_memory<U>) {
        return U{r[reg]};
    } else if constexpr (sizeof(U) == 8) {
        return static_cast<U>((std::uint64_t{r[reg + 1]} << 32) | r[reg]);
    } else if constexpr (std::is_signed_v<U> && sizeof(U) == 4) {
        return static_cast<U>(static_cast<std::int32_t>(r[reg]));
    } else {
        return static_cast<U>(r[reg]);
    }
}

template <typename T>
using Held = std::conditional_t<std::is_same_v<T, Thread&>, Thread&, Bare<T>>;

}  // namespace eabi

// Reads Fn's arguments from the registers, calls it and gives back its result
// as a signed 64-bit number (unsigned results zero-extend).
template <auto Fn>
std::int64_t eabi_invoke(Thread& t) {
    return []<typename R, typename... Args>(Thread& thread, R (*fn)(Args...)) -> std::int64_t {
        constexpr auto at = eabi::layout<Args...>();
        static_assert(at[sizeof...(Args)] <= 6, "a system call has at most six argument registers");
        static_assert(std::is_integral_v<R>, "a system call returns an integer");
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> std::int64_t {
            std::tuple<eabi::Held<Args>...> args{eabi::read_arg<Args>(thread, at[I])...};
            return static_cast<std::int64_t>(std::apply(fn, args));
        }(std::index_sequence_for<Args...>{});
    }(t, Fn);
}

}  // namespace cpu
