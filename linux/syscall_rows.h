// What the families of system calls (files, time, info, signals, mapping,
// threads, futexes) share: the row handler made from a typed C++ function,
// and each family's list of rows. Adding a call is one row in its family's
// file.
#pragma once

#include <cstdint>
#include <span>

#include "core/call_eabi.h"
#include "core/entry.h"
#include "core/guest_errno.h"

namespace linux {

// Writes the low 32 bits of a call's result to r0 and logs the trace line.
// `args` are r0..r3 as they were at entry.
void finish_syscall(cpu::Thread& thread, const cpu::Entry& entry, const std::uint32_t (&args)[4],
                    std::int64_t result);

// The handler of a row served by Fn, whose parameters are read from r0..r5
// by the system-call convention and whose result (negative: a negated Linux
// errno) goes to r0.
template <auto Fn>
void syscall(cpu::Thread& thread, const cpu::Entry& entry) {
    const auto& r = thread.regs();
    const std::uint32_t args[4] = {r[0], r[1], r[2], r[3]};
    finish_syscall(thread, entry, args, cpu::eabi_invoke<Fn>(thread));
}

// Each family's rows, in its own file.
extern const std::span<const cpu::Entry> file_rows;       // sys_files.cpp
extern const std::span<const cpu::Entry> time_rows;       // sys_time.cpp
extern const std::span<const cpu::Entry> info_rows;       // sys_info.cpp
extern const std::span<const cpu::Entry> signal_rows;     // sys_signal.cpp
extern const std::span<const cpu::Entry> memory_rows;     // mmap.cpp
extern const std::span<const cpu::Entry> thread_rows;     // threads.cpp
extern const std::span<const cpu::Entry> futex_rows;      // sys_futex.cpp

}  // namespace linux
