// File rows of the system-call table: each hands its registers to a guest
// file-system operation and passes its result through.
#include <array>

#include "core/guest_access.h"
#include "gfs/gfs.h"
#include "linux/stat_records.h"
#include "linux/sys_files.h"

namespace cpu {

namespace {

constexpr int at_fdcwd = gfs::at_fdcwd;

std::int64_t pair64(std::uint32_t high, std::uint32_t low) {
    return static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
}

// Runs a status query and writes its record at `record` on success; the
// record's bytes must be mapped before the query is made.
template <typename Query>
std::int64_t stat_into(std::uint32_t record, bool statx, Query&& query) {
    if (!guest_range_mapped(record, statx ? statx_size : stat64_size)) return -L_EFAULT;
    gfs::Stat st;
    int result = query(st);
    if (result != 0) return result;
    bool copied = statx ? write_guest(record, statx_record(st)) : write_guest(record, stat64_record(st));
    return copied ? 0 : -L_EFAULT;
}

// readv and writev: entries in order, stopping at an error or a short transfer.
template <typename Transfer>
std::int64_t vector_io(std::uint32_t iov, std::uint32_t count, Transfer&& transfer) {
    if (count == 0) return 0;
    if (count > 1024) return -L_EINVAL;  // the host's limit on entries
    if (!guest_range_mapped(iov, count * 8)) return -L_EFAULT;
    std::int64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::array<std::uint32_t, 2> entry;  // base, length
        if (!read_guest(iov + 8 * i, entry)) return total != 0 ? total : -L_EFAULT;
        if (entry[1] == 0) continue;
        std::int64_t n = transfer(entry[0], entry[1]);
        if (n < 0) return total != 0 ? total : n;
        total += n;
        if (static_cast<std::uint32_t>(n) < entry[1]) break;
    }
    return total;
}

// A timespec of the guest in its 32-bit or 64-bit form. The kernel reads
// only the low 32 bits of a 64-bit record's nanoseconds from a 32-bit
// program, whose C library leaves the upper ones as padding.
template <typename Field>
struct GuestTimespec {
    Field sec, nsec;
    std::int64_t nanoseconds() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(nsec)); }
};

template <typename Field>
std::int64_t ppoll_rule(const SyscallArgs& a) {
    constexpr std::int64_t ns_per_s = 1000000000, longest_s = 0x7FFFFFFFFFFFFFFF / ns_per_s - 1;
    std::int64_t timeout = -1;  // no record: no limit
    if (a.r[2]) {
        GuestTimespec<Field> ts;
        if (!read_guest(a.r[2], ts)) return -L_EFAULT;
        const std::int64_t sec = ts.sec, nsec = ts.nanoseconds();
        if (sec < 0 || nsec < 0 || nsec >= ns_per_s) return -L_EINVAL;
        timeout = sec > longest_s ? -1 : sec * ns_per_s + nsec;
    }
    if (a.r[3] && a.r[4] != 8) return -L_EINVAL;  // the size of the signal mask, which is not used
    std::int64_t remaining = timeout;
    std::int64_t result = gfs::poll(a.r[0], a.r[1], timeout, &remaining);
    // What is left of a non-zero timeout goes back into the record, as Linux
    // does; a record that cannot take it is left as it is.
    if (a.r[2] && timeout != 0 && remaining >= 0)
        write_guest(a.r[2], GuestTimespec<Field>{static_cast<Field>(remaining / ns_per_s),
                                                 static_cast<Field>(remaining % ns_per_s)});
    return result;
}

template <typename Field>
std::int64_t utimensat_rule(const SyscallArgs& a) {
    std::array<gfs::GuestTime, 2> times;
    if (a.r[2]) {
        std::array<GuestTimespec<Field>, 2> records;
        if (!read_guest(a.r[2], records)) return -L_EFAULT;
        for (int i = 0; i < 2; ++i) times[i] = {records[i].sec, records[i].nanoseconds()};
    }
    return gfs::utimensat(fd_of(a.r[0]), a.r[1], a.r[2] ? times.data() : nullptr, static_cast<std::int32_t>(a.r[3]));
}

}  // namespace

