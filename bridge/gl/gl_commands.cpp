#include "bridge/gl/gl_commands.h"

#include <SDL.h>

#include <bit>
#include <cstring>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bridge/gl/gl_bridge.h"
#include "bridge/gl/gl_call.h"
#include "bridge/gl/gl_names.h"
#include "bridge/gl/gl_state.h"
#include "bridge/gl/translate_shader_source.h"
#include "bridge/sdl/bridge.h"
#include "core/cpu_thread.h"
#include "core/guest_access.h"
#include "core/guest_text.h"
#include "core/log.h"

namespace bridge::gl {

namespace {

// An extent of n elements of `size` bytes; a negative count reaches the host
// unchanged (it raises GL_INVALID_VALUE and reads nothing), so it needs no
// memory.
std::uint64_t extent(std::int64_t n, std::uint64_t size) { return n > 0 ? std::uint64_t(n) * size : 0; }

// Being noreturn lets callers dereference their optional right after the failure branch. The
// thread state is dumped first because fatal_error does not come back, and only if a guest thread
// is current.
[[noreturn]] void bad_text(const Entry& entry, std::uint32_t addr) {
    if (cpu::Thread* t = cpu::current_thread()) t->dump_state();
    fatal_error("%s: guest text at %08x is not mapped", entry.name, addr);
}

// A NUL-terminated guest text copied to the host; a text that does not lie in
// mapped memory ends the run.
std::string guest_text(const Entry& entry, std::uint32_t addr) {
    // Address 0 gives an empty text, so callers that must tell a null name from an empty one test
    // the address again when they call the host.
    if (addr == 0) return {};
    std::optional<std::string> text = guest_text_copy(addr);
    if (!text) bad_text(entry, addr);
    return *text;
}

// The bytes of a width x height pixel rectangle whose pixels take `pixel`
// bytes, with rows aligned as the driver's pack or unpack alignment says
// (the only pixel-store state that the guest can change); 0 for an empty one.
std::uint64_t pixel_extent(GLsizei width, GLsizei height, std::uint32_t pixel, GLenum alignment_name) {
    if (width <= 0 || height <= 0) return 0;
    const GLint alignment = current_integer(alignment_name);
    const std::uint64_t align = alignment == 1 || alignment == 2 || alignment == 4 || alignment == 8 ? alignment : 4;
    const std::uint64_t row = std::uint64_t(width) * pixel;
    const std::uint64_t stride = (row + align - 1) / align * align;
    return stride * std::uint64_t(height - 1) + row;
}

// A command refused before the driver sees it; the guest reads the error
// from glGetError.
void refuse(GLenum error) { raise_error(error); }

template <typename F>
F entry_of(std::uint32_t index) {
    return host<F>(gl_entries()[index]);
}
constexpr std::uint32_t bind_buffer_index = 3, get_vertex_attribiv_index = 78, vertex_attrib_pointer_index = 140;

}  // namespace

// ---- Buffers -----------------------------------------------------------------

// OpenGL ES 2.0 has two buffer targets; a driver with more would make the
// pointers of other commands offsets into buffers the bridge does not follow.
// The copy is what the driver holds after the call, so a bind that the
// driver refused (or ignored, with no current context) changes nothing.
void bind_buffer(const Entry& e, GLenum target, GLuint buffer) {
    ContextState& s = context_state();
    GLuint* copy = target == GL_ARRAY_BUFFER ? &s.array_buffer : target == GL_ELEMENT_ARRAY_BUFFER ? &s.element_buffer : nullptr;
    if (!copy) return refuse(GL_INVALID_ENUM);
    host<void(GL_APIENTRY*)(GLenum, GLuint)>(e)(target, buffer);
    *copy = static_cast<GLuint>(
        current_integer(target == GL_ARRAY_BUFFER ? GL_ARRAY_BUFFER_BINDING : GL_ELEMENT_ARRAY_BUFFER_BINDING));
}

void buffer_data(const Entry& e, GLenum target, GuestPtrdiff size, GuestAddr data, GLenum usage) {
    const auto p = checked<const void>(e, data.value, extent(size.value, 1));
    host<void(GL_APIENTRY*)(GLenum, GLsizeiptr, const void*, GLenum)>(e)(target, size.value, p, usage);
}

void buffer_sub_data(const Entry& e, GLenum target, GuestPtrdiff offset, GuestPtrdiff size, GuestAddr data) {
    const auto p = checked<const void>(e, data.value, extent(size.value, 1));
    host<void(GL_APIENTRY*)(GLenum, GLintptr, GLsizeiptr, const void*)>(e)(target, offset.value, size.value, p);
}

namespace {

// Deleting a bound buffer resets its bindings in the driver: the two buffer
// bindings, and the vertex arrays drawn from it, which the driver then takes
// as client-side arrays at the address that was their offset. Such an array
// is pointed at that address in guest memory, where a draw checks it.
void forget_deleted_buffers(const std::vector<GLuint>& names) {
    ContextState& s = context_state();
    auto deleted = [&](GLuint name) { return name != 0 && std::find(names.begin(), names.end(), name) != names.end(); };
    if (deleted(s.array_buffer)) s.array_buffer = static_cast<GLuint>(current_integer(GL_ARRAY_BUFFER_BINDING));
    if (deleted(s.element_buffer))
        s.element_buffer = static_cast<GLuint>(current_integer(GL_ELEMENT_ARRAY_BUFFER_BINDING));
    const auto get_attrib = entry_of<void(GL_APIENTRY*)(GLuint, GLenum, GLint*)>(get_vertex_attribiv_index);
    const auto bind = entry_of<void(GL_APIENTRY*)(GLenum, GLuint)>(bind_buffer_index);
    const auto pointer =
        entry_of<void(GL_APIENTRY*)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*)>(vertex_attrib_pointer_index);
    for (std::uint32_t i = 0; i < s.attribs; ++i) {
        VertexArray& a = s.arrays[i];
        if (!deleted(a.buffer)) continue;
        GLint now = static_cast<GLint>(a.buffer);
        get_attrib(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &now);
        if (now != 0) continue;  // the driver keeps the binding
        if (s.array_buffer != 0) bind(GL_ARRAY_BUFFER, 0);
        pointer(i, a.size, a.type, a.normalized, a.stride, guest_ptr(a.pointer));
        if (s.array_buffer != 0) bind(GL_ARRAY_BUFFER, s.array_buffer);
        a.buffer = 0;
        s.client |= 1u << i;
    }
}

}  // namespace

