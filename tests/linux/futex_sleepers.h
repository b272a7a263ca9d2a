// Host threads asleep in a futex wait, read from Linux's /proc (or, on a
// host whose waiters the platform layer queues itself, from those queues):
// tests wait until their waiters really sleep before they wake them, instead
// of sleeping for a while and hoping.
#pragma once

#ifndef _WIN32
#include <sys/syscall.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/guest_memory.h"
#include "host/platform.h"

namespace test {

// The number of this process's threads that sleep in a futex wait on the
// host word of guest address `addr`. A woken thread is runnable at once, so
// it no longer counts once the wake call has returned.
inline int sleepers_on(std::uint32_t addr) {
#ifdef _WIN32
    return host::queued_waiters(reinterpret_cast<const std::uint32_t*>(guest_base + addr));
#else
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0x%lx", static_cast<unsigned long>(
                                                      reinterpret_cast<std::uintptr_t>(guest_base + addr)));
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        // Read through the stream, which turns the error of a thread that
        // ended meanwhile into a failed read.
        std::ifstream stat_file(task.path() / "stat");
        std::string stat;
        if (!std::getline(stat_file, stat)) continue;
        auto name_end = stat.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] != 'S') continue;
        std::ifstream syscall_file(task.path() / "syscall");
        long number = -1;
        std::string first_argument;
        if (syscall_file >> number >> first_argument && number == SYS_futex && first_argument == wanted) ++count;
    }
    return count;
#endif
}

inline void wait_for_sleepers(std::uint32_t addr, int n) {
    while (sleepers_on(addr) < n) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace test