std::int64_t sys_read(Thread&, const SyscallArgs& a) { return gfs::read(fd_of(a.r[0]), a.r[1], a.r[2]); }
std::int64_t sys_write(Thread&, const SyscallArgs& a) { return gfs::write(fd_of(a.r[0]), a.r[1], a.r[2]); }
std::int64_t sys_open(Thread&, const SyscallArgs& a) {
    return gfs::openat(at_fdcwd, a.r[0], static_cast<std::int32_t>(a.r[1]));
}
std::int64_t sys_close(Thread&, const SyscallArgs& a) { return gfs::close(fd_of(a.r[0])); }
std::int64_t sys_unlink(Thread&, const SyscallArgs& a) { return gfs::unlinkat(at_fdcwd, a.r[0], false); }
std::int64_t sys_chdir(Thread&, const SyscallArgs& a) { return gfs::chdir(a.r[0]); }
std::int64_t sys_lseek(Thread&, const SyscallArgs& a) {
    return gfs::lseek(fd_of(a.r[0]), static_cast<std::int32_t>(a.r[1]), static_cast<std::int32_t>(a.r[2]));
}
std::int64_t sys_access(Thread&, const SyscallArgs& a) { return gfs::faccessat(at_fdcwd, a.r[0]); }
std::int64_t sys_rename(Thread&, const SyscallArgs& a) { return gfs::renameat(at_fdcwd, a.r[0], at_fdcwd, a.r[1]); }
std::int64_t sys_mkdir(Thread&, const SyscallArgs& a) { return gfs::mkdirat(at_fdcwd, a.r[0]); }
std::int64_t sys_rmdir(Thread&, const SyscallArgs& a) { return gfs::unlinkat(at_fdcwd, a.r[0], true); }
std::int64_t sys_dup(Thread&, const SyscallArgs& a) { return gfs::dup(fd_of(a.r[0]), 0); }
std::int64_t sys_ioctl(Thread&, const SyscallArgs& a) { return gfs::ioctl(fd_of(a.r[0]), a.r[1], a.r[2]); }
std::int64_t sys_fcntl(Thread&, const SyscallArgs& a) {
    return gfs::fcntl(fd_of(a.r[0]), static_cast<std::int32_t>(a.r[1]), a.r[2]);
}
std::int64_t sys_dup2(Thread&, const SyscallArgs& a) { return gfs::dup2(fd_of(a.r[0]), fd_of(a.r[1])); }
std::int64_t sys_dup3(Thread&, const SyscallArgs& a) {
    return gfs::dup3(fd_of(a.r[0]), fd_of(a.r[1]), static_cast<std::int32_t>(a.r[2]));
}
std::int64_t sys_poll(Thread&, const SyscallArgs& a) {
    const std::int32_t ms = static_cast<std::int32_t>(a.r[2]);
    return gfs::poll(a.r[0], a.r[1], ms < 0 ? -1 : std::int64_t{ms} * 1000000);
}
std::int64_t sys_ppoll32(Thread&, const SyscallArgs& a) { return ppoll_rule<std::int32_t>(a); }
std::int64_t sys_ppoll64(Thread&, const SyscallArgs& a) { return ppoll_rule<std::int64_t>(a); }
std::int64_t sys_utimensat32(Thread&, const SyscallArgs& a) { return utimensat_rule<std::int32_t>(a); }
std::int64_t sys_utimensat64(Thread&, const SyscallArgs& a) { return utimensat_rule<std::int64_t>(a); }
std::int64_t sys_readlink(Thread&, const SyscallArgs& a) { return gfs::readlinkat(at_fdcwd, a.r[0], a.r[1], a.r[2]); }
std::int64_t sys_ftruncate(Thread&, const SyscallArgs& a) {
    return gfs::ftruncate(fd_of(a.r[0]), static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(a.r[1])}));
}
std::int64_t sys_fsync(Thread&, const SyscallArgs& a) { return gfs::fsync(fd_of(a.r[0])); }
std::int64_t sys_llseek(Thread&, const SyscallArgs& a) {
    if (!guest_range_mapped(a.r[3], 8)) return -L_EFAULT;
    std::int64_t pos = gfs::lseek(fd_of(a.r[0]), pair64(a.r[1], a.r[2]), static_cast<std::int32_t>(a.r[4]));
    if (pos < 0) return pos;
    return write_guest(a.r[3], pos) ? 0 : -L_EFAULT;
}
std::int64_t sys_readv(Thread&, const SyscallArgs& a) {
    int fd = fd_of(a.r[0]);
    return vector_io(a.r[1], a.r[2], [fd](std::uint32_t buf, std::uint32_t len) { return gfs::read(fd, buf, len); });
}
std::int64_t sys_writev(Thread&, const SyscallArgs& a) {
    int fd = fd_of(a.r[0]);
    return vector_io(a.r[1], a.r[2], [fd](std::uint32_t buf, std::uint32_t len) { return gfs::write(fd, buf, len); });
}
std::int64_t sys_pread64(Thread&, const SyscallArgs& a) {
    return gfs::pread(fd_of(a.r[0]), a.r[1], a.r[2], static_cast<std::uint64_t>(pair64(a.r[5], a.r[4])));
}
std::int64_t sys_getcwd(Thread&, const SyscallArgs& a) {
    std::string cwd = gfs::getcwd();
    auto n = static_cast<std::uint32_t>(cwd.size()) + 1;
    if (a.r[1] < n) return -L_ERANGE;
    if (!copy_to_guest(a.r[0], cwd.c_str(), n)) return -L_EFAULT;
    return n;
}
std::int64_t sys_ftruncate64(Thread&, const SyscallArgs& a) {
    return gfs::ftruncate(fd_of(a.r[0]), static_cast<std::uint64_t>(pair64(a.r[3], a.r[2])));
}
std::int64_t sys_stat64(Thread&, const SyscallArgs& a) {
    return stat_into(a.r[1], false, [&](gfs::Stat& st) { return gfs::fstatat(at_fdcwd, a.r[0], st, false); });
}
std::int64_t sys_fstat64(Thread&, const SyscallArgs& a) {
    return stat_into(a.r[1], false, [&](gfs::Stat& st) { return gfs::fstat(fd_of(a.r[0]), st); });
}
std::int64_t sys_getdents64(Thread&, const SyscallArgs& a) { return gfs::getdents64(fd_of(a.r[0]), a.r[1], a.r[2]); }
std::int64_t sys_openat(Thread&, const SyscallArgs& a) {
    return gfs::openat(fd_of(a.r[0]), a.r[1], static_cast<std::int32_t>(a.r[2]));
}
std::int64_t sys_mkdirat(Thread&, const SyscallArgs& a) { return gfs::mkdirat(fd_of(a.r[0]), a.r[1]); }
std::int64_t sys_fstatat64(Thread&, const SyscallArgs& a) {
    return stat_into(a.r[2], false,
                     [&](gfs::Stat& st) { return gfs::fstatat(fd_of(a.r[0]), a.r[1], st, (a.r[3] & 0x1000) != 0); });
}
std::int64_t sys_unlinkat(Thread&, const SyscallArgs& a) {
    return gfs::unlinkat(fd_of(a.r[0]), a.r[1], (a.r[2] & 0x200) != 0);
}
std::int64_t sys_renameat(Thread&, const SyscallArgs& a) {
    return gfs::renameat(fd_of(a.r[0]), a.r[1], fd_of(a.r[2]), a.r[3]);
}
std::int64_t sys_readlinkat(Thread&, const SyscallArgs& a) {
    return gfs::readlinkat(fd_of(a.r[0]), a.r[1], a.r[2], a.r[3]);
}
std::int64_t sys_faccessat(Thread&, const SyscallArgs& a) { return gfs::faccessat(fd_of(a.r[0]), a.r[1]); }
std::int64_t sys_statx(Thread&, const SyscallArgs& a) {
    return stat_into(a.r[4], true,
                     [&](gfs::Stat& st) { return gfs::fstatat(fd_of(a.r[0]), a.r[1], st, (a.r[2] & 0x1000) != 0); });
}

}  // namespace cpu
