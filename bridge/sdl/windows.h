// Entries 24 to 43: windows, display modes, cursor, screen saver, message
// box, GL contexts and GL attributes; and the one-way switch from OpenGL ES 2
// to desktop OpenGL 2.1.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <map>
#include <string>

#include "core/guest_args.h"

namespace cpu {
class Thread;
struct Entry;
}  // namespace cpu

namespace bridge {

// The arguments with which the bridge created a window, after its own
// adjustments: what a re-creation for desktop OpenGL uses again.
struct WindowParams {
    std::string title;
    std::int32_t x, y, w, h;
    std::uint32_t flags;
};

// The parameters of every window created, by handle; kept after the window
// is destroyed. Used from the game's one window thread only.
extern std::map<std::uint32_t, WindowParams> window_params;

// The guest's SDL_DisplayMode: the host's, with a 32-bit driver-data pointer.
struct GuestDisplayMode {
    std::uint32_t format;
    std::int32_t w;
    std::int32_t h;
    std::int32_t refresh_rate;
    std::uint32_t driverdata;
};
static_assert(sizeof(GuestDisplayMode) == 20);

SDL_Window* find_window(std::uint32_t handle);
// Host SDL_CreateWindow, retried once for desktop OpenGL when an OpenGL
// window cannot be made while still on OpenGL ES.
SDL_Window* create_window(const WindowParams& params);
// From OpenGL ES 2 to desktop OpenGL 2.1, once per run; later calls do nothing.
void enter_desktop_gl();

std::uint32_t sdl_create_window(const cpu::Entry& entry, cpu::GuestAddr title, std::int32_t x, std::int32_t y,
                                std::int32_t w, std::int32_t h, std::uint32_t flags);
void sdl_destroy_window(std::uint32_t window);
std::int32_t sdl_get_window_display_index(std::uint32_t window);
std::int32_t sdl_get_window_display_mode(const cpu::Entry& entry, std::uint32_t window,
                                         cpu::GuestOut<GuestDisplayMode> mode);
std::int32_t sdl_get_desktop_display_mode(const cpu::Entry& entry, std::int32_t display,
                                          cpu::GuestOut<GuestDisplayMode> mode);
std::uint32_t sdl_get_window_flags(std::uint32_t window);
void sdl_get_window_size(cpu::Thread& thread, const cpu::Entry& entry, std::uint32_t window,
                         cpu::GuestOut<std::int32_t> w, cpu::GuestOut<std::int32_t> h);
std::int32_t sdl_set_window_display_mode(const cpu::Entry& entry, std::uint32_t window,
                                         cpu::GuestIn<GuestDisplayMode> mode);
std::int32_t sdl_set_window_fullscreen(std::uint32_t window, std::uint32_t flags);
void sdl_set_window_position(std::uint32_t window, std::int32_t x, std::int32_t y);
void sdl_set_window_size(std::uint32_t window, std::int32_t w, std::int32_t h);
std::int32_t sdl_show_cursor(std::int32_t toggle);
void sdl_disable_screen_saver();
std::int32_t sdl_show_simple_message_box(const cpu::Entry& entry, std::uint32_t flags, cpu::GuestAddr title,
                                         cpu::GuestAddr message, std::uint32_t parent);
std::uint32_t sdl_gl_create_context(std::uint32_t window);
void sdl_gl_delete_context(std::uint32_t context);
void sdl_gl_get_drawable_size(cpu::Thread& thread, const cpu::Entry& entry, std::uint32_t window,
                              cpu::GuestOut<std::int32_t> w, cpu::GuestOut<std::int32_t> h);
std::int32_t sdl_gl_load_library(cpu::GuestAddr path);
std::int32_t sdl_gl_set_attribute(std::uint32_t attribute, std::int32_t value);
std::int32_t sdl_gl_set_swap_interval(std::int32_t interval);

// Forgets the window parameters and leaves desktop OpenGL (host SDL's own GL
// state is reset by its owner, through SDL_Quit).
void reset_windows();

}  // namespace bridge
