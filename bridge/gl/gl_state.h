// The bridge's view of the GL context current on the calling thread: the
// buffer bindings that decide whether a pointer argument is an offset or a
// guest address, the vertex arrays that a draw reads, and the GL errors that
// the bridge raised itself. A context is current only on the thread that
// created it, from its creation until that thread creates another (the guest
// has no call that makes a context current), so the state lives with the
// thread and starts afresh with each new context.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>

#include "core/entry.h"

namespace bridge::gl {

// The vertex arrays the bridge follows; a driver with more serves only these.
inline constexpr unsigned tracked_attribs = 32;

// The most errors taken from the driver in one go: a driver that keeps
// reporting errors (a lost context) is not asked for ever.
inline constexpr unsigned max_driver_errors = 16;

// One vertex array as the driver holds it after glVertexAttribPointer.
struct VertexArray {
    std::uint32_t pointer = 0;  // guest address of a client-side array, or an offset into `buffer`
    GLuint buffer = 0;          // the array buffer bound at the call; 0: client-side
    GLint size = 4;
    GLenum type = GL_FLOAT;
    GLboolean normalized = GL_FALSE;
    GLsizei stride = 0;
};

struct ContextState {
    GLuint array_buffer = 0;
    GLuint element_buffer = 0;
    std::uint32_t attribs = 0;   // arrays served: the driver's GL_MAX_VERTEX_ATTRIBS, at most tracked_attribs
    std::uint32_t enabled = 0;   // bit i: array i enabled
    std::uint32_t client = 0;    // bit i: array i is client-side
    bool fixed_attribs = true;   // the driver takes GL_FIXED vertex arrays
    bool desktop = false;        // desktop GL: buffer contents read with glGetBufferSubData
    bool es3 = false;            // OpenGL ES 3 or later: buffer contents read by mapping
    VertexArray arrays[tracked_attribs];
    // Driver entries that read a buffer back, looked up at first use.
    void* read_buffer = nullptr;   // glGetBufferSubData
    void* map_buffer = nullptr;    // glMapBufferRange
    void* unmap_buffer = nullptr;  // glUnmapBuffer
    // Errors raised by the bridge, and the driver's that were pending before
    // them, oldest first; glGetError hands these out before asking the driver.
    GLenum pending[8] = {};
    unsigned pending_count = 0;
};

// The state of the context current on this thread.
ContextState& context_state();

// A fresh state for the context just made current on this thread, with what
// the driver says of it (`fixed_attribs`: whether the context has the
// OpenGL ES 2 compatibility commands).
void start_context_state(bool fixed_attribs);

// Records `error` for the guest's next glGetError, behind the driver's
// errors that are pending now (taken from the driver first, so the guest
// reads them in the order they arose). An error already pending is not
// recorded twice, as the driver does.
void raise_error(GLenum error);

// Moves the driver's pending errors behind the bridge's own, so that the
// next driver error is the next command's.
void take_driver_errors();

// The guest's glGetError: the oldest pending error, else the driver's.
GLenum get_error(const cpu::Entry& entry);

}  // namespace bridge::gl
