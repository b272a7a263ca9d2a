// File rows of the system-call table (sys_files.cpp).
#pragma once

#include <cstdint>

#include "linux/syscalls.h"

namespace cpu {

// Handlers for the guest's file calls, each placed by number in the table of syscalls.cpp.
// Thread::linux_syscall copies r0 to r5 into the SyscallArgs, calls the handler that r7 selects
// and stores the low 32 bits of the result in r0. By the Linux convention a failure is a negated
// errno, so -14 reaches the guest as 0xFFFFFFF2.
std::int64_t sys_read(Thread&, const SyscallArgs&);
std::int64_t sys_write(Thread&, const SyscallArgs&);
std::int64_t sys_open(Thread&, const SyscallArgs&);
std::int64_t sys_close(Thread&, const SyscallArgs&);
std::int64_t sys_unlink(Thread&, const SyscallArgs&);
std::int64_t sys_chdir(Thread&, const SyscallArgs&);
std::int64_t sys_lseek(Thread&, const SyscallArgs&);
std::int64_t sys_access(Thread&, const SyscallArgs&);
std::int64_t sys_rename(Thread&, const SyscallArgs&);
std::int64_t sys_mkdir(Thread&, const SyscallArgs&);
std::int64_t sys_rmdir(Thread&, const SyscallArgs&);
std::int64_t sys_dup(Thread&, const SyscallArgs&);
std::int64_t sys_ioctl(Thread&, const SyscallArgs&);
std::int64_t sys_fcntl(Thread&, const SyscallArgs&);
std::int64_t sys_dup2(Thread&, const SyscallArgs&);
std::int64_t sys_dup3(Thread&, const SyscallArgs&);
std::int64_t sys_poll(Thread&, const SyscallArgs&);
std::int64_t sys_ppoll32(Thread&, const SyscallArgs&);
std::int64_t sys_ppoll64(Thread&, const SyscallArgs&);
std::int64_t sys_utimensat32(Thread&, const SyscallArgs&);
std::int64_t sys_utimensat64(Thread&, const SyscallArgs&);
std::int64_t sys_readlink(Thread&, const SyscallArgs&);
std::int64_t sys_ftruncate(Thread&, const SyscallArgs&);
std::int64_t sys_fsync(Thread&, const SyscallArgs&);
std::int64_t sys_llseek(Thread&, const SyscallArgs&);
std::int64_t sys_readv(Thread&, const SyscallArgs&);
std::int64_t sys_writev(Thread&, const SyscallArgs&);
// The ARM EABI puts a 64-bit argument in an even register pair, so the guest passes the offset in
// r4 and r5 and r3 is padding.
std::int64_t sys_pread64(Thread&, const SyscallArgs&);
std::int64_t sys_getcwd(Thread&, const SyscallArgs&);
std::int64_t sys_ftruncate64(Thread&, const SyscallArgs&);
std::int64_t sys_stat64(Thread&, const SyscallArgs&);
std::int64_t sys_fstat64(Thread&, const SyscallArgs&);
std::int64_t sys_getdents64(Thread&, const SyscallArgs&);
std::int64_t sys_openat(Thread&, const SyscallArgs&);
std::int64_t sys_mkdirat(Thread&, const SyscallArgs&);
std::int64_t sys_fstatat64(Thread&, const SyscallArgs&);
std::int64_t sys_unlinkat(Thread&, const SyscallArgs&);
// Serves 329 and 382 alike. Only 382 defines flags in r4; after a 329 call that register holds
// leftovers.
std::int64_t sys_renameat(Thread&, const SyscallArgs&);
std::int64_t sys_readlinkat(Thread&, const SyscallArgs&);
// Also serves 439, which adds flags in r3; a 334 call leaves r3 unspecified.
std::int64_t sys_faccessat(Thread&, const SyscallArgs&);
std::int64_t sys_statx(Thread&, const SyscallArgs&);

}  // namespace cpu
