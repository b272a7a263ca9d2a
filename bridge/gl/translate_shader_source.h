// The rewrite of a game's GLSL ES 1.00 shader source for a desktop OpenGL 2.1
// context (GLSL 1.20). glShaderSource's handler calls it in the desktop-GL
// fallback with the guest's source strings, already copied to the host; it
// depends on nothing else of the bridge.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Takes the place of the "#version 100" line: declares version 120 and
// defines the three precision words away, so declarations such as
// "varying lowp vec4 c;" keep their qualifiers and still compile.
inline constexpr std::string_view desktop_shader_header =
    "#version 120\n"
    "#define lowp\n"
    "#define mediump\n"
    "#define highp\n";
static_assert(desktop_shader_header.size() == 56);

// The most source text the rewrite takes: the strings joined, up to the first
// NUL byte. Real shaders stay far below it.
inline constexpr std::size_t max_shader_source_bytes = std::size_t{1} << 20;

// Joins `sources` in order, with nothing between them, and rewrites the
// result:
// - the text ends at its first NUL byte, which is as far as the host's
//   glShaderSource would read it anyway;
// - every default-precision statement ("precision", one of lowp, mediump or
//   highp, a type name, ";", with white space or comments between the words)
//   is removed;
// - the first "#version 100" directive is replaced, up to (not including)
//   the line feed that ends its line, by `desktop_shader_header`; with no
//   such directive the header goes in front of the text. The directive's '#'
//   is the first thing on its line but for blanks and comments, blanks may
//   follow it, and "100" is a whole number ("#version 1000" is another
//   version). A block comment that opens on that line and closes on a later
//   one is kept from its "/*" on.
// Text inside comments is never matched. GLSL has no string literals, so
// quotes mean nothing here. Every other byte is copied unchanged, CR LF line
// ends included.
//
// Gives back nothing when the text (up to its first NUL) is longer than
// max_shader_source_bytes: the caller then refuses the source and does not
// hand it to the host.
//
// Runs in time linear in the text and in constant stack depth, with no
// state between calls, from any number of threads at once.
std::optional<std::string> translate_shader_source(const std::vector<std::string>& sources);

}  // namespace bridge
