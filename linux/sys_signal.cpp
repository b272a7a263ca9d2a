// Signals. None is ever delivered to guest code: handlers and masks are
// accepted and forgotten, and a fatal signal sent by the guest to itself ends
// the run the way the signal would have.
#include <algorithm>
#include <cstdint>

#include "core/cpu_thread.h"
#include "core/guest_access.h"
#include "core/log.h"
#include "linux/syscall_rows.h"

namespace cpu {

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

}  // namespace

std::int64_t sys_kill(Thread& t, const SyscallArgs& a) { return signal_rule(t, a.r[1]); }
std::int64_t sys_tgkill(Thread& t, const SyscallArgs& a) { return signal_rule(t, a.r[2]); }

std::int64_t sys_rt_sigaction(Thread&, const SyscallArgs& a) {
    if (a.r[2] && !fill_guest(a.r[2], 0, old_action_size)) return -L_EFAULT;
    return 0;
}

std::int64_t sys_rt_sigprocmask(Thread&, const SyscallArgs& a) {
    if (a.r[2] && !fill_guest(a.r[2], 0, std::min(a.r[3], max_sigset_size))) return -L_EFAULT;
    return 0;
}

}  // namespace cpu
