#include "bridge/gl/gl_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bridge/gl/gl_bridge.h"
#include "bridge/gl/gl_call.h"

namespace bridge::gl {

namespace {

thread_local ContextState state;

constexpr std::uint32_t get_error_index = 60;
constexpr std::uint32_t get_string_index = 71;

using GetError = GLenum(GL_APIENTRY*)();

void push(ContextState& s, GLenum error) {
    GLenum* end = s.pending + s.pending_count;
    if (std::find(s.pending, end, error) != end || s.pending_count == std::size(s.pending)) return;
    s.pending[s.pending_count++] = error;
}

}  // namespace

ContextState& context_state() { return state; }

void start_context_state(bool fixed_attribs) {
    state = ContextState{};
    const GLint attribs = current_integer(GL_MAX_VERTEX_ATTRIBS);
    state.attribs = static_cast<std::uint32_t>(std::clamp<GLint>(attribs, 0, tracked_attribs));
    state.fixed_attribs = fixed_attribs;
    state.desktop = gl_desktop_fallback;
    const auto get_string = host<const GLubyte*(GL_APIENTRY*)(GLenum)>(gl_entries()[get_string_index]);
    const auto* version = reinterpret_cast<const char*>(get_string(GL_VERSION));
    int major = 0;
    state.es3 = !state.desktop && version && std::sscanf(version, "OpenGL ES %d", &major) == 1 && major >= 3;
    take_driver_errors();  // the queries above leave nothing for the guest
    state.pending_count = 0;
}

void take_driver_errors() {
    const auto driver_error = host<GetError>(gl_entries()[get_error_index]);
    for (unsigned i = 0; i < max_driver_errors; ++i) {
        const GLenum e = driver_error();
        if (e == GL_NO_ERROR) return;
        push(state, e);
    }
}

void raise_error(GLenum error) {
    take_driver_errors();
    push(state, error);
}

GLenum get_error(const cpu::Entry& entry) {
    ContextState& s = state;
    if (s.pending_count == 0) return host<GetError>(entry)();
    const GLenum e = s.pending[0];
    std::memmove(s.pending, s.pending + 1, (--s.pending_count) * sizeof(GLenum));
    return e;
}

}  // namespace bridge::gl
