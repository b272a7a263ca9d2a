// Entries 0 to 15: initialisation, error texts, version, delays, key names.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "bridge/gl/gl_bridge.h"
#include "bridge/sdl/basic_calls.h"
#include "bridge/sdl/bridge.h"
#include "bridge/sdl/input.h"
#include "tests/bridge/sdl_fixture.h"

namespace {

using test::SdlEntries;
namespace sdl = test::sdl;

// The whole log line, compared exactly: one test counts it and another requires its absence, so it
// must change together with the bridge's message.
constexpr const char* switch_line = "OpenGL ES unavailable; using desktop OpenGL 2.1 with shader translation";

TEST_F(SdlEntries, InitWithDesktopGlSwitchesOnceBeforeAnyWindow) {
    // The flag is read during Init, so it has to be set before the first call.
    bridge::force_desktop_gl = true;
    verbose_level = 1;
    EXPECT_EQ(call(sdl::Init, {0x20}), 0u);
    EXPECT_TRUE(bridge::gl_desktop_fallback);
    EXPECT_EQ(call(sdl::Init, {0x20}), 0u);
    // The profile starts at -1, a value SDL never gives, so the 0 expected below proves that it
    // was read. 0 means that no profile, and so no ES profile, is requested.
    int major = 0, minor = 0, profile = -1;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_EQ(major * 10 + minor, 21);
    EXPECT_EQ(profile, 0);
    const auto lines = test::log_lines();
    // Two calls to Init, but one switch: the second finds the fallback in place and only logs its
    // own result.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), switch_line), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SDL_Init(0x20) = 0"), 2);
}

TEST_F(SdlEntries, InitWithoutDesktopGlStaysOnEs) {
    EXPECT_EQ(call(sdl::Init, {0x20}), 0u);
    EXPECT_FALSE(bridge::gl_desktop_fallback);
    EXPECT_EQ(test::log_index(switch_line), -1);
    EXPECT_EQ(test::log_index("SDL_Init(0x20) = 0"), -1) << "logged only when verbose";
}

// The pad is opened by whichever init entry first succeeds with a joystick or controller flag;
// video alone leaves it closed.
TEST_F(SdlEntries, ThePadOpensOnlyWithASuccessfulJoystickOrControllerInit) {
    EXPECT_EQ(call(sdl::Init, {0x20}), 0u);
    EXPECT_EQ(bridge::virtual_pad, nullptr);
    EXPECT_EQ(call(sdl::InitSubSystem, {SDL_INIT_JOYSTICK}), 0u);
    ASSERT_NE(bridge::virtual_pad, nullptr);
    SDL_Joystick* pad = bridge::virtual_pad;
    // 0x2220 is video, joystick and game controller together. Asking again must keep the same pad,
    // not open a second one.
    EXPECT_EQ(call(sdl::Init, {0x2220}), 0u);
    EXPECT_EQ(bridge::virtual_pad, pad) << "opened once";
    EXPECT_EQ(call(sdl::NumJoysticks), 1u);
}

TEST_F(SdlEntries, AFailedInitNeverOpensThePad) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    // The unknown audio driver makes the whole call fail, although the joystick flags are in the
    // same request.
    EXPECT_LT(call_signed(sdl::Init, {SDL_INIT_AUDIO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER}), 0);
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(bridge::virtual_pad, nullptr);
}

TEST_F(SdlEntries, TheGamesQuitLeavesSdlRunning) {
    ASSERT_EQ(call(sdl::Init, {0x20}), 0u);
    while (SDL_GetTicks() < 2) SDL_Delay(1);
    // The loop above waits for at least 2 ticks, so that a clock restarted by the quit could be
    // told from one that kept running.
    const std::uint32_t before = call(sdl::GetTicks);
    // A marker in r0: Quit has no result, so it must leave the register alone.
    thread->regs()[0] = 0x1234;
    call(sdl::Quit);
    EXPECT_EQ(thread->regs()[0], 0x1234u);
    EXPECT_EQ(call(sdl::WasInit, {0x20}), 0x20u);
    EXPECT_GE(call(sdl::GetTicks), before) << "a shut-down SDL would count from 0 again";
}

// Each text stays readable at its address until eight more have been fetched: the calls for i = 0
// to 7 use eight buffers, and i = 8 comes back to the first.
TEST_F(SdlEntries, ErrorTextsRotateThroughEightBuffers) {
    std::uint32_t first = 0;
    for (int i = 0; i < 9; ++i) {
        SDL_SetError("error %d", i);
        const std::uint32_t buffer = call(sdl::GetError);
        EXPECT_EQ(guest_string(buffer), "error " + std::to_string(i));
        if (i == 0) first = buffer;
        if (i > 0 && i < 8) EXPECT_NE(buffer, first);
        if (i == 8) EXPECT_EQ(buffer, first);
    }
    // The seven texts after the first stay as they were.
    SDL_SetError("%s", std::string(2000, 'e').c_str());
    // A buffer holds 1024 bytes, so a text of 2000 characters is cut to 1023 and its terminating
    // zero.
    const std::uint32_t buffer = call(sdl::GetError);
    EXPECT_EQ(guest_string(buffer), std::string(1023, 'e'));
    SDL_ClearError();
    // With no error set the guest still gets the address of an empty string, not 0.
    EXPECT_EQ(guest_string(call(sdl::GetError)), "");
}

