// The guest interfaces that supervisor calls reach, by svc number: each owns
// a range of numbers and serves the calls in it (the Linux system calls at
// svc 0, the SDL and host table at 0x100000 + i, the GL table at
// 0x200000 + i). The program's entry point registers them at start-up.
#pragma once

#include <cstdint>
#include <span>

namespace cpu {

class Thread;

struct Interface {
    const char* name;
    std::uint32_t svc_base;   // the first svc number of the range
    std::uint32_t svc_count;  // how many numbers the range holds
    // Serves call `index` (svc number - svc_base) of the stopped thread;
    // false when the index names no entry.
    bool (*serve)(Thread& thread, std::uint32_t index);
};

// Replaces the registered interfaces. The list must outlive every call.
void set_interfaces(std::span<const Interface> interfaces);

// Logs every supervisor call that takes longer than 2 ms.
void set_slow_call_log(bool enabled);

}  // namespace cpu
