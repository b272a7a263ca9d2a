// File rows of the system-call table: each hands its registers to a guest
// file-system operation and passes its result through.
#include <array>

#include "core/guest_access.h"
#include "gfs/gfs.h"
#include "linux/stat_records.h"
#include "linux/syscall_rows.h"

namespace linux {

using namespace cpu;

namespace {

constexpr int at_fdcwd = gfs::at_fdcwd;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. The
// halves 0xFFFFFFFF and 0xFFFFFFF0 give -16.
std::int64_t pair64(std::uint32_t high, std::uint32_t low) {
    return static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
}

// Runs a status query and writes its record at `record` on success; the
// record's bytes must be mapped before the query is made.
template <typename Query>
std::int64_t stat_into(std::uint32_t record, bool statx, Query&& query) {
    // Checking first means a bad record address is reported before the query can give an error of
    // its own.
    if (!guest_range_mapped(record, statx ? statx_size : stat64_size)) return -L_EFAULT;
    gfs::Stat st;
    int result = query(st);
    if (result != 0) return result;
    // The write can still fail, because another guest thread may unmap the record while the query
    // runs.
    bool copied = statx ? write_guest(record, statx_record(st)) : write_guest(record, stat64_record(st));
    return copied ? 0 : -L_EFAULT;
}

// readv and writev: entries in order, stopping at an error or a short transfer.
template <typename Transfer>
std::int64_t vector_io(std::uint32_t iov, std::uint32_t count, Transfer&& transfer) {
    // Returns before iov is looked at, so an empty vector succeeds with whatever address it has.
    if (count == 0) return 0;
    // The limit also keeps count * 8 from wrapping: it is at most 8192.
    if (count > 1024) return -L_EINVAL;  // the host's limit on entries
    if (!guest_range_mapped(iov, count * 8)) return -L_EFAULT;
    std::int64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::array<std::uint32_t, 2> entry;  // base, length
        // Entries are read one by one, and the array may have been unmapped since the check above.
        // Bytes already moved must still be reported, so the error is returned only when the total
        // is 0.
        if (!read_guest(iov + 8 * i, entry)) return total != 0 ? total : -L_EFAULT;
        // The base of an empty entry is never looked at.
        if (entry[1] == 0) continue;
        std::int64_t n = transfer(entry[0], entry[1]);
        // With entries of 100 and 50 bytes, a full first transfer and an error in the second give
        // 100; an error in the first is returned itself.
        if (n < 0) return total != 0 ? total : n;
        total += n;
        // Going on after a short transfer would leave a gap in the data: if 60 of 100 bytes
        // arrive, the call ends with 60 and the next buffer is not touched.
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
    // Drops the upper half, then takes the lower one as signed: 0x100000005 gives 5, and a lower
    // half of 0xFFFFFFFF gives -1.
    std::int64_t nanoseconds() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(nsec)); }
};

// Every negative timeout becomes -1, no limit. Milliseconds are widened before the multiplication
// because 5000 ms is already 5000000000 ns, too large for 32 bits.
std::int64_t sys_poll(std::uint32_t fds, std::uint32_t count, std::int32_t ms) {
    return gfs::poll(fds, count, ms < 0 ? -1 : std::int64_t{ms} * 1000000);
}

// Field is the width of both timespec members, so one body serves the 32-bit and the 64-bit call.
// The record is read and checked before the poll, and written again after it.
template <typename Field>
std::int64_t sys_ppoll(std::uint32_t fds, std::uint32_t count, GuestAddr timeout_record, std::uint32_t sigmask,
                       std::uint32_t sigmask_size) {
    // longest_s is 9223372035, one second below the quotient, so that adding up to 999999999 ns
    // cannot overflow the signed 64-bit result.
    constexpr std::int64_t ns_per_s = 1000000000, longest_s = 0x7FFFFFFFFFFFFFFF / ns_per_s - 1;
    std::int64_t timeout = -1;  // no record: no limit
    if (timeout_record) {
        GuestTimespec<Field> ts;
        if (!read_guest(timeout_record.value, ts)) return -L_EFAULT;
        const std::int64_t sec = ts.sec, nsec = ts.nanoseconds();
        if (sec < 0 || nsec < 0 || nsec >= ns_per_s) return -L_EINVAL;
        // A wait too long to express in nanoseconds is treated as no limit rather than refused.
        timeout = sec > longest_s ? -1 : sec * ns_per_s + nsec;
    }
    if (sigmask && sigmask_size != 8) return -L_EINVAL;  // the size of the signal mask, which is not used
    // Starts as the full timeout, so the value is defined even if the poll does not set it. With
    // no limit it starts at -1, and a value still negative afterwards skips the write below.
    // 1500000000 ns left goes back as 1 s and 500000000 ns.
    std::int64_t remaining = timeout;
    std::int64_t result = gfs::poll(fds, count, timeout, &remaining);
    // What is left of a non-zero timeout goes back into the record, as Linux
    // does; a record that cannot take it is left as it is.
    if (timeout_record && timeout != 0 && remaining >= 0)
        write_guest(timeout_record.value, GuestTimespec<Field>{static_cast<Field>(remaining / ns_per_s),
                                                               static_cast<Field>(remaining % ns_per_s)});
    return result;
}

