#include "bridge/sdl/present.h"

#include <SDL_opengles2.h>

#include <cstring>

#include "bridge/sdl/bridge.h"
#include "bridge/sdl/windows.h"
#include "core/host_services.h"
#include "core/log.h"
#include "host/platform.h"

namespace bridge {

std::int64_t frame_deadline = 0;
std::uint64_t frame_counter = 0;
std::int64_t fps_window_start_ns = 0;
std::uint64_t fps_window_start_frame = 0;
std::vector<KeyRelease> pending_key_releases;

namespace {

// A wait longer than this sleeps first, and wakes this much before the
// deadline to spin the rest.
constexpr std::int64_t sleep_threshold_ns = 2000000;
constexpr std::int64_t spin_margin_ns = 1500000;
// A swap later than this many periods starts the cadence again from now.
constexpr std::int64_t stall_periods = 4;
constexpr std::int64_t fps_window_ns = 5000000000;

void pace(std::uint32_t period) {
    const PacingStep step = plan_pacing(monotonic_ns(), frame_deadline, period);
    if (step.sleep_ns > 0) sleep_ns(step.sleep_ns);
    if (step.spin_until != 0)
        while (monotonic_ns() < step.spin_until) {
        }
    frame_deadline = step.next_deadline;
}

void report_frame_rate() {
    const std::optional<double> rate = close_frame_rate_window(monotonic_ns());
    // VORN_FPSLOG is looked up at each report, so it can be set while the game runs.
    if (rate && (verbose_level != 0 || host::environment("VORN_FPSLOG"))) log_printf("fps: %.1f", *rate);
}

void push_key(std::int32_t key, bool down) {
    SDL_Event event = scripted_key_event(key, down);
    SDL_PushEvent(&event);
}

void press_scripted_keys() {
    for (const FrameEntry& item : key_list) {
        if (item.frame != frame_counter) continue;
        const SDL_Keycode key = SDL_GetKeyFromName(item.text.c_str());
        if (key == SDLK_UNKNOWN) {
            log_printf("VORN_KEYS: unknown key %s", item.text.c_str());
            continue;
        }
        push_key(key, true);
        pending_key_releases.push_back({frame_counter + key_hold_frames, key});
    }
    for (const KeyRelease& release : pending_key_releases)
        if (release.frame == frame_counter) push_key(release.key, false);
    std::erase_if(pending_key_releases, [](const KeyRelease& r) { return r.frame <= frame_counter; });
}

// The host GL entries of the read-back, looked up for every screenshot: the
// GL bridge's own table may not be filled, and the context may have changed.
struct ReadBack {
    PFNGLGETINTEGERVPROC get_integer;
    PFNGLPIXELSTOREIPROC pixel_store;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer;
    PFNGLREADPIXELSPROC read_pixels;
};

std::optional<ReadBack> find_read_back() {
    ReadBack gl{reinterpret_cast<PFNGLGETINTEGERVPROC>(SDL_GL_GetProcAddress("glGetIntegerv")),
                reinterpret_cast<PFNGLPIXELSTOREIPROC>(SDL_GL_GetProcAddress("glPixelStorei")),
                reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer")),
                reinterpret_cast<PFNGLREADPIXELSPROC>(SDL_GL_GetProcAddress("glReadPixels"))};
    if (!gl.get_integer || !gl.pixel_store || !gl.bind_framebuffer || !gl.read_pixels) return std::nullopt;
    return gl;
}

// Reads the default framebuffer into rows of exactly w * 4 bytes. The game's
// pack alignment and framebuffer binding are set aside for the read and put
// back afterwards, so that neither the read nor the game notices the other.
void read_back_buffer(const ReadBack& gl, int w, int h, void* pixels) {
    GLint alignment = 4, framebuffer = 0;
    gl.get_integer(GL_PACK_ALIGNMENT, &alignment);
    gl.get_integer(GL_FRAMEBUFFER_BINDING, &framebuffer);
    gl.pixel_store(GL_PACK_ALIGNMENT, 4);
    gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
    gl.read_pixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.bind_framebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    gl.pixel_store(GL_PACK_ALIGNMENT, alignment);
}

bool screenshot_failed(const std::string& path, const char* why) {
    log_printf("screenshot of frame %llu to %s failed: %s", static_cast<unsigned long long>(frame_counter),
               path.c_str(), why);
    return false;
}

void take_screenshots(SDL_Window* window) {
    for (const FrameEntry& item : shot_list)
        if (item.frame == frame_counter && save_screenshot(window, item.text))
            log_printf("saved frame %llu to %s", static_cast<unsigned long long>(frame_counter), item.text.c_str());
}

}  // namespace

PacingStep plan_pacing(std::int64_t now, std::int64_t deadline, std::uint32_t period) {
    // The first frame, or one after a stall, starts the cadence from now.
    if (deadline == 0 || now - deadline > stall_periods * period) return {0, 0, now + period};
    // A late frame keeps the schedule, so that the next ones catch up.
    if (now >= deadline) return {0, 0, deadline + period};
    const std::int64_t left = deadline - now;
    return {left > sleep_threshold_ns ? left - spin_margin_ns : 0, deadline, deadline + period};
}

std::optional<double> close_frame_rate_window(std::int64_t t) {
    if (fps_window_start_ns == 0) {
        fps_window_start_ns = t;
        fps_window_start_frame = frame_counter;
    }
    const std::int64_t elapsed = t - fps_window_start_ns;
    if (elapsed < fps_window_ns) return std::nullopt;
    const double rate =
        static_cast<double>(frame_counter - fps_window_start_frame) * 1e9 / static_cast<double>(elapsed);
    fps_window_start_ns = t;
    fps_window_start_frame = frame_counter;
    return rate;
}

SDL_Event scripted_key_event(std::int32_t key, bool down) {
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    if (SDL_Window* focus = SDL_GetKeyboardFocus()) event.key.windowID = SDL_GetWindowID(focus);
    return event;
}

bool save_screenshot(SDL_Window* window, const std::string& path) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    if (w <= 0 || h <= 0) return screenshot_failed(path, "the drawable is empty");
    const std::optional<ReadBack> gl = find_read_back();
    if (!gl) return screenshot_failed(path, "no glReadPixels");
    SDL_Surface* bottom_up = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
    SDL_Surface* top_down = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
    bool saved = false;
    // A 32-bit surface's rows are w * 4 bytes apart, as the read writes them.
    if (!bottom_up || !top_down || bottom_up->pitch != w * 4) {
        screenshot_failed(path, SDL_GetError());
    } else {
        // In this format a pixel's bytes are R, G, B, A in memory, as GL writes them.
        read_back_buffer(*gl, w, h, bottom_up->pixels);
        const auto* from = static_cast<const std::uint8_t*>(bottom_up->pixels);
        auto* to = static_cast<std::uint8_t*>(top_down->pixels);
        for (int i = 0; i < h; ++i)
            std::memcpy(to + static_cast<std::ptrdiff_t>(i) * top_down->pitch,
                        from + static_cast<std::ptrdiff_t>(h - 1 - i) * bottom_up->pitch,
                        static_cast<std::size_t>(w) * 4);
        SDL_RWops* file = SDL_RWFromFile(path.c_str(), "wb");
        if (!file)
            screenshot_failed(path, SDL_GetError());
        else if (SDL_SaveBMP_RW(top_down, file, 1) != 0)
            screenshot_failed(path, SDL_GetError());
        else
            saved = true;
    }
    SDL_FreeSurface(bottom_up);
    SDL_FreeSurface(top_down);
    return saved;
}

void sdl_gl_swap_window(std::uint32_t handle) {
    SDL_Window* window = find_window(handle);
    if (!window) return;
    if (target_fps > 0) pace(frame_period_ns(target_fps));
    ++frame_counter;
    report_frame_rate();
    press_scripted_keys();
    take_screenshots(window);
    SDL_GL_SwapWindow(window);
}

void reset_present() {
    frame_deadline = 0;
    frame_counter = 0;
    fps_window_start_ns = 0;
    fps_window_start_frame = 0;
    pending_key_releases.clear();
}

}  // namespace bridge
