// The OpenGL ES 2 bridge: supervisor calls 0x200000+i.
#pragma once

#include <cstdint>

namespace cpu {
class Thread;
}

namespace bridge {

// Serves entry `index` of the GL table; false when there is none.
bool serve_gl(cpu::Thread& thread, std::uint32_t index);

// True once the host context is desktop OpenGL 2.1 with shader translation;
// set only by the switch to desktop GL of the window and context calls, never
// set back.
extern bool gl_desktop_fallback;

// Called right after each successful host context creation, on the thread
// where the new context is current: resets the bridge's buffer bindings,
// logs the driver's strings and, in the desktop fallback, sets the context up.
void gl_context_created();

}  // namespace bridge
