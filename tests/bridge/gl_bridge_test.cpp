// The GL table driven as the guest drives it: registers, VFP registers and
// stack words set as the hard-float calling convention places a command's
// arguments, served through the table on a real headless context (Mesa,
// SDL's offscreen driver), in OpenGL ES mode and in the desktop fallback.
#include <GLES2/gl2.h>
#include <SDL.h>

#include <bit>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "bridge/gl/gl_bridge.h"
#include "host/platform.h"
#include "core/guest_memory.h"
#include "core/log.h"
#include "tests/bridge/call_words.h"
#include "tests/core/guest_fixture.h"

namespace {

// Serves GL commands by table index on a live context and checks what comes back in r0, in guest
// memory and in the bridge's copies of the buffer bindings. The GlBridge fixture maps scratch and
// stack pages, creates a window and context and then tells the bridge about the context; its gl()
// helper places the arguments and dispatches. Its tests run once in ES mode and once in the
// desktop fallback. The cases that must end the process, and the one that needs a special driver,
// build their own context in a child process.
constexpr std::uint32_t mem = 0x40000000;  // guest scratch memory
constexpr std::uint32_t mem_size = 0x10000;
constexpr std::uint32_t stack = 0x50000000;  // sp; stack words above it
constexpr std::uint32_t unmapped = 0x60000000;

enum Command : std::uint32_t {
    BindFramebuffer = 4, CheckFramebufferStatus = 14, GenFramebuffers = 51, BindBuffer = 3, BufferData = 12, Clear = 15, ClearColor = 16, ColorMask = 19, DeleteBuffers = 28,
    DisableVertexAttribArray = 39, DrawArrays = 40, DrawElements = 41, Enable = 42, EnableVertexAttribArray = 43,
    GenBuffers = 49, GenTextures = 53, BindTexture = 6, GetBooleanv = 58, GetError = 60, GetFloatv = 61,
    GetIntegerv = 63, GetProgramiv = 64, CreateProgram = 25, GetShaderPrecisionFormat = 69, GetString = 71,
    GetTexParameterfv = 72, GetTexParameteriv = 73, GetVertexAttribfv = 77, GetVertexAttribiv = 78, IsEnabled = 82,
    LineWidth = 88, PixelStorei = 90, ReadPixels = 92, Scissor = 96, TexImage2D = 105, TexParameterfv = 107,
    TexParameteriv = 109, TexSubImage2D = 110, Uniform4i = 125, VertexAttrib4fv = 139, VertexAttribPointer = 140,
    Viewport = 141,
};

// A driver entry called directly, around the bridge.
template <typename F>
F driver(const char* name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}
GLint driver_integer(GLenum name) {
    GLint v = -1;
    driver<void(GL_APIENTRY*)(GLenum, GLint*)>("glGetIntegerv")(name, &v);
    return v;
}
void* driver_attrib_pointer(GLuint index) {
    void* p = nullptr;
    driver<void(GL_APIENTRY*)(GLuint, GLenum, void**)>("glGetVertexAttribPointerv")(index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &p);
    return p;
}

// Names and types that OpenGL ES 2.0 does not know, which later drivers do.
constexpr GLenum pack_row_length = 0x0D02, pack_skip_rows = 0x0D03, unpack_row_length = 0x0CF2,
                 unpack_skip_rows = 0x0CF3, unpack_skip_pixels = 0x0CF4, texture_border_color = 0x1004,
                 rgba_integer = 0x8D99, unsigned_int_2_10_10_10_rev = 0x8368, pixel_pack_buffer = 0x88EB,
                 compute_work_group_size = 0x8267, gl_int = 0x1404, gl_quads = 0x0007;

class GlBridge : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        test::ensure_guest_space();
        ASSERT_EQ(map_pages(mem, mem_size, true, false), mem);
        ASSERT_EQ(map_pages(stack, 0x1000, true, false), stack);
        thread = test::make_thread(test::code_addr);
        thread->regs()[13] = stack;
        test::open_test_log();
        const bool desktop = GetParam();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // SDL applies these attributes when it creates the window and the context, so they have to
        // be set before both.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, desktop ? 0 : SDL_GL_CONTEXT_PROFILE_ES);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, desktop ? 1 : 0);
        window = SDL_CreateWindow("gl", 0, 0, 64, 48, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
        bridge::gl_desktop_fallback = desktop;
        // Needs a current context and the fallback flag already set. It also writes the "GL: "
        // line that the first test reads, which is why the log is opened earlier.
        bridge::gl_context_created();
    }
    void TearDown() override {
        // The context goes before its window, and both before SDL_Quit. The null checks cover a
        // SetUp that stopped halfway at an assertion.
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        bridge::reset_gl();
    }

