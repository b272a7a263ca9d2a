/*
 * Handlers here turn a command's guest addresses into host pointers, call the driver's entry
 * through host<>() with the command's exact C signature, and hand back any result. Most do this
 * with checked(), which yields null for guest address 0 and ends the run when the extent worked
 * out from the arguments is not mapped; texts and lists the bridge must read itself are copied to
 * the host first. bind_buffer and delete_buffers keep the two buffer binding copies up to date,
 * and draw_elements and vertex_attrib_pointer read them to tell a buffer offset from a guest
 * address. Argument errors are otherwise left for the driver to raise.
 */
#include "bridge/gl/gl_commands.h"

#include <string>
#include <vector>

#include "bridge/gl/gl_bridge.h"
#include "bridge/gl/gl_call.h"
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

// The pixel rectangle's extent, or 0 when the host judges the format itself.
std::uint64_t pixel_extent(GLsizei width, GLsizei height, GLenum format, GLenum type, GLenum alignment_name) {
    // Leaving early for an empty or negative rectangle also saves asking the driver for its
    // alignment.
    if (width <= 0 || height <= 0) return 0;
    // A 3 x 2 GL_RGB rectangle of unsigned bytes at alignment 4 has 9-byte rows on a 12-byte
    // stride, so it needs 12 * 1 + 9 = 21 bytes: the last row carries no padding.
    return image_bytes(width, height, format, type, current_integer(alignment_name)).value_or(0);
}

}  // namespace

// ---- Buffers -----------------------------------------------------------------

void bind_buffer(const Entry& e, GLenum target, GLuint buffer) {
    // The copies are taken from the arguments, so later draws need no query to the driver. Other
    // targets leave both as they are.
    if (target == GL_ARRAY_BUFFER)
        gl_bound_array_buffer = buffer;
    else if (target == GL_ELEMENT_ARRAY_BUFFER)
        gl_bound_element_buffer = buffer;
    // The function type is a plain cast of the looked-up address: nothing verifies it, so it must
    // match the GL prototype argument for argument.
    host<void(GL_APIENTRY*)(GLenum, GLuint)>(e)(target, buffer);
}

// A data address of 0 reaches the host as null, which glBufferData takes as a request for storage
// without initial contents.
void buffer_data(const Entry& e, GLenum target, GuestPtrdiff size, GuestAddr data, GLenum usage) {
    const void* p = checked(e, data.value, extent(size.value, 1));
    host<void(GL_APIENTRY*)(GLenum, GLsizeiptr, const void*, GLenum)>(e)(target, size.value, p, usage);
}

// The offset counts inside the buffer object, not in guest memory: offset 128 with size 64 checks
// 64 bytes from data, not 192.
void buffer_sub_data(const Entry& e, GLenum target, GuestPtrdiff offset, GuestPtrdiff size, GuestAddr data) {
    const void* p = checked(e, data.value, extent(size.value, 1));
    host<void(GL_APIENTRY*)(GLenum, GLintptr, GLsizeiptr, const void*)>(e)(target, offset.value, size.value, p);
}

// The names are checked before the bridge walks them: a list that is not
// mapped is neither walked nor handed to the host.
void delete_buffers(const Entry& e, GLsizei n, GuestAddr buffers) {
    // Computed in 64 bits: the largest n, 2147483647, gives 8589934588 bytes, which would not fit
    // a 32-bit size. The comparison with space_size comes first, so the narrowing casts below see
    // only extents that fit in the guest space.
    const std::uint64_t bytes = extent(n, 4);
    if (buffers && bytes > 0) {
        if (std::uint64_t{buffers.value} + bytes > space_size ||
            !is_mapped(buffers.value, static_cast<std::uint32_t>(bytes))) {
            // Unlike checked(), this only logs and drops the command, and the run goes on with
            // both bindings unchanged.
            log_printf("%s: guest memory at %08x (%llu bytes) is not mapped", e.name, buffers.value,
                       static_cast<unsigned long long>(bytes));
            return;
        }
        // The walk uses a host copy of the names; if the copy fails, the command is dropped before
        // any binding is touched.
        std::vector<GLuint> list(static_cast<std::size_t>(n));
        if (!cpu::copy_from_guest(list.data(), buffers.value, static_cast<std::uint32_t>(bytes))) return;
        // GL reverts the binding of a deleted buffer to 0, and the copies must follow, or the next
        // draw_elements would pass a guest address as a buffer offset. The tests are separate
        // because one buffer can be bound to both targets.
        for (GLuint name : list) {
            if (name == gl_bound_array_buffer) gl_bound_array_buffer = 0;
            if (name == gl_bound_element_buffer) gl_bound_element_buffer = 0;
        }
    }
    // A null list or a count of zero or less also arrives here, unwalked, so that the host can
    // judge n.
    const GLuint* p = buffers ? reinterpret_cast<const GLuint*>(guest_base + buffers.value) : nullptr;
    host<void(GL_APIENTRY*)(GLsizei, const GLuint*)>(e)(n, p);
}

