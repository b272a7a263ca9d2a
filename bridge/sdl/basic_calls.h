// Entries 0 to 15: initialisation, error texts, version, time and delays,
// and keyboard names.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "core/guest_args.h"

namespace cpu {
class Thread;
struct Entry;
}  // namespace cpu

namespace bridge {

std::int32_t sdl_init(std::uint32_t flags);
std::int32_t sdl_init_subsystem(std::uint32_t flags);
// The game's SDL_Quit: host SDL stays up until the process ends.
void sdl_quit();
std::uint32_t sdl_was_init(std::uint32_t flags);
void sdl_get_version(cpu::Thread& thread, const cpu::Entry& entry, cpu::GuestOut<SDL_version> version);
void sdl_clear_error();
std::int32_t sdl_error(std::int32_t code);
// The host's error text, copied into the next of eight rotating guest buffers.
cpu::GuestAddr sdl_get_error();
cpu::GuestAddr sdl_get_current_audio_driver();
cpu::GuestAddr sdl_get_current_video_driver();
std::int32_t sdl_get_hint_boolean(const cpu::Entry& entry, cpu::GuestAddr name, std::int32_t default_value);
std::uint32_t sdl_get_ticks();
void sdl_delay(std::uint32_t milliseconds);
std::int32_t sdl_get_mod_state();
std::int32_t sdl_get_key_from_name(const cpu::Entry& entry, cpu::GuestAddr name);
cpu::GuestAddr sdl_get_key_name(std::int32_t key);

// The nanoseconds that SDL_Delay sleeps for a count of milliseconds.
constexpr std::int64_t delay_ns(std::uint32_t milliseconds) {
    return static_cast<std::int64_t>(milliseconds) * 1000000;
}

// The size of each SDL error-text buffer and how many rotate.
inline constexpr std::uint32_t error_buffer_size = 1024;
inline constexpr unsigned error_buffer_count = 8;

// Forgets the error buffers (whose guest memory the heap's reset releases).
void reset_basic_calls();

}  // namespace bridge
