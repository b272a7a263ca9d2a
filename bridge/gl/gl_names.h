// The names that OpenGL ES 2.0 knows for the commands whose memory extent
// depends on a name, with the number of values each one reads or writes.
// A name the bridge does not know here is refused with GL_INVALID_ENUM
// before any driver sees it: a desktop or later ES driver would take names
// that read or write more.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <optional>

namespace bridge::gl {

// glGetBooleanv, glGetIntegerv and glGetFloatv. `counted_by`, when not 0,
// is the name whose value gives the count (the two format lists).
struct StateValues {
    std::uint32_t count;
    GLenum counted_by;
};
std::optional<StateValues> state_values(GLenum name);

// glGetVertexAttribfv and glGetVertexAttribiv.
std::uint32_t vertex_attrib_values(GLenum name);  // 0: unknown
// glTexParameterfv/iv and glGetTexParameterfv/iv.
std::uint32_t tex_parameter_values(GLenum name);  // 0: unknown
// glGetProgramiv and glGetShaderiv.
bool program_parameter(GLenum name);
bool shader_parameter(GLenum name);

// The bytes of one pixel of the format and type, for the pixel transfers
// (glReadPixels, glTexImage2D, glTexSubImage2D); nullopt for a format or a
// type that they do not know.
std::optional<std::uint32_t> pixel_bytes(GLenum format, GLenum type);

// The bytes of one component of a vertex array type; 0 for an unknown one.
std::uint32_t attrib_type_bytes(GLenum type);

// The bytes of one index of glDrawElements; 0 for an unknown type.
std::uint32_t index_bytes(GLenum type);

}  // namespace bridge::gl