// The first record is the access time and the second the modification time. A null record address
// is passed on as a null pointer, which keeps it distinct from two given times.
template <typename Field>
std::int64_t sys_utimensat(int dirfd, std::uint32_t path, GuestAddr times_record, std::int32_t flags) {
    std::array<gfs::GuestTime, 2> times;
    if (times_record) {
        std::array<GuestTimespec<Field>, 2> records;
        if (!read_guest(times_record.value, records)) return -L_EFAULT;
        // Nanoseconds are not range-checked here, so the special values that Linux defines for
        // this field reach gfs::utimensat as they are.
        for (int i = 0; i < 2; ++i) times[i] = {records[i].sec, records[i].nanoseconds()};
    }
    return gfs::utimensat(dirfd, path, times_record ? times.data() : nullptr, flags);
}

std::int64_t sys_open(std::uint32_t path, std::int32_t flags) { return gfs::openat(at_fdcwd, path, flags); }
// The last argument selects what may be removed: false here, true in sys_rmdir.
std::int64_t sys_unlink(std::uint32_t path) { return gfs::unlinkat(at_fdcwd, path, false); }
std::int64_t sys_chdir(std::uint32_t path) { return gfs::chdir(path); }
std::int64_t sys_lseek(int fd, std::int32_t offset, int whence) { return gfs::lseek(fd, offset, whence); }
std::int64_t sys_access(std::uint32_t path) { return gfs::faccessat(at_fdcwd, path); }
std::int64_t sys_rename(std::uint32_t from, std::uint32_t to) { return gfs::renameat(at_fdcwd, from, at_fdcwd, to); }
std::int64_t sys_mkdir(std::uint32_t path) { return gfs::mkdirat(at_fdcwd, path); }
std::int64_t sys_rmdir(std::uint32_t path) { return gfs::unlinkat(at_fdcwd, path, true); }
std::int64_t sys_dup(int fd) { return gfs::dup(fd, 0); }
std::int64_t sys_readlink(std::uint32_t path, std::uint32_t buffer, std::uint32_t size) {
    return gfs::readlinkat(at_fdcwd, path, buffer, size);
}
// The 32-bit length is a signed number: a negative one is refused.
std::int64_t sys_ftruncate(int fd, std::int32_t length) {
    // The sign is extended first, so -1 becomes 0xFFFFFFFFFFFFFFFF. Converted straight from 32
    // bits without its sign it would be 4294967295, which looks like an ordinary length.
    return gfs::ftruncate(fd, static_cast<std::uint64_t>(std::int64_t{length}));
}
std::int64_t sys_ftruncate64(int fd, std::uint64_t length) { return gfs::ftruncate(fd, length); }
std::int64_t sys_llseek(int fd, std::uint32_t offset_high, std::uint32_t offset_low, GuestOut<std::int64_t> result,
                        int whence) {
    // Checked before the seek, so a bad result address leaves the descriptor's position where it
    // was.
    if (!result.mapped()) return -L_EFAULT;
    std::int64_t pos = gfs::lseek(fd, pair64(offset_high, offset_low), whence);
    if (pos < 0) return pos;
    // The position goes out through memory, because it may need 64 bits; the call itself returns
    // 0.
    return result.write(pos) ? 0 : -L_EFAULT;
}
std::int64_t sys_readv(int fd, std::uint32_t iov, std::uint32_t count) {
    return vector_io(iov, count, [fd](std::uint32_t buf, std::uint32_t len) { return gfs::read(fd, buf, len); });
}
std::int64_t sys_writev(int fd, std::uint32_t iov, std::uint32_t count) {
    return vector_io(iov, count, [fd](std::uint32_t buf, std::uint32_t len) { return gfs::write(fd, buf, len); });
}
std::int64_t sys_getcwd(std::uint32_t buffer, std::uint32_t size) {
    std::string cwd = gfs::getcwd();
    // The count includes the terminating NUL: "/data" needs 6 bytes, so a size of 5 gives
    // -L_ERANGE with nothing written. On success the same count is returned, as the Linux system
    // call does.
    auto n = static_cast<std::uint32_t>(cwd.size()) + 1;
    if (size < n) return -L_ERANGE;
    if (!copy_to_guest(buffer, cwd.c_str(), n)) return -L_EFAULT;
    return n;
}
std::int64_t sys_stat64(std::uint32_t path, std::uint32_t record) {
    return stat_into(record, false, [&](gfs::Stat& st) { return gfs::fstatat(at_fdcwd, path, st, false); });
}
std::int64_t sys_fstat64(int fd, std::uint32_t record) {
    return stat_into(record, false, [&](gfs::Stat& st) { return gfs::fstat(fd, st); });
}
// Only bit 0x1000 of the flags is looked at, here and in sys_statx; other bits are ignored without
// an error.
std::int64_t sys_fstatat64(int dirfd, std::uint32_t path, std::uint32_t record, std::uint32_t flags) {
    return stat_into(record, false,
                     [&](gfs::Stat& st) { return gfs::fstatat(dirfd, path, st, (flags & 0x1000) != 0); });
}
// Bit 0x200 chooses the form sys_rmdir uses; other bits are ignored.
std::int64_t sys_unlinkat(int dirfd, std::uint32_t path, std::uint32_t flags) {
    return gfs::unlinkat(dirfd, path, (flags & 0x200) != 0);
}
// Also serves faccessat2. The requested access mode is not taken, so it cannot affect the answer.
std::int64_t sys_faccessat(int dirfd, std::uint32_t path) { return gfs::faccessat(dirfd, path); }
std::int64_t sys_renameat(int old_dirfd, std::uint32_t old_path, int new_dirfd, std::uint32_t new_path) {
    return gfs::renameat(old_dirfd, old_path, new_dirfd, new_path);
}
std::int64_t sys_renameat2(int old_dirfd, std::uint32_t old_path, int new_dirfd, std::uint32_t new_path,
                           std::uint32_t flags) {
    return gfs::renameat(old_dirfd, old_path, new_dirfd, new_path, flags);
}
// The unnamed parameter is the caller's mask of wanted fields. It is ignored, as statx_record
// fills the same fields for every call.
std::int64_t sys_statx(int dirfd, std::uint32_t path, std::uint32_t flags, std::uint32_t, std::uint32_t record) {
    return stat_into(record, true,
                     [&](gfs::Stat& st) { return gfs::fstatat(dirfd, path, st, (flags & 0x1000) != 0); });
}
std::int64_t sys_umask() { return 022; }  // nothing is stored
std::int64_t sys_socket() { return -L_EAFNOSUPPORT; }

