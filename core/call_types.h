// What the two call marshallers (core/call_eabi.h, core/call_aapcs.h) share:
// the signature of a host function, the class of each C++ parameter type (how
// many guest words it takes and of which register file), and the conversion
// of guest words into the parameter's value. Types that have no faithful
// guest form are classified as such, so that each marshaller can refuse them
// with a static_assert of its own instead of reading something wrong.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/guest_args.h"
#include "core/guest_memory.h"
#include "core/guest_text.h"

namespace cpu {

class Thread;
struct Entry;

namespace call {

// The parameter and result types of a host function pointer.
template <typename F>
struct Signature {
    static constexpr bool is_function = false;
};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    static constexpr bool is_function = true;
    using Result = R;
    using Params = std::tuple<A...>;
};
template <typename R, typename... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

// How a parameter type travels from the guest, or why it cannot.
enum class Class : std::uint8_t {
    thread,  // cpu::Thread&: the calling thread, consumes nothing
    entry,   // const cpu::Entry&: the entry being served, consumes nothing
    word,    // one 32-bit word in a core register or a stack slot
    dword,   // a 64-bit integer: two words, low word first, 8-byte aligned
    single,  // float: one VFP single register
    double_, // double: one VFP double register (an aligned pair of singles)
    // Refused:
    boolean,        // bool: the guest's booleans are bytes of any value
    raw_pointer,    // a host pointer type: guest pointers are 32-bit words
    hfa,            // a struct of 1 to 4 floats or doubles
    other_struct,   // any other class type
    reference,      // a reference other than cpu::Thread&
    other,          // long double, __int128, nullptr_t, arrays, ...
};

template <typename T>
inline constexpr bool is_guest_memory_v = false;  // one word: the address
template <>
inline constexpr bool is_guest_memory_v<GuestAddr> = true;
template <typename T>
inline constexpr bool is_guest_memory_v<GuestIn<T>> = true;
template <typename T>
inline constexpr bool is_guest_memory_v<GuestOut<T>> = true;
template <typename T>
inline constexpr bool is_guest_memory_v<GuestSpan<T>> = true;

template <typename T>
inline constexpr bool is_unchecked_ptr_v = false;
template <typename T>
inline constexpr bool is_unchecked_ptr_v<UncheckedGuestPtr<T>> = true;

// The types of core/guest_args.h that stand for one guest word.
template <typename T>
inline constexpr bool is_guest_word_type_v = is_guest_memory_v<T> || is_unchecked_ptr_v<T> ||
                                             std::is_same_v<T, GuestText> || std::is_same_v<T, GuestPtrdiff>;

// An integer of one guest word or less; bool is not one.
template <typename T>
inline constexpr bool is_word_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 4;

template <typename T>
inline constexpr bool is_dword_integer_v = std::is_integral_v<T> && sizeof(T) == 8;

template <typename T>
constexpr bool is_word_enum() {
    if constexpr (std::is_enum_v<T>)
        return is_word_integer_v<std::underlying_type_t<T>>;
    else
        return false;
}

// Homogeneous floating-point aggregates: the procedure-call standard passes
// and returns a struct of 1 to 4 members of one floating-point type (arrays
// and nested structs flattened) in VFP registers. An aggregate is taken to be
// one when it can be brace-initialised from exactly sizeof(T) / sizeof(F)
// values that convert to F and to nothing else.
template <typename F>
struct ConvertsOnlyTo {
    template <typename U>
        requires std::same_as<U, F>
    operator U() const;
};
template <typename F, std::size_t>
using ConvertsOnlyToAt = ConvertsOnlyTo<F>;

template <typename T, typename F, std::size_t... I>
constexpr bool brace_initialisable_from(std::index_sequence<I...>) {
    return requires { T{ConvertsOnlyToAt<F, I>{}...}; };
}

template <typename T, typename F>
constexpr bool is_hfa_of() {
    if constexpr (!std::is_aggregate_v<T> || std::is_array_v<T> || sizeof(T) % sizeof(F) != 0 ||
                  sizeof(T) > 4 * sizeof(F))
        return false;
    else
        return brace_initialisable_from<T, F>(std::make_index_sequence<sizeof(T) / sizeof(F)>{});
}

template <typename T>
constexpr bool is_hfa() {
    if constexpr (std::is_class_v<T>)
        return is_hfa_of<T, float>() || is_hfa_of<T, double>();
    else
        return false;
}

// The class of a parameter type as it is declared (references included).
template <typename P>
constexpr Class class_of() {
    using T = std::remove_cvref_t<P>;
    if constexpr (std::is_same_v<P, Thread&>)
        return Class::thread;
    else if constexpr (std::is_same_v<P, const Entry&>)
        return Class::entry;
    else if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>)
        return Class::reference;
    else if constexpr (std::is_rvalue_reference_v<P>)
        return Class::reference;
    else if constexpr (std::is_same_v<T, bool>)
        return Class::boolean;
    else if constexpr (is_word_integer_v<T> || is_word_enum<T>() || is_guest_word_type_v<T>)
        return Class::word;
    else if constexpr (is_dword_integer_v<T>)
        return Class::dword;
    else if constexpr (std::is_same_v<T, float>)
        return Class::single;
    else if constexpr (std::is_same_v<T, double>)
        return Class::double_;
    else if constexpr (std::is_pointer_v<T> || std::is_member_pointer_v<T>)
        return Class::raw_pointer;
    else if constexpr (is_hfa<T>())
        return Class::hfa;
    else if constexpr (std::is_class_v<T> || std::is_union_v<T>)
        return Class::other_struct;
    else
        return Class::other;
}

