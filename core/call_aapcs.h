// The ARM hard-float procedure-call standard (AAPCS-VFP), the convention of
// the guest's SDL and GL libraries, deduced from the C++ signature of the
// host function that serves an entry. aapcs_call<Fn> is the entry's handler:
//
//   float host_mix(Thread&, GuestPtrdiff size, float gain, double bias);
//   constexpr Entry row{0x2A, "host_mix", aapcs_call<host_mix>};
//
// Parameter types, allocated in order as the standard does:
//   cpu::Thread&                 the calling thread; nothing
//   const cpu::Entry&            the entry being served; nothing
//   integers of 32 bits or fewer, enums, GuestAddr, GuestIn<T>, GuestOut<T>,
//   GuestSpan<T>, GuestText, GuestPtrdiff, UncheckedGuestPtr<T>
//                                one word: r0..r3, then 4-byte stack slots
//                                from sp at entry; once one has gone to the
//                                stack, no later one takes a register
//   std::int64_t, std::uint64_t  r0:r1 or r2:r3, else 8 aligned stack bytes
//                                (and then no more core registers)
//   float, double                s0..s15 and d0..d7 with back-filling: a float
//                                takes the lowest free single, a double the
//                                lowest free aligned pair; once one has gone
//                                to the stack, every later one goes there too
// The stack slots are shared by both kinds in argument order, 8-byte values
// 8-byte aligned. Results: void leaves r0 alone; integers of 32 bits or fewer
// (bool as 0 or 1), enums, GuestAddr and GuestPtrdiff go to r0, 64-bit
// integers to r0:r1, float to s0, double to d0; a struct of 4 bytes or fewer
// to r0, a larger one through the caller's result pointer in r0 (the arguments
// then start at r1, and r0 keeps the pointer).
//
// bool arguments (the guest passes GLboolean as a byte: take unsigned char),
// raw pointers, structs and homogeneous floating-point aggregates do not
// compile.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/call_types.h"
#include "core/cpu_thread.h"
#include "core/entry.h"
#include "core/guest_access.h"
#include "core/log.h"

