// Direct system calls on one guest thread: registers in, linux_syscall, r0
// out, with a scratch area whose end is followed by an unmapped page.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "gfs/gfs.h"
#include "linux/syscalls.h"
#include "tests/core/guest_fixture.h"

namespace test {

inline constexpr std::uint32_t scratch = 0x30000;
inline constexpr std::uint32_t scratch_size = 0x2000;
inline constexpr std::uint32_t scratch_end = scratch + scratch_size;  // first byte of an unmapped page

// The thread (tid 1000) is never destroyed: it lives as long as the process.
inline cpu::Thread& syscall_thread() {
    ensure_guest_space();
    static cpu::Thread* thread = make_thread(code_addr).release();
    return *thread;
}

// Serves call `nr` with r0..r5 and returns r0 read as a signed number.
inline std::int32_t syscall(std::uint32_t nr, std::array<std::uint32_t, 6> r = {}) {
    cpu::Thread& t = syscall_thread();
    for (int i = 0; i < 6; ++i) t.regs()[i] = r[i];
    t.regs()[7] = nr;
    linux::serve(t, 0);
    return static_cast<std::int32_t>(t.regs()[0]);
}

// Maps the scratch area anew, every byte `fill`, and unmaps the page after it.
inline void fresh_scratch(std::uint8_t fill = 0xAA) {
    syscall_thread();
    unmap_pages(scratch, scratch_size + page_size);
    ASSERT_EQ(map_pages(scratch, scratch_size, true, false), scratch);
    std::memset(guest_base + scratch, fill, scratch_size);
}

// A fresh guest file system with only descriptors 0, 1 and 2 open, over
// folders that every test process shares (nothing is written to them).
inline void open_standard_descriptors() {
    const auto base = std::filesystem::path(::testing::TempDir()) / "vorn12-rows-descriptors";
    gfs::init(base / "root", base / "home", base / "tmp");
}

template <typename T>
T guest_value(std::uint32_t addr) {
    T v;
    std::memcpy(&v, guest_base + addr, sizeof v);
    return v;
}

template <typename T>
void put_guest_value(std::uint32_t addr, const T& v) {
    std::memcpy(guest_base + addr, &v, sizeof v);
}

// True when every byte of [addr, addr + len) still holds `fill`.
inline bool untouched(std::uint32_t addr, std::uint32_t len, std::uint8_t fill = 0xAA) {
    for (std::uint32_t i = 0; i < len; ++i)
        if (guest_base[addr + i] != fill) return false;
    return true;
}

}  // namespace test
