// The GL table: the OpenGL ES 2.0 commands in the order of the ES 2.0 header
// (svc 0x200000 + index). No command is served yet, so the table has no rows
// and every GL call is an unknown supervisor call.
#include "bridge/gl/gl_bridge.h"

#include <span>

#include "core/cpu_thread.h"
#include "core/entry.h"

namespace bridge {

namespace {

constexpr std::span<const cpu::Entry> gl_table{};

}  // namespace

bool gl_desktop_fallback = false;

void gl_context_created() {}

bool serve_gl(cpu::Thread& thread, std::uint32_t index) {
    if (index >= gl_table.size()) return false;
    const cpu::Entry& e = gl_table[index];
    e.handler(thread, e);
    return true;
}

}  // namespace bridge