    // Serves one command with integer-class words (r0..r3, then the stack)
    // and floats (s0..); gives back r0.
    std::uint32_t gl(Command c, std::initializer_list<std::uint32_t> words, std::initializer_list<float> floats = {}) {
        auto& r = thread->regs();
        unsigned i = 0;
        for (std::uint32_t w : words) {
            if (i < 4)
                r[i] = w;
            else
                std::memcpy(guest_base + stack + 4 * (i - 4), &w, 4);
            ++i;
        }
        unsigned k = 0;
        for (float f : floats) thread->jit->ExtRegs()[k++] = std::bit_cast<std::uint32_t>(f);
        EXPECT_TRUE(bridge::gl_dispatch(*thread, c));
        return r[0];
    }
    template <typename T>
    T at(std::uint32_t addr) {
        T v;
        std::memcpy(&v, guest_base + addr, sizeof v);
        return v;
    }

    std::unique_ptr<cpu::Thread> thread;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

std::string guest_string(std::uint32_t addr) { return reinterpret_cast<const char*>(guest_base + addr); }

TEST_P(GlBridge, ContextLineStringsAndResults) {
    // Read before a command is served, so the last line is the one written when the context was
    // announced.
    const auto lines = test::log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("GL: ", 0), 0u) << lines.back();
    const std::string suffix = " (desktop GL fallback)";
    // The size is compared first because the subtraction in the second operand would wrap for a
    // line shorter than the suffix.
    const bool has_suffix = lines.back().size() > suffix.size() &&
                            lines.back().compare(lines.back().size() - suffix.size(), suffix.size(), suffix) == 0;
    EXPECT_EQ(has_suffix, GetParam());

    // Both modes must report ES 2.0 with the added text in parentheses, so the guest sees an ES
    // driver even on a desktop context.
    const std::uint32_t version = gl(GetString, {GL_VERSION});
    EXPECT_EQ(guest_string(version).rfind("OpenGL ES 2.0 (", 0), 0u);
    EXPECT_EQ(guest_string(version).back(), ')');
    EXPECT_EQ(gl(GetString, {GL_VERSION}), version) << "one interned copy per distinct text";
    EXPECT_EQ(guest_string(gl(GetString, {GL_SHADING_LANGUAGE_VERSION})).rfind("OpenGL ES GLSL ES 1.00 (", 0), 0u);

    EXPECT_EQ(gl(GetError, {}), 0u);
    gl(Enable, {GL_SCISSOR_TEST});
    // The scissor enum is 0x0C11, so 0xAB000C11 goes down. Cutting it to 16 bits would hide the
    // wrong upper bits and wrongly answer 1.
    EXPECT_EQ(gl(IsEnabled, {GL_SCISSOR_TEST | 0xAB000000u}), 0u) << "the enum passes as its 32 bits";
    EXPECT_EQ(gl(GetError, {}), GLenum(GL_INVALID_ENUM));
    thread->regs()[1] = 0xFFFFFFFF;
    EXPECT_EQ(gl(IsEnabled, {GL_SCISSOR_TEST}), 1u) << "a GLboolean result is zero-extended";
    EXPECT_EQ(gl(Clear, {GL_COLOR_BUFFER_BIT}), GLenum(GL_COLOR_BUFFER_BIT)) << "no result: r0 stays";
}

// Clears, a scissored clear with a masked channel, and a read-back whose
// height, format, type and pixels come from the stack.
TEST_P(GlBridge, ClearScissorAndReadPixelsFromStackArguments) {
    // The whole image is cleared to blue first, so that the later scissored clear shows both where
    // it wrote and which channels it wrote.
    gl(Viewport, {0, 0, 64, 48});
    gl(ClearColor, {}, {0.0f, 0.0f, 1.0f, 1.0f});
    gl(Clear, {GL_COLOR_BUFFER_BIT});
    gl(Enable, {GL_SCISSOR_TEST});
    gl(Scissor, {8, 8, 16, 16});
    // Only the low byte of a GLboolean counts: 0x100 is false and 0x101 is true, although both
    // words are non-zero.
    gl(ColorMask, {0x100, 0x101, 1, 1});  // red off (low byte 0), green on
    gl(ClearColor, {}, {1.0f, 1.0f, 0.0f, 1.0f});
    gl(Clear, {GL_COLOR_BUFFER_BIT});
    // The position and size fill r0 to r3, so the format, the type and the pixel address are read
    // from sp, sp+4 and sp+8.
    gl(ReadPixels, {0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, mem});
    // The bytes are in R, G, B, A order and read as a little-endian word, so blue 00 00 FF FF
    // becomes 0xFFFF0000.
    EXPECT_EQ(at<std::uint32_t>(mem), 0xFFFF0000u) << "blue";
    // Pixel (10, 10) lies in the scissor box from 8 to 23. The clear to yellow sets green and
    // takes blue to 0, while red keeps its old 0 because it is masked.
    EXPECT_EQ(at<std::uint32_t>(mem + 4 * (10 * 64 + 10)), 0xFF00FF00u) << "green only: red was masked";
    EXPECT_EQ(gl(GetError, {}), 0u);
}

