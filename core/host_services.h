// Timing, address waits and folders, as fixed policies over the platform layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
// The data folder: the setting when there is one (VORN12_DATA), else
// "Vorn12" in the roaming application-data folder, else "userdata" beside
// the program.
host::Path data_dir(const std::optional<std::string>& data_setting);
host::Path temp_dir();
// Makes the folder that temp_dir named ready to be the guest's /tmp: a folder
// of this user's that no other user may enter. Anything else by that name (a
// link, a file, another user's folder) ends the run with a fatal error that
// says what to do. A folder that cannot be made is left to the guest file
// system, whose calls under /tmp then fail.
void prepare_temp_dir(const host::Path& dir);

// The millisecond count that wait_on_address hands to the host.
std::uint32_t wait_milliseconds(std::int64_t timeout_ns);
