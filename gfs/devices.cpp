// The emulated device files: their names, random bytes and the log as the
// guest's standard output and error.
#include "gfs/devices.h"

#include <array>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "core/log.h"
#include "gfs/state.h"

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
    static std::mt19937 engine(static_cast<std::mt19937::result_type>(std::random_device{}()));
    return engine;
}

}  // namespace

std::optional<File::Kind> special_kind(std::string_view path) {
    for (const auto& [name, kind] : device_paths)
        if (path == name) return kind;
    return std::nullopt;
}

void fill_random(std::uint8_t* buffer, std::uint32_t count) {
    std::lock_guard lock(random_mutex);
    auto& engine = random_engine();
    for (std::uint32_t i = 0; i < count; ++i) buffer[i] = static_cast<std::uint8_t>(engine());
}

void write_to_log(const std::uint8_t* buffer, std::uint32_t count) {
    std::string text(reinterpret_cast<const char*>(buffer), count);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) log_printf("%s", text.c_str());
}

}  // namespace gfs
