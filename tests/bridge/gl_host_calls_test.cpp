// The GL commands that hand the host something of their own, served on the
// recording host (tests/guestlibs/gl_recording_host.h): what glShaderSource
// reads from the guest and passes on, with its log line, the guest word that
// glGetVertexAttribPointerv makes of the host's pointer, and the desktop
// entries that glClearDepthf and glDepthRangef reach on a desktop driver
// without them, the guest memory that stays mapped while the driver works in
// it, and a desktop context's set-up on a driver that reports errors for
// ever and on one that refuses the capabilities it enables.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/gl/gl_bridge.h"
#include "bridge/gl/translate_shader_source.h"
#include "core/guest_memory.h"
#include "core/log.h"
#include "tests/bridge/call_words.h"
#include "tests/core/guest_fixture.h"
#include "tests/guestlibs/gl_recording_host.h"

using namespace std::string_literals;

namespace {

constexpr std::uint32_t mem = 0x40000000;
constexpr std::uint32_t mem_size = 0x10000;
constexpr std::uint32_t unmapped = 0x60000000;
constexpr std::uint32_t clear_depthf = 17, depth_rangef = 36, get_string = 71, get_vertex_attrib_pointerv = 79,
                        shader_source = 98;
constexpr std::uint32_t desktop_clear_depth = test::gl::command_count, desktop_depth_range = desktop_clear_depth + 1;

class GlHostCalls : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensure_guest_space();
        ASSERT_EQ(map_pages(mem, mem_size, true, false), mem);
        ASSERT_FALSE(is_mapped(unmapped, 1));
        thread = test::make_thread(test::code_addr);
        bridge::reset_gl();
        test::gl::reset_commands();
        test::open_test_log();
    }
    void TearDown() override {
        verbose_level = 0;
        bridge::reset_gl();
        test::gl::reset_commands();
    }

    test::gl::Command& host(std::uint32_t index) { return test::gl::command(index); }

    std::string log_text() {
        std::ifstream in(test::test_log_path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<cpu::Thread> thread;
};

// ---- glShaderSource ---------------------------------------------------------

// A guest string that is no string: pointer 0.
const std::string no_pointer = "(pointer 0)";

struct SourceCase {
    const char* name;
    bool desktop;
    std::int32_t count;                // r1
    std::vector<std::string> strings;  // each laid out whole and followed by a NUL
    std::vector<std::int32_t> lengths; // empty: r3 = 0
    std::vector<std::string> host;     // the texts the host receives, up to their NULs
};

TEST_F(GlHostCalls, ShaderSourceReadsTheGuestStringsByItsRules) {
    const std::string H(bridge::desktop_shader_header);
    const SourceCase cases[] = {
        {"count 0 reads nothing", false, 0, {}, {}, {}},
        {"a negative count reads nothing", false, -1, {}, {}, {}},
        {"desktop GL, count 0", true, 0, {}, {}, {}},
        {"no lengths: three strings up to their NULs, unchanged", false, 3,
         {"attribute vec4 p;\n", "void main()", " { gl_Position = p; }"}, {},
         {"attribute vec4 p;\n", "void main()", " { gl_Position = p; }"}},
        {"lengths -1, 0 and explicit", false, 3, {"first", "second", "thirdXYZ"}, {-1, 0, 5},
         {"first", "", "third"}},
        {"pointer 0 with length 0", false, 2, {no_pointer, "x"}, {0, -1}, {"", "x"}},
        {"an explicit length over a NUL: copied whole, read by the host up to it", false, 2, {"ab\0cd"s, "ef"},
         {5, -1}, {"ab", "ef"}},
        {"desktop GL: the strings joined and rewritten into one", true, 3,
         {"#version 100\n", "precision mediump float;", "void main(){}"}, {}, {H + "\nvoid main(){}"}},
        {"desktop GL: a NUL inside an explicit length ends the joined text", true, 2, {"void main(){}\0tail"s, "x"},
         {18, -1}, {H + "void main(){}"}},
    };
    for (const SourceCase& c : cases) {
        for (int verbosity : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", verbosity " + std::to_string(verbosity));
            bridge::reset_gl();
            test::gl::reset_commands();
            bridge::gl_desktop_fallback = c.desktop;
            verbose_level = verbosity;
            std::memset(guest_base + mem, 0, mem_size);

            // The pointer array at mem, the lengths at mem + 0x100, the
            // strings from mem + 0x1000.
            std::uint32_t at = mem + 0x1000;
            for (std::size_t i = 0; i < c.strings.size(); ++i) {
                std::uint32_t pointer = 0;
                if (c.strings[i] != no_pointer) {
                    pointer = at;
                    std::memcpy(guest_base + at, c.strings[i].data(), c.strings[i].size());
                    at += static_cast<std::uint32_t>(c.strings[i].size()) + 1;
                }
                std::memcpy(guest_base + mem + 4 * i, &pointer, 4);
            }
            for (std::size_t i = 0; i < c.lengths.size(); ++i)
                std::memcpy(guest_base + mem + 0x100 + 4 * i, &c.lengths[i], 4);

            std::vector<std::string> received;
            std::uint64_t lengths_received = ~0ull;
            test::gl::Command& host_entry = host(shader_source);
            host_entry.during = [&](const test::gl::Call& call) {
                const auto n = static_cast<std::int32_t>(call.args[1]);
                const auto* texts = reinterpret_cast<const char* const*>(call.args[2]);
                for (std::int32_t i = 0; i < n; ++i) received.emplace_back(texts[i]);
                if (n == 0) {
                    EXPECT_EQ(call.args[2], 0u) << "no strings: a null array";
                }
                lengths_received = call.args[3];
            };
            auto& r = thread->regs();
            const bool reads = c.count > 0;
            r[0] = 77;
            r[1] = static_cast<std::uint32_t>(c.count);
            r[2] = reads ? mem : unmapped;  // a count of 0 or less reads neither array
            r[3] = reads && !c.lengths.empty() ? mem + 0x100 : reads ? 0 : unmapped;
            const std::size_t log_before = log_text().size();

            ASSERT_TRUE(bridge::gl_dispatch(*thread, shader_source));

            ASSERT_EQ(host_entry.calls.size(), 1u);
            EXPECT_EQ(host_entry.calls[0].args[0], 77u) << "the shader";
            EXPECT_EQ(received, c.host);
            EXPECT_EQ(lengths_received, 0u) << "the host gets no lengths";
            EXPECT_EQ(r[0], 77u);
            std::string lines;
            if (verbosity != 0)
                for (const std::string& text : c.host) lines += "shader source:\n" + text + "\n";
            EXPECT_EQ(log_text().substr(log_before), lines);
        }
    }
}