// Serves commands that read the list and commands that fill it, so the pointer is non-const. Three
// names take 12 bytes.
void names(const Entry& e, GLsizei n, GuestAddr list) {
    GLuint* p = checked<GLuint>(e, list.value, extent(n, 4));
    host<void(GL_APIENTRY*)(GLsizei, GLuint*)>(e)(n, p);
}

// ---- Textures and pixels -----------------------------------------------------------

void compressed_tex_image_2d(const Entry& e, GLenum target, GLint level, GLenum internalformat, GLsizei width,
                             GLsizei height, GLint border, GLsizei image_size, GuestAddr data) {
    // The caller states the size of compressed data outright, so neither the format nor the
    // dimensions enter the check.
    const void* p = checked(e, data.value, extent(image_size, 1));
    host<void(GL_APIENTRY*)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void*)>(e)(
        target, level, internalformat, width, height, border, image_size, p);
}

void compressed_tex_sub_image_2d(const Entry& e, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                 GLsizei width, GLsizei height, GLenum format, GLsizei image_size, GuestAddr data) {
    // The offsets place the block in the texture and do not move the guest address, so image_size
    // bytes from data are the whole extent.
    const void* p = checked(e, data.value, extent(image_size, 1));
    host<void(GL_APIENTRY*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLsizei, const void*)>(e)(
        target, level, xoffset, yoffset, width, height, format, image_size, p);
}

