// The machine as the guest sees it: the process identity, uname, sysinfo,
// resource limits, the processor mask and random bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>

#include "core/guest_access.h"
#include "core/host_services.h"
#include "gfs/gfs.h"
#include "linux/syscall_rows.h"

namespace linux {

using namespace cpu;

namespace {

struct Utsname {
    char field[6][65];
};
static_assert(sizeof(Utsname) == 390);

constexpr const char* uts_fields[6] = {"Linux", "nimbrel", "5.10.0", "#1 SMP PREEMPT", "armv7l", "(none)"};

struct Sysinfo {
    std::int32_t uptime;
    std::uint32_t loads[3];
    std::uint32_t totalram, freeram, sharedram, bufferram, totalswap, freeswap;
    std::uint16_t procs, pad;
    std::uint32_t totalhigh, freehigh, mem_unit;
    std::uint8_t reserved[8];
};
static_assert(sizeof(Sysinfo) == 64 && offsetof(Sysinfo, procs) == 40 && offsetof(Sysinfo, mem_unit) == 52);

template <typename Field>
struct Rlimit {
    Field current, maximum;
};

constexpr std::uint32_t rlimit_stack = 3, rlimit_nofile = 7;

// The descriptor limit is the guest file system's, which enforces it.
template <typename Field>
Rlimit<Field> limit_of(std::uint32_t resource) {
    constexpr Field unlimited = ~Field{0};
    switch (resource) {
        case rlimit_stack: return {0x800000, unlimited};
        case rlimit_nofile: {
            const gfs::DescriptorLimit limit = gfs::descriptor_limit();
            return {static_cast<Field>(limit.current), static_cast<Field>(limit.maximum)};
        }
        default: return {unlimited, unlimited};
    }
}

// One 32-bit seed from the host's random device, drawn on first use.
std::mt19937& getrandom_engine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}
std::mutex getrandom_mutex;

// Identity of the one process the guest sees.
constexpr std::int64_t guest_pid = 1000, guest_ppid = 1, guest_uid = 1000;

std::int64_t sys_getpid() { return guest_pid; }
std::int64_t sys_getppid() { return guest_ppid; }
std::int64_t sys_getuid() { return guest_uid; }
std::int64_t sys_prctl() { return 0; }  // accepted with no effect

std::int64_t sys_uname(GuestOut<Utsname> out) {
    Utsname uts{};
    for (int i = 0; i < 6; ++i) std::strcpy(uts.field[i], uts_fields[i]);
    return out.write(uts) ? 0 : -L_EFAULT;
}

std::int64_t sys_sysinfo(GuestOut<Sysinfo> out) {
    Sysinfo info{};
    info.uptime = static_cast<std::int32_t>(monotonic_ns() / 1000000000);
    info.totalram = 0x80000000;
    info.freeram = 0x40000000;
    info.procs = 10;
    info.mem_unit = 1;
    return out.write(info) ? 0 : -L_EFAULT;
}

// The record is always written; the process id is not looked at.
std::int64_t sys_ugetrlimit(std::uint32_t resource, GuestOut<Rlimit<std::uint32_t>> out) {
    return out.write(limit_of<std::uint32_t>(resource)) ? 0 : -L_EFAULT;
}

// The old limit is the one before the new limit is set. A new descriptor
// limit is kept; new limits of other resources are checked and forgotten.
// The process id is not looked at.
std::int64_t sys_prlimit64(std::int32_t, std::uint32_t resource, GuestIn<Rlimit<std::uint64_t>> new_limit,
                           GuestOut<Rlimit<std::uint64_t>> old_limit) {
    const auto old = limit_of<std::uint64_t>(resource);
    if (!new_limit.null()) {
        const std::optional<Rlimit<std::uint64_t>> wanted = new_limit.read();
        if (!wanted) return -L_EFAULT;
        if (wanted->current > wanted->maximum) return -L_EINVAL;
        if (resource == rlimit_nofile)
            if (int r = gfs::set_descriptor_limit({wanted->current, wanted->maximum})) return r;
    }
    if (old_limit.null()) return 0;
    return old_limit.write(old) ? 0 : -L_EFAULT;
}

// All `size` bytes are cleared, then up to four bytes of a mask with one bit
// per host hardware thread (1 to 32) are copied; the result is 4 whatever
// the size is.
std::int64_t sys_sched_getaffinity(std::int32_t, std::uint32_t size, std::uint32_t mask_addr) {
    const unsigned n = std::clamp(host::hardware_threads(), 1u, 32u);
    const std::uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    bool ok = fill_guest(mask_addr, 0, size) && copy_to_guest(mask_addr, &mask, std::min<std::uint32_t>(size, 4));
    return ok ? 4 : -L_EFAULT;
}

// Each byte is the low 8 bits of the next engine output; the flags are not
// looked at. A length of 0 still seeds the engine.
std::int64_t sys_getrandom(std::uint32_t buffer, std::uint32_t length) {
    std::lock_guard lock(getrandom_mutex);
    std::mt19937& engine = getrandom_engine();
    bool ok = fill_guest_from(buffer, length, [&](std::uint8_t* out, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(engine());
    });
    return ok ? std::int64_t{length} : -L_EFAULT;
}

constexpr cpu::Entry rows[] = {
    {20, "getpid", syscall<sys_getpid>},
    {64, "getppid", syscall<sys_getppid>},
    {199, "getuid32", syscall<sys_getuid>},
    {200, "getgid32", syscall<sys_getuid>},
    {201, "geteuid32", syscall<sys_getuid>},
    {202, "getegid32", syscall<sys_getuid>},
    {116, "sysinfo", syscall<sys_sysinfo>},
    {122, "uname", syscall<sys_uname>},
    {172, "prctl", syscall<sys_prctl>},
    {191, "ugetrlimit", syscall<sys_ugetrlimit>},
    {242, "sched_getaffinity", syscall<sys_sched_getaffinity>},
    {369, "prlimit64", syscall<sys_prlimit64>},
    {384, "getrandom", syscall<sys_getrandom>},
};

}  // namespace

constinit const std::span<const cpu::Entry> info_rows{rows};

}  // namespace linux
