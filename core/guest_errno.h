// Linux ARM EABI errno values, as the guest's calls answer them (negated).
#pragma once

#include <cstdint>

inline constexpr std::int64_t L_EPERM = 1, L_ENOENT = 2, L_EIO = 5, L_EBADF = 9, L_EAGAIN = 11, L_ENOMEM = 12, L_EACCES = 13,
                              L_EFAULT = 14, L_EBUSY = 16, L_EEXIST = 17, L_ENOTDIR = 20, L_EISDIR = 21, L_EINVAL = 22,
                              L_EMFILE = 24, L_ENOTTY = 25, L_ENOSPC = 28, L_ESPIPE = 29, L_ERANGE = 34, L_ENAMETOOLONG = 36,
                              L_ENOSYS = 38, L_ENOTEMPTY = 39, L_EAFNOSUPPORT = 97,
                              L_ETIMEDOUT = 110;
