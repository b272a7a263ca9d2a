// The GL table driven as the guest drives it: registers, VFP registers and
// stack words set as the hard-float calling convention places a command's
// arguments, served through the table on a real headless context (Mesa,
// SDL's offscreen driver), in OpenGL ES mode and in the desktop fallback.
#include <GLES2/gl2.h>
#include <SDL.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>

#include "bridge/gl/gl_bridge.h"
#include "core/guest_memory.h"
#include "core/log.h"
#include "tests/core/guest_fixture.h"

namespace {

constexpr std::uint32_t mem = 0x40000000;  // guest scratch memory
constexpr std::uint32_t mem_size = 0x10000;
constexpr std::uint32_t stack = 0x50000000;  // sp; stack words above it
constexpr std::uint32_t unmapped = 0x60000000;

enum Command : std::uint32_t {
    BindFramebuffer = 4, CheckFramebufferStatus = 14, GenFramebuffers = 51, BindBuffer = 3, BufferData = 12, Clear = 15, ClearColor = 16, ColorMask = 19, DeleteBuffers = 28,
    DrawElements = 41, Enable = 42, GenBuffers = 49, GetError = 60, GetIntegerv = 63, GetShaderPrecisionFormat = 69,
    GetString = 71, IsEnabled = 82, PixelStorei = 90, ReadPixels = 92, Scissor = 96, TexImage2D = 105,
    Uniform4i = 125, VertexAttribPointer = 140, Viewport = 141,
};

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
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, desktop ? 0 : SDL_GL_CONTEXT_PROFILE_ES);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, desktop ? 1 : 0);
        window = SDL_CreateWindow("gl", 0, 0, 64, 48, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
        bridge::gl_desktop_fallback = desktop;
        bridge::gl_context_created();
    }
    void TearDown() override {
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
    const auto lines = test::log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("GL: ", 0), 0u) << lines.back();
    const std::string suffix = " (desktop GL fallback)";
    const bool has_suffix = lines.back().size() > suffix.size() &&
                            lines.back().compare(lines.back().size() - suffix.size(), suffix.size(), suffix) == 0;
    EXPECT_EQ(has_suffix, GetParam());

    const std::uint32_t version = gl(GetString, {GL_VERSION});
    EXPECT_EQ(guest_string(version).rfind("OpenGL ES 2.0 (", 0), 0u);
    EXPECT_EQ(guest_string(version).back(), ')');
    EXPECT_EQ(gl(GetString, {GL_VERSION}), version) << "one interned copy per distinct text";
    EXPECT_EQ(guest_string(gl(GetString, {GL_SHADING_LANGUAGE_VERSION})).rfind("OpenGL ES GLSL ES 1.00 (", 0), 0u);

    EXPECT_EQ(gl(GetError, {}), 0u);
    gl(Enable, {GL_SCISSOR_TEST});
    EXPECT_EQ(gl(IsEnabled, {GL_SCISSOR_TEST | 0xAB000000u}), 0u) << "the enum passes as its 32 bits";
    EXPECT_EQ(gl(GetError, {}), GLenum(GL_INVALID_ENUM));
    thread->regs()[1] = 0xFFFFFFFF;
    EXPECT_EQ(gl(IsEnabled, {GL_SCISSOR_TEST}), 1u) << "a GLboolean result is zero-extended";
    EXPECT_EQ(gl(Clear, {GL_COLOR_BUFFER_BIT}), GLenum(GL_COLOR_BUFFER_BIT)) << "no result: r0 stays";
}

