/*
 * Fills one Settings value from the arguments first and the environment second, so VORN_VERBOSE
 * overrides --verbose. Variables come only through the lookup passed in, and nothing is reported
 * as an error: unusable values fall back or read as 0.
 */
#include "core/settings.h"

#include <cstdlib>

namespace {

// A decimal number of digits only that fits in 32 bits; nullopt otherwise.
std::optional<std::uint32_t> decimal(const std::string& text) {
    // 4294967295 has 10 digits. The limit also keeps value far from 64-bit overflow; 9999999999
    // passes here and is refused after the loop.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

Settings read_settings(const std::vector<std::string>& args, const host::Path& program_folder,
                       const EnvironmentLookup& environment) {
    Settings s;
    s.rootfs = program_folder / "rootfs";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rootfs" && i + 1 < args.size()) {
            s.rootfs = host::path_from_utf8(args[++i]);
        } else if (args[i] == "--verbose") {
            s.verbose_level = 1;
        } else {
            s.game_args.push_back(args[i]);
        }
    }
    if (auto v = environment("VORN_VERBOSE")) s.verbose_level = std::atoi(v->c_str());
    // Being set is what counts: VORN_CONSOLE=0 turns the echo on too.
    s.console_echo = environment("VORN_CONSOLE").has_value();
    s.slow_call_log = environment("VORN_SLOWLOG").has_value();
    s.data_folder = environment("VORN12_DATA");
    // Text that is no number gives 0, which turns pacing off rather than keeping 60.
    if (auto fps = environment("VORN_FPS")) s.target_fps = std::atoi(fps->c_str());
    s.windowed = environment("VORN_WINDOWED").has_value();
    if (auto gl = environment("VORN_GL")) s.desktop_gl = *gl == "desktop";
    s.shots = environment("VORN_SHOTS");
    s.keys = environment("VORN_KEYS");
    // A malformed number leaves nullopt, the same as an unset variable.
    if (auto budget = environment("VORN_MAP_BUDGET")) s.map_budget = decimal(*budget);
    return s;
}
