// GL paths on real headless contexts (Mesa through SDL's offscreen driver),
// in OpenGL ES mode and in the desktop fallback: what a new context's set-up
// leaves, a draw whose indices lie in guest memory, glGetVertexAttribPointerv
// after glVertexAttribPointer, and the desktop substitutes of glClearDepthf
// and glDepthRangef on a driver without them.
#include <GLES2/gl2.h>
#include <SDL.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>

#include "bridge/gl/gl_bridge.h"
#include "core/guest_memory.h"
#include "tests/bridge/call_words.h"
#include "tests/core/guest_fixture.h"

namespace {

constexpr std::uint32_t mem = 0x40000000;  // guest scratch memory
constexpr std::uint32_t mem_size = 0x10000;
constexpr std::uint32_t stack = 0x50000000;
constexpr int width = 64, height = 48;

enum Command : std::uint32_t {
    AttachShader = 1, BindAttribLocation = 2, BindBuffer = 3, BufferData = 12, Clear = 15, ClearColor = 16,
    ClearDepthf = 17, CompileShader = 20, CreateProgram = 25, CreateShader = 26, DepthRangef = 36,
    DrawElements = 41, EnableVertexAttribArray = 43, GenBuffers = 49, GetError = 60, GetProgramiv = 64,
    GetShaderiv = 67, GetVertexAttribPointerv = 79, LinkProgram = 89, ReadPixels = 92, ShaderSource = 98,
    UseProgram = 130, VertexAttribPointer = 140, Viewport = 141,
};

// The host's own entry of a GL command, past the bridge.
template <typename F>
F host(const char* name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

// A hidden window with an OpenGL ES 2 context or a desktop OpenGL 2.1 one,
// as the SDL bridge asks for them.
bool open_context(bool desktop) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, desktop ? 0 : SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, desktop ? 1 : 0);
    SDL_Window* window = SDL_CreateWindow("gl", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    return window && SDL_GL_CreateContext(window);
}

// Serves one command with integer-class words (r0..r3, then the stack at
// sp) and floats (s0..); gives back r0.
std::uint32_t gl(cpu::Thread& t, Command c, std::initializer_list<std::uint32_t> words,
                 std::initializer_list<float> floats = {}) {
    test::put_call_words(t, words);
    unsigned k = 0;
    for (float f : floats) t.jit->ExtRegs()[k++] = std::bit_cast<std::uint32_t>(f);
    if (!bridge::gl_dispatch(t, c)) ADD_FAILURE() << "no row " << c;
    return t.regs()[0];
}

class GlPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        test::ensure_guest_space();
        ASSERT_EQ(map_pages(mem, mem_size, true, false), mem);
        ASSERT_EQ(map_pages(stack, 0x1000, true, false), stack);
        std::memset(guest_base + mem, 0, mem_size);
        thread = test::make_thread(test::code_addr);
        thread->regs()[13] = stack;
        test::open_test_log();
        ASSERT_TRUE(open_context(desktop())) << SDL_GetError();
    }
    void TearDown() override {
        SDL_Quit();
        bridge::reset_gl();
    }

    bool desktop() const { return GetParam(); }

    // What SDL_GL_CreateContext's handler does after a new context.
    void context_created() {
        bridge::gl_desktop_fallback = desktop();
        bridge::gl_context_created();
    }

    std::uint32_t gl(Command c, std::initializer_list<std::uint32_t> words, std::initializer_list<float> floats = {}) {
        return ::gl(*thread, c, words, floats);
    }

    template <typename T>
    T at(std::uint32_t addr) {
        T v;
        std::memcpy(&v, guest_base + addr, sizeof v);
        return v;
    }
    template <typename T>
    void put(std::uint32_t addr, const T& v) {
        std::memcpy(guest_base + addr, &v, sizeof v);
    }

    // A shader compiled through the bridge from one guest string.
    std::uint32_t compile(GLenum type, const char* source) {
        const std::uint32_t text = mem + 0x4000 + (type == GL_VERTEX_SHADER ? 0 : 0x800);
        std::strcpy(reinterpret_cast<char*>(guest_base + text), source);
        put(mem + 0x3F00, text);
        const std::uint32_t shader = gl(CreateShader, {type});
        gl(ShaderSource, {shader, 1, mem + 0x3F00, 0});
        gl(CompileShader, {shader});
        gl(GetShaderiv, {shader, GL_COMPILE_STATUS, mem + 0x3F04});
        EXPECT_EQ(at<GLint>(mem + 0x3F04), GL_TRUE) << source;
        return shader;
    }

    std::unique_ptr<cpu::Thread> thread;
};