// The names are checked before the bridge walks them: a list that is not
// mapped is neither walked nor handed to the host.
void delete_buffers(const Entry& e, GLsizei n, GuestAddr buffers) {
    const std::uint64_t bytes = extent(n, 4);
    if (buffers && bytes > 0) {
        if (std::uint64_t{buffers.value} + bytes > space_size ||
            !is_mapped(buffers.value, static_cast<std::uint32_t>(bytes))) {
            log_printf("%s: guest memory at %08x (%llu bytes) is not mapped", e.name, buffers.value,
                       static_cast<unsigned long long>(bytes));
            return;
        }
        std::vector<GLuint> list(static_cast<std::size_t>(n));
        if (!cpu::copy_from_guest(list.data(), buffers.value, static_cast<std::uint32_t>(bytes))) return;
        host<void(GL_APIENTRY*)(GLsizei, const GLuint*)>(e)(n, list.data());
        forget_deleted_buffers(list);
        return;
    }
    const GLuint* p = buffers ? reinterpret_cast<const GLuint*>(guest_base + buffers.value) : nullptr;
    host<void(GL_APIENTRY*)(GLsizei, const GLuint*)>(e)(n, p);
}

void names(const Entry& e, GLsizei n, GuestAddr list) {
    const auto p = checked<GLuint>(e, list.value, extent(n, 4));
    host<void(GL_APIENTRY*)(GLsizei, GLuint*)>(e)(n, p);
}

// ---- Textures and pixels -----------------------------------------------------------

void compressed_tex_image_2d(const Entry& e, GLenum target, GLint level, GLenum internalformat, GLsizei width,
                             GLsizei height, GLint border, GLsizei image_size, GuestAddr data) {
    const auto p = checked<const void>(e, data.value, extent(image_size, 1));
    host<void(GL_APIENTRY*)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void*)>(e)(
        target, level, internalformat, width, height, border, image_size, p);
}

void compressed_tex_sub_image_2d(const Entry& e, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                 GLsizei width, GLsizei height, GLenum format, GLsizei image_size, GuestAddr data) {
    const auto p = checked<const void>(e, data.value, extent(image_size, 1));
    host<void(GL_APIENTRY*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLsizei, const void*)>(e)(
        target, level, xoffset, yoffset, width, height, format, image_size, p);
}