// ---- glGetVertexAttribPointerv ------------------------------------------------

TEST_F(GlHostCalls, GetVertexAttribPointervGivesTheGuestWordOfTheHostsPointer) {
    const auto base = reinterpret_cast<std::uintptr_t>(guest_base);
    struct Case {
        const char* name;
        bool answers;            // the host writes the pointer cell
        std::uintptr_t pointer;  // what it writes there
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"a client-side array in guest memory", true, base + 0x123450, 0x123450},
        {"the last word of the guest space", true, base + 0xFFFFFFFC, 0xFFFFFFFC},
        {"a buffer offset", true, 0x10, 0x10},
        {"a pointer the host leaves null", false, 0, 0},
        {"below the guest space: its low 32 bits", true, base - 0x10, static_cast<std::uint32_t>(base - 0x10)},
        {"just past the guest space: its low 32 bits", true, base + space_size,
         static_cast<std::uint32_t>(base + space_size)},
    };
    auto& r = thread->regs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::gl::reset_commands();
        test::gl::Command& host_entry = host(get_vertex_attrib_pointerv);
        host_entry.during = [&](const test::gl::Call& call) {
            void** cell = reinterpret_cast<void**>(call.args[2]);
            EXPECT_EQ(*cell, nullptr) << "the cell starts null";
            if (c.answers) *cell = reinterpret_cast<void*>(c.pointer);
        };
        const std::uint32_t before = 0xFFFFFFFF;
        std::memcpy(guest_base + mem + 0x20, &before, 4);
        r[0] = 3;
        r[1] = GL_VERTEX_ATTRIB_ARRAY_POINTER;
        r[2] = mem + 0x20;
        ASSERT_TRUE(bridge::gl_dispatch(*thread, get_vertex_attrib_pointerv));
        ASSERT_EQ(host_entry.calls.size(), 1u);
        std::uint32_t word;
        std::memcpy(&word, guest_base + mem + 0x20, 4);
        EXPECT_EQ(word, c.expected);
        EXPECT_EQ(r[0], 3u);
    }
    // With r2 = 0 the host is asked all the same, and nothing is written.
    test::gl::reset_commands();
    host(get_vertex_attrib_pointerv).during = [&](const test::gl::Call& call) {
        *reinterpret_cast<void**>(call.args[2]) = reinterpret_cast<void*>(base + 0x1000);
    };
    r[2] = 0;
    ASSERT_TRUE(bridge::gl_dispatch(*thread, get_vertex_attrib_pointerv));
    EXPECT_EQ(host(get_vertex_attrib_pointerv).calls.size(), 1u);
}

