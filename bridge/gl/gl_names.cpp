#include "bridge/gl/gl_names.h"

#include <algorithm>
#include <iterator>

namespace bridge::gl {

namespace {

template <typename V>
struct Named {
    GLenum name;
    V value;
};

template <typename V, std::size_t N>
constexpr bool sorted(const Named<V> (&table)[N]) {
    for (std::size_t i = 1; i < N; ++i)
        if (table[i - 1].name >= table[i].name) return false;
    return true;
}

template <typename V, std::size_t N>
const Named<V>* find(const Named<V> (&table)[N], GLenum name) {
    const auto* it = std::lower_bound(std::begin(table), std::end(table), name,
                                      [](const Named<V>& n, GLenum v) { return n.name < v; });
    return it != std::end(table) && it->name == name ? it : nullptr;
}

// The extension names that games query when the host's extension string
// (which the guest reads unchanged) offers anisotropic filtering.
constexpr GLenum texture_max_anisotropy = 0x84FE;
constexpr GLenum max_texture_max_anisotropy = 0x84FF;

// Every name of OpenGL ES 2.0's state tables that glGet*v takes, sorted.
constexpr Named<StateValues> state_table[] = {
    {GL_LINE_WIDTH, {1, 0}},
    {GL_CULL_FACE, {1, 0}},
    {GL_CULL_FACE_MODE, {1, 0}},
    {GL_FRONT_FACE, {1, 0}},
    {GL_DEPTH_RANGE, {2, 0}},
    {GL_DEPTH_TEST, {1, 0}},
    {GL_DEPTH_WRITEMASK, {1, 0}},
    {GL_DEPTH_CLEAR_VALUE, {1, 0}},
    {GL_DEPTH_FUNC, {1, 0}},
    {GL_STENCIL_TEST, {1, 0}},
    {GL_STENCIL_CLEAR_VALUE, {1, 0}},
    {GL_STENCIL_FUNC, {1, 0}},
    {GL_STENCIL_VALUE_MASK, {1, 0}},
    {GL_STENCIL_FAIL, {1, 0}},
    {GL_STENCIL_PASS_DEPTH_FAIL, {1, 0}},
    {GL_STENCIL_PASS_DEPTH_PASS, {1, 0}},
    {GL_STENCIL_REF, {1, 0}},
    {GL_STENCIL_WRITEMASK, {1, 0}},
    {GL_VIEWPORT, {4, 0}},
    {GL_DITHER, {1, 0}},
    {GL_BLEND, {1, 0}},
    {GL_SCISSOR_BOX, {4, 0}},
    {GL_SCISSOR_TEST, {1, 0}},
    {GL_COLOR_CLEAR_VALUE, {4, 0}},
    {GL_COLOR_WRITEMASK, {4, 0}},
    {GL_UNPACK_ALIGNMENT, {1, 0}},
    {GL_PACK_ALIGNMENT, {1, 0}},
    {GL_MAX_TEXTURE_SIZE, {1, 0}},
    {GL_MAX_VIEWPORT_DIMS, {2, 0}},
    {GL_SUBPIXEL_BITS, {1, 0}},
    {GL_RED_BITS, {1, 0}},
    {GL_GREEN_BITS, {1, 0}},
    {GL_BLUE_BITS, {1, 0}},
    {GL_ALPHA_BITS, {1, 0}},
    {GL_DEPTH_BITS, {1, 0}},
    {GL_STENCIL_BITS, {1, 0}},
    {GL_POLYGON_OFFSET_UNITS, {1, 0}},
    {GL_BLEND_COLOR, {4, 0}},
    {GL_BLEND_EQUATION_RGB, {1, 0}},
    {GL_POLYGON_OFFSET_FILL, {1, 0}},
    {GL_POLYGON_OFFSET_FACTOR, {1, 0}},
    {GL_TEXTURE_BINDING_2D, {1, 0}},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, {1, 0}},
    {GL_SAMPLE_COVERAGE, {1, 0}},
    {GL_SAMPLE_BUFFERS, {1, 0}},
    {GL_SAMPLES, {1, 0}},
    {GL_SAMPLE_COVERAGE_VALUE, {1, 0}},
    {GL_SAMPLE_COVERAGE_INVERT, {1, 0}},
    {GL_BLEND_DST_RGB, {1, 0}},
    {GL_BLEND_SRC_RGB, {1, 0}},
    {GL_BLEND_DST_ALPHA, {1, 0}},
    {GL_BLEND_SRC_ALPHA, {1, 0}},
    {GL_GENERATE_MIPMAP_HINT, {1, 0}},
    {GL_ALIASED_POINT_SIZE_RANGE, {2, 0}},
    {GL_ALIASED_LINE_WIDTH_RANGE, {2, 0}},
    {GL_ACTIVE_TEXTURE, {1, 0}},
    {GL_MAX_RENDERBUFFER_SIZE, {1, 0}},
    {max_texture_max_anisotropy, {1, 0}},
    {GL_TEXTURE_BINDING_CUBE_MAP, {1, 0}},
    {GL_MAX_CUBE_MAP_TEXTURE_SIZE, {1, 0}},
    {GL_NUM_COMPRESSED_TEXTURE_FORMATS, {1, 0}},
    {GL_COMPRESSED_TEXTURE_FORMATS, {0, GL_NUM_COMPRESSED_TEXTURE_FORMATS}},
    {GL_STENCIL_BACK_FUNC, {1, 0}},
    {GL_STENCIL_BACK_FAIL, {1, 0}},
    {GL_STENCIL_BACK_PASS_DEPTH_FAIL, {1, 0}},
    {GL_STENCIL_BACK_PASS_DEPTH_PASS, {1, 0}},
    {GL_BLEND_EQUATION_ALPHA, {1, 0}},
    {GL_MAX_VERTEX_ATTRIBS, {1, 0}},
    {GL_MAX_TEXTURE_IMAGE_UNITS, {1, 0}},
    {GL_ARRAY_BUFFER_BINDING, {1, 0}},
    {GL_ELEMENT_ARRAY_BUFFER_BINDING, {1, 0}},
    {GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, {1, 0}},
    {GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, {1, 0}},
    {GL_CURRENT_PROGRAM, {1, 0}},
    {GL_IMPLEMENTATION_COLOR_READ_TYPE, {1, 0}},
    {GL_IMPLEMENTATION_COLOR_READ_FORMAT, {1, 0}},
    {GL_STENCIL_BACK_REF, {1, 0}},
    {GL_STENCIL_BACK_VALUE_MASK, {1, 0}},
    {GL_STENCIL_BACK_WRITEMASK, {1, 0}},
    {GL_FRAMEBUFFER_BINDING, {1, 0}},
    {GL_RENDERBUFFER_BINDING, {1, 0}},
    {GL_SHADER_BINARY_FORMATS, {0, GL_NUM_SHADER_BINARY_FORMATS}},
    {GL_NUM_SHADER_BINARY_FORMATS, {1, 0}},
    {GL_SHADER_COMPILER, {1, 0}},
    {GL_MAX_VERTEX_UNIFORM_VECTORS, {1, 0}},
    {GL_MAX_VARYING_VECTORS, {1, 0}},
    {GL_MAX_FRAGMENT_UNIFORM_VECTORS, {1, 0}},
};
static_assert(sorted(state_table));

constexpr Named<std::uint32_t> vertex_attrib_table[] = {
    {GL_VERTEX_ATTRIB_ARRAY_ENABLED, 1},
    {GL_VERTEX_ATTRIB_ARRAY_SIZE, 1},
    {GL_VERTEX_ATTRIB_ARRAY_STRIDE, 1},
    {GL_VERTEX_ATTRIB_ARRAY_TYPE, 1},
    {GL_CURRENT_VERTEX_ATTRIB, 4},
    {GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, 1},
    {GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, 1},
};
static_assert(sorted(vertex_attrib_table));

constexpr Named<std::uint32_t> tex_parameter_table[] = {
    {GL_TEXTURE_MAG_FILTER, 1},
    {GL_TEXTURE_MIN_FILTER, 1},
    {GL_TEXTURE_WRAP_S, 1},
    {GL_TEXTURE_WRAP_T, 1},
    {texture_max_anisotropy, 1},
};
static_assert(sorted(tex_parameter_table));

constexpr Named<bool> program_table[] = {
    {GL_DELETE_STATUS, true},
    {GL_LINK_STATUS, true},
    {GL_VALIDATE_STATUS, true},
    {GL_INFO_LOG_LENGTH, true},
    {GL_ATTACHED_SHADERS, true},
    {GL_ACTIVE_UNIFORMS, true},
    {GL_ACTIVE_UNIFORM_MAX_LENGTH, true},
    {GL_ACTIVE_ATTRIBUTES, true},
    {GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, true},
};
static_assert(sorted(program_table));

constexpr Named<bool> shader_table[] = {
    {GL_SHADER_TYPE, true},
    {GL_DELETE_STATUS, true},
    {GL_COMPILE_STATUS, true},
    {GL_INFO_LOG_LENGTH, true},
    {GL_SHADER_SOURCE_LENGTH, true},
};
static_assert(sorted(shader_table));

// Pixel formats and their components: OpenGL ES 2.0's, and the ones of the
// extensions that ES 2 drivers commonly offer (depth and depth-stencil
// textures, BGRA, one- and two-channel textures).
constexpr GLenum red = 0x1903, rg = 0x8227, bgra = 0x80E1, depth_stencil = 0x84F9;
constexpr Named<std::uint32_t> format_table[] = {
    {GL_DEPTH_COMPONENT, 1},
    {red, 1},
    {GL_ALPHA, 1},
    {GL_RGB, 3},
    {GL_RGBA, 4},
    {GL_LUMINANCE, 1},
    {GL_LUMINANCE_ALPHA, 2},
    {bgra, 4},
    {rg, 2},
    {depth_stencil, 1},
};
static_assert(sorted(format_table));

// Pixel types: bytes per component, or (packed) per pixel.
struct PixelType {
    std::uint32_t bytes;
    bool packed;
};
constexpr GLenum half_float = 0x140B, half_float_oes = 0x8D61, unsigned_int_24_8 = 0x84FA;
constexpr Named<PixelType> type_table[] = {
    {GL_UNSIGNED_BYTE, {1, false}},
    {GL_UNSIGNED_SHORT, {2, false}},
    {GL_UNSIGNED_INT, {4, false}},
    {GL_FLOAT, {4, false}},
    {half_float, {2, false}},
    {GL_UNSIGNED_SHORT_4_4_4_4, {2, true}},
    {GL_UNSIGNED_SHORT_5_5_5_1, {2, true}},
    {GL_UNSIGNED_SHORT_5_6_5, {2, true}},
    {unsigned_int_24_8, {4, true}},
};
static_assert(sorted(type_table));

}  // namespace

