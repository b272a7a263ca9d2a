// The Linux ARM EABI system-call convention, deduced from the C++ signature of
// the host function that serves the call. The kernel takes up to six argument
// words in r0..r5; a 64-bit argument takes the next even/odd register pair
// (r0:r1, r2:r3 or r4:r5, low word in the even register), so an odd register
// before it is skipped, as in pread64(fd, buf, count, offset) with the offset
// in r4:r5. Parameter types:
//   cpu::Thread&                      the calling thread; no register
//   integers of 32 bits or fewer      one register (its low bits; signed types
//                                     as a signed number), enums likewise
//   std::int64_t, std::uint64_t       an aligned register pair
//   GuestAddr, GuestIn<T>, GuestOut<T>, GuestSpan<T>, GuestPtrdiff
//                                     one register: the address (or value)
//   GuestText                         one register, the text copied to the host
// Anything else (floating point, bool, raw pointers, structs, more than six
// registers) does not compile.
//
//   std::int64_t sys_pread64(Thread&, int fd, GuestSpan<std::uint8_t> buf,
//                            std::uint32_t count, std::uint64_t offset);
//   ... eabi_invoke<sys_pread64>(thread) ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/call_types.h"
#include "core/cpu_thread.h"

namespace cpu {

namespace call::eabi {

inline constexpr unsigned register_count = 6;

// The first register of each parameter, and how many registers they take
// with the skipped ones.
template <std::size_t N>
struct Layout {
    std::array<unsigned, N> first{};
    unsigned used = 0;
};

template <typename... P>
constexpr Layout<sizeof...(P)> layout() {
    Layout<sizeof...(P)> out;
    const std::array<Class, sizeof...(P)> classes{class_of<P>()...};
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (classes[i] == Class::word) {
            out.first[i] = out.used;
            out.used += 1;
        } else if (classes[i] == Class::dword) {
            out.used = (out.used + 1) & ~1u;
            out.first[i] = out.used;
            out.used += 2;
        }
    }
    return out;
}

template <typename P>
constexpr bool check_param() {
    constexpr Class c = class_of<P>();
    static_assert(c != Class::single && c != Class::double_,
                  "system call: floating-point values are not system-call arguments");
    static_assert(!is_unchecked_ptr_v<std::remove_cvref_t<P>>,
                  "system call: UncheckedGuestPtr is not a system-call argument (a system call checks the memory "
                  "it touches)");
    static_assert(c != Class::entry, "system call: the entry is not a system-call argument");
    return check_common_param<P>() && c != Class::single && c != Class::double_ && c != Class::entry &&
           !is_unchecked_ptr_v<std::remove_cvref_t<P>>;
}

template <typename R>
constexpr bool check_result() {
    constexpr bool ok = std::is_same_v<R, std::int64_t> || std::is_same_v<R, std::int32_t> ||
                        std::is_same_v<R, std::uint32_t>;
    static_assert(ok, "system call: the result must be std::int64_t, std::int32_t or std::uint32_t");
    return ok;
}

template <typename P, unsigned First>
Held<P> read(Thread& t) {
    constexpr Class c = class_of<P>();
    if constexpr (c == Class::thread)
        return t;
    else if constexpr (c == Class::word)
        return from_word<Held<P>>(t.regs()[First]);
    else
        return from_words<Held<P>>(t.regs()[First], t.regs()[First + 1]);
}

template <auto Fn, typename Params>
struct Call;

template <auto Fn, typename... P>
struct Call<Fn, std::tuple<P...>> {
    using R = typename Signature<decltype(Fn)>::Result;
    static constexpr bool types_ok = (check_param<P>() && ... && check_result<R>());

    static std::int64_t invoke(Thread& t) {
        if constexpr (types_ok) {
            static constexpr Layout<sizeof...(P)> places = layout<P...>();
            static_assert(places.used <= register_count,
                          "system call: the arguments need more than the six registers r0..r5");
            if constexpr (places.used <= register_count) {
                return [&]<std::size_t... I>(std::index_sequence<I...>) -> std::int64_t {
                    // Braced initialisation reads the arguments left to right.
                    std::tuple<Held<P>...> args{read<P, places.first[I]>(t)...};
                    return static_cast<std::int64_t>(std::apply(Fn, std::move(args)));
                }(std::index_sequence_for<P...>{});
            }
        }
        return 0;
    }
};

}  // namespace call::eabi

// Reads Fn's arguments from the stopped thread's r0..r5, calls Fn and returns
// its result widened to 64 bits (unsigned results zero-extended). The caller
// writes the result back to r0.
template <auto Fn>
std::int64_t eabi_invoke(Thread& t) {
    using S = call::Signature<decltype(Fn)>;
    static_assert(S::is_function, "system call: the handler must be a function");
    if constexpr (S::is_function)
        return call::eabi::Call<Fn, typename S::Params>::invoke(t);
    else
        return 0;
}

}  // namespace cpu
