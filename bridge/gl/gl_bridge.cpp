#include "bridge/gl/gl_bridge.h"

namespace bridge {

// No entry of the GL table is served yet.
bool gl_dispatch(cpu::Thread&, std::uint32_t) { return false; }

}  // namespace bridge
