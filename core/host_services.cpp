#include "core/host_services.h"

#include "core/log.h"
#include "host/files.h"

void init_host() {
    host::request_timer_resolution();
    host::raise_open_file_limit();
    host::console_utf8();
}

std::uint32_t wait_milliseconds(std::int64_t timeout_ns) {
    if (timeout_ns < 0) return host::wait_forever;
    std::int64_t ms = timeout_ns / 1000000 + (timeout_ns % 1000000 != 0);
    // Longer waits are bounded just below the host's "no limit" value.
    return ms >= host::wait_forever ? host::wait_forever - 1 : static_cast<std::uint32_t>(ms);
}

bool wait_on_address(std::uint32_t* word, std::int32_t expected, std::int64_t timeout_ns) {
    // The host wait compares the word itself and returns at once when it
    // differs; the word is never read here, so a guest word unmapped by
    // another thread meanwhile cannot fault the host.
    return host::wait_on_word(word, static_cast<std::uint32_t>(expected), wait_milliseconds(timeout_ns));
}

void wake_address(std::uint32_t* word, std::int32_t count) {
    if (count == 1)
        host::wake_one(word);
    else
        host::wake_all(word);
}

void sleep_ns(std::int64_t ns) {
    if (ns <= 0) {
        host::yield_thread();
        return;
    }
    std::int64_t units = ns / 100 > 0 ? ns / 100 : 1;
    if (!host::sleep_100ns(units)) host::sleep_ms(static_cast<std::uint32_t>(ns / 1000000));
}

std::int64_t monotonic_ns() { return host::monotonic_ns(); }
std::int64_t realtime_ns() { return host::realtime_us() * 1000; }
std::int64_t cpu_clock_ns(host::CpuClock clock) { return host::cpu_time_ns(clock); }
std::int64_t cpu_clock_resolution_ns(host::CpuClock clock) { return host::cpu_time_resolution_ns(clock); }

host::Path exe_dir() { return host::program_path().parent_path(); }

host::Path data_dir(const std::optional<std::string>& data_setting) {
    if (data_setting && !data_setting->empty()) return host::path_from_utf8(*data_setting);
    host::Path roaming = host::roaming_data_folder();
    if (!roaming.empty()) return roaming / "Vorn12";
    return exe_dir() / "userdata";
}

namespace {

// Why a folder could not be made or written, in the user's words.
std::string folder_failure(int error) {
    switch (-error) {
        case host::file_error::not_folder: return "a file is in the way";
        case host::file_error::access:
        case host::file_error::not_permitted: return "access is denied";
        case host::file_error::read_only: return "the file system is read-only";
        case host::file_error::no_space: return "the disk is full";
        case host::file_error::not_found: return "a folder above it is missing";
        default: return "the host's error " + std::to_string(-error);
    }
}

}  // namespace

void prepare_saves_dir(const host::Path& dir) {
    if (int r = host::make_writable_folder(dir); r < 0)
        fatal_error_on_console(
            "The folder for the game's saves, %s, cannot be made or written: %s. Set VORN12_DATA to a folder that "
            "you can write to.",
            host::path_to_utf8(dir).c_str(), folder_failure(r).c_str());
}

std::vector<host::Path> temp_dir_choices() {
    const std::string name = "vorn12-tmp" + host::user_name_suffix();
    std::vector<host::Path> choices;
    for (const host::Path& folder : host::temporary_folders()) choices.push_back(folder / name);
    choices.push_back(exe_dir() / name);
    return choices;
}

host::Path prepare_temp_dir() {
    // The host's temporary folders are open to every user, so whatever is
    // found by the name may have been put there by someone else: it is
    // taken only when it cannot have been. Nothing found is removed.
    std::string passed_over;  // why the folders before were not taken
    for (const host::Path& dir : temp_dir_choices()) {
        const std::string folder = host::path_to_utf8(dir.parent_path());
        std::string why;
        if (!host::is_folder(dir.parent_path())) {
            why = "the temporary folder " + folder + " is not a folder";
        } else {
            const char* found = nullptr;
            switch (host::make_private_folder(dir)) {
                case host::PrivateFolder::ready:
                    if (int r = host::make_writable_folder(dir); r < 0)
                        why = "the temporary folder " + folder + " cannot be written (" + folder_failure(r) + ")";
                    break;
                case host::PrivateFolder::failed:
                    why = "the temporary folder " + folder + " cannot be written";
                    break;
                case host::PrivateFolder::link: found = "is a link"; break;
                case host::PrivateFolder::not_folder: found = "is not a folder"; break;
                case host::PrivateFolder::other_owner: found = "belongs to another user"; break;
            }
            if (found)
                fatal_error(
                    "The folder for the game's temporary files, %s, %s.\n\nIt must be a folder of your own that no "
                    "other user can enter. Remove it, or set %s to another folder.",
                    host::path_to_utf8(dir).c_str(), found, host::temporary_folder_variable());
        }
        if (why.empty()) {
            if (!passed_over.empty())
                log_warning("%s: the game's /tmp is %s instead.", passed_over.c_str(), host::path_to_utf8(dir).c_str());
            return dir;
        }
        passed_over += (passed_over.empty() ? "" : "; ") + why;
    }
    fatal_error_on_console("No folder for the game's temporary files can be made: %s. Set %s to a folder that you "
                           "can write to.",
                           passed_over.c_str(), host::temporary_folder_variable());
}
