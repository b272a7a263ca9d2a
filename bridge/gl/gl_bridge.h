// The OpenGL ES 2 bridge: supervisor calls 0x200000+i reach entry i of the
// GL table, the 142 commands of OpenGL ES 2.0 in the order of its header.
#pragma once

#include <cstdint>
#include <span>

#include "core/entry.h"

namespace cpu {
class Thread;
}

namespace bridge {

// Serves entry `index` of the GL table; false when there is none.
bool gl_dispatch(cpu::Thread& thread, std::uint32_t index);

// The GL table's rows, in order (row i is svc 0x200000 + i).
std::span<const cpu::Entry> gl_entries();

// True once the host context is desktop OpenGL 2.1 with shader translation;
// set only by the switch to desktop GL of the window and context calls, never
// set back.
extern bool gl_desktop_fallback;

// The bridge's copies of the GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER
// bindings of the context current on this thread (0: none), as the driver
// holds them. While one is non-zero, the pointer argument of
// glVertexAttribPointer respectively glDrawElements is an offset into the
// bound buffer, not a guest address.
struct GlBufferBindings {
    std::uint32_t array;
    std::uint32_t element;
};
GlBufferBindings gl_buffer_bindings();

// Called right after each successful host context creation, on the thread
// where the new context is current: starts the bridge's state of the context
// (buffer bindings, vertex arrays, pending errors) afresh, logs the driver's
// strings and, in the desktop fallback, sets the context up.
void gl_context_created();

// The host entry of a GL command, by its OpenGL ES 2.0 name: the driver's own,
// or a substitute where the current context does not have the command. Ends
// the run when the driver has neither.
void* gl_lookup(const char* name);

// Forgets every cached entry, this thread's context state and the desktop-GL
// switch (for tests that run many cases in one process).
void reset_gl();

}  // namespace bridge
