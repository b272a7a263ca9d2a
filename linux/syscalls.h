// The Linux ARM EABI system-call layer: numbers, arguments and errno values.
#pragma once

#include <cstdint>

namespace cpu {
class Thread;

// Arguments of one call: r0..r5 as read at entry.
struct SyscallArgs {
    std::uint32_t r[6];
};

// One row of the system-call table: a handler that returns the 64-bit result
// (negative: a negated Linux errno).
using SyscallHandler = std::int64_t (*)(Thread& thread, const SyscallArgs& args);

// Logs "unimplemented syscall" once per distinct number.
void report_unimplemented_syscall(std::uint32_t number);

// A descriptor argument: the register's bits as a signed number.
inline int fd_of(std::uint32_t reg) { return static_cast<std::int32_t>(reg); }

}  // namespace cpu

// Linux ARM EABI errno values.
inline constexpr std::int64_t L_EPERM = 1, L_ENOENT = 2, L_EIO = 5, L_EBADF = 9, L_EAGAIN = 11, L_ENOMEM = 12,
                              L_EACCES = 13, L_EFAULT = 14, L_EBUSY = 16, L_EEXIST = 17, L_ENOTDIR = 20, L_EISDIR = 21,
                              L_EINVAL = 22, L_EMFILE = 24, L_ENOTTY = 25, L_ENOSPC = 28, L_ESPIPE = 29, L_ERANGE = 34,
                              L_ENOSYS = 38, L_ENOTEMPTY = 39, L_EOPNOTSUPP = 95, L_EAFNOSUPPORT = 97,
                              L_ETIMEDOUT = 110;
