// File attributes that the guest file system does not keep: permission bits,
// owners and extended attributes. Every stat reports the same modes and owner
// (stat_records.cpp), so a change of permissions or owner of a path that
// exists is accepted and changes nothing. Extended attributes are refused as
// a Linux file system without them refuses them (EOPNOTSUPP), which guest
// libraries take as "this file has none" and go on.
#include "gfs/gfs.h"
#include "linux/syscall_rows.h"

namespace linux {

namespace {

std::int64_t chmod_path(std::uint32_t path) { return gfs::faccessat(gfs::at_fdcwd, path); }
std::int64_t chmod_fd(int fd) { return gfs::is_open(fd) ? 0 : -L_EBADF; }
std::int64_t chmod_at(int dirfd, std::uint32_t path) { return gfs::faccessat(dirfd, path); }
std::int64_t no_xattrs() { return -L_EOPNOTSUPP; }

constexpr cpu::Entry rows[] = {
    {15, "chmod", syscall<chmod_path>},
    {94, "fchmod", syscall<chmod_fd>},
    {198, "lchown32", syscall<chmod_path>},
    {207, "fchown32", syscall<chmod_fd>},
    {212, "chown32", syscall<chmod_path>},
    {325, "fchownat", syscall<chmod_at>},
    {333, "fchmodat", syscall<chmod_at>},
    {226, "setxattr", syscall<no_xattrs>},
    {227, "lsetxattr", syscall<no_xattrs>},
    {228, "fsetxattr", syscall<no_xattrs>},
    {229, "getxattr", syscall<no_xattrs>},
    {230, "lgetxattr", syscall<no_xattrs>},
    {231, "fgetxattr", syscall<no_xattrs>},
    {232, "listxattr", syscall<no_xattrs>},
    {233, "llistxattr", syscall<no_xattrs>},
    {234, "flistxattr", syscall<no_xattrs>},
    {235, "removexattr", syscall<no_xattrs>},
    {236, "lremovexattr", syscall<no_xattrs>},
    {237, "fremovexattr", syscall<no_xattrs>},
};

}  // namespace

constinit const std::span<const cpu::Entry> attribute_rows{rows};

}  // namespace linux