// ---- The depth substitutes --------------------------------------------------

// A desktop OpenGL 2.1 driver without GL_ARB_ES2_compatibility: the two
// commands reach glClearDepth and glDepthRange, each value widened to
// double, and the driver's own glClearDepthf and glDepthRangef are not
// called (the look-up answers for them all the same).
TEST_F(GlHostCalls, DepthCommandsReachTheDesktopEntriesOnADriverWithoutThem) {
    bridge::gl_desktop_fallback = true;
    host(get_string).reply = reinterpret_cast<std::uintptr_t>("2.1 Mesa");  // GL_VERSION, GL_EXTENSIONS
    auto& s = thread->jit->ExtRegs();
    s[0] = std::bit_cast<std::uint32_t>(0.3f);
    ASSERT_TRUE(bridge::gl_dispatch(*thread, clear_depthf));
    s[0] = std::bit_cast<std::uint32_t>(0.125f);
    s[1] = std::bit_cast<std::uint32_t>(0.7f);
    ASSERT_TRUE(bridge::gl_dispatch(*thread, depth_rangef));

    EXPECT_TRUE(host(clear_depthf).calls.empty());
    EXPECT_TRUE(host(depth_rangef).calls.empty());
    ASSERT_EQ(host(desktop_clear_depth).calls.size(), 1u);
    EXPECT_EQ(host(desktop_clear_depth).calls[0].args, std::vector<std::uint64_t>{std::bit_cast<std::uint64_t>(double{0.3f})});
    ASSERT_EQ(host(desktop_depth_range).calls.size(), 1u);
    EXPECT_EQ(host(desktop_depth_range).calls[0].args,
              (std::vector<std::uint64_t>{std::bit_cast<std::uint64_t>(0.125), std::bit_cast<std::uint64_t>(double{0.7f})}));
}

// ---- Guest memory the driver works in -------------------------------------------

// Whether the decommit in progress waits for this thread: a guard taken here
// nests in one the thread holds already, and otherwise waits until the
// decommit is done.
bool decommit_waits_for_this_thread() {
    GuestAccessGuard probe;
    return decommit_pending();
}

struct HeldCase {
    const char* name;
    std::uint32_t command;                // the guest's
    std::uint32_t host_command;           // the driver entry during whose first call the unmapping runs
    std::vector<std::uint32_t> words;     // r0..r3, then the stack
    bool client_array = false;            // vertex array 0 enabled, client-side at the victim
    bool waits = true;                    // the driver gets the victim's memory: the unmapping waits
};