// Only the two alignments, the pixel-store state of OpenGL ES 2.0: a driver
// that honours row lengths and skips would move a transfer's rows out of
// the extent that the bridge checks, so their defaults stay.
void pixel_store(const Entry& e, GLenum pname, GLint param) {
    if (pname != GL_PACK_ALIGNMENT && pname != GL_UNPACK_ALIGNMENT) return refuse(GL_INVALID_ENUM);
    host<void(GL_APIENTRY*)(GLenum, GLint)>(e)(pname, param);
}

// A format or a type that the bridge cannot size reaches no driver.
void read_pixels(const Entry& e, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                 GuestAddr pixels) {
    const std::optional<std::uint32_t> pixel = pixel_bytes(format, type);
    if (!pixel) return refuse(GL_INVALID_ENUM);
    const auto p = checked(e, pixels.value, pixel_extent(width, height, *pixel, GL_PACK_ALIGNMENT));
    host<void(GL_APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>(e)(x, y, width, height, format,
                                                                                       type, p);
}

void tex_image_2d(const Entry& e, GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, GuestAddr pixels) {
    const std::optional<std::uint32_t> pixel = pixel_bytes(format, type);
    if (!pixel) return refuse(GL_INVALID_ENUM);
    const auto p = checked<const void>(e, pixels.value, pixel_extent(width, height, *pixel, GL_UNPACK_ALIGNMENT));
    host<void(GL_APIENTRY*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>(e)(
        target, level, internalformat, width, height, border, format, type, p);
}

void tex_sub_image_2d(const Entry& e, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                      GLsizei height, GLenum format, GLenum type, GuestAddr pixels) {
    const std::optional<std::uint32_t> pixel = pixel_bytes(format, type);
    if (!pixel) return refuse(GL_INVALID_ENUM);
    const auto p = checked<const void>(e, pixels.value, pixel_extent(width, height, *pixel, GL_UNPACK_ALIGNMENT));
    host<void(GL_APIENTRY*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*)>(e)(
        target, level, xoffset, yoffset, width, height, format, type, p);
}

// ---- Draws -------------------------------------------------------------------------

namespace {

constexpr std::uint32_t get_buffer_parameteriv_index = 59, get_error_index = 60;

// The vertex indices that a draw reads; empty when min > max.
struct IndexRange {
    std::uint64_t min;
    std::uint64_t max;
};
constexpr IndexRange no_indices{std::numeric_limits<std::uint64_t>::max(), 0};

template <typename T>
void widen_by(const std::uint8_t* p, std::uint32_t bytes, IndexRange& r) {
    for (std::uint32_t i = 0; i + sizeof(T) <= bytes; i += sizeof(T)) {
        T v;
        std::memcpy(&v, p + i, sizeof v);
        r.min = std::min<std::uint64_t>(r.min, v);
        r.max = std::max<std::uint64_t>(r.max, v);
    }
}

void widen_by(const std::uint8_t* p, std::uint32_t bytes, std::uint32_t index_size, IndexRange& r) {
    if (index_size == 1)
        widen_by<std::uint8_t>(p, bytes, r);
    else if (index_size == 2)
        widen_by<std::uint16_t>(p, bytes, r);
    else
        widen_by<std::uint32_t>(p, bytes, r);
}

// The indices of a client-side list that has been checked.
IndexRange client_indices(std::uint32_t addr, std::uint32_t bytes, std::uint32_t index_size) {
    IndexRange r = no_indices;
    cpu::for_guest_chunks(addr, bytes,
                          [&](std::uint8_t* p, std::uint32_t, std::uint32_t n) { widen_by(p, n, index_size, r); });
    return r;
}

// The indices of the bound element buffer from `offset`, read back from the
// driver (as far as the buffer reaches; the driver draws nothing beyond).
// A driver that cannot hand its buffers back (OpenGL ES 2) gives every index
// of the type.
IndexRange buffer_indices(ContextState& s, std::uint32_t offset, std::uint64_t bytes, std::uint32_t index_size) {
    const IndexRange any{0, index_size == 1 ? 0xFFu : index_size == 2 ? 0xFFFFu : 0xFFFFFFFFu};
    if (!s.desktop && !s.es3) return any;
    GLint size = 0;
    entry_of<void(GL_APIENTRY*)(GLenum, GLenum, GLint*)>(get_buffer_parameteriv_index)(GL_ELEMENT_ARRAY_BUFFER,
                                                                                       GL_BUFFER_SIZE, &size);
    if (size <= 0 || offset >= std::uint64_t(size)) return no_indices;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, std::uint64_t(size) - offset));
    IndexRange r = no_indices;
    if (s.desktop) {
        if (!s.read_buffer) s.read_buffer = SDL_GL_GetProcAddress("glGetBufferSubData");
        std::vector<std::uint8_t> data(length);
        reinterpret_cast<void(GL_APIENTRY*)(GLenum, GLintptr, GLsizeiptr, void*)>(s.read_buffer)(
            GL_ELEMENT_ARRAY_BUFFER, offset, length, data.data());
        widen_by(data.data(), length, index_size, r);
        return r;
    }
    if (!s.map_buffer) {
        s.map_buffer = SDL_GL_GetProcAddress("glMapBufferRange");
        s.unmap_buffer = SDL_GL_GetProcAddress("glUnmapBuffer");
    }
    constexpr GLbitfield map_read = 0x0001;  // GL_MAP_READ_BIT
    const void* mapped = reinterpret_cast<void*(GL_APIENTRY*)(GLenum, GLintptr, GLsizeiptr, GLbitfield)>(
        s.map_buffer)(GL_ELEMENT_ARRAY_BUFFER, offset, length, map_read);
    if (!mapped) return any;
    widen_by(static_cast<const std::uint8_t*>(mapped), length, index_size, r);
    reinterpret_cast<GLboolean(GL_APIENTRY*)(GLenum)>(s.unmap_buffer)(GL_ELEMENT_ARRAY_BUFFER);
    return r;
}

// Every enabled client-side array must hold the vertices [r.min, r.max] in
// mapped guest memory; one that does not ends the run. An array given with
// pointer 0 is a null pointer to the driver and holds none.
void check_client_arrays(const Entry& e, const ContextState& s, IndexRange r) {
    if (r.min > r.max) return;
    for (std::uint32_t mask = s.enabled & s.client; mask != 0; mask &= mask - 1) {
        const VertexArray& a = s.arrays[std::countr_zero(mask)];
        const std::uint64_t element = std::uint64_t(a.size) * attrib_type_bytes(a.type);
        const std::uint64_t step = a.stride != 0 ? std::uint64_t(a.stride) : element;
        const std::uint64_t start = a.pointer + step * r.min;
        const std::uint64_t bytes = step * (r.max - r.min) + element;
        if (a.pointer == 0 || start >= space_size || !cpu::guest_extent_mapped(static_cast<std::uint32_t>(start), bytes))
            not_mapped(e, start, bytes);
    }
}

bool client_arrays_enabled(const ContextState& s) { return (s.enabled & s.client) != 0; }

}  // namespace