TEST_F(SdlEntries, ErrorEntries) {
    call(sdl::Error, {SDL_ENOMEM});
    // SDL_Error returns -1, which the guest reads as all bits set.
    EXPECT_EQ(thread->regs()[0], 0xFFFFFFFFu);
    EXPECT_STREQ(SDL_GetError(), "Out of memory");
    call(sdl::ClearError);
    EXPECT_STREQ(SDL_GetError(), "");
}

TEST_F(SdlEntries, VersionIsWrittenOnlyWhereAsked) {
    thread->regs()[0] = 0;
    call(sdl::GetVersion, {0});
    // The version takes three bytes; the fourth keeps its 0xEE fill unless the entry writes too
    // far.
    const std::uint32_t version = alloc(4, 0xEE);
    call(sdl::GetVersion, {version});
    SDL_version host;
    SDL_GetVersion(&host);
    EXPECT_EQ(read<std::uint8_t>(version), host.major);
    EXPECT_EQ(read<std::uint8_t>(version + 1), host.minor);
    EXPECT_EQ(read<std::uint8_t>(version + 2), host.patch);
    EXPECT_EQ(read<std::uint8_t>(version + 3), 0xEE);
    EXPECT_EQ(thread->regs()[0], version) << "no result";
}

// This test does without the fixture, so the function that is expected to exit with status 1 sets
// up guest space and a thread itself.
TEST(SdlEntriesDeath, AVersionOutsideGuestMemoryEndsTheRun) {
    test::expect_exit(1, [] {
        test::ensure_guest_space();
        auto thread = test::make_thread(test::code_addr);
        thread->regs()[0] = test::unmapped_addr;
        bridge::serve_sdl(*thread, test::sdl::GetVersion);
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: SDL_GetVersion: guest memory at 30000000 is not mapped\n");
}

// Asking for the same name twice must give the same address, so repeated calls use no new guest
// memory.
TEST_F(SdlEntries, DriverAndKeyNamesAreInterned) {
    ASSERT_EQ(call(sdl::Init, {0x20}), 0u);
    const std::uint32_t video = call(sdl::GetCurrentVideoDriver);
    EXPECT_EQ(guest_string(video), "offscreen");
    EXPECT_EQ(call(sdl::GetCurrentVideoDriver), video);
    EXPECT_EQ(call(sdl::GetCurrentAudioDriver), 0u) << "no audio driver in use";

    const std::uint32_t ret = call(sdl::GetKeyName, {SDLK_RETURN});
    EXPECT_EQ(guest_string(ret), "Return");
    EXPECT_EQ(call(sdl::GetKeyName, {SDLK_RETURN}), ret);
    // An unknown key gives an empty string at a real address, since SDL never returns a null name
    // here.
    const std::uint32_t unknown = call(sdl::GetKeyName, {0});
    ASSERT_NE(unknown, 0u);
    EXPECT_EQ(guest_string(unknown), "");
}

TEST_F(SdlEntries, KeysFromNames) {
    // The name is a guest address, so the table can also hold 0 and an unmapped address; both must
    // give the unknown key and not end the run.
    struct Case {
        std::uint32_t name;
        std::int32_t key;
    } cases[] = {
        {text("A"), SDLK_a},  // a single letter is the key of its lower case
        {text("Space"), SDLK_SPACE}, {text("Left Ctrl"), SDLK_LCTRL},     {text("NoSuchKey"), SDLK_UNKNOWN},
        {0, SDLK_UNKNOWN},           {test::unmapped_addr, SDLK_UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(call_signed(sdl::GetKeyFromName, {c.name}), c.key) << std::hex << c.name;
}

TEST_F(SdlEntries, HintBooleans) {
    SDL_SetHint("VORN_TEST_HINT", "1");
    EXPECT_EQ(call(sdl::GetHintBoolean, {text("VORN_TEST_HINT"), 0}), 1u);
    // A hint without a value falls back to the caller's default, hence 1 and then 0 from the next
    // two calls.
    SDL_SetHint("VORN_TEST_HINT", nullptr);
    EXPECT_EQ(call(sdl::GetHintBoolean, {text("VORN_TEST_HINT"), 1}), 1u);
    EXPECT_EQ(call(sdl::GetHintBoolean, {text("VORN_TEST_HINT"), 0}), 0u);
    EXPECT_EQ(call(sdl::GetHintBoolean, {test::unmapped_addr, 1}), 1u) << "an unreadable name is no name";
    EXPECT_EQ(call(sdl::GetHintBoolean, {0, 1}), 1u);
    EXPECT_EQ(call(sdl::GetHintBoolean, {0, 0}), 0u);
}

TEST_F(SdlEntries, DelaysAreFormedIn64Bits) {
    EXPECT_EQ(bridge::delay_ns(0), 0);
    EXPECT_EQ(bridge::delay_ns(5), 5000000);
    // The largest delay times 1000000 is far beyond 32 bits; a 32-bit product would wrap to a much
    // shorter delay.
    EXPECT_EQ(bridge::delay_ns(0xFFFFFFFF), 4294967295000000LL);
    thread->regs()[0] = 0;
    call(sdl::Delay, {0});  // yields only
    EXPECT_EQ(thread->regs()[0], 0u);
    call(sdl::Delay, {1});
    // r0 still holds the argument, as Delay returns nothing.
    EXPECT_EQ(thread->regs()[0], 1u) << "no result";
}

}  // namespace