// Each row gives the call number, its name and its handler. Operations whose parameters already
// match the guest's registers are entered directly from gfs; the others go through the adapters
// above. Some numbers share a handler, such as fsync and fdatasync.
constexpr cpu::Entry rows[] = {
    {3, "read", syscall<gfs::read>},
    {4, "write", syscall<gfs::write>},
    {5, "open", syscall<sys_open>},
    {6, "close", syscall<gfs::close>},
    {10, "unlink", syscall<sys_unlink>},
    {12, "chdir", syscall<sys_chdir>},
    {19, "lseek", syscall<sys_lseek>},
    {33, "access", syscall<sys_access>},
    {38, "rename", syscall<sys_rename>},
    {39, "mkdir", syscall<sys_mkdir>},
    {40, "rmdir", syscall<sys_rmdir>},
    {41, "dup", syscall<sys_dup>},
    {54, "ioctl", syscall<gfs::ioctl>},
    {55, "fcntl", syscall<gfs::fcntl>},
    {60, "umask", syscall<sys_umask>},
    {63, "dup2", syscall<gfs::dup2>},
    {85, "readlink", syscall<sys_readlink>},
    {93, "ftruncate", syscall<sys_ftruncate>},
    {118, "fsync", syscall<gfs::fsync>},
    {140, "_llseek", syscall<sys_llseek>},
    {145, "readv", syscall<sys_readv>},
    {146, "writev", syscall<sys_writev>},
    {148, "fdatasync", syscall<gfs::fsync>},
    {168, "poll", syscall<sys_poll>},
    {180, "pread64", syscall<gfs::pread>},
    {183, "getcwd", syscall<sys_getcwd>},
    {194, "ftruncate64", syscall<sys_ftruncate64>},
    {195, "stat64", syscall<sys_stat64>},
    {196, "lstat64", syscall<sys_stat64>},  // links are resolved inside the guest folders
    {197, "fstat64", syscall<sys_fstat64>},
    {217, "getdents64", syscall<gfs::getdents64>},
    {221, "fcntl64", syscall<gfs::fcntl>},
    {281, "socket", syscall<sys_socket>},
    {322, "openat", syscall<gfs::openat>},
    {323, "mkdirat", syscall<gfs::mkdirat>},
    {327, "fstatat64", syscall<sys_fstatat64>},
    {328, "unlinkat", syscall<sys_unlinkat>},
    {329, "renameat", syscall<sys_renameat>},
    {332, "readlinkat", syscall<gfs::readlinkat>},
    {334, "faccessat", syscall<sys_faccessat>},
    {336, "ppoll", syscall<sys_ppoll<std::int32_t>>},
    {348, "utimensat", syscall<sys_utimensat<std::int32_t>>},
    {358, "dup3", syscall<gfs::dup3>},
    {382, "renameat2", syscall<sys_renameat2>},
    {397, "statx", syscall<sys_statx>},
    {412, "utimensat_time64", syscall<sys_utimensat<std::int64_t>>},
    {414, "ppoll_time64", syscall<sys_ppoll<std::int64_t>>},
    {439, "faccessat2", syscall<sys_faccessat>},
};

}  // namespace

// A view of the static rows, not a copy. constinit fixes it at compile time, so code running
// during static initialisation already sees the full table.
constinit const std::span<const cpu::Entry> file_rows{rows};

}  // namespace linux
