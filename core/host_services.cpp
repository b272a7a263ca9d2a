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
    if (data_setting) return host::path_from_utf8(*data_setting);
    host::Path roaming = host::roaming_data_folder();
    if (!roaming.empty()) return roaming / "Vorn12";
    return exe_dir() / "userdata";
}

host::Path temp_dir() {
    host::Path tmp = host::temporary_folder();
    return (tmp.empty() ? exe_dir() : tmp) / "vorn12-tmp";
}

void prepare_temp_dir(const host::Path& dir) {
    // The name is fixed and the host's temporary folder open to every user,
    // so whatever is found there may have been put there by someone else:
    // it is taken only when it cannot have been. Nothing found is removed.
    const char* found = nullptr;
    switch (host::make_private_folder(dir)) {
        case host::PrivateFolder::ready:
        case host::PrivateFolder::failed: return;
        case host::PrivateFolder::link: found = "is a link"; break;
        case host::PrivateFolder::not_folder: found = "is not a folder"; break;
        case host::PrivateFolder::other_owner: found = "belongs to another user"; break;
    }
    fatal_error(
        "The folder for the game's temporary files, %s, %s.\n\nIt must be a folder of your own that no other user "
        "can enter. Remove it, or set TMPDIR to another folder.",
        host::path_to_utf8(dir).c_str(), found);
}
