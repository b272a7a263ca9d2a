// Rows of the system-call table that live in files of their own concern; the
// table itself is built in syscalls.cpp. Each takes r0..r5 as read at entry
// and returns the 64-bit result (negative: a negated Linux errno).
#pragma once

#include <cstdint>

#include "linux/syscalls.h"

namespace cpu {

// Clocks and sleeps (sys_time.cpp).
std::int64_t sys_gettimeofday(Thread&, const SyscallArgs&);
std::int64_t sys_nanosleep(Thread&, const SyscallArgs&);
std::int64_t sys_clock_gettime32(Thread&, const SyscallArgs&);
std::int64_t sys_clock_gettime64(Thread&, const SyscallArgs&);
std::int64_t sys_clock_getres32(Thread&, const SyscallArgs&);
std::int64_t sys_clock_getres64(Thread&, const SyscallArgs&);
std::int64_t sys_clock_nanosleep32(Thread&, const SyscallArgs&);
std::int64_t sys_clock_nanosleep64(Thread&, const SyscallArgs&);

// The machine as the guest sees it (sys_info.cpp).
std::int64_t sys_uname(Thread&, const SyscallArgs&);
std::int64_t sys_sysinfo(Thread&, const SyscallArgs&);
std::int64_t sys_ugetrlimit(Thread&, const SyscallArgs&);
std::int64_t sys_prlimit64(Thread&, const SyscallArgs&);
std::int64_t sys_sched_getaffinity(Thread&, const SyscallArgs&);
std::int64_t sys_getrandom(Thread&, const SyscallArgs&);

// Signals: none is ever delivered (sys_signal.cpp).
std::int64_t sys_kill(Thread&, const SyscallArgs&);
std::int64_t sys_tgkill(Thread&, const SyscallArgs&);
std::int64_t sys_rt_sigaction(Thread&, const SyscallArgs&);
std::int64_t sys_rt_sigprocmask(Thread&, const SyscallArgs&);

// Memory (mmap.cpp).
std::int64_t sys_brk(Thread&, const SyscallArgs&);
std::int64_t sys_munmap(Thread&, const SyscallArgs&);
std::int64_t sys_mmap2_row(Thread&, const SyscallArgs&);
std::int64_t sys_mremap_row(Thread&, const SyscallArgs&);
std::int64_t sys_cacheflush(Thread&, const SyscallArgs&);

// Permissions, owners and extended attributes, which the guest file system
// does not keep (sys_attributes.cpp).
std::int64_t sys_chmod_path(Thread&, const SyscallArgs&);  // chmod, chown32, lchown32: path r0
std::int64_t sys_chmod_fd(Thread&, const SyscallArgs&);    // fchmod, fchown32: descriptor r0
std::int64_t sys_chmod_at(Thread&, const SyscallArgs&);    // fchmodat, fchownat: dirfd r0, path r1
std::int64_t sys_xattr(Thread&, const SyscallArgs&);       // the twelve extended-attribute calls

}  // namespace cpu