namespace cpu {

namespace call::aapcs {

inline constexpr unsigned core_registers = 4;  // r0..r3
inline constexpr unsigned vfp_singles = 16;    // s0..s15 (d0..d7)

// Where one argument lies: its first core register, its first single VFP
// register, or its byte offset from sp at entry.
enum class Where : std::uint8_t { nothing, core, vfp, stack };
struct Slot {
    Where where = Where::nothing;
    unsigned index = 0;
};

// The standard's allocation, stage C: NCRN (the next core register), NSAA
// (the next stacked argument offset) and the free VFP singles.
template <typename... P>
constexpr std::array<Slot, sizeof...(P)> layout(unsigned first_core) {
    std::array<Slot, sizeof...(P)> out{};
    const std::array<Class, sizeof...(P)> classes{class_of<P>()...};
    unsigned ncrn = first_core;
    unsigned nsaa = 0;
    bool vfp_free[vfp_singles];
    for (bool& f : vfp_free) f = true;
    auto stack = [&](unsigned size) {
        nsaa = (nsaa + size - 1) & ~(size - 1);
        Slot s{Where::stack, nsaa};
        nsaa += size;
        return s;
    };
    for (std::size_t i = 0; i < classes.size(); ++i) {
        switch (classes[i]) {
            case Class::word:
                out[i] = ncrn < core_registers ? Slot{Where::core, ncrn++} : stack(4);
                break;
            case Class::dword:
                ncrn = (ncrn + 1) & ~1u;
                if (ncrn + 2 <= core_registers) {
                    out[i] = Slot{Where::core, ncrn};
                    ncrn += 2;
                } else {
                    ncrn = core_registers;
                    out[i] = stack(8);
                }
                break;
            case Class::single:
            case Class::double_: {
                const unsigned width = classes[i] == Class::single ? 1 : 2;
                unsigned k = 0;
                while (k < vfp_singles && !(vfp_free[k] && vfp_free[k + width - 1])) k += width;
                if (k < vfp_singles) {
                    for (unsigned j = 0; j < width; ++j) vfp_free[k + j] = false;
                    out[i] = Slot{Where::vfp, k};
                } else {
                    // One VFP argument on the stack: the rest follow it there.
                    for (bool& f : vfp_free) f = false;
                    out[i] = stack(4 * width);
                }
                break;
            }
            default: break;
        }
    }
    return out;
}

template <typename P>
constexpr bool check_param() {
    return check_common_param<P>();
}

// A struct whose bytes can be copied to the guest as they are.
template <typename T>
constexpr bool is_plain_struct() {
    if constexpr (std::is_class_v<T>)
        return std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T> && alignof(T) <= 8;
    else
        return false;
}

// How the result goes back to the guest.
enum class Result : std::uint8_t { nothing, word, dword, single, double_, small_struct, memory, refused };

template <typename R>
constexpr Result result_of() {
    using T = std::remove_cv_t<R>;
    if constexpr (std::is_void_v<T>)
        return Result::nothing;
    else if constexpr (std::is_reference_v<R>)
        return Result::refused;
    else if constexpr (std::is_same_v<T, bool> || is_word_integer_v<T> || is_word_enum<T>() ||
                       std::is_same_v<T, GuestAddr> || std::is_same_v<T, GuestPtrdiff>)
        return Result::word;
    else if constexpr (is_dword_integer_v<T>)
        return Result::dword;
    else if constexpr (std::is_same_v<T, float>)
        return Result::single;
    else if constexpr (std::is_same_v<T, double>)
        return Result::double_;
    else if constexpr (std::is_class_v<T> && !is_guest_word_type_v<T> && !is_hfa<T>() && is_plain_struct<T>())
        return sizeof(T) <= 4 ? Result::small_struct : Result::memory;
    else
        return Result::refused;
}

template <typename R>
constexpr bool check_result() {
    using T = std::remove_cvref_t<R>;
    static_assert(!std::is_pointer_v<T>, "guest call: a raw pointer is not a result type (return GuestAddr)");
    static_assert(!(is_guest_word_type_v<T> && !std::is_same_v<T, GuestAddr> && !std::is_same_v<T, GuestPtrdiff>),
                  "guest call: of the guest-argument types only GuestAddr and GuestPtrdiff are result types");
    static_assert(!is_hfa<T>(), "guest call: a homogeneous floating-point aggregate is not a result type");
    static_assert(!std::is_class_v<T> || is_guest_word_type_v<T> || is_hfa<T>() || is_plain_struct<T>(),
                  "guest call: a struct result must be trivially copyable, of standard layout and aligned to at "
                  "most 8 bytes, laid out as the guest lays it out");
    static_assert(!std::is_reference_v<R>, "guest call: a reference is not a result type");
    static_assert(result_of<R>() != Result::refused || std::is_reference_v<R> || std::is_pointer_v<T> ||
                      std::is_class_v<T>,
                  "guest call: unsupported result type");
    return result_of<R>() != Result::refused;
}

// Word k of the argument at S.
template <Slot S>
std::uint32_t word_of(Thread& t, unsigned k) {
    if constexpr (S.where == Where::core)
        return t.regs()[S.index + k];
    else if constexpr (S.where == Where::vfp)
        return t.jit->ExtRegs()[S.index + k];
    else
        return t.read_stack(t.regs()[13] + S.index + 4 * k);
}

template <typename P, Slot S>
Held<P> read(Thread& t, const Entry& entry) {
    constexpr Class c = class_of<P>();
    if constexpr (c == Class::thread)
        return t;
    else if constexpr (c == Class::entry)
        return entry;
    else if constexpr (c == Class::word)
        return from_word<Held<P>>(word_of<S>(t, 0));
    else if constexpr (c == Class::dword)
        return from_words<Held<P>>(word_of<S>(t, 0), word_of<S>(t, 1));
    else if constexpr (c == Class::single)
        return std::bit_cast<float>(word_of<S>(t, 0));
    else
        return std::bit_cast<double>(static_cast<std::uint64_t>(word_of<S>(t, 1)) << 32 | word_of<S>(t, 0));
}

// The r0 word of a word-class result; narrower integers are extended as the
// standard requires of the callee.
template <typename T>
std::uint32_t result_word(const T& value) {
    if constexpr (std::is_same_v<T, bool>)
        return value ? 1 : 0;
    else if constexpr (std::is_enum_v<T>)
        return static_cast<std::uint32_t>(static_cast<std::underlying_type_t<T>>(value));
    else if constexpr (std::is_same_v<T, GuestAddr>)
        return value.value;
    else if constexpr (std::is_same_v<T, GuestPtrdiff>)
        return static_cast<std::uint32_t>(value.value);
    else
        return static_cast<std::uint32_t>(value);
}

template <auto Fn, typename Params>
struct Call;

template <auto Fn, typename... P>
struct Call<Fn, std::tuple<P...>> {
    using R = typename Signature<decltype(Fn)>::Result;
    static constexpr bool types_ok = (check_param<P>() && ... && check_result<R>());

