// Guest arguments: path texts, and buffers that host reads and writes fill
// or take directly, checked against the page map before the host call (the
// host answers a page that goes away meanwhile with an error of its own).
#include "core/guest_memory.h"
#include "core/guest_text.h"
#include "gfs/state.h"

namespace gfs {

int read_path_text(std::uint32_t address, std::string& text) {
    if (address == 0) return -L_EFAULT;
    if (auto copy = guest_text_copy(address, path_max)) {
        text = std::move(*copy);
        return 0;
    }
    // As Linux reads a path: path_max readable bytes with no NUL among them
    // are too long, however the memory after them is mapped.
    return is_mapped(address, path_max) ? -L_ENAMETOOLONG : -L_EFAULT;
}

int read_path(int dirfd, std::uint32_t address, ResolvedPath& out) {
    std::string text;
    if (int error = read_path_text(address, text)) return error;
    return resolve(dirfd, text, out);
}

std::uint8_t* guest_buffer(std::uint32_t address, std::uint32_t length) {
    if (length == 0) return guest_base + address;
    return is_mapped(address, length) ? guest_base + address : nullptr;
}

}  // namespace gfs
