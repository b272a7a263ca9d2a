// Clocks and sleeps: gettimeofday, nanosleep and the clock_* calls in their
// 32-bit and 64-bit record forms.
#include <cstdint>
#include <limits>

#include "core/guest_access.h"
#include "core/host_services.h"
#include "linux/syscall_rows.h"

namespace cpu {

namespace {

constexpr std::int64_t ns_per_s = 1000000000;

struct Timespec32 {
    std::int32_t sec, nsec;
};
struct Timespec64 {
    std::int64_t sec, nsec;
};
static_assert(sizeof(Timespec32) == 8 && sizeof(Timespec64) == 16);

constexpr std::uint32_t clock_process_cputime = 2, clock_thread_cputime = 3;

// Realtime for CLOCK_REALTIME, _COARSE and _ALARM; the host's processor time
// of the process or of the calling thread (the guest thread's own host
// thread) for the two CPU-time clocks; every other id, unknown numbers
// included, reads the monotonic clock.
std::int64_t clock_now(std::uint32_t clock) {
    switch (clock) {
        case 0:
        case 5:
        case 8: return realtime_ns();
        case clock_process_cputime: return cpu_clock_ns(host::CpuClock::process);
        case clock_thread_cputime: return cpu_clock_ns(host::CpuClock::thread);
        default: return monotonic_ns();
    }
}

// The CPU-time clocks advance in the host's steps; every other clock is
// given as 1 ns.
std::int64_t clock_resolution(std::uint32_t clock) {
    switch (clock) {
        case clock_process_cputime: return cpu_clock_resolution_ns(host::CpuClock::process);
        case clock_thread_cputime: return cpu_clock_resolution_ns(host::CpuClock::thread);
        default: return 1;
    }
}

// Whole seconds and the remaining non-negative nanoseconds.
template <typename Record>
Record split(std::int64_t ns) {
    std::int64_t sec = ns / ns_per_s, rest = ns % ns_per_s;
    if (rest < 0) rest += ns_per_s, --sec;
    // The 32-bit record keeps the low 32 bits of the seconds.
    using Field = decltype(Record::sec);
    return Record{static_cast<Field>(sec), static_cast<Field>(rest)};
}

// seconds x 10^9 + nanoseconds, held at the ends of the 64-bit range where a
// guest's 64-bit fields would overflow it.
std::int64_t to_ns(std::int64_t sec, std::int64_t nsec) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    std::int64_t ns;
    if (__builtin_mul_overflow(sec, ns_per_s, &ns)) return sec < 0 ? lowest : highest;
    if (__builtin_add_overflow(ns, nsec, &ns)) return nsec < 0 ? lowest : highest;
    return ns;
}

template <typename Record>
std::int64_t clock_gettime(const SyscallArgs& a) {
    if (a.r[1] == 0) return 0;
    return write_guest(a.r[1], split<Record>(clock_now(a.r[0]))) ? 0 : -L_EFAULT;
}

template <typename Record>
std::int64_t clock_getres(const SyscallArgs& a) {
    if (a.r[1] == 0) return 0;
    return write_guest(a.r[1], split<Record>(clock_resolution(a.r[0]))) ? 0 : -L_EFAULT;
}

// The remainder (r3) is never written: a sleep is never interrupted.
template <typename Record>
std::int64_t clock_nanosleep(const SyscallArgs& a) {
    Record request;
    if (!read_guest(a.r[2], request)) return -L_EFAULT;
    std::int64_t ns = to_ns(request.sec, request.nsec);
    if (a.r[1] & 1) {  // TIMER_ABSTIME
        std::int64_t now = clock_now(a.r[0]);
        if (__builtin_sub_overflow(ns, now, &ns)) ns = now < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    }
    sleep_ns(ns);
    return 0;
}

}  // namespace

std::int64_t sys_gettimeofday(Thread&, const SyscallArgs& a) {
    if (a.r[0]) {
        Timespec32 tv = split<Timespec32>(realtime_ns());
        tv.nsec /= 1000;  // a timeval holds microseconds
        if (!write_guest(a.r[0], tv)) return -L_EFAULT;
    }
    if (a.r[1] && !fill_guest(a.r[1], 0, 8)) return -L_EFAULT;  // timezone
    return 0;
}

std::int64_t sys_nanosleep(Thread&, const SyscallArgs& a) {
    Timespec32 request;
    if (!read_guest(a.r[0], request)) return -L_EFAULT;
    if (a.r[1] && !is_mapped(a.r[1], sizeof(Timespec32))) return -L_EFAULT;
    sleep_ns(to_ns(request.sec, request.nsec));
    if (a.r[1] && !fill_guest(a.r[1], 0, sizeof(Timespec32))) return -L_EFAULT;
    return 0;
}

std::int64_t sys_clock_gettime32(Thread&, const SyscallArgs& a) { return clock_gettime<Timespec32>(a); }
std::int64_t sys_clock_gettime64(Thread&, const SyscallArgs& a) { return clock_gettime<Timespec64>(a); }
std::int64_t sys_clock_getres32(Thread&, const SyscallArgs& a) { return clock_getres<Timespec32>(a); }
std::int64_t sys_clock_getres64(Thread&, const SyscallArgs& a) { return clock_getres<Timespec64>(a); }
std::int64_t sys_clock_nanosleep32(Thread&, const SyscallArgs& a) { return clock_nanosleep<Timespec32>(a); }
std::int64_t sys_clock_nanosleep64(Thread&, const SyscallArgs& a) { return clock_nanosleep<Timespec64>(a); }

}  // namespace cpu
