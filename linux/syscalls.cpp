// The system-call entry: the dense table of served numbers 1..439, the three
// ARM private calls, the trace line and the report of unserved numbers.
#include "linux/syscalls.h"

#include <array>
#include <cstring>
#include <mutex>
#include <set>

#include "core/cpu_thread.h"
#include "core/guest_memory.h"
#include "core/host_services.h"
#include "core/log.h"

namespace cpu {

namespace {

constexpr std::uint32_t table_size = 439;

// Rows that give -38 without a report (probes the guest libraries make).
std::int64_t silent_enosys(Thread&, const SyscallArgs&) { return -L_ENOSYS; }
std::int64_t zero(Thread&, const SyscallArgs&) { return 0; }
std::int64_t identity_1000(Thread&, const SyscallArgs&) { return 1000; }

std::int64_t sys_getppid(Thread&, const SyscallArgs&) { return 1; }
std::int64_t sys_gettid(Thread& t, const SyscallArgs&) { return t.tid; }
std::int64_t sys_exit_group(Thread&, const SyscallArgs& a) { exit_game(static_cast<std::int32_t>(a.r[0])); }
std::int64_t sys_set_tid_address(Thread& t, const SyscallArgs& a) {
    t.clear_child_tid = a.r[0];
    return t.tid;
}
std::int64_t sys_brk(Thread&, const SyscallArgs& a) { return set_brk(a.r[0]); }
std::int64_t sys_munmap(Thread&, const SyscallArgs& a) {
    unmap_pages(a.r[0], a.r[1]);
    return 0;
}
std::int64_t sys_sched_yield(Thread&, const SyscallArgs&) {
    host::yield_thread();
    return 0;
}

std::int64_t sys_nanosleep(Thread&, const SyscallArgs& a) {
    if (!is_mapped(a.r[0], 8) || (a.r[1] && !is_mapped(a.r[1], 8))) return -L_EFAULT;
    const auto* req = guest_ptr<std::int32_t>(a.r[0]);
    sleep_ns(std::int64_t{req[0]} * 1000000000 + req[1]);
    if (a.r[1]) std::memset(guest_ptr(a.r[1]), 0, 8);
    return 0;
}

// kill, tkill, tgkill: the five fatal signals end the run; others do nothing.
std::int64_t signal_rule(Thread& t, std::uint32_t signal) {
    if (signal <= 15 && ((0x8A50u >> signal) & 1)) {
        t.dump_state();
        fatal_error("the game aborted (signal %u)", signal);
    }
    return 0;
}
std::int64_t sys_kill(Thread& t, const SyscallArgs& a) { return signal_rule(t, a.r[1]); }
std::int64_t sys_tgkill(Thread& t, const SyscallArgs& a) { return signal_rule(t, a.r[2]); }

std::int64_t sys_cacheflush(Thread&, const SyscallArgs& a) {
    invalidate_code(a.r[0], a.r[1] - a.r[0]);
    return 0;
}
std::int64_t sys_set_tls(Thread& t, const SyscallArgs& a) {
    t.tls_ro = a.r[0];
    return 0;
}
std::int64_t sys_get_tls(Thread& t, const SyscallArgs&) { return t.tls_ro; }

struct Table {
    std::array<SyscallHandler, table_size> rows{};
    constexpr void set(std::uint32_t nr, SyscallHandler h) { rows[nr - 1] = h; }
};

constexpr Table make_table() {
    Table t;
    t.set(20, identity_1000);  // getpid
    t.set(37, sys_kill);
    t.set(45, sys_brk);
    t.set(64, sys_getppid);
    t.set(91, sys_munmap);
    t.set(125, zero);  // mprotect: guest memory has no protections
    for (std::uint32_t nr : {150u, 151u, 152u, 153u, 154u, 155u, 156u, 157u, 159u, 160u}) t.set(nr, zero);
    t.set(158, sys_sched_yield);
    t.set(162, sys_nanosleep);
    for (std::uint32_t nr : {199u, 200u, 201u, 202u}) t.set(nr, identity_1000);  // uids and gids
    t.set(224, sys_gettid);
    t.set(238, sys_kill);  // tkill
    t.set(248, sys_exit_group);
    t.set(256, sys_set_tid_address);
    t.set(268, sys_tgkill);
    for (std::uint32_t nr : {389u, 398u, 435u}) t.set(nr, silent_enosys);  // membarrier, rseq, clone3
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