// Another guest thread unmaps the buffer while the driver is inside the
// call: the decommit waits until the call has returned wherever the driver
// reads or writes guest memory in place, and never where it gets host
// memory (copies, or no memory at all).
TEST_F(GlHostCalls, GuestMemoryTheDriverWorksInStaysMappedUntilTheCallReturns) {
    constexpr std::uint32_t victim = 0x48000000, victim_size = 0x2000, v = victim;
    constexpr std::uint32_t sp = mem + 0x8000;
    constexpr GLenum etc1 = 0x8D64;  // GL_ETC1_RGB8_OES
    enum : std::uint32_t {
        BufferData = 12, BufferSubData = 13, CompressedTexImage2D = 21, CompressedTexSubImage2D = 22,
        DeleteBuffers = 28, DeleteTextures = 33, DisableVertexAttribArray = 39, DrawArrays = 40, DrawElements = 41,
        EnableVertexAttribArray = 43, GenTextures = 53, GetActiveUniform = 55, GetAttachedShaders = 56,
        GetBufferParameteriv = 59, GetFramebufferAttachmentParameteriv = 62, GetIntegerv = 63, GetProgramiv = 64,
        GetShaderInfoLog = 68, GetTexParameteriv = 73, GetVertexAttribfv = 77,
        ReadPixels = 92, ShaderBinary = 97, TexImage2D = 105, TexSubImage2D = 110, Uniform1i = 113,
        Uniform4fv = 124, UniformMatrix4fv = 129, VertexAttrib4fv = 139, VertexAttribPointer = 140,
    };
    const HeldCase cases[] = {
        {"glBufferData", BufferData, BufferData, {GL_ARRAY_BUFFER, 64, v, GL_STATIC_DRAW}},
        {"glBufferSubData", BufferSubData, BufferSubData, {GL_ARRAY_BUFFER, 0, 64, v}},
        {"glTexImage2D", TexImage2D, TexImage2D, {GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, v}},
        {"glTexSubImage2D", TexSubImage2D, TexSubImage2D, {GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, v}},
        {"glCompressedTexImage2D", CompressedTexImage2D, CompressedTexImage2D, {GL_TEXTURE_2D, 0, etc1, 4, 4, 0, 8, v}},
        {"glCompressedTexSubImage2D", CompressedTexSubImage2D, CompressedTexSubImage2D,
         {GL_TEXTURE_2D, 0, 0, 0, 4, 4, etc1, 8, v}},
        {"glReadPixels", ReadPixels, ReadPixels, {0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, v}},
        {"glUniform4fv", Uniform4fv, Uniform4fv, {1, 2, v}},
        {"glUniformMatrix4fv", UniformMatrix4fv, UniformMatrix4fv, {1, 1, 0, v}},
        {"glVertexAttrib4fv", VertexAttrib4fv, VertexAttrib4fv, {0, v}},
        {"glGetShaderInfoLog", GetShaderInfoLog, GetShaderInfoLog, {5, 64, v, v + 16}},
        {"glGenTextures", GenTextures, GenTextures, {4, v}},
        {"glDeleteTextures", DeleteTextures, DeleteTextures, {4, v}},
        {"glGetIntegerv", GetIntegerv, GetIntegerv, {GL_VIEWPORT, v}},
        {"glGetTexParameteriv", GetTexParameteriv, GetTexParameteriv, {GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, v}},
        {"glGetVertexAttribfv", GetVertexAttribfv, GetVertexAttribfv, {0, GL_CURRENT_VERTEX_ATTRIB, v}},
        {"glGetProgramiv", GetProgramiv, GetProgramiv, {5, GL_LINK_STATUS, v}},
        {"glGetBufferParameteriv", GetBufferParameteriv, GetBufferParameteriv, {GL_ARRAY_BUFFER, GL_BUFFER_SIZE, v}},
        {"glGetFramebufferAttachmentParameteriv", GetFramebufferAttachmentParameteriv,
         GetFramebufferAttachmentParameteriv,
         {GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, v}},
        {"glGetActiveUniform", GetActiveUniform, GetActiveUniform, {5, 0, 32, v, v + 4, v + 8, v + 16}},
        {"glGetAttachedShaders", GetAttachedShaders, GetAttachedShaders, {5, 4, v, v + 4}},
        {"glShaderBinary", ShaderBinary, ShaderBinary, {1, v, 0x8B00, v + 16, 64}},
        {"glDrawArrays from a client array", DrawArrays, DrawArrays, {GL_TRIANGLES, 0, 3}, true},
        {"glDrawElements with client indices", DrawElements, DrawElements, {GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, v}},
        {"glDrawElements with client indices and a client array", DrawElements, DrawElements,
         {GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, v}, true},
        // The driver gets no guest memory: nothing to wait for.
        {"glUniform1i", Uniform1i, Uniform1i, {1, 2}, false, false},
        {"glDrawArrays with no client array", DrawArrays, DrawArrays, {GL_TRIANGLES, 0, 3}, false, false},
        {"glDeleteBuffers (copied)", DeleteBuffers, DeleteBuffers, {4, v}, false, false},
    };
    test::gl::answer_as_es2_driver();
    bridge::gl_context_created();
    thread->regs()[13] = sp;
    auto serve = [&](std::uint32_t command, std::initializer_list<std::uint32_t> words) {
        test::put_call_words(*thread, words);
        ASSERT_TRUE(bridge::gl_dispatch(*thread, command));
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(map_pages(victim, victim_size, true, false), victim);
        std::memset(guest_base + victim, 0, victim_size);
        if (c.client_array) {
            serve(VertexAttribPointer, {0, 4, GL_FLOAT, 0, 0, victim});
            serve(EnableVertexAttribArray, {0});
        } else {
            serve(DisableVertexAttribArray, {0});
        }
        test::gl::clear_calls();

        std::thread unmapper;
        std::atomic<bool> unmapped{false};
        bool unmapped_during_call = false, waited = false;
        test::gl::Command& entry = host(c.host_command);
        std::function<void(const test::gl::Call&)> before = entry.during;
        entry.during = [&](const test::gl::Call& call) {
            if (before) before(call);
            if (unmapper.joinable()) return;
            unmapper = std::thread([&] {
                EXPECT_TRUE(unmap_pages(victim, victim_size));
                unmapped = true;
            });
            // The decommit has begun (and waits for guards), or has already
            // finished for want of one.
            while (!decommit_pending() && !unmapped) std::this_thread::yield();
            unmapped_during_call = true;
            waited = !unmapped && decommit_waits_for_this_thread();
        };
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            const std::uint32_t w = c.words[i];
            if (i < 4)
                thread->regs()[i] = w;
            else
                std::memcpy(guest_base + sp + 4 * (i - 4), &w, 4);
        }
        ASSERT_TRUE(bridge::gl_dispatch(*thread, c.command));
        if (unmapper.joinable()) unmapper.join();
        entry.during = before;

        EXPECT_TRUE(unmapped_during_call) << "the driver entry was called";
        EXPECT_EQ(waited, c.waits);
        EXPECT_FALSE(is_mapped(victim, 1)) << "the unmapping is done once the call has returned";
    }
}

