// The emulated device files: their names, random bytes and the log as the
// guest's standard output and error.
#include "gfs/devices.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "core/guest_access.h"
#include "core/log.h"
#include "gfs/state.h"
#include "host/platform.h"

namespace gfs {

namespace {

constexpr std::array<std::pair<std::string_view, File::Kind>, 6> device_paths = {{
    {"/dev/null", File::Kind::Null},
    {"/dev/zero", File::Kind::Null},  // reads give end of file, not zeros
    {"/dev/random", File::Kind::Random},
    {"/dev/urandom", File::Kind::Random},
    {"/dev/stdout", File::Kind::Stdout},
    {"/dev/stderr", File::Kind::Stderr},
}};

std::mutex random_mutex;

std::mt19937& random_engine() {
    static std::mt19937 engine(static_cast<std::mt19937::result_type>(host::random_u32()));
    return engine;
}

// The most bytes of one log line that the log keeps.
constexpr std::uint32_t log_line_limit = 8191;

// Where the text of a guest buffer ends once its final line breaks are left
// off, found from the end a chunk at a time; nullopt when a chunk is no
// longer mapped.
std::optional<std::uint32_t> text_end(std::uint32_t buffer, std::uint32_t count) {
    std::uint32_t end = count;
    while (end > 0) {
        const std::uint32_t n = std::min(end, cpu::guest_chunk_size);
        std::uint32_t kept = n;
        bool mapped = cpu::with_guest_range(buffer + end - n, n, [&](const std::uint8_t* p) {
            while (kept > 0 && p[kept - 1] == '\n') --kept;
        });
        if (!mapped) return std::nullopt;
        end -= n - kept;
        if (kept > 0) break;
    }
    return end;
}

}  // namespace

std::optional<File::Kind> special_kind(std::string_view path) {
    for (const auto& [name, kind] : device_paths)
        if (path == name) return kind;
    return std::nullopt;
}

bool fill_random(std::uint32_t buffer, std::uint32_t count) {
    std::lock_guard lock(random_mutex);
    auto& engine = random_engine();
    return cpu::fill_guest_from(buffer, count, [&](std::uint8_t* out, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(engine());
    });
}

bool write_to_log(std::uint32_t buffer, std::uint32_t count) {
    auto end = text_end(buffer, count);
    if (!end) return false;
    if (*end == 0) return true;
    std::string text(std::min(*end, log_line_limit), '\0');
    if (!cpu::copy_from_guest(text.data(), buffer, static_cast<std::uint32_t>(text.size()))) return false;
    log_printf("%s", text.c_str());  // ends at a NUL byte, as a C text does
    return true;
}

}  // namespace gfs