// OpenGL ES 2.0's modes are GL_POINTS to GL_TRIANGLE_FAN.
void draw_arrays(const Entry& e, GLenum mode, GLint first, GLsizei count) {
    if (mode > GL_TRIANGLE_FAN) return refuse(GL_INVALID_ENUM);
    if (first < 0 || count < 0) return refuse(GL_INVALID_VALUE);
    const ContextState& s = context_state();
    std::optional<GuestAccessGuard> held;  // the client arrays stay mapped from their check through the draw
    if (count > 0 && client_arrays_enabled(s)) {
        held.emplace();
        check_client_arrays(e, s, {std::uint64_t(first), std::uint64_t(first) + std::uint64_t(count) - 1});
    }
    host<void(GL_APIENTRY*)(GLenum, GLint, GLsizei)>(e)(mode, first, count);
}

// With an element buffer bound the indices are an offset into it; otherwise
// the host reads count indices in place in guest memory, which must be
// mapped as a whole.
void draw_elements(const Entry& e, GLenum mode, GLsizei count, GLenum type, std::uint32_t indices) {
    if (mode > GL_TRIANGLE_FAN) return refuse(GL_INVALID_ENUM);
    const std::uint32_t size = index_bytes(type);
    if (size == 0) return refuse(GL_INVALID_ENUM);
    if (count < 0) return refuse(GL_INVALID_VALUE);
    ContextState& s = context_state();
    const std::uint64_t bytes = std::uint64_t(count) * size;
    const bool client_arrays = count > 0 && client_arrays_enabled(s);
    // The client indices and arrays stay mapped from their checks through the draw.
    std::optional<GuestAccessGuard> held;
    if (client_arrays || (s.element_buffer == 0 && bytes > 0)) held.emplace();
    const void* p;
    if (s.element_buffer != 0) {
        p = reinterpret_cast<const void*>(std::uintptr_t{indices});
        if (client_arrays) check_client_arrays(e, s, buffer_indices(s, indices, bytes, size));
    } else {
        p = required_address(e, indices, bytes);
        if (client_arrays) check_client_arrays(e, s, client_indices(indices, static_cast<std::uint32_t>(bytes), size));
    }
    host<void(GL_APIENTRY*)(GLenum, GLsizei, GLenum, const void*)>(e)(mode, count, type, p);
}

