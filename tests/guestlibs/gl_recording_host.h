// A host GL driver that records instead of drawing: every command of
// Debian's armhf GLES2/gl2.h, with that header's prototype, is a function that
// keeps the values it was called with and answers with a preset value. The
// test executables that use it link with -Wl,--wrap=SDL_GL_GetProcAddress,
// so the GL bridge looks its host entries up here: no driver, no context.
//
// The prototypes come from the header the build lays out for the guest
// (the include path puts the armhf GLES2/ and KHR/ folders first); their
// types are host types there, as the bridge's host calls have them.
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace test::gl {

inline constexpr std::size_t command_count = 142;
// After them, the desktop OpenGL entries that the bridge's substitutes call:
// glClearDepth (142) and glDepthRange (143).
inline constexpr std::size_t desktop_command_count = 2;

// What a parameter of a prototype is, by its type in the header.
enum class Kind : std::uint8_t {
    uint_word,  // GLenum, GLuint, GLbitfield: a 32-bit word
    int_word,   // GLint, GLsizei: a 32-bit word (also the counts and sizes)
    byte,       // GLboolean
    ptrdiff,    // GLsizeiptr, GLintptr: 32 bits on the guest, 64 on the host
    pointer,    // any pointer but a text
    text,       // const GLchar*: an input text
    float_,     // GLfloat
    double_,    // the desktop entries' GLdouble
};

// What a prototype returns.
enum class Result : std::uint8_t { none, word, byte, string };

// One call as the host received it: integers zero-extended to 64 bits
// (GLsizeiptr and GLintptr as their 64 bits), pointers as their addresses,
// floats and doubles as their bits. A GLboolean is read as the whole 32-bit register
// that holds it: a host driver may take the upper bits to be zero.
struct Call {
    std::vector<std::uint64_t> args;
};

struct Command {
    const char* name;
    void* entry;  // what SDL_GL_GetProcAddress gives for the name
    std::vector<Kind> params;
    Result result;
    std::vector<Call> calls;
    // What the command returns: the word, the address of the text, or for a
    // GLboolean a 32-bit register whose low byte is the result.
    std::uint64_t reply = 0;
    // Runs inside each call, while the host's pointers are valid.
    std::function<void(const Call&)> during;
};

// The commands in the header's order, then the desktop entries.
Command& command(std::size_t index);
// Null for a name that the header does not declare.
Command* find(const char* name);
// Forgets the calls, replies and hooks of every command.
void reset_commands();
// Forgets the calls only.
void clear_calls();
// Makes the host answer the queries that a bridge makes of a new context as
// a small OpenGL ES 2.0 driver does: 16 vertex attributes, pack and unpack
// alignment 4, a version text for every glGetString.
void answer_as_es2_driver();

}  // namespace test::gl
