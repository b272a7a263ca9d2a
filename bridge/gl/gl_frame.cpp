// The frame every GL command shares: dispatch, the cached host entries, the
// look-up of entries by name with the substitutes a desktop context needs,
// the set-up of each new context and the checks of guest extents.
#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/gl/gl_bridge.h"
#include "bridge/gl/gl_call.h"
#include "bridge/gl/gl_state.h"
#include "core/cpu_thread.h"
#include "core/guest_access.h"
#include "core/guest_memory.h"
#include "core/log.h"

namespace bridge {

bool gl_desktop_fallback = false;

namespace {

// One slot per command, null until the command's first call.
std::array<std::atomic<void*>, gl::command_count> gl_host_entries{};

// What the current context offers, decided once per context: the driver's
// look-up answers for any name, so presence cannot be read from it.
struct ContextCommands {
    bool known = false;
    bool fallbacks = false;       // desktop GL without the ES 2 compatibility commands
    bool fbo_extension = false;   // desktop GL before 3.0: framebuffer objects under their EXT names
};
ContextCommands context_commands;
std::mutex context_commands_mutex;

// The commands that desktop OpenGL has only from 3.0 (or with
// ARB_framebuffer_object); before that they carry an EXT suffix.
constexpr std::string_view framebuffer_commands[] = {
    "glBindFramebuffer",    "glBindRenderbuffer",  "glCheckFramebufferStatus",
    "glDeleteFramebuffers", "glDeleteRenderbuffers", "glFramebufferRenderbuffer",
    "glFramebufferTexture2D", "glGenFramebuffers", "glGenRenderbuffers",
    "glGenerateMipmap",     "glGetFramebufferAttachmentParameteriv", "glGetRenderbufferParameteriv",
    "glIsFramebuffer",      "glIsRenderbuffer",    "glRenderbufferStorage",
};

bool has_extension(const char* extensions, std::string_view name) {
    if (!extensions) return false;
    for (std::string_view rest(extensions); !rest.empty();) {
        const std::size_t space = rest.find(' ');
        if (rest.substr(0, space) == name) return true;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

// The major and minor number at the start of a desktop GL_VERSION text.
std::pair<int, int> desktop_version(const char* text) {
    int major = 0, minor = 0;
    if (text) std::sscanf(text, "%d.%d", &major, &minor);
    return {major, minor};
}

using GetString = const GLubyte*(GL_APIENTRY*)(GLenum);

// A driver string, through the glGetString slot (filled on first use).
const char* host_string(GLenum name) {
    constexpr std::uint32_t get_string_index = 71;
    const auto get_string = gl::host<GetString>(gl_entries()[get_string_index]);
    return reinterpret_cast<const char*>(get_string(name));
}

// Asks the current context what it offers. An OpenGL ES context has every
// OpenGL ES 2.0 command.
ContextCommands examine_context() {
    ContextCommands c;
    c.known = true;
    if (!gl_desktop_fallback) return c;
    const auto [major, minor] = desktop_version(host_string(GL_VERSION));
    const char* extensions = host_string(GL_EXTENSIONS);
    c.fallbacks = !(major > 4 || (major == 4 && minor >= 1) || has_extension(extensions, "GL_ARB_ES2_compatibility"));
    c.fbo_extension = major < 3 && !has_extension(extensions, "GL_ARB_framebuffer_object");
    return c;
}

ContextCommands current_context_commands() {
    std::lock_guard lock(context_commands_mutex);
    if (!context_commands.known) context_commands = examine_context();
    return context_commands;
}

// ---- Substitutes ----------------------------------------------------------

using ClearDepth = void(GL_APIENTRY*)(double);
using DepthRange = void(GL_APIENTRY*)(double, double);

template <typename F>
F desktop_entry(const char* name) {
    // Looked up once, at the first call, and kept even when absent.
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

void GL_APIENTRY fallback_glClearDepthf(GLfloat depth) {
    static const auto clear_depth = desktop_entry<ClearDepth>("glClearDepth");
    if (clear_depth) clear_depth(depth);
}

void GL_APIENTRY fallback_glDepthRangef(GLfloat n, GLfloat f) {
    static const auto depth_range = desktop_entry<DepthRange>("glDepthRange");
    if (depth_range) depth_range(n, f);
}

void GL_APIENTRY fallback_glReleaseShaderCompiler() {}

void GL_APIENTRY fallback_glShaderBinary(GLsizei, const GLuint*, GLenum, const void*, GLsizei) {}

// Fixed answers: the precision of a 32-bit IEEE float for the float kinds,
// of a 32-bit integer for the integer kinds.
void GL_APIENTRY fallback_glGetShaderPrecisionFormat(GLenum, GLenum precision_type, GLint* range, GLint* precision) {
    const bool float_kind = precision_type < GL_LOW_INT;
    if (range) {
        range[0] = float_kind ? 127 : 31;
        range[1] = float_kind ? 127 : 30;
    }
    if (precision) *precision = float_kind ? 23 : 0;
}

struct Substitute {
    const char* name;
    void* entry;
};
const Substitute gl_fallbacks[] = {
    {"glClearDepthf", reinterpret_cast<void*>(&fallback_glClearDepthf)},
    {"glDepthRangef", reinterpret_cast<void*>(&fallback_glDepthRangef)},
    {"glReleaseShaderCompiler", reinterpret_cast<void*>(&fallback_glReleaseShaderCompiler)},
    {"glShaderBinary", reinterpret_cast<void*>(&fallback_glShaderBinary)},
    {"glGetShaderPrecisionFormat", reinterpret_cast<void*>(&fallback_glGetShaderPrecisionFormat)},
};

void* fallback_for(std::string_view name) {
    for (const Substitute& s : gl_fallbacks)
        if (name == s.name) return s.entry;
    return nullptr;
}

bool is_framebuffer_command(std::string_view name) {
    for (std::string_view f : framebuffer_commands)
        if (name == f) return true;
    return false;
}

// The mode the cached entries were looked up in: a switch to desktop GL
// unloads the ES library, so entries of the other mode are dropped.
bool entries_desktop = false;

void forget_entries() {
    for (auto& slot : gl_host_entries) slot.store(nullptr, std::memory_order_relaxed);
    std::lock_guard lock(context_commands_mutex);
    context_commands = {};
}

}  // namespace

// Only the commands that a desktop context may lack ask what the context
// offers; every other name (glGetString among them) goes straight to SDL.
void* gl_lookup(const char* name) {
    void* fallback = fallback_for(name);
    const bool framebuffer = is_framebuffer_command(name);
    if (fallback || framebuffer) {
        const ContextCommands c = current_context_commands();
        if (fallback && c.fallbacks) return fallback;
        if (framebuffer && c.fbo_extension) {
            const std::string ext = std::string(name) + "EXT";
            if (has_extension(host_string(GL_EXTENSIONS), "GL_EXT_framebuffer_object"))
                if (void* e = SDL_GL_GetProcAddress(ext.c_str())) return e;
            fatal_error("the graphics driver has no %s", name);
        }
    }
    if (void* e = SDL_GL_GetProcAddress(name)) return e;
    if (fallback) return fallback;
    fatal_error("the graphics driver has no %s", name);
}

void gl_context_created() {
    if (entries_desktop != gl_desktop_fallback) {
        forget_entries();
        entries_desktop = gl_desktop_fallback;
    }
    ContextCommands c = examine_context();
    {
        std::lock_guard lock(context_commands_mutex);
        context_commands = c;
    }
    gl::start_context_state(!c.fallbacks);
    auto text = [](GLenum name) {
        const char* s = host_string(name);
        return s ? s : "";
    };
    const std::string vendor = text(GL_VENDOR), renderer = text(GL_RENDERER), version = text(GL_VERSION);
    log_printf("GL: %s | %s | %s%s", vendor.c_str(), renderer.c_str(), version.c_str(),
               gl_desktop_fallback ? " (desktop GL fallback)" : "");
    if (gl_desktop_fallback) {
        using Enable = void(GL_APIENTRY*)(GLenum);
        using GetError = GLenum(GL_APIENTRY*)();
        auto enable = reinterpret_cast<Enable>(SDL_GL_GetProcAddress("glEnable"));
        auto get_error = reinterpret_cast<GetError>(SDL_GL_GetProcAddress("glGetError"));
        if (enable) {
            enable(0x8642);  // GL_VERTEX_PROGRAM_POINT_SIZE
            enable(0x8861);  // GL_POINT_SPRITE
        }
        if (get_error)
            for (unsigned i = 0; i < gl::max_driver_errors && get_error() != GL_NO_ERROR; ++i) {
            }
    }
}

void reset_gl() {
    forget_entries();
    entries_desktop = false;
    gl_desktop_fallback = false;
    gl::context_state() = {};
}

GlBufferBindings gl_buffer_bindings() {
    const gl::ContextState& s = gl::context_state();
    return {s.array_buffer, s.element_buffer};
}

bool gl_dispatch(cpu::Thread& thread, std::uint32_t index) {
    const std::span<const cpu::Entry> table = gl_entries();
    if (index >= table.size()) return false;
    const cpu::Entry& e = table[index];
    e.handler(thread, e);
    return true;
}

namespace gl {

void* host_entry(const cpu::Entry& entry) {
    std::atomic<void*>& slot = gl_host_entries[entry.number];
    void* e = slot.load(std::memory_order_relaxed);
    if (!e) {
        e = gl_lookup(entry.name);
        slot.store(e, std::memory_order_relaxed);
    }
    return e;
}

void not_mapped(const cpu::Entry& entry, std::uint64_t addr, std::uint64_t bytes) {
    if (cpu::Thread* t = cpu::current_thread()) t->dump_state();
    fatal_error("%s: guest memory at %08llx (%llu bytes) is not mapped", entry.name,
                static_cast<unsigned long long>(addr), static_cast<unsigned long long>(bytes));
}

void* checked_address(const cpu::Entry& entry, std::uint32_t addr, std::uint64_t bytes) {
    if (addr == 0) return nullptr;
    if (!cpu::guest_extent_mapped(addr, bytes)) not_mapped(entry, addr, bytes);
    return guest_base + addr;
}

void* required_address(const cpu::Entry& entry, std::uint64_t addr, std::uint64_t bytes) {
    if (bytes == 0) return guest_ptr(static_cast<std::uint32_t>(addr));
    if (addr >= space_size || !cpu::guest_extent_mapped(static_cast<std::uint32_t>(addr), bytes))
        not_mapped(entry, addr, bytes);
    return guest_base + addr;
}

GLint current_integer(GLenum name) {
    using GetIntegerv = void(GL_APIENTRY*)(GLenum, GLint*);
    static const cpu::Entry get_integerv{63, "glGetIntegerv", nullptr};
    GLint value = 0;
    host<GetIntegerv>(get_integerv)(name, &value);
    return value;
}

}  // namespace gl

}  // namespace bridge
