// Clocks and sleeps: gettimeofday, nanosleep and the clock_* calls in their
// 32-bit and 64-bit record forms.
#include <cstdint>
#include <limits>
#include <optional>

#include "core/guest_access.h"
#include "core/host_services.h"
#include "linux/syscall_rows.h"

namespace linux {

using namespace cpu;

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
std::int64_t clock_gettime(std::uint32_t clock, GuestOut<Record> out) {
    if (out.null()) return 0;
    return out.write(split<Record>(clock_now(clock))) ? 0 : -L_EFAULT;
}

template <typename Record>
std::int64_t clock_getres(std::uint32_t clock, GuestOut<Record> out) {
    if (out.null()) return 0;
    return out.write(split<Record>(clock_resolution(clock))) ? 0 : -L_EFAULT;
}

// The remainder is never written: a sleep is never interrupted.
template <typename Record>
std::int64_t clock_nanosleep(std::uint32_t clock, std::uint32_t flags, GuestIn<Record> in) {
    std::optional<Record> request = in.read();
    if (!request) return -L_EFAULT;
    std::int64_t ns = to_ns(request->sec, request->nsec);
    if (flags & 1) {  // TIMER_ABSTIME
        std::int64_t now = clock_now(clock);
        if (__builtin_sub_overflow(ns, now, &ns)) ns = now < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    }
    sleep_ns(ns);
    return 0;
}

std::int64_t sys_gettimeofday(GuestOut<Timespec32> time, GuestAddr zone) {
    if (!time.null()) {
        Timespec32 tv = split<Timespec32>(realtime_ns());
        tv.nsec /= 1000;  // a timeval holds microseconds
        if (!time.write(tv)) return -L_EFAULT;
    }
    if (zone && !fill_guest(zone.value, 0, 8)) return -L_EFAULT;
    return 0;
}

std::int64_t sys_nanosleep(GuestIn<Timespec32> in, GuestOut<Timespec32> remainder) {
    std::optional<Timespec32> request = in.read();
    if (!request) return -L_EFAULT;
    if (!remainder.null() && !remainder.mapped()) return -L_EFAULT;
    sleep_ns(to_ns(request->sec, request->nsec));
    if (!remainder.null() && !remainder.write(Timespec32{0, 0})) return -L_EFAULT;
    return 0;
}

constexpr cpu::Entry rows[] = {
    {78, "gettimeofday", syscall<sys_gettimeofday>},
    {162, "nanosleep", syscall<sys_nanosleep>},
    {263, "clock_gettime", syscall<clock_gettime<Timespec32>>},
    {264, "clock_getres", syscall<clock_getres<Timespec32>>},
    {265, "clock_nanosleep", syscall<clock_nanosleep<Timespec32>>},
    {403, "clock_gettime64", syscall<clock_gettime<Timespec64>>},
    {406, "clock_getres_time64", syscall<clock_getres<Timespec64>>},
    {407, "clock_nanosleep_time64", syscall<clock_nanosleep<Timespec64>>},
};

}  // namespace

constinit const std::span<const cpu::Entry> time_rows{rows};

}  // namespace linux