// ---- Queries, strings ---------------------------------------------------------------

template <typename T>
void get_state(const Entry& e, GLenum pname, GuestAddr data) {
    const std::optional<StateValues> v = state_values(pname);
    if (!v) return refuse(GL_INVALID_ENUM);
    const std::uint64_t n = v->counted_by != 0 ? std::uint64_t(std::max<GLint>(current_integer(v->counted_by), 0))
                                               : v->count;
    const auto p = required<T>(e, data.value, n * sizeof(T));
    host<void(GL_APIENTRY*)(GLenum, T*)>(e)(pname, p);
}
template void get_state<GLboolean>(const Entry&, GLenum, GuestAddr);
template void get_state<GLint>(const Entry&, GLenum, GuestAddr);
template void get_state<GLfloat>(const Entry&, GLenum, GuestAddr);

// glTexParameterfv/iv read, glGetTexParameterfv/iv write, the values of the
// names that OpenGL ES 2.0 knows (no border colour).
void tex_parameter_vector(const Entry& e, GLenum target, GLenum pname, GuestAddr params) {
    const std::uint32_t n = tex_parameter_values(pname);
    if (n == 0) return refuse(GL_INVALID_ENUM);
    const auto p = required(e, params.value, 4 * n);
    host<void(GL_APIENTRY*)(GLenum, GLenum, void*)>(e)(target, pname, p);
}

// The queries of one parameter of a buffer or a renderbuffer: one 4-byte value.
void one_value_query(const Entry& e, GLenum target, GLenum pname, GuestAddr params) {
    const auto p = required(e, params.value, 4);
    host<void(GL_APIENTRY*)(GLenum, GLenum, void*)>(e)(target, pname, p);
}

void framebuffer_attachment_query(const Entry& e, GLenum target, GLenum attachment, GLenum pname, GuestAddr params) {
    const auto p = required<GLint>(e, params.value, 4);
    host<void(GL_APIENTRY*)(GLenum, GLenum, GLenum, GLint*)>(e)(target, attachment, pname, p);
}

// The two version texts tell the guest that it has OpenGL ES 2.0, whatever
// the host runs; the guest always gets a text, never 0.
GuestAddr get_string(const Entry& e, GLenum name) {
    // The driver answers null for a name it does not accept; that becomes an empty text.
    const GLubyte* got = host<const GLubyte*(GL_APIENTRY*)(GLenum)>(e)(name);
    std::string text = got ? reinterpret_cast<const char*>(got) : "";
    // Programs often parse the start of these texts, so the prefix follows the OpenGL ES layout
    // and the driver's own text is kept in brackets: a host version "4.6.0" becomes "OpenGL ES 2.0
    // (4.6.0)".
    if (name == GL_VERSION)
        text = "OpenGL ES 2.0 (" + text + ")";
    else if (name == GL_SHADING_LANGUAGE_VERSION)
        text = "OpenGL ES GLSL ES 1.00 (" + text + ")";
    // The driver's pointer is a host address the guest could not follow, so the text is exchanged
    // for a guest address.
    return GuestAddr{intern_string(text.c_str())};
}

// ---- Shaders, programs, uniforms, attributes ---------------------------------------

void bind_attrib_location(const Entry& e, GLuint program, GLuint index, GuestAddr name) {
    // The copy lives until the handler returns, which is long enough because GL keeps its own copy
    // of the name. A null name stays null instead of turning into "".
    const std::string text = guest_text(e, name.value);
    host<void(GL_APIENTRY*)(GLuint, GLuint, const GLchar*)>(e)(program, index, name ? text.c_str() : nullptr);
}

void get_active_variable(const Entry& e, GLuint program, GLuint index, GLsizei size, GuestAddr length,
                         GuestAddr var_size, GuestAddr type, GuestAddr name) {
    const auto l = checked<GLsizei>(e, length.value, 4);
    const auto s = checked<GLint>(e, var_size.value, 4);
    const auto t = checked<GLenum>(e, type.value, 4);
    const auto n = checked<GLchar>(e, name.value, extent(size, 1));
    host<void(GL_APIENTRY*)(GLuint, GLuint, GLsizei, GLsizei*, GLint*, GLenum*, GLchar*)>(e)(program, index, size, l,
                                                                                             s, t, n);
}

