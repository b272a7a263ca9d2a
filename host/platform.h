// The platform layer: everything the runtime needs of the host operating
// system, behind one interface free of host-specific types. Each host has one
// implementation file beside this header (platform_linux.cpp,
// platform_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// ---- Entry ----------------------------------------------------------------

// The program's own entry, defined by the program (app/main.cpp) and called
// by the host's entry point (entry_*.cpp) with the command-line arguments
// that follow the program's name, as UTF-8. Its result is the exit code.
int program_main(std::vector<std::string> arguments);

// A host path. Guest and configuration texts are UTF-8; convert with the two
// functions below, never by reinterpreting bytes.
using Path = std::filesystem::path;

Path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const Path& path);

// ---- Virtual memory -------------------------------------------------------

// Reserves `size` bytes of address space with no access. Null when refused.
void* reserve_memory(std::size_t size);
// Makes [addr, addr + size) readable and writable with fresh pages that read
// as zero. On failure returns false and stores the host's error code.
bool commit_memory(void* addr, std::size_t size, unsigned long* error);
// Gives the pages back and makes them inaccessible; a later commit reads zero.
void decommit_memory(void* addr, std::size_t size);
// The most mappings the host lets one process have, counting every stretch
// of address space that differs from its neighbours (committed or reserved);
// nullopt when the host sets no such limit.
std::optional<std::uint64_t> max_mappings();

// ---- Address waits --------------------------------------------------------

inline constexpr std::uint32_t wait_forever = 0xFFFFFFFF;

// Sleeps while *word == expected, for at most `milliseconds` (wait_forever:
// no limit). Returns false only when the time ran out; a wake, a spurious
// return, a word that already differs or one that cannot be read give true.
// The comparison is the host's own, so an inaccessible word never faults.
bool wait_on_word(const std::uint32_t* word, std::uint32_t expected, std::uint32_t milliseconds);
void wake_one(const std::uint32_t* word);
void wake_all(const std::uint32_t* word);
// Tests only: how many threads wait on the word, where this layer queues
// the waiters itself; -1 where the host's kernel keeps the queues.
int queued_waiters(const std::uint32_t* word);

// ---- Time -----------------------------------------------------------------

// Asks for a 1 ms scheduler resolution where the host has such a setting.
void request_timer_resolution();
// Lets the process hold as many open files as the host allows it (the guest's
// descriptors are host descriptors, and its own limit is 1024 and more).
void raise_open_file_limit();
// Sleeps for `units` of 100 ns with the host's finest timer. False when the
// host could not arm such a timer (the caller then falls back to sleep_ms).
bool sleep_100ns(std::int64_t units);
void sleep_ms(std::uint32_t milliseconds);
void yield_thread();

// The number of hardware threads the host can run at once; 0 when unknown.
unsigned hardware_threads();

// A fixed-origin, never-decreasing clock in nanoseconds.
std::int64_t monotonic_ns();
// Whole microseconds since 1970-01-01 00:00 UTC.
std::int64_t realtime_us();

// The processor time used so far, in nanoseconds: by every thread of the
// process together, or by the calling thread. Sleeps and waits do not count.
// The process's time is never below the calling thread's, read before it.
enum class CpuClock { process, thread };
std::int64_t cpu_time_ns(CpuClock clock);
// The step in which that clock advances, in nanoseconds; at least 1.
std::int64_t cpu_time_resolution_ns(CpuClock clock);

// ---- Folders and environment ---------------------------------------------

// The running program's full path; empty when it cannot be read.
Path program_path();
// The user's roaming application-data folder; empty when the host has none.
Path roaming_data_folder();
// The host's temporary folders for this user, best first, as they are set,
// whether or not they exist: on Linux the one that TMPDIR names (when set)
// and /tmp; on Windows the one that TMP (or TEMP) names.
std::vector<Path> temporary_folders();
// The environment variable that names the first of them.
const char* temporary_folder_variable();
// Where every user shares the temporary folders (Linux), "-" and the user
// id, which keeps this user's names in them apart from other users'; empty
// where each user has a temporary folder of their own (Windows).
std::string user_name_suffix();
// An environment variable as UTF-8; nullopt when it does not exist.
std::optional<std::string> environment(const char* name);

// The case rule of the host's file names: a name in this form is the same
// for every spelling that the host takes as one name (upper case on a host
// whose names ignore case, the name itself where case matters).
std::string name_key(std::string_view utf8);

// ---- Randomness -----------------------------------------------------------

// 32 bits from the host's cryptographic random source.
std::uint32_t random_u32();

// ---- User interface and process -----------------------------------------

// Switches the console's output to UTF-8 where the host has such a setting.
void console_utf8();
// Shows a modal error box and returns true when it was closed; false, at
// once, when no box can be shown here.
bool show_error_message(const std::string& title_utf8, const std::string& text_utf8);
// Ends the process at once: no destructor, handler or stream flush runs.
[[noreturn]] void exit_process(std::uint32_t code);

}  // namespace host