// Clears, a scissored clear with a masked channel, and a read-back whose
// height, format, type and pixels come from the stack.
TEST_P(GlBridge, ClearScissorAndReadPixelsFromStackArguments) {
    gl(Viewport, {0, 0, 64, 48});
    gl(ClearColor, {}, {0.0f, 0.0f, 1.0f, 1.0f});
    gl(Clear, {GL_COLOR_BUFFER_BIT});
    gl(Enable, {GL_SCISSOR_TEST});
    gl(Scissor, {8, 8, 16, 16});
    gl(ColorMask, {0x100, 0x101, 1, 1});  // red off (low byte 0), green on
    gl(ClearColor, {}, {1.0f, 1.0f, 0.0f, 1.0f});
    gl(Clear, {GL_COLOR_BUFFER_BIT});
    gl(ReadPixels, {0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, mem});
    EXPECT_EQ(at<std::uint32_t>(mem), 0xFFFF0000u) << "blue";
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
    EXPECT_EQ(bridge::gl_bound_array_buffer, a);
    EXPECT_EQ(bridge::gl_bound_element_buffer, b);
    std::uint32_t list[2] = {b, a};
    std::memcpy(guest_base + mem + 0x100, list, 8);
    gl(DeleteBuffers, {1, mem + 0x104});
    EXPECT_EQ(bridge::gl_bound_array_buffer, 0u);
    EXPECT_EQ(bridge::gl_bound_element_buffer, b);
    gl(DeleteBuffers, {1, unmapped});  // not mapped: neither walked nor handed on
    EXPECT_EQ(bridge::gl_bound_element_buffer, b);
    gl(DeleteBuffers, {2, mem + 0x100});
    EXPECT_EQ(bridge::gl_bound_element_buffer, 0u);
    EXPECT_EQ(gl(GetError, {}), 0u);
}

TEST_P(GlBridge, SignedSizesAndUnpackAlignment) {
    gl(GenBuffers, {1, mem});
    gl(BindBuffer, {GL_ARRAY_BUFFER, at<std::uint32_t>(mem)});
    gl(BufferData, {GL_ARRAY_BUFFER, 0xFFFFFFFF, 0, GL_STATIC_DRAW});  // -1 reaches the host
    EXPECT_EQ(gl(GetError, {}), GLenum(GL_INVALID_VALUE));
    // A 3x2 RGB image with unpack alignment 8: rows of 9 bytes padded to 16,
    // 25 bytes in all, placed so that they end at the end of the mapping.
    gl(PixelStorei, {GL_UNPACK_ALIGNMENT, 8});
    const std::uint32_t image = mem + mem_size - 25;
    gl(TexImage2D, {GL_TEXTURE_2D, 0, GL_RGB, 3, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, image});
    EXPECT_EQ(gl(GetError, {}), 0u);
}

INSTANTIATE_TEST_SUITE_P(Mode, GlBridge, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Desktop" : "Es"; });

TEST(GlBridgeDeath, AnExtentThatIsNotMappedEndsTheRunNamingTheCommand) {
    struct Case {
        const char* name;
        Command command;
        std::initializer_list<std::uint32_t> words;
        const char* message;
    };
    const Case cases[] = {
        {"ReadPixels", ReadPixels, {0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, mem + mem_size - 16},
         "fatal: glReadPixels: guest memory at 4000fff0 (12288 bytes) is not mapped"},
        {"GenBuffers", GenBuffers, {3, mem + mem_size - 8},
         "fatal: glGenBuffers: guest memory at 4000fff8 (12 bytes) is not mapped"},
        {"Uniform4iStack", Uniform4i, {1, 2, 3, 4}, "fatal: bad stack read at 60000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::expect_exit(1, [&] {
            test::ensure_guest_space();
            map_pages(mem, mem_size, true, false);
            SDL_Init(SDL_INIT_VIDEO);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
            SDL_Window* w = SDL_CreateWindow("gl", 0, 0, 64, 48, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            if (!w || !SDL_GL_CreateContext(w)) std::exit(3);
            auto t = test::make_thread(test::code_addr);
            t->regs()[13] = unmapped;
            unsigned i = 0;
            for (std::uint32_t w : c.words) {
                if (i < 4) t->regs()[i] = w;
                ++i;
            }
            if (c.words.size() > 4) {
                map_pages(stack, 0x1000, true, false);
                t->regs()[13] = stack;
                i = 0;
                for (std::uint32_t w : c.words) {
                    if (i >= 4) std::memcpy(guest_base + stack + 4 * (i - 4), &w, 4);
                    ++i;
                }
            }
            bridge::gl_dispatch(*t, c.command);
        });
        EXPECT_EQ(test::last_log_lines(1), std::string(c.message) + "\n");
    }
}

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
