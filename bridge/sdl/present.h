// Entry 44, SDL_GL_SwapWindow: frame pacing, the frame count and its rate,
// the scripted key presses of VORN_KEYS and the screenshots of VORN_SHOTS.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

// A scripted key that goes up at swap `frame`.
struct KeyRelease {
    std::uint64_t frame;
    std::int32_t key;
};

// The presenting state; used from the one thread that owns the GL context.
extern std::int64_t frame_deadline;  // 0 until the first paced swap
extern std::uint64_t frame_counter;  // swaps served so far
extern std::int64_t fps_window_start_ns;
extern std::uint64_t fps_window_start_frame;
extern std::vector<KeyRelease> pending_key_releases;

// A scripted key press is released this many swaps later.
inline constexpr std::uint64_t key_hold_frames = 4;

// The time between paced frames, in ns, for a rate of 1 or more.
constexpr std::uint32_t frame_period_ns(int fps) { return 1000000000u / static_cast<std::uint32_t>(fps); }

// What one paced swap does at time `now`: sleep for sleep_ns (0: none), then
// spin until spin_until (0: none); the deadline then becomes next_deadline.
struct PacingStep {
    std::int64_t sleep_ns;
    std::int64_t spin_until;
    std::int64_t next_deadline;
};
PacingStep plan_pacing(std::int64_t now, std::int64_t deadline, std::uint32_t period);

// The frame-rate window at time t of the current swap: the rate to report
// when the window has lasted five seconds (it then starts again).
std::optional<double> close_frame_rate_window(std::int64_t t);

// The key events that the scripted keys push, with the scancode of the key.
SDL_Event scripted_key_event(std::int32_t key, bool down);

// Writes the frame in the window's back buffer as a 32-bit BMP, top row
// first; false (with a log line) when a step fails.
bool save_screenshot(SDL_Window* window, const std::string& path);

void sdl_gl_swap_window(std::uint32_t window);

// Starts the frame count, pacing and the scripted keys again.
void reset_present();

}  // namespace bridge
