// The main guest thread's initial stack: what a 32-bit ARM Linux process
// finds at its first instruction (argc, argv, envp, the auxiliary vector and
// the strings and random bytes they point at).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/elf_loader.h"
#include "core/guest_memory.h"

// Auxiliary-vector entry types (Linux numbers).
inline constexpr std::uint32_t L_AT_NULL = 0, L_AT_PHDR = 3, L_AT_PHENT = 4, L_AT_PHNUM = 5, L_AT_PAGESZ = 6,
                               L_AT_BASE = 7, L_AT_FLAGS = 8, L_AT_ENTRY = 9, L_AT_UID = 11, L_AT_EUID = 12,
                               L_AT_GID = 13, L_AT_EGID = 14, L_AT_PLATFORM = 15, L_AT_HWCAP = 16,
                               L_AT_CLKTCK = 17, L_AT_SECURE = 23, L_AT_RANDOM = 25, L_AT_HWCAP2 = 26,
                               L_AT_EXECFN = 31;

// SWP, HALF, THUMB, FAST_MULT, VFP, EDSP, NEON, VFPv3, TLS, VFPv4, IDIVA,
// IDIVT and VFPD32.
inline constexpr std::uint32_t guest_hwcap = 0xFB0D7;
inline constexpr std::uint32_t guest_identity = 1000;  // uid, euid, gid and egid
inline constexpr const char* guest_platform = "v7l";
inline constexpr const char* default_exec_name = "/quillon/Tarnwick";

// The strings and the word block may take at most a quarter of the stack, as
// Linux allows, so the program keeps room to run; more is a fatal error.
inline constexpr std::uint32_t max_stack_image = (stack_end - stack_start) / 4;

// Maps the 16 MiB main stack, writes the process image at its top and
// returns the initial stack pointer.
std::uint32_t build_initial_stack(const LoadedElf& prog, const LoadedElf& interp, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& envp);