TEST_P(GlPaths, ANewContextIsSetUpForItsMode) {
    const auto viewport = host<void(GL_APIENTRY*)(GLint, GLint, GLsizei, GLsizei)>("glViewport");
    const auto get_error = host<GLenum(GL_APIENTRY*)()>("glGetError");
    const auto is_enabled = host<GLboolean(GL_APIENTRY*)(GLenum)>("glIsEnabled");
    viewport(0, 0, -1, -1);  // an error left pending before the set-up
    context_created();
    if (desktop()) {
        EXPECT_EQ(is_enabled(0x8642), GL_TRUE) << "GL_VERTEX_PROGRAM_POINT_SIZE";
        EXPECT_EQ(is_enabled(0x8861), GL_TRUE) << "GL_POINT_SPRITE";
    }
    EXPECT_EQ(get_error(), GLenum(GL_NO_ERROR)) << "the set-up leaves no error";
    EXPECT_EQ(gl(GetError, {}), GLenum(GL_NO_ERROR)) << "nor does the guest's first glGetError find one";
}

// The indices of glDrawElements in guest memory while no element buffer is
// bound: the triangle 1, 3, 2 of a quad covers its upper right half only.
TEST_P(GlPaths, DrawElementsReadsClientSideIndicesInGuestMemory) {
    context_created();
    const std::uint32_t program = gl(CreateProgram, {});
    gl(AttachShader, {program, compile(GL_VERTEX_SHADER, "#version 100\nattribute vec2 pos;\n"
                                                         "void main() { gl_Position = vec4(pos, 0.0, 1.0); }\n")});
    gl(AttachShader, {program, compile(GL_FRAGMENT_SHADER,
                                       "#version 100\nprecision mediump float;\n"
                                       "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n")});
    std::strcpy(reinterpret_cast<char*>(guest_base + mem + 0x3E00), "pos");
    gl(BindAttribLocation, {program, 0, mem + 0x3E00});
    gl(LinkProgram, {program});
    gl(GetProgramiv, {program, GL_LINK_STATUS, mem + 0x3F08});
    ASSERT_EQ(at<GLint>(mem + 0x3F08), GL_TRUE);
    gl(UseProgram, {program});

    const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    put(mem + 0x100, quad);
    gl(GenBuffers, {1, mem});
    gl(BindBuffer, {GL_ARRAY_BUFFER, at<std::uint32_t>(mem)});
    gl(BufferData, {GL_ARRAY_BUFFER, sizeof quad, mem + 0x100, GL_STATIC_DRAW});
    gl(VertexAttribPointer, {0, 2, GL_FLOAT, 0, 0, 0});  // offset 0 into the buffer
    gl(EnableVertexAttribArray, {0});
    const GLushort indices[] = {1, 3, 2};
    put(mem + 0x800, indices);
    gl(BindBuffer, {GL_ELEMENT_ARRAY_BUFFER, 0});

    gl(Viewport, {0, 0, width, height});
    gl(ClearColor, {}, {0.0f, 0.0f, 1.0f, 1.0f});
    gl(Clear, {GL_COLOR_BUFFER_BIT});
    gl(DrawElements, {GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, mem + 0x800});
    const std::uint32_t pixels = mem + 0x8000;
    gl(ReadPixels, {0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels});
    auto pixel = [&](int x, int y) { return at<std::uint32_t>(pixels + 4 * (y * width + x)); };
    EXPECT_EQ(pixel(width - 3, height - 3), 0xFF0000FFu) << "red: the triangle 1, 3, 2";
    EXPECT_EQ(pixel(2, 2), 0xFFFF0000u) << "blue: outside it";
    EXPECT_EQ(gl(GetError, {}), 0u);
}

