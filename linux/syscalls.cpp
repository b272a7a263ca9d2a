// The system-call entry: the dense table of served numbers 1..439, the three
// ARM private calls, the trace line and the report of unserved numbers. Rows
// with real work live in files of their own concern (linux/syscall_rows.h).
#include "linux/syscalls.h"

#include <array>
#include <mutex>
#include <set>

#include "core/cpu_thread.h"
#include "core/host_services.h"
#include "core/log.h"
#include "linux/sys_files.h"
#include "linux/sys_futex.h"
#include "linux/syscall_rows.h"

namespace cpu {

namespace {

constexpr std::uint32_t table_size = 439;

// Identity of the one process the guest sees.
constexpr std::int64_t guest_pid = 1000, guest_ppid = 1, guest_uid = 1000;

// Accepted calls with no effect: guest libraries that probe for them go on.
std::int64_t zero(Thread&, const SyscallArgs&) { return 0; }
// Probes answered -38 without a report.
std::int64_t silent_enosys(Thread&, const SyscallArgs&) { return -L_ENOSYS; }

std::int64_t sys_getpid(Thread&, const SyscallArgs&) { return guest_pid; }
std::int64_t sys_getppid(Thread&, const SyscallArgs&) { return guest_ppid; }
std::int64_t sys_getuid(Thread&, const SyscallArgs&) { return guest_uid; }
std::int64_t sys_gettid(Thread& t, const SyscallArgs&) { return t.tid; }
std::int64_t sys_umask(Thread&, const SyscallArgs&) { return 022; }  // nothing is stored
std::int64_t sys_exit_group(Thread&, const SyscallArgs& a) { exit_game(static_cast<std::int32_t>(a.r[0])); }
std::int64_t sys_set_tid_address(Thread& t, const SyscallArgs& a) {
    t.clear_child_tid = a.r[0];
    return t.tid;
}
std::int64_t sys_sched_yield(Thread&, const SyscallArgs&) {
    host::yield_thread();
    return 0;
}

std::int64_t sys_socket(Thread&, const SyscallArgs&) { return -L_EAFNOSUPPORT; }

std::int64_t sys_set_tls(Thread& t, const SyscallArgs& a) {
    t.tls_ro = a.r[0];
    return 0;
}
std::int64_t sys_get_tls(Thread& t, const SyscallArgs&) { return t.tls_ro; }

std::int64_t sys_clone_row(Thread& t, const SyscallArgs&) { return t.sys_clone(); }
std::int64_t sys_futex32(Thread&, const SyscallArgs& a) {
    return sys_futex(a.r[0], a.r[1], a.r[2], a.r[3], a.r[4], a.r[5], false);
}
std::int64_t sys_futex64(Thread&, const SyscallArgs& a) {
    return sys_futex(a.r[0], a.r[1], a.r[2], a.r[3], a.r[4], a.r[5], true);
}

struct Table {
    std::array<SyscallHandler, table_size> rows{};
    constexpr void set(std::uint32_t nr, SyscallHandler h) { rows[nr - 1] = h; }
};

constexpr Table make_table() {
    Table t;
    // Number 1 (exit) is served before the table: it has no result and no trace.
    t.set(20, sys_getpid);
    t.set(37, sys_kill);
    t.set(45, sys_brk);
    t.set(60, sys_umask);
    t.set(64, sys_getppid);
    t.set(78, sys_gettimeofday);
    t.set(91, sys_munmap);
    t.set(116, sys_sysinfo);
    t.set(120, sys_clone_row);
    t.set(122, sys_uname);
    t.set(158, sys_sched_yield);
    t.set(162, sys_nanosleep);
    t.set(163, sys_mremap_row);
    t.set(174, sys_rt_sigaction);
    t.set(175, sys_rt_sigprocmask);
    t.set(191, sys_ugetrlimit);
    t.set(192, sys_mmap2_row);
    for (std::uint32_t nr : {199u, 200u, 201u, 202u}) t.set(nr, sys_getuid);  // uids and gids
    t.set(224, sys_gettid);
    t.set(238, sys_kill);  // tkill
    t.set(240, sys_futex32);
    t.set(242, sys_sched_getaffinity);
    t.set(248, sys_exit_group);
    t.set(256, sys_set_tid_address);
    t.set(263, sys_clock_gettime32);
    t.set(264, sys_clock_getres32);
    t.set(265, sys_clock_nanosleep32);
    t.set(268, sys_tgkill);
    t.set(281, sys_socket);
    t.set(369, sys_prlimit64);
    t.set(384, sys_getrandom);
    t.set(403, sys_clock_gettime64);
    t.set(406, sys_clock_getres64);
    t.set(407, sys_clock_nanosleep64);
    t.set(422, sys_futex64);
    // mprotect (no protections exist), the lock calls, the scheduler
    // parameters and priorities, prctl, sigaltstack, madvise,
    // sched_setaffinity and set_robust_list.
    for (std::uint32_t nr : {125u, 150u, 151u, 152u, 153u, 154u, 155u, 156u, 157u, 159u, 160u, 172u, 186u, 220u,
                             241u, 338u})
        t.set(nr, zero);
    for (std::uint32_t nr : {389u, 398u, 435u}) t.set(nr, silent_enosys);  // membarrier, rseq, clone3
    // Files, through the guest file system.
    t.set(3, sys_read);
    t.set(4, sys_write);
    t.set(5, sys_open);
    t.set(6, sys_close);
    t.set(10, sys_unlink);
    t.set(12, sys_chdir);
    t.set(19, sys_lseek);
    t.set(33, sys_access);
    t.set(38, sys_rename);
    t.set(39, sys_mkdir);
    t.set(40, sys_rmdir);
    t.set(41, sys_dup);
    t.set(54, sys_ioctl);
    t.set(55, sys_fcntl);
    t.set(63, sys_dup2);
    t.set(85, sys_readlink);
    t.set(93, sys_ftruncate);
    t.set(118, sys_fsync);
    t.set(140, sys_llseek);
    t.set(145, sys_readv);
    t.set(146, sys_writev);
    t.set(148, sys_fsync);  // fdatasync
    t.set(168, sys_poll);
    t.set(180, sys_pread64);
    t.set(183, sys_getcwd);
    t.set(194, sys_ftruncate64);
    t.set(195, sys_stat64);
    t.set(196, sys_stat64);  // lstat64: links are resolved inside the guest folders
    t.set(197, sys_fstat64);
    t.set(217, sys_getdents64);
    t.set(221, sys_fcntl);  // fcntl64
    t.set(322, sys_openat);
    t.set(323, sys_mkdirat);
    t.set(327, sys_fstatat64);
    t.set(328, sys_unlinkat);
    t.set(329, sys_renameat);
    t.set(332, sys_readlinkat);
    t.set(334, sys_faccessat);
    t.set(336, sys_ppoll32);
    t.set(348, sys_utimensat32);
    t.set(358, sys_dup3);
    t.set(382, sys_renameat);  // renameat2
    t.set(397, sys_statx);
    t.set(412, sys_utimensat64);
    t.set(414, sys_ppoll64);
    t.set(439, sys_faccessat);  // faccessat2
    // Permissions and owners: accepted for paths that exist, kept nowhere.
    for (std::uint32_t nr : {15u, 198u, 212u}) t.set(nr, sys_chmod_path);  // chmod, lchown32, chown32
    for (std::uint32_t nr : {94u, 207u}) t.set(nr, sys_chmod_fd);          // fchmod, fchown32
    for (std::uint32_t nr : {325u, 333u}) t.set(nr, sys_chmod_at);         // fchownat, fchmodat
    // setxattr .. fremovexattr: no extended attributes.
    for (std::uint32_t nr = 226; nr <= 237; ++nr) t.set(nr, sys_xattr);
    return t;
}

constexpr Table table = make_table();

SyscallHandler find_row(std::uint32_t nr) {
    if (nr >= 1 && nr <= table_size) return table.rows[nr - 1];
    switch (nr) {
        case 0xF0002: return sys_cacheflush;
        case 0xF0005: return sys_set_tls;
        case 0xF0006: return sys_get_tls;
        default: return nullptr;
    }
}

std::mutex unimplemented_mutex;
std::set<std::uint32_t> unimplemented_syscalls;

}  // namespace

void report_unimplemented_syscall(std::uint32_t number) {
    std::lock_guard lock(unimplemented_mutex);
    if (unimplemented_syscalls.insert(number).second)
        log_printf("unimplemented syscall %u (%#x)", number, number);
}

void Thread::linux_syscall() {
    auto& r = jit->Regs();
    const std::uint32_t nr = r[7];
    const SyscallArgs args{{r[0], r[1], r[2], r[3], r[4], r[5]}};
    if (nr == 1) {  // exit: no result, no trace
        sys_exit();
        return;
    }
    std::int64_t result;
    if (SyscallHandler row = find_row(nr)) {
        result = row(*this, args);
    } else {
        report_unimplemented_syscall(nr);
        result = -L_ENOSYS;
    }
    if (verbose_level != 0)
        log_printf("[%d] syscall %u(%x, %x, %x, %x) = %lld", tid, nr, args.r[0], args.r[1], args.r[2], args.r[3],
                   static_cast<long long>(result));
    r[0] = static_cast<std::uint32_t>(result);
}

}  // namespace cpu
