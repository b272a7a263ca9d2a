// Calling a host function with the arguments of a guest procedure call, as
// the ARM hard-float procedure-call standard places them. (Interim form:
// integers from r0..r3 then the stack, floats from s0.. counted apart.)
#pragma once

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "core/cpu_thread.h"
#include "core/entry.h"
#include "core/guest_args.h"

namespace cpu {

namespace aapcs {

class ArgReader {
public:
    explicit ArgReader(Thread& thread) : thread(thread) {}

    template <typename T>
    T next() {
        if constexpr (std::is_same_v<T, Thread&>) {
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

    Thread& thread;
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

template <typename T>
using Held = std::conditional_t<std::is_same_v<T, Thread&>, Thread&, std::decay_t<T>>;

template <typename R, typename... Args>
void invoke(Thread& thread, R (*fn)(Args...)) {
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

}  // namespace aapcs

// The handler of an entry served by the host function Fn.
template <auto Fn>
void aapcs_call(Thread& thread, const Entry&) {
    aapcs::invoke(thread, Fn);
}

}  // namespace cpu
