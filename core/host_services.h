// Timing, address waits and folders, as fixed policies over the platform layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/platform.h"

void init_host();
// False only when the wait timed out. A negative timeout waits without limit;
// others are rounded up to whole milliseconds.
bool wait_on_address(std::uint32_t* word, std::int32_t expected, std::int64_t timeout_ns);
// Count 1 wakes one waiter; any other count wakes them all.
void wake_address(std::uint32_t* word, std::int32_t count);
// ns <= 0 only yields; otherwise sleeps in 100 ns units, at least one.
void sleep_ns(std::int64_t ns);
std::int64_t monotonic_ns();
std::int64_t realtime_ns();
// The processor time of the whole process or of the calling thread, and the
// step of that clock, in nanoseconds.
std::int64_t cpu_clock_ns(host::CpuClock clock);
std::int64_t cpu_clock_resolution_ns(host::CpuClock clock);
host::Path exe_dir();
// The data folder: the setting when there is one (VORN12_DATA, an empty
// value counting as none), else "Vorn12" in the roaming application-data
// folder, else "userdata" beside the program.
host::Path data_dir(const std::optional<std::string>& data_setting);
// Makes the folder of the game's saves, or ends the run at start (on the
// console and in the error box) when it cannot be made or written: a game
// that ran on would lose every save.
void prepare_saves_dir(const host::Path& dir);
// The folders that may be the guest's /tmp, best first: "vorn12-tmp" (with
// the user id on a host whose temporary folders every user shares) in each
// of the host's temporary folders, then beside the program.
std::vector<host::Path> temp_dir_choices();
// Makes the first of them that can be made a folder of this user's that no
// other user may enter, and returns it; the ones passed over are reported
// (log and standard error). Anything but a folder of the user's own by that
// name (a link, a file, another user's folder) ends the run with a fatal
// error that says what to do; so does a host where none can be made.
host::Path prepare_temp_dir();

// The millisecond count that wait_on_address hands to the host.
std::uint32_t wait_milliseconds(std::int64_t timeout_ns);
