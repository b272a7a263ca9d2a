// The integer-class argument words of a guest call, placed as the guest's
// caller leaves them: the first four in r0..r3, the rest from the stack
// pointer up (which must point at mapped guest memory when there are more).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/cpu_thread.h"
#include "core/guest_memory.h"

namespace test {

inline void put_call_words(cpu::Thread& t, std::initializer_list<std::uint32_t> words) {
    unsigned i = 0;
    for (std::uint32_t w : words) {
        if (i < 4)
            t.regs()[i] = w;
        else
            std::memcpy(guest_base + t.regs()[13] + 4 * (i - 4), &w, 4);
        ++i;
    }
}

}  // namespace test