    static void invoke(Thread& t, const Entry& entry) {
        if constexpr (types_ok) {
            constexpr Result kind = result_of<R>();
            static constexpr std::array<Slot, sizeof...(P)> places = layout<P...>(kind == Result::memory ? 1 : 0);
            const std::uint32_t result_pointer = t.regs()[0];
            auto call = [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
                // Braced initialisation reads the arguments left to right.
                std::tuple<Held<P>...> args{read<P, places[I]>(t, entry)...};
                return std::apply(Fn, std::move(args));
            };
            if constexpr (kind == Result::nothing) {
                call(std::index_sequence_for<P...>{});
            } else {
                const std::remove_cvref_t<R> result = call(std::index_sequence_for<P...>{});
                auto& r = t.regs();
                if constexpr (kind == Result::word) {
                    r[0] = result_word(result);
                } else if constexpr (kind == Result::dword) {
                    const auto bits = static_cast<std::uint64_t>(result);
                    r[0] = static_cast<std::uint32_t>(bits);
                    r[1] = static_cast<std::uint32_t>(bits >> 32);
                } else if constexpr (kind == Result::single) {
                    t.jit->ExtRegs()[0] = std::bit_cast<std::uint32_t>(result);
                } else if constexpr (kind == Result::double_) {
                    const auto bits = std::bit_cast<std::uint64_t>(result);
                    t.jit->ExtRegs()[0] = static_cast<std::uint32_t>(bits);
                    t.jit->ExtRegs()[1] = static_cast<std::uint32_t>(bits >> 32);
                } else if constexpr (kind == Result::small_struct) {
                    std::uint32_t word = 0;
                    std::memcpy(&word, &result, sizeof result);
                    r[0] = word;
                } else {
                    if (!write_guest(result_pointer, result)) {
                        t.dump_state();
                        fatal_error("%s: result pointer %08x is not mapped", entry.name, result_pointer);
                    }
                    r[0] = result_pointer;
                }
            }
        }
    }
};

}  // namespace call::aapcs

// The handler of an entry served by Fn: reads Fn's arguments from the stopped
// thread's registers and stack, calls Fn and writes its result back.
template <auto Fn>
void aapcs_call(Thread& t, const Entry& entry) {
    using S = call::Signature<decltype(Fn)>;
    static_assert(S::is_function, "guest call: the handler must be a function");
    if constexpr (S::is_function) call::aapcs::Call<Fn, typename S::Params>::invoke(t, entry);
}

}  // namespace cpu