TEST_P(GlBridge, BufferBindingsDecideBetweenOffsetAndPointer) {
    gl(GenBuffers, {2, mem});
    const std::uint32_t a = at<std::uint32_t>(mem), b = at<std::uint32_t>(mem + 4);
    gl(BindBuffer, {GL_ARRAY_BUFFER, a});
    gl(BindBuffer, {GL_ELEMENT_ARRAY_BUFFER, b});
    gl(BindBuffer, {GL_TEXTURE_2D, 99});  // neither copy changes; the host refuses the target
    EXPECT_EQ(gl(GetError, {}), GLenum(GL_INVALID_ENUM));
    EXPECT_EQ(bridge::gl_buffer_bindings().array, a);
    EXPECT_EQ(bridge::gl_buffer_bindings().element, b);
    std::uint32_t list[2] = {b, a};
    std::memcpy(guest_base + mem + 0x100, list, 8);
    gl(DeleteBuffers, {1, mem + 0x104});
    EXPECT_EQ(bridge::gl_buffer_bindings().array, 0u);
    EXPECT_EQ(bridge::gl_buffer_bindings().element, b);
    gl(DeleteBuffers, {1, unmapped});  // not mapped: neither walked nor handed on
    EXPECT_EQ(bridge::gl_buffer_bindings().element, b);
    gl(DeleteBuffers, {2, mem + 0x100});
    EXPECT_EQ(bridge::gl_buffer_bindings().element, 0u);
    EXPECT_EQ(gl(GetError, {}), 0u);
}

TEST_P(GlBridge, SignedSizesAndUnpackAlignment) {
    gl(GenBuffers, {1, mem});
    gl(BindBuffer, {GL_ARRAY_BUFFER, at<std::uint32_t>(mem)});
    // The 32-bit size must be sign-extended to the host's wider type. Zero-extended it would ask
    // for 4294967295 bytes and not give GL_INVALID_VALUE.
    gl(BufferData, {GL_ARRAY_BUFFER, 0xFFFFFFFF, 0, GL_STATIC_DRAW});  // -1 reaches the host
    EXPECT_EQ(gl(GetError, {}), GLenum(GL_INVALID_VALUE));
    // A 3x2 RGB image with unpack alignment 8: rows of 9 bytes padded to 16,
    // 25 bytes in all, placed so that they end at the end of the mapping.
    gl(PixelStorei, {GL_UNPACK_ALIGNMENT, 8});
    // The last row has no padding: 16 + 9 = 25 bytes. Counting two full rows would give 32, run
    // past the mapping and end the run.
    const std::uint32_t image = mem + mem_size - 25;
    gl(TexImage2D, {GL_TEXTURE_2D, 0, GL_RGB, 3, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, image});
    EXPECT_EQ(gl(GetError, {}), 0u);
}

