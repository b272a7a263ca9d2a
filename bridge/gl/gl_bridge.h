// The OpenGL ES 2 bridge: supervisor calls 0x200000+i.
#pragma once

#include <cstdint>

namespace cpu {
class Thread;
}

namespace bridge {

// Serves entry `index` of the GL table; false when there is none.
bool serve_gl(cpu::Thread& thread, std::uint32_t index);

}  // namespace bridge
