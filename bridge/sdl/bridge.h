// The SDL and host bridge: supervisor calls 0x100000+i, its settings and the
// services its entries share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/entry.h"

struct Settings;

namespace cpu {
class Thread;
}

namespace bridge {

// Serves entry `index` of the SDL and host table; false when there is none.
bool serve_sdl(cpu::Thread& thread, std::uint32_t index);
// The SDL and host table's rows, in order (row i is svc 0x100000 + i).
std::span<const cpu::Entry> sdl_entries();
// Takes the bridge's settings and sets SDL's hints, before any SDL call.
void configure(const Settings& settings);
// Shuts the host SDL down at the end of the run.
void quit();
// Puts the bridge's own state back as it was at start-up (the interned
// strings, the handles given out and what the entries keep), for tests that run many cases in one process (the
// guest memory behind strings and buffers is reset by its owner, host SDL's
// objects by SDL_Quit).
void reset();
// The guest address of a copy of a host text, one copy per distinct text.
std::uint32_t intern_string(const char* text);
// The part of reset() that lives with the interned strings.
void reset_interned_strings();

// An item of VORN_SHOTS or VORN_KEYS: due at buffer swap `frame` (from 1).
struct FrameEntry {
    std::uint64_t frame;
    std::string text;
};
std::vector<FrameEntry> parse_frame_list(const char* text);

extern int target_fps;
extern bool force_windowed;
extern bool force_desktop_gl;
extern std::vector<FrameEntry> shot_list;
extern std::vector<FrameEntry> key_list;

}  // namespace bridge