// Every call that names what OpenGL ES 2.0 does not know is refused before
// the driver sees it: the guest reads the error from glGetError, nothing is
// written to the output, and the driver's state is as before.
TEST_P(GlBridge, NamesAndTypesOutsideOpenGlEs2AreRefusedWithAnError) {
    constexpr std::uint32_t out = mem + 0x800;
    gl(GenTextures, {1, mem});
    gl(BindTexture, {GL_TEXTURE_2D, at<std::uint32_t>(mem)});
    const std::uint32_t program = gl(CreateProgram, {});
    struct Case {
        const char* name;
        Command command;
        std::initializer_list<std::uint32_t> words;
        GLenum error;
    };
    const Case cases[] = {
        {"pack row length", PixelStorei, {pack_row_length, 0x1000}, GL_INVALID_ENUM},
        {"unpack skip rows", PixelStorei, {unpack_skip_rows, 7}, GL_INVALID_ENUM},
        {"integer query of a later name", GetIntegerv, {pack_row_length, out}, GL_INVALID_ENUM},
        {"float query of an unknown name", GetFloatv, {0x12345678, out}, GL_INVALID_ENUM},
        {"boolean query of an unknown name", GetBooleanv, {0xFFFF, out}, GL_INVALID_ENUM},
        {"attribute query of an unknown name", GetVertexAttribiv, {0, 0x8B4F, out}, GL_INVALID_ENUM},
        {"border colour set", TexParameterfv, {GL_TEXTURE_2D, texture_border_color, out}, GL_INVALID_ENUM},
        {"border colour read", GetTexParameteriv, {GL_TEXTURE_2D, texture_border_color, out}, GL_INVALID_ENUM},
        {"program work-group size", GetProgramiv, {program, compute_work_group_size, out}, GL_INVALID_ENUM},
        {"integer image format", TexImage2D, {GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, rgba_integer, GL_UNSIGNED_BYTE, out},
         GL_INVALID_ENUM},
        {"packed 10-bit image type", TexSubImage2D,
         {GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, unsigned_int_2_10_10_10_rev, out}, GL_INVALID_ENUM},
        {"read-back of a packed 10-bit type", ReadPixels, {0, 0, 1, 1, GL_RGBA, unsigned_int_2_10_10_10_rev, out},
         GL_INVALID_ENUM},
        {"pixel pack buffer", BindBuffer, {pixel_pack_buffer, 1}, GL_INVALID_ENUM},
        {"vertex array of ints", VertexAttribPointer, {0, 2, gl_int, 0, 0, mem}, GL_INVALID_ENUM},
        {"vertex array of five components", VertexAttribPointer, {0, 5, GL_FLOAT, 0, 0, mem}, GL_INVALID_VALUE},
        {"vertex array past the driver's", VertexAttribPointer, {40, 2, GL_FLOAT, 0, 0, mem}, GL_INVALID_VALUE},
        {"enable past the driver's arrays", EnableVertexAttribArray, {40}, GL_INVALID_VALUE},
        {"quads", DrawArrays, {gl_quads, 0, 4}, GL_INVALID_ENUM},
        {"negative first vertex", DrawArrays, {GL_TRIANGLES, 0xFFFFFFFF, 3}, GL_INVALID_VALUE},
        {"indices of a signed type", DrawElements, {GL_TRIANGLES, 3, GL_SHORT, mem}, GL_INVALID_ENUM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(guest_base + out, 0xA5, 64);
        gl(c.command, c.words);
        EXPECT_EQ(gl(GetError, {}), c.error);
        EXPECT_EQ(gl(GetError, {}), 0u);
        const std::vector<std::uint8_t> untouched(64, 0xA5);
        EXPECT_EQ(std::memcmp(guest_base + out, untouched.data(), 64), 0) << "the output was written";
    }
    for (GLenum name : {pack_row_length, pack_skip_rows, unpack_row_length, unpack_skip_rows, unpack_skip_pixels})
        EXPECT_EQ(driver_integer(name), 0) << "the driver's pixel-store value " << name;
    EXPECT_EQ(driver_integer(0x88ED), 0) << "no pixel pack buffer";  // GL_PIXEL_PACK_BUFFER_BINDING
}

// Absent outputs of glGetShaderPrecisionFormat are skipped, whichever entry
// (the driver's or the substitute) serves the command.
TEST_P(GlBridge, PrecisionFormatSkipsAbsentOutputs) {
    std::memset(guest_base + mem, 0xA5, 12);
    gl(GetShaderPrecisionFormat, {GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, 0, mem + 8});
    EXPECT_NE(at<std::uint32_t>(mem + 8), 0xA5A5A5A5u) << "the precision is written";
    gl(GetShaderPrecisionFormat, {GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, mem, 0});
    EXPECT_NE(at<std::uint32_t>(mem), 0xA5A5A5A5u) << "the range is written";
    EXPECT_EQ(gl(GetError, {}), 0u);
}

// The bridge's errors and the driver's reach the guest in the order they
// arose, each once.
TEST_P(GlBridge, TheBridgesErrorsQueueWithTheDriversInOrder) {
    gl(LineWidth, {}, {-1.0f});                   // the driver's GL_INVALID_VALUE
    gl(PixelStorei, {pack_skip_rows, 1});        // the bridge's GL_INVALID_ENUM
    gl(PixelStorei, {pack_row_length, 1});       // the same error again: kept once
    EXPECT_EQ(gl(GetError, {}), GLenum(GL_INVALID_VALUE));
    gl(LineWidth, {}, {-1.0f});                   // arises after the bridge's
    EXPECT_EQ(gl(GetError, {}), GLenum(GL_INVALID_ENUM));
    EXPECT_EQ(gl(GetError, {}), GLenum(GL_INVALID_VALUE));
    EXPECT_EQ(gl(GetError, {}), 0u);
}

// A read-back aimed past the reservation with pack skips writes nothing
// there: the skips never reach the driver. The reservation's last 64 KiB,
// beyond the 4 GiB guest space, are made readable host memory for the test;
// with the skips honoured the pixel would land in them.
TEST_P(GlBridge, APixelStoreAttackPastTheGuestSpaceWritesNothingThere) {
    std::uint8_t* beyond = guest_base + space_size;
    unsigned long error = 0;
    ASSERT_TRUE(host::commit_memory(beyond, 0x10000, &error)) << error;
    std::memset(beyond, 0x5A, 0x10000);
    gl(Viewport, {0, 0, 64, 48});
    gl(ClearColor, {}, {1.0f, 0.0f, 0.0f, 1.0f});
    gl(Clear, {GL_COLOR_BUFFER_BIT});
    // One RGBA pixel at mem, its row skipped by a row length that reaches
    // guest base + 4 GiB + 0x8000.
    const std::uint64_t row_pixels = (space_size + 0x8000 - mem) / 4;
    gl(PixelStorei, {pack_row_length, static_cast<std::uint32_t>(row_pixels)});
    gl(PixelStorei, {pack_skip_rows, 1});
    std::memset(guest_base + mem, 0, 4);
    gl(ReadPixels, {0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, mem});
    EXPECT_EQ(gl(GetError, {}), GLenum(GL_INVALID_ENUM));
    EXPECT_EQ(gl(GetError, {}), 0u);
    EXPECT_EQ(at<std::uint32_t>(mem), 0xFF0000FFu) << "the pixel went to the guest's buffer";
    const std::vector<std::uint8_t> pattern(0x10000, 0x5A);
    EXPECT_EQ(std::memcmp(beyond, pattern.data(), pattern.size()), 0) << "bytes beyond the guest space changed";
    host::decommit_memory(beyond, 0x10000);
}

// The copies follow the driver: a bind on a thread without a current
// context changes nothing in this one, a deleted buffer's vertex array
// becomes a client-side array in guest memory, and a new context starts
// with no buffer bound.
TEST_P(GlBridge, BufferBindingCopiesArePerContextAndFollowTheDriver) {
    std::thread elsewhere([] {
        auto t = test::make_thread(test::code_addr);
        t->regs()[0] = GL_ARRAY_BUFFER;
        t->regs()[1] = 1;
        bridge::gl_dispatch(*t, BindBuffer);
        EXPECT_EQ(bridge::gl_buffer_bindings().array, 0u) << "no context on that thread";
    });
    elsewhere.join();
    EXPECT_EQ(bridge::gl_buffer_bindings().array, 0u);
    gl(VertexAttribPointer, {0, 2, GL_FLOAT, 0, 0, 0x10000000});
    EXPECT_EQ(driver_attrib_pointer(0), guest_base + 0x10000000) << "a client-side array in guest memory";

    gl(GenBuffers, {2, mem});
    const std::uint32_t a = at<std::uint32_t>(mem), b = at<std::uint32_t>(mem + 4);
    gl(BindBuffer, {GL_ARRAY_BUFFER, a});
    gl(VertexAttribPointer, {1, 2, GL_FLOAT, 0, 0, 0x10000000});
    EXPECT_EQ(driver_attrib_pointer(1), reinterpret_cast<void*>(0x10000000)) << "an offset into buffer a";
    gl(BindBuffer, {GL_ARRAY_BUFFER, b});
    gl(DeleteBuffers, {1, mem});
    EXPECT_EQ(driver_integer(GL_ARRAY_BUFFER_BINDING), GLint(b)) << "b stays bound";
    EXPECT_EQ(driver_attrib_pointer(1), guest_base + 0x10000000) << "the offset became a guest address";
    GLint binding = -1;
    driver<void(GL_APIENTRY*)(GLuint, GLenum, GLint*)>("glGetVertexAttribiv")(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING,
                                                                             &binding);
    EXPECT_EQ(binding, 0);
    gl(BindBuffer, {GL_ELEMENT_ARRAY_BUFFER, b});
    EXPECT_EQ(bridge::gl_buffer_bindings().element, b);
    EXPECT_EQ(gl(GetError, {}), 0u);

    SDL_GLContext second = SDL_GL_CreateContext(window);
    ASSERT_NE(second, nullptr) << SDL_GetError();
    bridge::gl_context_created();
    EXPECT_EQ(bridge::gl_buffer_bindings().array, 0u);
    EXPECT_EQ(bridge::gl_buffer_bindings().element, 0u);
    gl(VertexAttribPointer, {0, 2, GL_FLOAT, 0, 0, 0x10});
    EXPECT_EQ(driver_attrib_pointer(0), guest_base + 0x10);
    SDL_GL_DeleteContext(second);
}

INSTANTIATE_TEST_SUITE_P(Mode, GlBridge, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Desktop" : "Es"; });

// Memory that a command would read or write outside mapped guest memory
// ends the run with a line that names the command and the range, on ES and
// on desktop GL; so does a stack word that cannot be read. Each case is a
// few calls, the last of which must end the run.
struct Call {
    Command command;
    std::initializer_list<std::uint32_t> words;
};
struct FatalCase {
    const char* name;
    std::initializer_list<Call> calls;
    const char* message;  // empty: made by the case at run time
};

void run_calls_in_a_child(bool desktop, const FatalCase& c, const std::function<void(cpu::Thread&)>& before = {}) {
    test::expect_exit(1, [&] {
        test::ensure_guest_space();
        map_pages(mem, mem_size, true, false);
        map_pages(stack, 0x1000, true, false);
        SDL_Init(SDL_INIT_VIDEO);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, desktop ? 0 : SDL_GL_CONTEXT_PROFILE_ES);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, desktop ? 1 : 0);
        SDL_Window* w = SDL_CreateWindow("gl", 0, 0, 64, 48, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!w || !SDL_GL_CreateContext(w)) std::exit(3);
        bridge::gl_desktop_fallback = desktop;
        bridge::gl_context_created();
        auto t = test::make_thread(test::code_addr);
        t->regs()[13] = stack;
        if (before) before(*t);
        for (const Call& call : c.calls) {
            test::put_call_words(*t, call.words);
            bridge::gl_dispatch(*t, call.command);
        }
    });
}

