// The bridge's settings, read once from the environment at start-up.
#include <SDL.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "bridge/sdl/audio.h"
#include "bridge/sdl/basic_calls.h"
#include "bridge/sdl/bridge.h"
#include "bridge/sdl/handle_table.h"
#include "bridge/sdl/input.h"
#include "bridge/sdl/present.h"
#include "bridge/sdl/surfaces.h"
#include "bridge/sdl/windows.h"
#include "core/settings.h"

namespace bridge {

int target_fps = 60;
bool force_windowed = false;
bool force_desktop_gl = false;
std::vector<FrameEntry> shot_list;
std::vector<FrameEntry> key_list;

namespace {

// strtoull's reading: leading blanks, one sign ('-' negates modulo 2^64),
// digits up to the first other character. False when there are no digits.
bool read_frame_number(std::string_view text, std::uint64_t* value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        unsigned d = static_cast<unsigned>(text[i] - '0');
        if (v > (UINT64_MAX - d) / 10) return false;  // beyond 64 bits
        v = v * 10 + d;
    }
    if (digits == 0) return false;
    *value = negative ? 0 - v : v;
    return true;
}

}  // namespace

std::vector<FrameEntry> parse_frame_list(const char* text) {
    std::vector<FrameEntry> list;
    if (!text) return list;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) continue;
        std::uint64_t frame;
        // An item whose frame is no number (or does not fit in 64 bits)
        // names no frame and is skipped like an item without a colon.
        if (!read_frame_number(item.substr(0, colon), &frame)) continue;
        list.push_back({frame, std::string(item.substr(colon + 1))});
    }
    return list;
}

void configure(const Settings& settings) {
    target_fps = settings.target_fps;
    force_windowed = settings.windowed;
    force_desktop_gl = settings.desktop_gl;
    shot_list = parse_frame_list(settings.shots ? settings.shots->c_str() : nullptr);
    key_list = parse_frame_list(settings.keys ? settings.keys->c_str() : nullptr);
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS", "0");
}

void quit() { SDL_Quit(); }

void reset() {
    reset_interned_strings();
    reset_audio();
    reset_surfaces();
    reset_basic_calls();
    reset_windows();
    reset_present();
    reset_input();
    for (HandleTable* table : {&window_handles, &context_handles, &controller_handles, &stream_handles})
        table->reset();
}

}  // namespace bridge