// A driver that answers every glGetError with an error (a lost context) does
// not keep a desktop context's set-up asking for ever.
TEST_F(GlHostCalls, ADesktopContextsSetUpStopsDrainingADriverThatKeepsReportingErrors) {
    constexpr std::uint32_t get_error = 60;
    test::gl::answer_as_es2_driver();
    bridge::gl_desktop_fallback = true;
    test::gl::Command& entry = host(get_error);
    entry.reply = GL_OUT_OF_MEMORY;
    // Far past any bound: from here on the driver is quiet, so that a set-up
    // that drains without one still ends, and the count below tells.
    entry.during = [&](const test::gl::Call&) {
        if (entry.calls.size() >= 10000) entry.reply = GL_NO_ERROR;
    };
    bridge::gl_context_created();
    EXPECT_LE(entry.calls.size(), 64u);
}

// A driver that does not know the two capabilities that a desktop context's
// set-up enables (a core profile) answers each glEnable with
// GL_INVALID_ENUM: the set-up takes both errors, so the game's first
// glGetError finds none.
TEST_F(GlHostCalls, ADesktopContextsSetUpTakesTheErrorsOfItsEnables) {
    constexpr std::uint32_t enable = 42, get_error = 60;
    test::gl::answer_as_es2_driver();
    bridge::gl_desktop_fallback = true;
    unsigned raised = 0;
    host(enable).during = [&](const test::gl::Call&) { ++raised; };
    test::gl::Command& driver_error = host(get_error);
    driver_error.during = [&](const test::gl::Call&) {
        driver_error.reply = raised != 0 ? GL_INVALID_ENUM : GL_NO_ERROR;
        if (raised != 0) --raised;
    };
    bridge::gl_context_created();
    ASSERT_EQ(host(enable).calls.size(), 2u);
    EXPECT_EQ(host(enable).calls[0].args, std::vector<std::uint64_t>{0x8642});  // GL_VERTEX_PROGRAM_POINT_SIZE
    EXPECT_EQ(host(enable).calls[1].args, std::vector<std::uint64_t>{0x8861});  // GL_POINT_SPRITE
    EXPECT_EQ(raised, 0u) << "errors left with the driver";
    ASSERT_TRUE(bridge::gl_dispatch(*thread, get_error));
    EXPECT_EQ(thread->regs()[0], std::uint32_t{GL_NO_ERROR});
}

}  // namespace
