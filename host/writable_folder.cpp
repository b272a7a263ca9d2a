// Folders that the runtime itself writes to, the same on every host.
#include <string>
#include <system_error>

#include "host/files.h"

namespace host {

namespace {

// The error of a folder that could not be made: a file in its place, or in
// the place of a folder above it, is reported as such.
int make_failure(Path path, int fallback) {
    std::error_code ec;
    for (; !path.empty(); path = path.parent_path()) {
        const auto status = std::filesystem::status(path, ec);
        if (std::filesystem::exists(status))
            return std::filesystem::is_directory(status) ? fallback : -file_error::not_folder;
        if (path == path.parent_path()) break;
    }
    return fallback;
}

}  // namespace

bool is_folder(const Path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

int make_writable_folder(const Path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!is_folder(path)) {
        // The C runtime's numbers are the classic ones.
        const bool classic = ec && ec.category() == std::generic_category() && ec.value() >= 1 && ec.value() <= 34;
        return make_failure(path, classic ? -ec.value() : -file_error::access);
    }
    // A name of this process's own, so that two runs never meet on it.
    const Path probe = ".vorn12-write-check-" + std::to_string(random_u32());
    OpenMode mode;
    mode.access = FileAccess::write;
    mode.create = mode.exclusive = true;
    const int fd = open_beneath(path, probe, mode);
    if (fd < 0) return fd;
    close_file(fd);
    remove_beneath(path, probe, false);
    return 0;
}

}  // namespace host