void get_attached_shaders(const Entry& e, GLuint program, GLsizei max_count, GuestAddr count, GuestAddr shaders) {
    const auto c = checked<GLsizei>(e, count.value, 4);
    const auto s = checked<GLuint>(e, shaders.value, extent(max_count, 4));
    host<void(GL_APIENTRY*)(GLuint, GLsizei, GLsizei*, GLuint*)>(e)(program, max_count, c, s);
}

GLint get_location(const Entry& e, GLuint program, GuestAddr name) {
    const std::string text = guest_text(e, name.value);
    // The entry decides whether an attribute or a uniform is looked up. The host's -1 for a name
    // it does not find goes back unchanged.
    return host<GLint(GL_APIENTRY*)(GLuint, const GLchar*)>(e)(program, name ? text.c_str() : nullptr);
}

// A later driver knows names of more values (a compute program's work-group
// size): only OpenGL ES 2.0's, each one value, are served.
void get_program_parameter(const Entry& e, GLuint program, GLenum pname, GuestAddr params) {
    if (!program_parameter(pname)) return refuse(GL_INVALID_ENUM);
    const auto p = required<GLint>(e, params.value, 4);
    host<void(GL_APIENTRY*)(GLuint, GLenum, GLint*)>(e)(program, pname, p);
}

void get_shader_parameter(const Entry& e, GLuint shader, GLenum pname, GuestAddr params) {
    if (!shader_parameter(pname)) return refuse(GL_INVALID_ENUM);
    const auto p = required<GLint>(e, params.value, 4);
    host<void(GL_APIENTRY*)(GLuint, GLenum, GLint*)>(e)(shader, pname, p);
}

void get_text(const Entry& e, GLuint object, GLsizei size, GuestAddr length, GuestAddr text) {
    const auto l = checked<GLsizei>(e, length.value, 4);
    const auto t = checked<GLchar>(e, text.value, extent(size, 1));
    host<void(GL_APIENTRY*)(GLuint, GLsizei, GLsizei*, GLchar*)>(e)(object, size, l, t);
}

// A driver writes both outputs whatever the guest passed: it answers into
// host cells that hold the guest's values (so that a refused query changes
// nothing), and the outputs that the guest gave receive the answers.
void get_shader_precision_format(const Entry& e, GLenum shadertype, GLenum precisiontype, GuestAddr range,
                                 GuestAddr precision) {
    checked_address(e, range.value, 8);
    checked_address(e, precision.value, 4);
    GLint r[2] = {}, p = 0;
    if (range) cpu::copy_from_guest(r, range.value, sizeof r);
    if (precision) cpu::read_guest(precision.value, p);
    host<void(GL_APIENTRY*)(GLenum, GLenum, GLint*, GLint*)>(e)(shadertype, precisiontype, r, &p);
    if (range && !cpu::copy_to_guest(range.value, r, sizeof r)) not_mapped(e, range.value, sizeof r);
    if (precision && !cpu::write_guest(precision.value, p)) not_mapped(e, precision.value, sizeof p);
}

// The host hands back a host pointer; the guest sees the guest address of a
// client-side array, or the buffer offset that was passed through.
void get_vertex_attrib_pointer(const Entry& e, GLuint index, GLenum pname, GuestAddr pointer) {
    void* p = nullptr;
    host<void(GL_APIENTRY*)(GLuint, GLenum, void**)>(e)(index, pname, &p);
    const auto value = reinterpret_cast<std::uintptr_t>(p);
    const auto base = reinterpret_cast<std::uintptr_t>(guest_base);
    const std::uint32_t word =
        value >= base && value - base < space_size ? static_cast<std::uint32_t>(value - base) : static_cast<std::uint32_t>(value);
    if (pointer && !cpu::write_guest(pointer.value, word)) checked_address(e, pointer.value, 4);  // ends the run
}

void shader_binary(const Entry& e, GLsizei count, GuestAddr shaders, GLenum format, GuestAddr binary, GLsizei length) {
    const auto s = checked<GLuint>(e, shaders.value, extent(count, 4));
    const auto b = checked<const void>(e, binary.value, extent(length, 1));
    host<void(GL_APIENTRY*)(GLsizei, const GLuint*, GLenum, const void*, GLsizei)>(e)(count, s, format, b, length);
}

// The most source text one call may hand over.
constexpr std::uint64_t max_source_bytes = max_shader_source_bytes;

