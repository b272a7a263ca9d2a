// Guest paths and buffers as the operations receive them: checked against
// the page map before any byte is touched.
#include "core/guest_memory.h"
#include "core/guest_text.h"
#include "gfs/state.h"

namespace gfs {

std::optional<std::string> guest_path(std::uint32_t address) { return guest_text_copy(address); }

std::uint8_t* guest_buffer(std::uint32_t address, std::uint32_t length) {
    if (length == 0) return guest_base + address;
    return is_mapped(address, length) ? guest_base + address : nullptr;
}

}  // namespace gfs
