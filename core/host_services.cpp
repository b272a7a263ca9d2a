#include "core/host_services.h"

void init_host() {
    host::request_timer_resolution();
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

host::Path data_dir() {
    if (auto v = host::environment("VORN12_DATA")) return host::path_from_utf8(*v);
    host::Path roaming = host::roaming_data_folder();
    if (!roaming.empty()) return roaming / "Vorn12";
    return exe_dir() / "userdata";
}

host::Path temp_dir() {
    host::Path tmp = host::temporary_folder();
    return (tmp.empty() ? exe_dir() : tmp) / "vorn12-tmp";
}
