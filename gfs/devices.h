// Internal to the guest file system: what the emulated devices do with data.
#pragma once

#include <cstdint>

namespace gfs {

// The operations have checked that the guest buffer is mapped over its whole
// count; both give false when another thread unmapped part of it meanwhile.

// Fills the guest buffer from the random engine, one draw per byte.
bool fill_random(std::uint32_t buffer, std::uint32_t count);
// One log line of standard output or error text from the guest buffer,
// without its final line breaks and cut to the log's line limit; nothing
// when no text is left.
bool write_to_log(std::uint32_t buffer, std::uint32_t count);

}  // namespace gfs