void read_pixels(const Entry& e, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                 GuestAddr pixels) {
    // The driver writes client memory here, so the pack alignment governs the rows. x and y choose
    // the framebuffer area only; a 4 x 2 GL_RGBA read of unsigned bytes needs 16 + 16 = 32 bytes
    // wherever it starts.
    void* p = checked(e, pixels.value, pixel_extent(width, height, format, type, GL_PACK_ALIGNMENT));
    host<void(GL_APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>(e)(x, y, width, height, format,
                                                                                       type, p);
}

void tex_image_2d(const Entry& e, GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, GuestAddr pixels) {
    // Null pixels are legal and reserve a texture with undefined contents; testing for them first
    // also skips the alignment query. A 5 x 3 image in 5_6_5 has 10-byte rows on a 12-byte stride
    // at alignment 4, so 12 * 2 + 10 = 34 bytes are checked.
    const void* p =
        pixels ? checked(e, pixels.value, pixel_extent(width, height, format, type, GL_UNPACK_ALIGNMENT)) : nullptr;
    host<void(GL_APIENTRY*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>(e)(
        target, level, internalformat, width, height, border, format, type, p);
}

void tex_sub_image_2d(const Entry& e, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                      GLsizei height, GLenum format, GLenum type, GuestAddr pixels) {
    // The extent follows the size of the updated rectangle, not of the whole texture, and uses the
    // unpack alignment because the driver reads the pixels.
    const void* p =
        pixels ? checked(e, pixels.value, pixel_extent(width, height, format, type, GL_UNPACK_ALIGNMENT)) : nullptr;
    host<void(GL_APIENTRY*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*)>(e)(
        target, level, xoffset, yoffset, width, height, format, type, p);
}

// ---- Draws, queries, strings -------------------------------------------------------

std::uint64_t index_size(GLenum type) {
    switch (type) {
        case GL_UNSIGNED_BYTE: return 1;
        case GL_UNSIGNED_SHORT: return 2;
        // Core OpenGL ES 2.0 takes 32-bit indices only through an extension. They are sized here
        // regardless, so the extent is right if the host accepts them.
        case GL_UNSIGNED_INT: return 4;
        default: return 0;  // the host refuses the type and reads nothing
    }
}

// With an element buffer bound the indices are an offset into it; otherwise
// the host reads count indices in place in guest memory.
void draw_elements(const Entry& e, GLenum mode, GLsizei count, GLenum type, std::uint32_t indices) {
    // Six GL_UNSIGNED_SHORT indices in guest memory need 12 bytes. With an element buffer bound
    // the word is only widened to pointer size, since checking an offset as an address could end
    // the run for a valid draw.
    const void* p = gl_bound_element_buffer != 0
                        ? reinterpret_cast<const void*>(std::uintptr_t{indices})
                        : checked(e, indices, extent(count, index_size(type)));
    host<void(GL_APIENTRY*)(GLenum, GLsizei, GLenum, const void*)>(e)(mode, count, type, p);
}

// The queries of one parameter of one object: each writes (or, for
// glTexParameter*v, reads) one 4-byte value.
void one_value_query(const Entry& e, GLenum target, GLenum pname, GuestAddr params) {
    // The pointer is void* so that the integer and the float forms can share this handler: GLint
    // and GLfloat are both 4 bytes wide.
    void* p = checked(e, params.value, 4);
    host<void(GL_APIENTRY*)(GLenum, GLenum, void*)>(e)(target, pname, p);
}

void framebuffer_attachment_query(const Entry& e, GLenum target, GLenum attachment, GLenum pname, GuestAddr params) {
    GLint* p = checked<GLint>(e, params.value, 4);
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
    // Each output is checked on its own, and an address of 0 stays null, so the guest can leave
    // out the length. Only the name's extent depends on size, which counts the terminating NUL
    // too.
    GLsizei* l = checked<GLsizei>(e, length.value, 4);
    GLint* s = checked<GLint>(e, var_size.value, 4);
    GLenum* t = checked<GLenum>(e, type.value, 4);
    GLchar* n = checked<GLchar>(e, name.value, extent(size, 1));
    host<void(GL_APIENTRY*)(GLuint, GLuint, GLsizei, GLsizei*, GLint*, GLenum*, GLchar*)>(e)(program, index, size, l,
                                                                                             s, t, n);
}

void get_attached_shaders(const Entry& e, GLuint program, GLsizei max_count, GuestAddr count, GuestAddr shaders) {
    GLsizei* c = checked<GLsizei>(e, count.value, 4);
    // The host writes at most max_count names, so the whole capacity is checked, not the number
    // attached: a max_count of 4 needs 16 bytes.
    GLuint* s = checked<GLuint>(e, shaders.value, extent(max_count, 4));
    host<void(GL_APIENTRY*)(GLuint, GLsizei, GLsizei*, GLuint*)>(e)(program, max_count, c, s);
}

GLint get_location(const Entry& e, GLuint program, GuestAddr name) {
    const std::string text = guest_text(e, name.value);
    // The entry decides whether an attribute or a uniform is looked up. The host's -1 for a name
    // it does not find goes back unchanged.
    return host<GLint(GL_APIENTRY*)(GLuint, const GLchar*)>(e)(program, name ? text.c_str() : nullptr);
}

void one_value_object_query(const Entry& e, GLuint object, GLenum pname, GuestAddr params) {
    GLint* p = checked<GLint>(e, params.value, 4);
    host<void(GL_APIENTRY*)(GLuint, GLenum, GLint*)>(e)(object, pname, p);
}

void get_text(const Entry& e, GLuint object, GLsizei size, GuestAddr length, GuestAddr text) {
    GLsizei* l = checked<GLsizei>(e, length.value, 4);
    // The check covers the full capacity the guest offers, even when the text turns out shorter.
    GLchar* t = checked<GLchar>(e, text.value, extent(size, 1));
    host<void(GL_APIENTRY*)(GLuint, GLsizei, GLsizei*, GLchar*)>(e)(object, size, l, t);
}

void get_shader_precision_format(const Entry& e, GLenum shadertype, GLenum precisiontype, GuestAddr range,
                                 GuestAddr precision) {
    // The range is a pair of GLint, the minimum and the maximum, hence 8 bytes against 4 for the
    // precision.
    GLint* r = checked<GLint>(e, range.value, 8);
    GLint* p = checked<GLint>(e, precision.value, 4);
    host<void(GL_APIENTRY*)(GLenum, GLenum, GLint*, GLint*)>(e)(shadertype, precisiontype, r, p);
}

// The host hands back a host pointer; the guest sees the guest address of a
// client-side array, or the buffer offset that was passed through.
void get_vertex_attrib_pointer(const Entry& e, GLuint index, GLenum pname, GuestAddr pointer) {
    // Starting from null means that the guest reads 0 if the host raises an error and writes
    // nothing.
    void* p = nullptr;
    host<void(GL_APIENTRY*)(GLuint, GLenum, void**)>(e)(index, pname, &p);
    const auto value = reinterpret_cast<std::uintptr_t>(p);
    const auto base = reinterpret_cast<std::uintptr_t>(guest_base);
    // A pointer inside the guest space is turned back by subtracting the base: base + 0x1000 gives
    // 0x1000. Anything else is taken as a buffer offset, so 24 stays 24. This reverses what
    // vertex_attrib_pointer does.
    const std::uint32_t word =
        value >= base && value - base < space_size ? static_cast<std::uint32_t>(value - base) : static_cast<std::uint32_t>(value);
    if (pointer && !cpu::write_guest(pointer.value, word)) checked(e, pointer.value, 4);  // ends the run
}

void shader_binary(const Entry& e, GLsizei count, GuestAddr shaders, GLenum format, GuestAddr binary, GLsizei length) {
    const GLuint* s = checked<GLuint>(e, shaders.value, extent(count, 4));
    // The length is in bytes, whereas count above it is in 4-byte shader names.
    const void* b = checked(e, binary.value, extent(length, 1));
    host<void(GL_APIENTRY*)(GLsizei, const GLuint*, GLenum, const void*, GLsizei)>(e)(count, s, format, b, length);
}

// The most source text one call may hand over.
constexpr std::uint64_t max_source_bytes = max_shader_source_bytes;

// Gathers the guest's pieces into host strings, translates them when the context is desktop GL,
// and passes on NUL-terminated texts. Guest pointers are 4 bytes wide, so the guest's array cannot
// serve as the host's array of pointers.
void shader_source(const Entry& e, GLuint shader, GLsizei count, GuestAddr strings, GuestAddr lengths) {
    using ShaderSource = void(GL_APIENTRY*)(GLuint, GLsizei, const GLchar* const*, const GLint*);
    std::vector<std::string> sources;
    if (count > 0) {
        // Both arrays are checked before anything is sized from the count.
        const std::uint64_t bytes = extent(count, 4);
        // Called only for its effect of ending the run on an unmapped array; the contents are
        // copied below.
        checked(e, strings.value, bytes);
        if (lengths) checked(e, lengths.value, bytes);
        std::vector<std::uint32_t> pointers(static_cast<std::size_t>(count));
        // Stays empty when the guest gives no lengths, so each use of sizes must test lengths
        // first.
        std::vector<std::int32_t> sizes(lengths ? static_cast<std::size_t>(count) : 0);
        cpu::copy_from_guest(pointers.data(), strings.value, static_cast<std::uint32_t>(bytes));
        if (lengths) cpu::copy_from_guest(sizes.data(), lengths.value, static_cast<std::uint32_t>(bytes));
        std::uint64_t total = 0;
        sources.resize(pointers.size());
        for (std::size_t i = 0; i < pointers.size(); ++i) {
            // In GL a missing or negative length marks a NUL-terminated piece, and any other
            // length is exact and needs no NUL. Lengths {5, -1} copy 5 bytes of the first piece
            // and read the second up to its NUL.
            if (lengths && sizes[i] >= 0) {
                const auto n = static_cast<std::uint32_t>(sizes[i]);
                // The sum runs over all pieces and is tested before the resize, so an oversized
                // length ends the run before any memory is allocated for it.
                total += n;
                if (total > max_source_bytes) fatal_error("%s: the shader source is longer than %llu bytes", e.name,
                                                          static_cast<unsigned long long>(max_source_bytes));
                sources[i].resize(n);
                // A zero length never follows the pointer, which may then be anything. When the
                // copy fails, checked() is there to end the run and name the address.
                if (n > 0 && !cpu::copy_from_guest(sources[i].data(), pointers[i], n)) checked(e, pointers[i], n);
            } else {
                // The limit passed here applies to one piece only, so the running total still has
                // to be tested afterwards.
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
            // The translator takes all pieces together and returns one text, so the host then sees
            // a count of 1 whatever the guest passed.
            sources.assign(1, std::move(*translated));
        }
    }
    // These pointers lead into the strings of sources, which must not be changed or resized until
    // the host call is done.
    std::vector<const GLchar*> texts;
    for (const std::string& s : sources) {
        if (verbose_level != 0) log_printf("shader source:\n%s", s.c_str());
        texts.push_back(s.c_str());
    }
    // No lengths are passed because each std::string ends in a NUL. The count is that of the
    // gathered texts, which may differ from the guest's after translation.
    host<ShaderSource>(e)(shader, static_cast<GLsizei>(texts.size()), texts.empty() ? nullptr : texts.data(),
                          nullptr);
}

// N is the number of components and count the number of array elements: two 3-component float
// vectors need 2 * 12 = 24 bytes.
template <unsigned N, typename T>
void uniform_vector(const Entry& e, GLint location, GLsizei count, GuestAddr values) {
    const T* v = checked<const T>(e, values.value, extent(count, N * sizeof(T)));
    host<void(GL_APIENTRY*)(GLint, GLsizei, const T*)>(e)(location, count, v);
}
// The header only declares the templates, so other sources can link only against the combinations
// instantiated here; a new one needs its own line.
template void uniform_vector<1, GLfloat>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<2, GLfloat>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<3, GLfloat>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<4, GLfloat>(const Entry&, GLint, GLsizei, GuestAddr);
// The integer forms share the body above, where T sets both the element size and the pointer type
// in the host signature.
template void uniform_vector<1, GLint>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<2, GLint>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<3, GLint>(const Entry&, GLint, GLsizei, GuestAddr);
template void uniform_vector<4, GLint>(const Entry&, GLint, GLsizei, GuestAddr);

template <unsigned N>
void uniform_matrix(const Entry& e, GLint location, GLsizei count, unsigned char transpose, GuestAddr values) {
    // One 4 x 4 matrix takes 64 bytes, so a count of 2 needs 128. Transposing changes the order of
    // the values, not their extent.
    const GLfloat* v = checked<const GLfloat>(e, values.value, extent(count, N * N * sizeof(GLfloat)));
    host<void(GL_APIENTRY*)(GLint, GLsizei, GLboolean, const GLfloat*)>(e)(location, count, transpose, v);
}
// Square matrices of size 2 to 4, the sizes that OpenGL ES 2.0 has.
template void uniform_matrix<2>(const Entry&, GLint, GLsizei, unsigned char, GuestAddr);
template void uniform_matrix<3>(const Entry&, GLint, GLsizei, unsigned char, GuestAddr);
template void uniform_matrix<4>(const Entry&, GLint, GLsizei, unsigned char, GuestAddr);

template <unsigned N>
void vertex_attrib_vector(const Entry& e, GLuint index, GuestAddr values) {
    // These commands set a single attribute value and have no count, so the extent is fixed by N:
    // 12 bytes for N = 3.
    const GLfloat* v = checked<const GLfloat>(e, values.value, N * sizeof(GLfloat));
    host<void(GL_APIENTRY*)(GLuint, const GLfloat*)>(e)(index, v);
}
// One instantiation for each vector length from 1 to 4, needed for linking as with the uniforms.
template void vertex_attrib_vector<1>(const Entry&, GLuint, GuestAddr);
template void vertex_attrib_vector<2>(const Entry&, GLuint, GuestAddr);
template void vertex_attrib_vector<3>(const Entry&, GLuint, GuestAddr);
template void vertex_attrib_vector<4>(const Entry&, GLuint, GuestAddr);

// With an array buffer bound the pointer is an offset into it; otherwise it
// is a client-side array that the host reads in place at each draw, whose
// extent is not known here.
void vertex_attrib_pointer(const Entry& e, GLuint index, GLint size, GLenum type, unsigned char normalized,
                           GLsizei stride, std::uint32_t pointer) {
    // Without a buffer, address 0 has to become null: adding it to guest_base would give the host
    // a valid-looking array. With a buffer bound, 0 is simply the offset of its first byte.
    const void* p = gl_bound_array_buffer != 0 ? reinterpret_cast<const void*>(std::uintptr_t{pointer})
                    : pointer != 0             ? static_cast<const void*>(guest_base + pointer)
                                               : nullptr;
    host<void(GL_APIENTRY*)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*)>(e)(index, size, type, normalized,
                                                                                        stride, p);
}

}  // namespace bridge::gl
