// The GL commands that do more than pass their arguments on: the tracked
// buffer bindings, the rewritten strings, and the commands whose guest
// memory extent their arguments give, which is checked before the host
// driver reads or writes it in place and stays mapped until the driver is
// done with it.
#pragma once

#include <GLES2/gl2.h>

#include "core/entry.h"
#include "core/guest_args.h"

namespace bridge::gl {

using cpu::Entry;
using cpu::GuestAddr;
using cpu::GuestPtrdiff;

// State, buffers, textures, framebuffers, draws and queries.
void bind_buffer(const Entry&, GLenum target, GLuint buffer);
void pixel_store(const Entry&, GLenum pname, GLint param);
template <typename T>
void get_state(const Entry&, GLenum pname, GuestAddr data);  // glGetBooleanv, glGetIntegerv, glGetFloatv
void tex_parameter_vector(const Entry&, GLenum target, GLenum pname, GuestAddr params);  // and the queries
void buffer_data(const Entry&, GLenum target, GuestPtrdiff size, GuestAddr data, GLenum usage);
void buffer_sub_data(const Entry&, GLenum target, GuestPtrdiff offset, GuestPtrdiff size, GuestAddr data);
void compressed_tex_image_2d(const Entry&, GLenum target, GLint level, GLenum internalformat, GLsizei width,
                             GLsizei height, GLint border, GLsizei image_size, GuestAddr data);
void compressed_tex_sub_image_2d(const Entry&, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                 GLsizei width, GLsizei height, GLenum format, GLsizei image_size, GuestAddr data);
void delete_buffers(const Entry&, GLsizei n, GuestAddr buffers);
void names(const Entry&, GLsizei n, GuestAddr names);  // glDelete*/glGen* of the other objects
void draw_arrays(const Entry&, GLenum mode, GLint first, GLsizei count);
void draw_elements(const Entry&, GLenum mode, GLsizei count, GLenum type, std::uint32_t indices);
cpu::GuestAddr get_string(const Entry&, GLenum name);
void one_value_query(const Entry&, GLenum target, GLenum pname, GuestAddr params);  // the *Parameter*v queries
void framebuffer_attachment_query(const Entry&, GLenum target, GLenum attachment, GLenum pname, GuestAddr params);
void read_pixels(const Entry&, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                 GuestAddr pixels);
void tex_image_2d(const Entry&, GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, GuestAddr pixels);
void tex_sub_image_2d(const Entry&, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                      GLsizei height, GLenum format, GLenum type, GuestAddr pixels);

// Shaders, programs, uniforms and vertex attributes.
void bind_attrib_location(const Entry&, GLuint program, GLuint index, GuestAddr name);
void get_active_variable(const Entry&, GLuint program, GLuint index, GLsizei size, GuestAddr length,
                         GuestAddr var_size, GuestAddr type, GuestAddr name);
void get_attached_shaders(const Entry&, GLuint program, GLsizei max_count, GuestAddr count, GuestAddr shaders);
GLint get_location(const Entry&, GLuint program, GuestAddr name);  // glGetAttribLocation, glGetUniformLocation
void get_program_parameter(const Entry&, GLuint program, GLenum pname, GuestAddr params);
void get_shader_parameter(const Entry&, GLuint shader, GLenum pname, GuestAddr params);
void get_text(const Entry&, GLuint object, GLsizei size, GuestAddr length, GuestAddr text);  // info logs, source
void get_shader_precision_format(const Entry&, GLenum shadertype, GLenum precisiontype, GuestAddr range,
                                 GuestAddr precision);
void get_vertex_attrib_pointer(const Entry&, GLuint index, GLenum pname, GuestAddr pointer);
void shader_binary(const Entry&, GLsizei count, GuestAddr shaders, GLenum format, GuestAddr binary, GLsizei length);
void shader_source(const Entry&, GLuint shader, GLsizei count, GuestAddr strings, GuestAddr lengths);
template <typename T>
void get_uniform(const Entry&, GLuint program, GLint location, GuestAddr params);
template <unsigned N, typename T>
void uniform_vector(const Entry&, GLint location, GLsizei count, GuestAddr values);
template <unsigned N>
void uniform_matrix(const Entry&, GLint location, GLsizei count, unsigned char transpose, GuestAddr values);
template <unsigned N>
void vertex_attrib_vector(const Entry&, GLuint index, GuestAddr values);
template <typename T>
void get_vertex_attrib(const Entry&, GLuint index, GLenum pname, GuestAddr params);
void enable_vertex_attrib_array(const Entry&, GLuint index);
void disable_vertex_attrib_array(const Entry&, GLuint index);
// Reads its pointer word [sp+4] before the registers and its stride [sp].
void vertex_attrib_pointer(cpu::Thread&, const Entry&);

}  // namespace bridge::gl