class GlBridgeDeath : public ::testing::TestWithParam<bool> {};

TEST_P(GlBridgeDeath, AnExtentThatIsNotMappedEndsTheRunNamingTheCommand) {
    constexpr std::uint32_t end = mem + mem_size;
    const FatalCase cases[] = {
        {"ReadPixels", {{ReadPixels, {0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, end - 16}}},
         "fatal: glReadPixels: guest memory at 4000fff0 (12288 bytes) is not mapped"},
        {"GenBuffers", {{GenBuffers, {3, end - 8}}}, "fatal: glGenBuffers: guest memory at 4000fff8 (12 bytes) is not mapped"},
        {"IntegersToNull", {{GetIntegerv, {GL_VIEWPORT, 0}}},
         "fatal: glGetIntegerv: guest memory at 00000000 (16 bytes) is not mapped"},
        {"FloatsOnTheLastPage", {{GetFloatv, {GL_COLOR_CLEAR_VALUE, end - 8}}},
         "fatal: glGetFloatv: guest memory at 4000fff8 (16 bytes) is not mapped"},
        {"BooleansOnTheLastPage", {{GetBooleanv, {GL_COLOR_WRITEMASK, end - 3}}},
         "fatal: glGetBooleanv: guest memory at 4000fffd (4 bytes) is not mapped"},
        {"UnmappedBoolean", {{GetBooleanv, {GL_BLEND, unmapped}}},
         "fatal: glGetBooleanv: guest memory at 60000000 (1 bytes) is not mapped"},
        {"AttributeOnTheLastPage", {{GetVertexAttribfv, {0, GL_CURRENT_VERTEX_ATTRIB, end - 12}}},
         "fatal: glGetVertexAttribfv: guest memory at 4000fff4 (16 bytes) is not mapped"},
        {"AttributeToNull", {{GetVertexAttribiv, {0, GL_VERTEX_ATTRIB_ARRAY_SIZE, 0}}},
         "fatal: glGetVertexAttribiv: guest memory at 00000000 (4 bytes) is not mapped"},
        {"TexParameterFromNull", {{TexParameterfv, {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, 0}}},
         "fatal: glTexParameterfv: guest memory at 00000000 (4 bytes) is not mapped"},
        {"TexParameterToUnmapped", {{GetTexParameteriv, {GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, unmapped}}},
         "fatal: glGetTexParameteriv: guest memory at 60000000 (4 bytes) is not mapped"},
        {"AttribValuesFromNull", {{VertexAttrib4fv, {0, 0}}},
         "fatal: glVertexAttrib4fv: guest memory at 00000000 (16 bytes) is not mapped"},
        {"IndicesAtTheTop", {{DrawElements, {GL_TRIANGLES, 16, GL_UNSIGNED_SHORT, 0xFFFFFFF0}}},
         "fatal: glDrawElements: guest memory at fffffff0 (32 bytes) is not mapped"},
        {"NullIndices", {{DrawElements, {GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, 0}}},
         "fatal: glDrawElements: guest memory at 00000000 (3 bytes) is not mapped"},
        {"ClientArrayFarOut",
         {{VertexAttribPointer, {0, 2, GL_FLOAT, 0, 0, 0xF0000000}}, {EnableVertexAttribArray, {0}},
          {DrawArrays, {GL_TRIANGLES, 0x1000000, 3}}},
         "fatal: glDrawArrays: guest memory at f8000000 (24 bytes) is not mapped"},
        {"ClientArrayPastItsMapping",
         {{VertexAttribPointer, {1, 4, GL_UNSIGNED_BYTE, 1, 12, end - 24}}, {EnableVertexAttribArray, {1}},
          {DrawArrays, {GL_TRIANGLES, 0, 3}}},
         "fatal: glDrawArrays: guest memory at 4000ffe8 (28 bytes) is not mapped"},
        {"NullClientArray",
         {{VertexAttribPointer, {0, 3, GL_SHORT, 0, 0, 0}}, {EnableVertexAttribArray, {0}},
          {DrawArrays, {GL_TRIANGLES, 2, 3}}},
         "fatal: glDrawArrays: guest memory at 0000000c (18 bytes) is not mapped"},
        // Indices 0, 1, 9 at mem; three vertices of 8 bytes end the mapping.
        {"ClientIndicesPastTheArray",
         {{VertexAttribPointer, {0, 2, GL_FLOAT, 0, 0, end - 24}}, {EnableVertexAttribArray, {0}},
          {DrawElements, {GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, mem}}},
         "fatal: glDrawElements: guest memory at 4000ffe8 (80 bytes) is not mapped"},
        // The same indices from an element buffer, read back from the driver.
        {"BufferIndicesPastTheArray",
         {{GenBuffers, {1, mem + 16}}, {BindBuffer, {GL_ELEMENT_ARRAY_BUFFER, 1}},
          {BufferData, {GL_ELEMENT_ARRAY_BUFFER, 3, mem, GL_STATIC_DRAW}},
          {VertexAttribPointer, {0, 2, GL_FLOAT, 0, 0, end - 24}}, {EnableVertexAttribArray, {0}},
          {DrawElements, {GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, 0}}},
         "fatal: glDrawElements: guest memory at 4000ffe8 (80 bytes) is not mapped"},
        // A deleted buffer's array turns into a client-side array at its offset.
        {"DeletedBufferArray",
         {{GenBuffers, {1, mem + 16}}, {BindBuffer, {GL_ARRAY_BUFFER, 1}},
          {VertexAttribPointer, {0, 2, GL_FLOAT, 0, 0, 0x10000000}}, {EnableVertexAttribArray, {0}},
          {DeleteBuffers, {1, mem + 16}}, {DrawArrays, {GL_TRIANGLES, 0, 3}}},
         "fatal: glDrawArrays: guest memory at 10000000 (24 bytes) is not mapped"},
        {"Uniform4iStack", {{Uniform4i, {1, 2, 3, 4}}}, "fatal: bad stack read at 60000000"},
        // The pointer word [sp+4] is read before the stride [sp].
        {"VertexAttribPointerStack", {{VertexAttribPointer, {0, 2, GL_FLOAT, 0}}}, "fatal: bad stack read at 60000004"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        run_calls_in_a_child(GetParam(), c, [&](cpu::Thread& t) {
            const std::uint8_t indices[3] = {0, 1, 9};
            std::memcpy(guest_base + mem, indices, 3);
            if (name == "Uniform4iStack" || name == "VertexAttribPointerStack") t.regs()[13] = unmapped;
        });
        EXPECT_EQ(test::last_log_lines(1), std::string(c.message) + "\n");
    }
}

// The list of compressed formats is sized by their count.
TEST_P(GlBridgeDeath, CompressedFormatsAreSizedByTheirCount) {
    const bool desktop = GetParam();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, desktop ? 0 : SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, desktop ? 1 : 0);
    SDL_Window* w = SDL_CreateWindow("gl", 0, 0, 64, 48, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr);
    SDL_GLContext context = SDL_GL_CreateContext(w);
    ASSERT_NE(context, nullptr);
    const GLint n = driver_integer(GL_NUM_COMPRESSED_TEXTURE_FORMATS);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(w);
    SDL_Quit();
    if (n < 2) GTEST_SKIP() << "too few compressed formats: " << n;
    // The list would end one value past the top of the guest space.
    const auto addr = static_cast<std::uint32_t>(space_size - 4 * std::uint64_t(n) + 4);
    run_calls_in_a_child(desktop, {"CompressedFormats", {{GetIntegerv, {GL_COMPRESSED_TEXTURE_FORMATS, addr}}}, ""});
    char expected[128];
    std::snprintf(expected, sizeof expected, "fatal: glGetIntegerv: guest memory at %08x (%d bytes) is not mapped\n", addr,
                  4 * n);
    EXPECT_EQ(test::last_log_lines(1), expected);
}

