// Internal to the guest file system: what the emulated devices do with data.
#pragma once

#include <cstdint>

namespace gfs {

// Fills the buffer from the random engine, one draw per byte.
void fill_random(std::uint8_t* buffer, std::uint32_t count);
// One log line of standard output or error text, without its final line
// breaks; nothing when no text is left.
void write_to_log(const std::uint8_t* buffer, std::uint32_t count);

}  // namespace gfs
