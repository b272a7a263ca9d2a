// File attributes that the guest file system does not keep: permission bits,
// owners and extended attributes. Every stat reports the same modes and owner
// (stat_records.cpp), so a change of permissions or owner of a path that
// exists is accepted and changes nothing. Extended attributes are refused as
// a Linux file system without them refuses them (EOPNOTSUPP), which guest
// libraries take as "this file has none" and go on.
#include "gfs/gfs.h"
#include "linux/syscall_rows.h"

namespace cpu {

std::int64_t sys_chmod_path(Thread&, const SyscallArgs& a) { return gfs::faccessat(gfs::at_fdcwd, a.r[0]); }
std::int64_t sys_chmod_fd(Thread&, const SyscallArgs& a) { return gfs::is_open(fd_of(a.r[0])) ? 0 : -L_EBADF; }
std::int64_t sys_chmod_at(Thread&, const SyscallArgs& a) { return gfs::faccessat(fd_of(a.r[0]), a.r[1]); }
std::int64_t sys_xattr(Thread&, const SyscallArgs&) { return -L_EOPNOTSUPP; }

}  // namespace cpu