// After a new context, glDrawElements takes its indices as a guest address
// again although an element buffer was bound in the one before.
TEST_P(GlBridgeDeath, ANewContextTakesIndicesAsAnAddressAgain) {
    const FatalCase c{"SecondContext",
                      {{GenBuffers, {1, mem}}, {BindBuffer, {GL_ELEMENT_ARRAY_BUFFER, 1}}},
                      ""};
    const bool desktop = GetParam();
    run_calls_in_a_child(desktop, c, [&](cpu::Thread& t) {
        for (const Call& call : c.calls) {
            test::put_call_words(t, call.words);
            bridge::gl_dispatch(t, call.command);
        }
        if (bridge::gl_buffer_bindings().element == 0) std::exit(4);
        SDL_Window* w = SDL_CreateWindow("second", 0, 0, 64, 48, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!w || !SDL_GL_CreateContext(w)) std::exit(3);
        bridge::gl_context_created();
        test::put_call_words(t, {GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, unmapped});
        bridge::gl_dispatch(t, DrawElements);
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: glDrawElements: guest memory at 60000000 (6 bytes) is not mapped\n");
}

INSTANTIATE_TEST_SUITE_P(Mode, GlBridgeDeath, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Desktop" : "Es"; });

// A desktop OpenGL 2.1 driver without the ES 2 compatibility commands and
// without core framebuffer objects (Mesa told to be one): the five
// substitutes and the EXT names serve, although the driver's look-up
// answers for every name.
[[noreturn]] void run_on_an_old_desktop_driver() {
    setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_ES2_compatibility -GL_ARB_framebuffer_object", 1);
    test::ensure_guest_space();
    map_pages(mem, mem_size, true, false);
    SDL_Init(SDL_INIT_VIDEO);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_Window* w = SDL_CreateWindow("gl", 0, 0, 64, 48, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w || !SDL_GL_CreateContext(w)) std::exit(3);
    bridge::gl_desktop_fallback = true;
    bridge::gl_context_created();
    auto t = test::make_thread(test::code_addr);
    auto gl = [&](Command c, std::initializer_list<std::uint32_t> words) {
        unsigned i = 0;
        for (std::uint32_t word : words) t->regs()[i++] = word;
        bridge::gl_dispatch(*t, c);
        return t->regs()[0];
    };
    std::int32_t out[3] = {-1, -1, -1};
    gl(GetShaderPrecisionFormat, {GL_VERTEX_SHADER, GL_HIGH_FLOAT, mem, mem + 8});
    std::memcpy(out, guest_base + mem, 12);
    if (out[0] != 127 || out[1] != 127 || out[2] != 23) std::exit(4);
    gl(GetShaderPrecisionFormat, {GL_VERTEX_SHADER, GL_LOW_INT, mem, 0});
    std::memcpy(out, guest_base + mem, 8);
    if (out[0] != 31 || out[1] != 30) std::exit(5);
    gl(GenFramebuffers, {1, mem});
    std::uint32_t fbo;
    std::memcpy(&fbo, guest_base + mem, 4);
    if (fbo == 0) std::exit(6);
    gl(BindFramebuffer, {GL_FRAMEBUFFER, fbo});
    if (gl(CheckFramebufferStatus, {GL_FRAMEBUFFER}) == 0) std::exit(7);
    if (gl(GetError, {}) != 0) std::exit(8);
    std::exit(0);
}

TEST(GlBridgeOldDesktop, SubstitutesAndExtFramebufferNames) {
    // This style starts the test program afresh for the child, so the Mesa overrides act before a
    // driver has been loaded by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_on_an_old_desktop_driver(), ::testing::ExitedWithCode(0), "");
}

TEST(GlBridgeTable, EveryCommandIsARowAndIndicesBeyondAreRefused) {
    const auto table = bridge::gl_entries();
    ASSERT_EQ(table.size(), 142u);
    EXPECT_STREQ(table[0].name, "glActiveTexture");
    EXPECT_STREQ(table[98].name, "glShaderSource");
    EXPECT_STREQ(table[141].name, "glViewport");
    test::ensure_guest_space();
    auto t = test::make_thread(test::code_addr);
    EXPECT_FALSE(bridge::gl_dispatch(*t, 142));
}

}  // namespace