// The refusals that both conventions share, one message each. True when the
// parameter type is one that some convention can pass.
template <typename P>
constexpr bool check_common_param() {
    constexpr Class c = class_of<P>();
    static_assert(c != Class::boolean,
                  "guest call: bool is not an argument type (the guest passes a boolean such as GLboolean as a "
                  "byte of any value: take unsigned char)");
    static_assert(c != Class::raw_pointer,
                  "guest call: a raw pointer is not an argument type (take GuestAddr, GuestIn, GuestOut, GuestSpan, "
                  "GuestText or UncheckedGuestPtr)");
    static_assert(c != Class::hfa, "guest call: a homogeneous floating-point aggregate is not an argument type");
    static_assert(c != Class::other_struct,
                  "guest call: a struct is not an argument type (only the guest-memory types of core/guest_args.h "
                  "are)");
    static_assert(c != Class::reference, "guest call: a reference other than cpu::Thread& is not an argument type");
    static_assert(c != Class::other, "guest call: unsupported argument type");
    return c == Class::thread || c == Class::entry || c == Class::word || c == Class::dword || c == Class::single ||
           c == Class::double_;
}

// How a parameter is held between reading and the call: the calling thread
// and the entry by reference, everything else by value.
template <typename P>
using Held = std::conditional_t<class_of<P>() == Class::thread, Thread&,
                                std::conditional_t<class_of<P>() == Class::entry, const Entry&, std::remove_cvref_t<P>>>;

// The value of a word-class type from its guest word: integers take the
// word's low bits (signed types as a signed number), guest pointers the
// address, GuestPtrdiff the word sign-extended.
template <typename T>
T from_word(std::uint32_t w) {
    if constexpr (std::is_enum_v<T>)
        return static_cast<T>(from_word<std::underlying_type_t<T>>(w));
    else if constexpr (std::is_integral_v<T>)
        return static_cast<T>(w);
    else if constexpr (std::is_same_v<T, GuestPtrdiff>)
        return GuestPtrdiff{static_cast<std::int32_t>(w)};
    else if constexpr (std::is_same_v<T, GuestText>)
        return GuestText{guest_text_copy(w)};
    else if constexpr (is_unchecked_ptr_v<T>)
        return T{w ? reinterpret_cast<decltype(T::ptr)>(guest_base + w) : nullptr};
    else
        return T{w};
}

// The value of a 64-bit integer from its two guest words.
template <typename T>
T from_words(std::uint32_t low, std::uint32_t high) {
    return static_cast<T>(static_cast<std::uint64_t>(high) << 32 | low);
}

}  // namespace call

}  // namespace cpu