void shader_source(const Entry& e, GLuint shader, GLsizei count, GuestAddr strings, GuestAddr lengths) {
    using ShaderSource = void(GL_APIENTRY*)(GLuint, GLsizei, const GLchar* const*, const GLint*);
    std::vector<std::string> sources;
    if (count > 0) {
        // Both arrays are checked before anything is sized from the count.
        const std::uint64_t bytes = extent(count, 4);
        checked_address(e, strings.value, bytes);
        if (lengths) checked_address(e, lengths.value, bytes);
        std::vector<std::uint32_t> pointers(static_cast<std::size_t>(count));
        std::vector<std::int32_t> sizes(lengths ? static_cast<std::size_t>(count) : 0);
        cpu::copy_from_guest(pointers.data(), strings.value, static_cast<std::uint32_t>(bytes));
        if (lengths) cpu::copy_from_guest(sizes.data(), lengths.value, static_cast<std::uint32_t>(bytes));
        std::uint64_t total = 0;
        sources.resize(pointers.size());
        for (std::size_t i = 0; i < pointers.size(); ++i) {
            if (lengths && sizes[i] >= 0) {
                const auto n = static_cast<std::uint32_t>(sizes[i]);
                total += n;
                if (total > max_source_bytes) fatal_error("%s: the shader source is longer than %llu bytes", e.name,
                                                          static_cast<unsigned long long>(max_source_bytes));
                sources[i].resize(n);
                if (n > 0 && !cpu::copy_from_guest(sources[i].data(), pointers[i], n)) checked_address(e, pointers[i], n);
            } else {
                std::optional<std::string> text = guest_text_copy(pointers[i], static_cast<std::uint32_t>(max_source_bytes));
                if (!text) bad_text(e, pointers[i]);
                total += text->size();
                if (total > max_source_bytes) fatal_error("%s: the shader source is longer than %llu bytes", e.name,
                                                          static_cast<unsigned long long>(max_source_bytes));
                sources[i] = std::move(*text);
            }
        }
        if (gl_desktop_fallback) {
            std::optional<std::string> translated = translate_shader_source(sources);
            if (!translated)
                fatal_error("%s: the shader source is longer than %llu bytes", e.name,
                            static_cast<unsigned long long>(max_source_bytes));
            sources.assign(1, std::move(*translated));
        }
    }
    std::vector<const GLchar*> texts;
    for (const std::string& s : sources) {
        if (verbose_level != 0) log_printf("shader source:\n%s", s.c_str());
        texts.push_back(s.c_str());
    }
    host<ShaderSource>(e)(shader, static_cast<GLsizei>(texts.size()), texts.empty() ? nullptr : texts.data(),
                          nullptr);
}

// A uniform's values (up to a 4x4 matrix) go to the guest as many as the
// uniform has, which the driver alone knows: the query runs twice into host
// memory filled with two different patterns, and a value was written where
// either run changed it. An invalid program or location writes nothing.
template <typename T>
void get_uniform(const Entry& e, GLuint program, GLint location, GuestAddr params) {
    constexpr std::size_t most = 16;
    std::uint32_t first[most], second[most];
    std::fill(std::begin(first), std::end(first), 0x7FC00001u);
    std::fill(std::begin(second), std::end(second), 0xFFC00002u);
    const auto query = host<void(GL_APIENTRY*)(GLuint, GLint, T*)>(e);
    query(program, location, reinterpret_cast<T*>(first));
    query(program, location, reinterpret_cast<T*>(second));
    std::size_t n = most;
    while (n > 0 && first[n - 1] == 0x7FC00001u && second[n - 1] == 0xFFC00002u) --n;
    if (n == 0) return;
    required_address(e, params.value, n * sizeof(T));
    if (!cpu::copy_to_guest(params.value, first, static_cast<std::uint32_t>(n * sizeof(T))))
        not_mapped(e, params.value, n * sizeof(T));
}
template void get_uniform<GLfloat>(const Entry&, GLuint, GLint, GuestAddr);
template void get_uniform<GLint>(const Entry&, GLuint, GLint, GuestAddr);

template <unsigned N, typename T>
void uniform_vector(const Entry& e, GLint location, GLsizei count, GuestAddr values) {
    const auto v = checked<const T>(e, values.value, extent(count, N * sizeof(T)));
    host<void(GL_APIENTRY*)(GLint, GLsizei, const T*)>(e)(location, count, v);
}
template void uniform_vector<1, GLfloat>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<2, GLfloat>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<3, GLfloat>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<4, GLfloat>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<1, GLint>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<2, GLint>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<3, GLint>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<4, GLint>(const Entry&, GLint, GLsizei, GuestAddr);

