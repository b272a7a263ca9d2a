// The runtime's settings: read once at start-up from the command line and the
// environment, then handed to the parts that need them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/platform.h"

struct Settings {
    host::Path rootfs;                       // --rootfs FOLDER; default "rootfs" beside the program
    std::vector<std::string> game_args;      // every other argument, in order
    int verbose_level = 0;                   // --verbose gives 1; VORN_VERBOSE sets any number
    bool console_echo = false;               // VORN_CONSOLE: log lines also go to standard error
    bool slow_call_log = false;              // VORN_SLOWLOG: supervisor calls over 2 ms are logged
    std::optional<std::string> data_folder;  // VORN12_DATA, a UTF-8 path
    int target_fps = 60;                     // VORN_FPS; 0 or less turns pacing off
    bool windowed = false;                   // VORN_WINDOWED
    bool desktop_gl = false;                 // VORN_GL=desktop
    std::optional<std::string> shots;        // VORN_SHOTS: FRAME:PATH items
    std::optional<std::string> keys;         // VORN_KEYS: FRAME:KEYNAME items
    // VORN_MAP_BUDGET: the most host mappings that guest memory may take (a
    // decimal number; anything else is ignored). It can only lower the
    // default, the host's limit less what the runtime keeps for itself.
    std::optional<std::uint32_t> map_budget;
};

// The value of an environment variable, nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// args are the program's arguments after its name. The options "--rootfs"
// (with a following argument) and "--verbose" are matched exactly; anything
// else, a "--rootfs" with nothing after it included, goes to the game.
Settings read_settings(const std::vector<std::string>& args, const host::Path& program_folder,
                       const EnvironmentLookup& environment);
