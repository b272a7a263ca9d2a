// Guest buffers that host reads and writes fill or take directly: checked
// against the page map before the host call (the host answers a page that
// goes away meanwhile with an error of its own).
#include "core/guest_memory.h"
#include "gfs/state.h"

namespace gfs {

std::uint8_t* guest_buffer(std::uint32_t address, std::uint32_t length) {
    if (length == 0) return guest_base + address;
    return is_mapped(address, length) ? guest_base + address : nullptr;
}

}  // namespace gfs