std::optional<StateValues> state_values(GLenum name) {
    const auto* n = find(state_table, name);
    return n ? std::optional(n->value) : std::nullopt;
}

std::uint32_t vertex_attrib_values(GLenum name) {
    const auto* n = find(vertex_attrib_table, name);
    return n ? n->value : 0;
}

std::uint32_t tex_parameter_values(GLenum name) {
    const auto* n = find(tex_parameter_table, name);
    return n ? n->value : 0;
}

bool program_parameter(GLenum name) { return find(program_table, name) != nullptr; }
bool shader_parameter(GLenum name) { return find(shader_table, name) != nullptr; }

std::optional<std::uint32_t> pixel_bytes(GLenum format, GLenum type) {
    const auto* f = find(format_table, format);
    if (type == half_float_oes) type = half_float;
    const auto* t = find(type_table, type);
    if (!f || !t) return std::nullopt;
    return t->value.packed ? t->value.bytes : t->value.bytes * f->value;
}

std::uint32_t attrib_type_bytes(GLenum type) {
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT: return 2;
        case GL_FIXED:
        case GL_FLOAT: return 4;
        default: return 0;
    }
}

std::uint32_t index_bytes(GLenum type) {
    switch (type) {
        case GL_UNSIGNED_BYTE: return 1;
        case GL_UNSIGNED_SHORT: return 2;
        case GL_UNSIGNED_INT: return 4;  // with OES_element_index_uint
        default: return 0;
    }
}

}  // namespace bridge::gl
