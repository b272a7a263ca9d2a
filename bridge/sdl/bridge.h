// The SDL and host bridge: supervisor calls 0x100000+i.
#pragma once

#include <cstdint>

namespace cpu {
class Thread;
}

namespace bridge {

// Serves entry `index` of the SDL and host table; false when there is none.
bool dispatch(cpu::Thread& thread, std::uint32_t index);
// Shuts the host SDL down at the end of the run.
void quit();

}  // namespace bridge
