// Shared set-up for tests that serve the SDL and host entries: guest memory
// for their arguments, a stopped guest thread whose registers and stack
// carry them, the test's own log, and host SDL shut down after each case.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "bridge/sdl/bridge.h"
#include "core/guest_memory.h"
#include "core/log.h"
#include "core/settings.h"
#include "tests/core/guest_fixture.h"

namespace test {

// Guest memory of the cases: a data area for arguments and a stack.
inline constexpr std::uint32_t args_addr = 0x20000;
inline constexpr std::uint32_t args_size = 0x10000;
// The entries' places in the table.
namespace sdl {
enum : std::uint32_t {
    Init = 0,
    InitSubSystem,
    Quit,
    WasInit,
    GetVersion,
    ClearError,
    Error,
    GetError,
    GetCurrentAudioDriver,
    GetCurrentVideoDriver,
    GetHintBoolean,
    GetTicks,
    Delay,
    GetModState,
    GetKeyFromName,
    GetKeyName,
    NumJoysticks,
    IsGameController,
    JoystickNameForIndex,
    JoystickGetDeviceGUID,
    JoystickGetGUIDString,
    GameControllerOpen,
    GameControllerClose,
    GameControllerName,
    CreateWindow,
    DestroyWindow,
    GetWindowDisplayIndex,
    GetWindowDisplayMode,
    GetDesktopDisplayMode,
    GetWindowFlags,
    GetWindowSize,
    SetWindowDisplayMode,
    SetWindowFullscreen,
    SetWindowPosition,
    SetWindowSize,
    ShowCursor,
    DisableScreenSaver,
    ShowSimpleMessageBox,
    GL_CreateContext,
    GL_DeleteContext,
    GL_GetDrawableSize,
    GL_LoadLibrary,
    GL_SetAttribute,
    GL_SetSwapInterval,
    GL_SwapWindow,
    PollEvent,
    WaitEvent,
    HostAddMappings = 77,
};
}  // namespace sdl

// A guest address that is never mapped.
inline constexpr std::uint32_t unmapped_addr = 0x30000000;

class SdlEntries : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_guest_space();
        ASSERT_EQ(map_pages(args_addr, args_size, true, false), args_addr);
        ASSERT_EQ(map_pages(stack_top - 0x10000, 0x10000, true, false), stack_top - 0x10000);
        thread = make_thread(code_addr);
        open_test_log();
        // The defaults, and SDL's hints for controllers without window focus.
        bridge::configure(Settings{});
    }
    void TearDown() override {
        verbose_level = 0;
        SDL_Quit();
        close_log();
    }

    // Serves entry `index` with `args` as its 32-bit arguments (r0..r3, then
    // the stack) and gives r0 afterwards.
    std::uint32_t call(std::uint32_t index, std::initializer_list<std::uint32_t> args = {}) {
        auto& r = thread->regs();
        const std::uint32_t sp = stack_top - 0x100;
        r[13] = sp;
        std::size_t k = 0;
        for (std::uint32_t a : args) {
            if (k < 4)
                r[k] = a;
            else
                std::memcpy(guest_base + sp + 4 * (k - 4), &a, 4);
            ++k;
        }
        EXPECT_TRUE(bridge::serve_sdl(*thread, index));
        return r[0];
    }
    std::int32_t call_signed(std::uint32_t index, std::initializer_list<std::uint32_t> args = {}) {
        return static_cast<std::int32_t>(call(index, args));
    }

    // Guest memory of `size` bytes in the data area, filled with `fill`.
    std::uint32_t alloc(std::uint32_t size, std::uint8_t fill = 0) {
        const std::uint32_t addr = args_addr + next;
        next += (size + 15) & ~15u;
        EXPECT_LE(next, args_size);
        std::memset(guest_base + addr, fill, size);
        return addr;
    }
    std::uint32_t text(const std::string& s) {
        const std::uint32_t addr = alloc(static_cast<std::uint32_t>(s.size() + 1));
        std::memcpy(guest_base + addr, s.c_str(), s.size() + 1);
        return addr;
    }
    template <typename T>
    T read(std::uint32_t addr) const {
        T value;
        std::memcpy(&value, guest_base + addr, sizeof value);
        return value;
    }
    std::string guest_string(std::uint32_t addr) const { return reinterpret_cast<const char*>(guest_base + addr); }
    bool all_bytes(std::uint32_t addr, std::uint32_t size, std::uint8_t byte) const {
        for (std::uint32_t i = 0; i < size; ++i)
            if (guest_base[addr + i] != byte) return false;
        return true;
    }

    std::unique_ptr<cpu::Thread> thread;
    std::uint32_t next = 0;
};

// Whether the test's log holds `line`, and where (-1 when it does not).
inline int log_index(const std::string& line) {
    const auto lines = log_lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return static_cast<int>(i);
    return -1;
}
inline int log_index_prefix(const std::string& prefix) {
    const auto lines = log_lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace test