TEST_P(GlPaths, GetVertexAttribPointervGivesBackWhatVertexAttribPointerTook) {
    context_created();
    const std::uint32_t out = mem + 0x20;
    gl(BindBuffer, {GL_ARRAY_BUFFER, 0});
    gl(VertexAttribPointer, {1, 4, GL_FLOAT, 0, 0, mem + 0x300});  // a client-side array
    put(out, 0xFFFFFFFFu);
    gl(GetVertexAttribPointerv, {1, GL_VERTEX_ATTRIB_ARRAY_POINTER, out});
    EXPECT_EQ(at<std::uint32_t>(out), mem + 0x300);

    gl(GenBuffers, {1, mem});
    gl(BindBuffer, {GL_ARRAY_BUFFER, at<std::uint32_t>(mem)});
    gl(VertexAttribPointer, {2, 4, GL_FLOAT, 0, 0, 0x10});  // an offset into the bound buffer
    gl(GetVertexAttribPointerv, {2, GL_VERTEX_ATTRIB_ARRAY_POINTER, out});
    EXPECT_EQ(at<std::uint32_t>(out), 0x10u);

    put(out, 0xFFFFFFFFu);
    gl(GetVertexAttribPointerv, {3, GL_VERTEX_ATTRIB_ARRAY_POINTER, out});
    EXPECT_EQ(at<std::uint32_t>(out), 0u) << "an attribute never given a pointer";
    EXPECT_EQ(gl(GetError, {}), 0u);
}

INSTANTIATE_TEST_SUITE_P(Mode, GlPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Desktop" : "Es"; });

// A desktop OpenGL 2.1 driver without GL_ARB_ES2_compatibility (Mesa told to
// be one): glClearDepthf and glDepthRangef reach glClearDepth and
// glDepthRange, their values widened to double.
[[noreturn]] void depth_commands_on_an_old_desktop_driver() {
    setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_ES2_compatibility", 1);
    test::ensure_guest_space();
    if (!open_context(true)) std::exit(3);
    const char* extensions = reinterpret_cast<const char*>(host<const GLubyte*(GL_APIENTRY*)(GLenum)>("glGetString")(
        GL_EXTENSIONS));
    if (!extensions || std::strstr(extensions, "GL_ARB_ES2_compatibility")) std::exit(4);
    bridge::gl_desktop_fallback = true;
    bridge::gl_context_created();
    auto t = test::make_thread(test::code_addr);
    const auto get_floats = host<void(GL_APIENTRY*)(GLenum, GLfloat*)>("glGetFloatv");
    GLfloat values[2] = {};
    gl(*t, ClearDepthf, {}, {0.25f});
    get_floats(GL_DEPTH_CLEAR_VALUE, values);
    if (values[0] != 0.25f) std::exit(5);
    gl(*t, DepthRangef, {}, {0.125f, 0.625f});
    get_floats(GL_DEPTH_RANGE, values);
    if (values[0] != 0.125f || values[1] != 0.625f) std::exit(6);
    if (host<GLenum(GL_APIENTRY*)()>("glGetError")() != GL_NO_ERROR) std::exit(7);
    std::exit(0);
}

TEST(GlPathsOldDesktop, DepthCommandsReachTheirDesktopSubstitutes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(depth_commands_on_an_old_desktop_driver(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