template <unsigned N>
void uniform_matrix(const Entry& e, GLint location, GLsizei count, unsigned char transpose, GuestAddr values) {
    const auto v = checked<const GLfloat>(e, values.value, extent(count, N * N * sizeof(GLfloat)));
    host<void(GL_APIENTRY*)(GLint, GLsizei, GLboolean, const GLfloat*)>(e)(location, count, transpose, v);
}
template void uniform_matrix<2>(const Entry&, GLint, GLsizei, unsigned char, GuestAddr);
template void uniform_matrix<3>(const Entry&, GLint, GLsizei, unsigned char, GuestAddr);
template void uniform_matrix<4>(const Entry&, GLint, GLsizei, unsigned char, GuestAddr);

template <unsigned N>
void vertex_attrib_vector(const Entry& e, GLuint index, GuestAddr values) {
    const auto v = required<const GLfloat>(e, values.value, N * sizeof(GLfloat));
    host<void(GL_APIENTRY*)(GLuint, const GLfloat*)>(e)(index, v);
}
template void vertex_attrib_vector<1>(const Entry&, GLuint, GuestAddr);
template void vertex_attrib_vector<2>(const Entry&, GLuint, GuestAddr);
template void vertex_attrib_vector<3>(const Entry&, GLuint, GuestAddr);
template void vertex_attrib_vector<4>(const Entry&, GLuint, GuestAddr);

template <typename T>
void get_vertex_attrib(const Entry& e, GLuint index, GLenum pname, GuestAddr params) {
    const std::uint32_t n = vertex_attrib_values(pname);
    if (n == 0) return refuse(GL_INVALID_ENUM);
    const auto p = required<T>(e, params.value, n * sizeof(T));
    host<void(GL_APIENTRY*)(GLuint, GLenum, T*)>(e)(index, pname, p);
}
template void get_vertex_attrib<GLfloat>(const Entry&, GLuint, GLenum, GuestAddr);
template void get_vertex_attrib<GLint>(const Entry&, GLuint, GLenum, GuestAddr);

// The bridge follows which arrays are enabled, so that a draw checks the
// client-side ones among them.
void enable_vertex_attrib_array(const Entry& e, GLuint index) {
    ContextState& s = context_state();
    if (index >= s.attribs) return refuse(GL_INVALID_VALUE);
    host<void(GL_APIENTRY*)(GLuint)>(e)(index);
    s.enabled |= 1u << index;
}

void disable_vertex_attrib_array(const Entry& e, GLuint index) {
    ContextState& s = context_state();
    if (index >= s.attribs) return refuse(GL_INVALID_VALUE);
    host<void(GL_APIENTRY*)(GLuint)>(e)(index);
    s.enabled &= ~(1u << index);
}

// With an array buffer bound the pointer is an offset into it; otherwise it
// is a client-side array that the host reads in place at each draw, where
// the bridge checks it. Arguments that OpenGL ES 2.0 refuses reach no
// driver, and the array is recorded only when the driver took it (a driver
// error leaves its array as it was).
void vertex_attrib_pointer(cpu::Thread& t, const Entry& e) {
    const std::uint32_t sp = t.regs()[13];
    const std::uint32_t pointer = t.read_stack(sp + 4);
    const auto& r = t.regs();
    const GLuint index = r[0];
    const auto size = static_cast<GLint>(r[1]);
    const GLenum type = r[2];
    const auto normalized = static_cast<GLboolean>(r[3] & 0xFF);
    const auto stride = static_cast<GLsizei>(t.read_stack(sp));
    ContextState& s = context_state();
    if (index >= s.attribs || size < 1 || size > 4 || stride < 0) return refuse(GL_INVALID_VALUE);
    if (attrib_type_bytes(type) == 0 || (type == GL_FIXED && !s.fixed_attribs)) return refuse(GL_INVALID_ENUM);
    const void* p = s.array_buffer != 0 ? reinterpret_cast<const void*>(std::uintptr_t{pointer}) : guest_ptr(pointer);
    take_driver_errors();
    host<void(GL_APIENTRY*)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*)>(e)(index, size, type, normalized,
                                                                                        stride, p);
    if (const GLenum error = entry_of<GLenum(GL_APIENTRY*)()>(get_error_index)(); error != GL_NO_ERROR)
        return refuse(error);
    s.arrays[index] = {pointer, s.array_buffer, size, type, normalized, stride};
    if (s.array_buffer == 0)
        s.client |= 1u << index;
    else
        s.client &= ~(1u << index);
}

}  // namespace bridge::gl
