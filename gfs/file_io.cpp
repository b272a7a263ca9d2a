// Reading, writing, seeking and status of open descriptors, by file kind.
#include "gfs/devices.h"
#include "gfs/listing.h"
#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

namespace {

using Kind = File::Kind;

// Host calls report failure as a negated host error number, so a result of -n becomes the negated
// Linux errno that host_errno gives for n. Counts, including 0 for end of file, pass through
// unchanged.
std::int64_t host_result(std::int64_t r) { return r < 0 ? -host_errno(static_cast<int>(-r)) : r; }

}  // namespace

std::int64_t read(int fd, std::uint32_t buffer, std::uint32_t count) {
    // The shared pointer keeps the File, and so its host descriptor, open until this call returns,
    // even if another thread closes fd meanwhile. lookup has already let go of fs_mutex, so a read
    // that waits does not block the descriptor table.
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    // Checked before the kind, so a folder read into an unmapped buffer gives EFAULT, not EISDIR.
    // A count of 0 passes at any address.
    std::uint8_t* buf = guest_buffer(buffer, count);
    if (!buf) return -L_EFAULT;
    switch (file->kind) {
        case Kind::Host: return host_result(host::read_file(file->host_fd, buf, count));
        case Kind::Directory: return -L_EISDIR;
        case Kind::Random: return fill_random(buffer, count) ? std::int64_t{count} : -L_EFAULT;
        case Kind::Null:
        case Kind::Stdin: return 0;
        case Kind::Stdout:
        case Kind::Stderr: break;
    }
    return -L_EBADF;
}

std::int64_t write(int fd, std::uint32_t buffer, std::uint32_t count) {
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    const std::uint8_t* buf = guest_buffer(buffer, count);
    if (!buf) return -L_EFAULT;
    switch (file->kind) {
        case Kind::Host: return host_result(host::write_file(file->host_fd, buf, count));
        case Kind::Stdout:
        // The whole count is reported although the log drops final line breaks and cuts long text:
        // a write of 10000 bytes logs at most 8191 but returns 10000, so the guest does not send
        // the rest again.
        case Kind::Stderr: return write_to_log(buffer, count) ? std::int64_t{count} : -L_EFAULT;
        case Kind::Null:
        case Kind::Random: return count;
        case Kind::Directory:
        case Kind::Stdin: break;
    }
    return -L_EBADF;
}

std::int64_t pread(int fd, std::uint32_t buffer, std::uint32_t count, std::uint64_t offset) {
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    // Tested before the buffer, unlike in read: a device or folder gives ESPIPE even when the
    // buffer is unmapped.
    if (file->kind != Kind::Host) return -L_ESPIPE;
    std::uint8_t* buf = guest_buffer(buffer, count);
    if (!buf) return -L_EFAULT;
    // A positional read leaves the shared position alone, also while other
    // threads read and seek the same descriptor.
    return host_result(host::read_file_at(file->host_fd, buf, count, offset));
}

std::int64_t lseek(int fd, std::int64_t offset, int whence) {
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    switch (file->kind) {
        case Kind::Host: {
            std::int64_t pos = host::seek_file(file->host_fd, offset, whence);
            return pos < 0 ? -L_EINVAL : pos;
        }
        case Kind::Directory:
            // A listing can only be rewound to its start; no other position is accepted.
            if (whence != 0 || offset != 0) return -L_EINVAL;
            rewind_listing(*file);
            return 0;
        default: return -L_ESPIPE;
    }
}

int fstat(int fd, Stat& out) {
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    out = Stat{};
    // Derived from the path alone, so descriptors 0, 1 and 2, whose paths are empty, share one
    // number.
    out.ino = inode_of(file->path);
    switch (file->kind) {
        case Kind::Host: {
            auto info = host::file_info(file->host_fd);
            if (!info) return -L_EIO;
            out.size = info->size;
            // Without a host time, mtime keeps the 0 set by the reset above.
            if (info->mtime) out.mtime = *info->mtime;
            return 0;
        }
        case Kind::Directory:
            out.is_dir = 1;
            out.size = 4096;
            return 0;
        default: out.is_char_device = 1; return 0;
    }
}

int ftruncate(int fd, std::uint64_t length) {
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    if (file->kind != Kind::Host) return -L_EBADF;
    return host::set_file_size(file->host_fd, length) == 0 ? 0 : -L_EIO;
}

int fsync(int fd) {
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    if (file->kind == Kind::Host) host::flush_file(file->host_fd);  // its outcome is not reported
    return 0;
}

}  // namespace gfs
