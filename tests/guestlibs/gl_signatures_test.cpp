// Every row of the GL table held against the prototype of its command in
// Debian's armhf GLES2/gl2.h, argument by argument: each argument is placed
// where the guest's hard-float caller puts it (integer-class words in r0..r3
// and then on the stack, floats in s0.. counted apart), the row is served on
// the recording host, and what the host entry received must be that word as
// the header's type asks for it: a 32-bit integer unchanged, a GLboolean as
// its low byte (zero-extended in its host register), a GLsizeiptr or
// GLintptr sign-extended to 64 bits, a pointer as the host address of the
// guest address, a float with its bits. The host entry must be called once
// (twice, with the same arguments, where the bridge learns a count from the
// driver that way),
// its result must reach r0 as the header's type asks (a GLboolean is the low
// byte of the host's register), no other guest register may change, and no
// stack word beyond the arguments may be read. Integer and float arguments
// take separate registers on this host but share positions on Windows, where
// the test also runs: an integer and a float taken in the wrong order show
// there.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/gl/gl_bridge.h"
#include "core/guest_memory.h"
#include "tests/guestlibs/gl_recording_host.h"
#include "tests/core/guest_fixture.h"

namespace {

using test::gl::Kind;
using test::gl::Result;

constexpr std::uint32_t scratch = 0x40000000;  // argument k's memory at scratch + (k + 1) * region
constexpr std::uint32_t region = 0x100000;
constexpr std::uint32_t scratch_size = 10 * region;
// The stack arguments end where the mapped page ends: a handler that reads a
// word beyond them ends the run.
constexpr std::uint32_t stack_page = 0x50000000;
constexpr std::uint32_t stack_end = stack_page + 0x1000;
constexpr std::uint32_t floats[] = {0x3FC00000, 0x80000000, 0x7FC12345, 0x40490FDB};  // 1.5, -0.0, a NaN, pi

// Arguments whose host value is the handler's own by design, not a form of
// the guest's word.
enum class Own { host_copies, null, host_cell };
struct OwnArgument {
    const char* command;
    unsigned argument;
    Own value;
};
constexpr OwnArgument own_arguments[] = {
    {"glDeleteBuffers", 1, Own::host_copies},          // the names, read once for the bridge's bindings too
    {"glShaderSource", 2, Own::host_copies},           // the strings, copied (and rewritten on desktop GL)
    {"glShaderSource", 3, Own::null},                  // the copies end at their NUL: no lengths
    {"glGetVertexAttribPointerv", 2, Own::host_cell},  // converted to a guest word afterwards
    {"glGetUniformfv", 2, Own::host_cell},             // copied to the guest as many as were written
    {"glGetUniformiv", 2, Own::host_cell},
    {"glGetShaderPrecisionFormat", 2, Own::host_cell},  // copied to the guest where it gave them
    {"glGetShaderPrecisionFormat", 3, Own::host_cell},
};

// Commands whose host entry is called more than once by design: a uniform's
// query runs twice into differently filled host cells to learn how many
// values the uniform has.
struct RepeatedCall {
    const char* command;
    std::size_t calls;
};
constexpr RepeatedCall repeated_calls[] = {
    {"glGetUniformfv", 2},
    {"glGetUniformiv", 2},
};

std::size_t host_calls(const char* command) {
    for (const RepeatedCall& r : repeated_calls)
        if (std::strcmp(r.command, command) == 0) return r.calls;
    return 1;
}

// Arguments that the bridge judges before a driver sees them get values that
// OpenGL ES 2.0 takes; every other argument gets a word of the test's own.
struct ValidArgument {
    const char* command;
    unsigned argument;
    std::uint32_t word;
};
constexpr ValidArgument valid_arguments[] = {
    {"glBindBuffer", 0, GL_ARRAY_BUFFER},
    {"glDisableVertexAttribArray", 0, 5},
    {"glDrawArrays", 0, GL_TRIANGLES},
    {"glDrawElements", 0, GL_TRIANGLES},
    {"glDrawElements", 2, GL_UNSIGNED_SHORT},
    {"glEnableVertexAttribArray", 0, 5},
    {"glGetBooleanv", 0, GL_DEPTH_WRITEMASK},
    {"glGetFloatv", 0, GL_LINE_WIDTH},
    {"glGetIntegerv", 0, GL_ACTIVE_TEXTURE},
    {"glGetProgramiv", 1, GL_LINK_STATUS},
    {"glGetShaderiv", 1, GL_COMPILE_STATUS},
    {"glGetTexParameterfv", 1, GL_TEXTURE_MIN_FILTER},
    {"glGetTexParameteriv", 1, GL_TEXTURE_MAG_FILTER},
    {"glGetVertexAttribfv", 0, 5},
    {"glGetVertexAttribfv", 1, GL_CURRENT_VERTEX_ATTRIB},
    {"glGetVertexAttribiv", 0, 5},
    {"glGetVertexAttribiv", 1, GL_VERTEX_ATTRIB_ARRAY_ENABLED},
    {"glPixelStorei", 0, GL_UNPACK_ALIGNMENT},
    {"glPixelStorei", 1, 4},
    {"glReadPixels", 4, GL_RGBA},
    {"glReadPixels", 5, GL_UNSIGNED_BYTE},
    {"glTexImage2D", 6, GL_RGBA},
    {"glTexImage2D", 7, GL_UNSIGNED_BYTE},
    {"glTexParameterfv", 1, GL_TEXTURE_WRAP_S},
    {"glTexParameteriv", 1, GL_TEXTURE_WRAP_T},
    {"glTexSubImage2D", 6, GL_RGBA},
    {"glTexSubImage2D", 7, GL_UNSIGNED_BYTE},
    {"glVertexAttribPointer", 0, 5},
    {"glVertexAttribPointer", 1, 4},
    {"glVertexAttribPointer", 2, GL_FLOAT},
};

const ValidArgument* valid_argument(const char* command, unsigned argument) {
    for (const ValidArgument& v : valid_arguments)
        if (std::strcmp(v.command, command) == 0 && v.argument == argument) return &v;
    return nullptr;
}

const OwnArgument* own_argument(const char* command, unsigned argument) {
    for (const OwnArgument& o : own_arguments)
        if (std::strcmp(o.command, command) == 0 && o.argument == argument) return &o;
    return nullptr;
}

bool in_guest_space(std::uint64_t host_address) {
    const auto base = reinterpret_cast<std::uintptr_t>(guest_base);
    return host_address >= base && host_address - base < space_size;
}

class GlSignatures : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensure_guest_space();
        ASSERT_EQ(map_pages(scratch, scratch_size, true, false), scratch);
        ASSERT_EQ(map_pages(stack_page, 0x1000, true, false), stack_page);
        ASSERT_FALSE(is_mapped(stack_end, 1));
        thread = test::make_thread(test::code_addr);
        bridge::reset_gl();
        test::gl::reset_commands();
        test::gl::answer_as_es2_driver();
    }
    void TearDown() override {
        bridge::reset_gl();
        test::gl::reset_commands();
    }

    // Serves row `index` with each argument of the header's prototype
    // placed as the guest passes it, and checks what the host received.
    void check_row(std::uint32_t index) {
        test::gl::Command& c = test::gl::command(index);
        const cpu::Entry& row = bridge::gl_entries()[index];
        SCOPED_TRACE(std::string("row ") + std::to_string(index) + " " + c.name);
        ASSERT_STREQ(row.name, c.name) << "the row is not the header's command at this place";
        // Each row on a new context, as the SDL bridge reports one.
        bridge::gl_context_created();
        test::gl::clear_calls();

        auto& r = thread->regs();
        auto& s = thread->jit->ExtRegs();
        for (unsigned i = 0; i < 16; ++i) r[i] = 0xEE000000 + i;  // words that no argument takes
        for (unsigned i = 0; i < 32; ++i) s[i] = 0xEF000000 + i;

        // The guest words and, for each argument, the value its host form has.
        std::vector<std::uint32_t> words;
        std::vector<std::uint64_t> expected, bare;
        unsigned word = 0, single = 0;
        for (std::size_t k = 0; k < c.params.size(); ++k) {
            const Kind kind = c.params[k];
            if (kind == Kind::float_) {
                ASSERT_LT(single, std::size(floats));
                s[single] = floats[single];
                expected.push_back(floats[single]);
                bare.push_back(0);
                ++single;
                continue;
            }
            std::uint32_t w = 0;
            switch (kind) {
                case Kind::uint_word: w = 0xC0DE0100 + word; break;
                case Kind::int_word: w = 0x100 + word; break;  // small: counts and sizes give extents
                case Kind::byte: w = 0xABCD0110 + word; break;
                case Kind::ptrdiff: w = 0xFFFFFF00 + word; break;
                case Kind::pointer:
                case Kind::text: w = scratch + (word + 1) * region; break;
                case Kind::float_:
                case Kind::double_: break;
            }
            if (const ValidArgument* v = valid_argument(c.name, static_cast<unsigned>(k))) w = v->word;
            std::uint64_t host = w;
            if (kind == Kind::byte) host = w & 0xFF;
            if (kind == Kind::ptrdiff) host = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(w)});
            if (kind == Kind::pointer || kind == Kind::text)
                host = reinterpret_cast<std::uintptr_t>(guest_base) + w;
            std::memset(guest_base + scratch + (word + 1) * region, 0, 0x1000);
            if (kind == Kind::text) std::strcpy(reinterpret_cast<char*>(guest_base + w), "a_name");
            words.push_back(w);
            expected.push_back(host);
            bare.push_back(w);
            ++word;
        }
        const std::uint32_t stacked = words.size() > 4 ? static_cast<std::uint32_t>(words.size() - 4) : 0;
        r[13] = stack_end - 4 * stacked;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i < 4)
                r[i] = words[i];
            else
                std::memcpy(guest_base + r[13] + 4 * (i - 4), &words[i], 4);
        }
        c.reply = c.result == Result::byte     ? 0xDEAD00A5
                  : c.result == Result::string ? reinterpret_cast<std::uintptr_t>("host text")
                                               : 0x9ABC0000 + index;
        // A text may reach the host as a copy: it is read during the call,
        // unless the host got the guest's bare word.
        std::vector<std::string> texts(c.params.size());
        const auto answer = c.during;
        c.during = [&](const test::gl::Call& call) {
            if (answer) answer(call);
            for (std::size_t k = 0; k < c.params.size(); ++k)
                if (c.params[k] == Kind::text && call.args[k] != 0 && call.args[k] != bare[k])
                    texts[k] = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(call.args[k]));
        };
        const auto regs_before = r;
        const auto singles_before = s;

        const bool served = bridge::gl_dispatch(*thread, index);
        c.during = answer;
        ASSERT_TRUE(served);

        ASSERT_EQ(c.calls.size(), host_calls(c.name)) << "the host entry was not called as often as it should be";
        const test::gl::Call& got = c.calls[0];
        for (const test::gl::Call& again : c.calls)
            for (std::size_t k = 0; k < c.params.size(); ++k)
                if (!own_argument(c.name, static_cast<unsigned>(k)))
                    EXPECT_EQ(again.args[k], got.args[k]) << "argument " << k << " differs in a later call";
        ASSERT_EQ(got.args.size(), c.params.size());
        for (std::size_t k = 0; k < c.params.size(); ++k) {
            SCOPED_TRACE("argument " + std::to_string(k));
            if (const OwnArgument* own = own_argument(c.name, static_cast<unsigned>(k))) {
                if (own->value == Own::null)
                    EXPECT_EQ(got.args[k], 0u);
                else
                    EXPECT_TRUE(got.args[k] != 0 && !in_guest_space(got.args[k])) << std::hex << got.args[k];
                continue;
            }
            if (c.params[k] == Kind::text && got.args[k] != expected[k]) {
                // A text may reach the host as a copy of the guest's.
                EXPECT_FALSE(in_guest_space(got.args[k]));
                EXPECT_EQ(texts[k], "a_name") << "neither the guest text in place nor a copy of it";
                continue;
            }
            EXPECT_EQ(got.args[k], expected[k]) << std::hex << "received " << got.args[k] << ", expected "
                                                << expected[k];
        }

        const std::uint32_t r0 = r[0];
        switch (c.result) {
            case Result::none: EXPECT_EQ(r0, regs_before[0]) << "no result: r0 stays"; break;
            case Result::word: EXPECT_EQ(r0, 0x9ABC0000 + index); break;
            case Result::byte: EXPECT_EQ(r0, 0xA5u) << "a GLboolean result zero-extended"; break;
            case Result::string:
                ASSERT_NE(r0, 0u);
                EXPECT_STREQ(reinterpret_cast<const char*>(guest_base + r0), "host text");
                break;
        }
        for (unsigned i = 1; i < 16; ++i) EXPECT_EQ(r[i], regs_before[i]) << "r" << i << " changed";
        for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(s[i], singles_before[i]) << "s" << i << " changed";
    }

    std::unique_ptr<cpu::Thread> thread;
};

TEST_F(GlSignatures, EveryRowTakesTheHeadersArgumentsAndGivesItsResult) {
    ASSERT_EQ(bridge::gl_entries().size(), test::gl::command_count);
    for (std::uint32_t i = 0; i < test::gl::command_count; ++i) check_row(i);
}

}  // namespace
