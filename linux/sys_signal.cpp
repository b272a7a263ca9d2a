// Signals. None is ever delivered to guest code: handlers and masks are
// accepted and forgotten, and a fatal signal sent by the guest to itself ends
// the run the way the signal would have.
#include <algorithm>
#include <cstdint>

#include "core/cpu_thread.h"
#include "core/guest_access.h"
#include "core/log.h"
#include "linux/syscall_rows.h"

namespace linux {

using namespace cpu;

namespace {

// SIGILL 4, SIGABRT 6, SIGKILL 9, SIGSEGV 11 and SIGTERM 15.
constexpr std::uint32_t fatal_signals = 0x8A50;

// The target process or thread is not looked at: there is only this one.
std::int64_t signal_rule(Thread& t, std::uint32_t signal) {
    if (signal <= 15 && ((fatal_signals >> signal) & 1)) {
        t.dump_state();
        fatal_error("the game aborted (signal %u)", signal);
    }
    return 0;
}

constexpr std::uint32_t old_action_size = 20;
constexpr std::uint32_t max_sigset_size = 128;

std::int64_t sys_kill(Thread& t, std::int32_t, std::uint32_t signal) { return signal_rule(t, signal); }
std::int64_t sys_tgkill(Thread& t, std::int32_t, std::int32_t, std::uint32_t signal) { return signal_rule(t, signal); }

std::int64_t sys_rt_sigaction(std::uint32_t, std::uint32_t, GuestAddr old_action) {
    if (old_action && !fill_guest(old_action.value, 0, old_action_size)) return -L_EFAULT;
    return 0;
}

std::int64_t sys_rt_sigprocmask(std::uint32_t, std::uint32_t, GuestAddr old_set, std::uint32_t set_size) {
    if (old_set && !fill_guest(old_set.value, 0, std::min(set_size, max_sigset_size))) return -L_EFAULT;
    return 0;
}

std::int64_t sys_sigaltstack() { return 0; }  // accepted with no effect

constexpr cpu::Entry rows[] = {
    {37, "kill", syscall<sys_kill>},
    {174, "rt_sigaction", syscall<sys_rt_sigaction>},
    {175, "rt_sigprocmask", syscall<sys_rt_sigprocmask>},
    {186, "sigaltstack", syscall<sys_sigaltstack>},
    {238, "tkill", syscall<sys_kill>},
    {268, "tgkill", syscall<sys_tgkill>},
};

}  // namespace

constinit const std::span<const cpu::Entry> signal_rows{rows};

}  // namespace linux
