// Calling a host function with a guest call's arguments. The arguments come
// from the stopped guest thread as the ARM procedure-call standard puts them:
// integers and pointers from r0..r3 and then from the stack, floats from
// s0..s3 counted apart; the result, if any, goes to r0.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/cpu_thread.h"
#include "core/guest_memory.h"
#include "core/guest_text.h"

namespace bridge {

// A guest address handed through as a number (for entries that check or
// translate the memory themselves).
struct GuestAddr {
    std::uint32_t value;
};

// A NUL-terminated guest text, copied to the host; absent when the pointer is
// 0 or the text does not lie in mapped memory.
struct GuestText {
    std::optional<std::string> text;
    const char* c_str_or(const char* fallback) const { return text ? text->c_str() : fallback; }
};

class ArgReader {
public:
    explicit ArgReader(cpu::Thread& thread) : thread(thread) {}

    template <typename T>
    T next() {
        if constexpr (std::is_same_v<T, cpu::Thread&>) {
            return thread;
        } else if constexpr (std::is_floating_point_v<T>) {
            std::uint32_t bits = thread.jit->ExtRegs()[float_index++];
            float f;
            std::memcpy(&f, &bits, 4);
            return static_cast<T>(f);
        } else {
            std::uint32_t w = next_word();
            if constexpr (std::is_same_v<T, GuestAddr>) {
                return GuestAddr{w};
            } else if constexpr (std::is_same_v<T, GuestText>) {
                return GuestText{guest_text_copy(w)};
            } else if constexpr (std::is_pointer_v<T>) {
                return guest_ptr<std::remove_pointer_t<T>>(w);
            } else {
                static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
                return static_cast<T>(w);
            }
        }
    }

private:
    std::uint32_t next_word() {
        unsigned k = word_index++;
        if (k < 4) return thread.regs()[k];
        return thread.read_stack(thread.regs()[13] + 4 * (k - 4));
    }

    cpu::Thread& thread;
    unsigned word_index = 0;
    unsigned float_index = 0;
};

template <typename T>
std::uint32_t result_word(T value) {
    if constexpr (std::is_same_v<T, GuestAddr>) {
        return value.value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? 1 : 0;
    } else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
        return static_cast<std::uint32_t>(value);
    }
}

// How an argument is held between reading and the call: by value, except the
// calling thread itself (a non-const reference).
template <typename T>
using Held = std::conditional_t<std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>, T,
                                std::decay_t<T>>;

template <typename R, typename... Args>
void invoke(cpu::Thread& thread, R (*fn)(Args...)) {
    ArgReader reader(thread);
    // Braced initialisation evaluates the reads left to right.
    std::tuple<Held<Args>...> args{reader.template next<Held<Args>>()...};
    if constexpr (std::is_void_v<R>) {
        std::apply(fn, args);
    } else {
        R result = std::apply(fn, args);
        thread.regs()[0] = result_word(result);
    }
}

// The handler of a table entry served by the host function Fn.
template <auto Fn>
void entry(cpu::Thread& thread) {
    invoke(thread, Fn);
}

using Handler = void (*)(cpu::Thread&);

}  // namespace bridge
