// Entry 44, SDL_GL_SwapWindow: pacing decisions, the frame count and rate,
// scripted keys and screenshots.
#include <SDL.h>
#include <SDL_opengles2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/gl/gl_bridge.h"
#include "bridge/sdl/bridge.h"
#include "bridge/sdl/input.h"
#include "bridge/sdl/present.h"
#include "bridge/sdl/windows.h"
#include "core/host_services.h"
#include "tests/bridge/sdl_fixture.h"

namespace {

namespace sdl = test::sdl;

// Periods are whole nanoseconds rounded down: 1,000,000,000 / 60 is 16,666,666.67 and gives
// 16,666,666.
TEST(FramePacing, PeriodsOfTheRate) {
    EXPECT_EQ(bridge::frame_period_ns(60), 16666666u);
    EXPECT_EQ(bridge::frame_period_ns(30), 33333333u);
    EXPECT_EQ(bridge::frame_period_ns(1), 1000000000u);
}

// plan_pacing gets the current time as an argument, so the cases run without a clock. The sleep
// ends 1.5 ms before the deadline and spinning covers the rest: 10 ms early gives 8.5 ms of sleep.
// At 1.8 or 2 ms early the sleep left would be 0.5 ms or less, and the swap only spins.
TEST(FramePacing, WhatASwapWaits) {
    constexpr std::int64_t p = 16666666;
    constexpr std::int64_t deadline = 50'000'000'000;
    // sleep is a duration, while spin_until and next are points in time; a spin_until of 0 means
    // no spin. Up to four periods late, the next deadline stays on the old grid (deadline + p)
    // although it may already have passed, so that following swaps can catch up. After a stall, or
    // with no deadline yet, the grid starts again at now + p.
    const struct {
        const char* what;
        std::int64_t now, deadline, sleep, spin_until, next;
    } cases[] = {
        {"the first frame", deadline, 0, 0, 0, deadline + p},
        {"3 periods late", deadline + 3 * p, deadline, 0, 0, deadline + p},
        {"just 4 periods late", deadline + 4 * p, deadline, 0, 0, deadline + p},
        {"a stall", deadline + 1'000'000'000, deadline, 0, 0, deadline + 1'000'000'000 + p},
        {"on time", deadline, deadline, 0, 0, deadline + p},
        {"10 ms early", deadline - 10'000'000, deadline, 8'500'000, deadline, deadline + p},
        {"1.8 ms early", deadline - 1'800'000, deadline, 0, deadline, deadline + p},
        {"2 ms early", deadline - 2'000'000, deadline, 0, deadline, deadline + p},
    };
    for (const auto& c : cases) {
        const bridge::PacingStep step = bridge::plan_pacing(c.now, c.deadline, p);
        EXPECT_EQ(step.sleep_ns, c.sleep) << c.what;
        EXPECT_EQ(step.spin_until, c.spin_until) << c.what;
        EXPECT_EQ(step.next_deadline, c.next) << c.what;
    }
}

TEST(FramePacing, TheFrameRateWindowClosesAfterFiveSeconds) {
    // The window's start and the frame counter are globals of the bridge, so the case begins from
    // a reset state. The first call below then only opens the window, at frame 1, and has no rate
    // to give.
    bridge::reset_present();
    constexpr std::int64_t s = 1'000'000'000;
    bridge::frame_counter = 1;
    EXPECT_FALSE(bridge::close_frame_rate_window(100 * s));
    // One nanosecond short of five seconds the window must stay open with its start untouched;
    // otherwise the next call could not count 301 - 1 = 300 frames over 5 s, which is 60.
    bridge::frame_counter = 290;
    EXPECT_FALSE(bridge::close_frame_rate_window(105 * s - 1));
    bridge::frame_counter = 301;
    const auto rate = bridge::close_frame_rate_window(105 * s);
    ASSERT_TRUE(rate);
    EXPECT_DOUBLE_EQ(*rate, 60.0);
    EXPECT_EQ(bridge::fps_window_start_ns, 105 * s);
    EXPECT_EQ(bridge::fps_window_start_frame, 301u);
    // The rate divides by the time that really passed, not by a nominal five seconds: 331 - 301 =
    // 30 frames in 10 s give 3.
    bridge::frame_counter = 331;
    EXPECT_DOUBLE_EQ(bridge::close_frame_rate_window(115 * s).value_or(0), 3.0);
}

// Adds to the SDL fixture a frame pacing that is off by default, a clean VORN_FPSLOG, and helpers
// for a GL window and the event queue.
class SdlPresent : public test::SdlEntries {
protected:
    void SetUp() override {
        SdlEntries::SetUp();
        // Set after the base set-up, which configures the bridge from default settings.
        bridge::target_fps = 0;  // no waiting in tests
        unsetenv("VORN_FPSLOG");
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a variable left set would reach later
        // cases.
        unsetenv("VORN_FPSLOG");
        SdlEntries::TearDown();
    }
    // A window with a current OpenGL ES context (desktop GL after the switch).
    std::uint32_t gl_window(int w, int h) {
        // SDL reads these attributes when it creates the window and the context, so they have to
        // be set before both.
        call(sdl::GL_SetAttribute, {SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES});
        call(sdl::GL_SetAttribute, {SDL_GL_CONTEXT_MAJOR_VERSION, 2});
        call(sdl::GL_SetAttribute, {SDL_GL_CONTEXT_MINOR_VERSION, 0});
        // Six arguments: the title (null), x, y and w go in r0 to r3, h and the flags on the guest
        // stack.
        const std::uint32_t window = call(sdl::CreateWindow, {0, 0, 0, static_cast<std::uint32_t>(w),
                                                              static_cast<std::uint32_t>(h), SDL_WINDOW_OPENGL});
        EXPECT_NE(window, 0u);
        // SDL makes a new context current on the calling thread, so no separate call is needed
        // before GL is used.
        EXPECT_NE(call(sdl::GL_CreateContext, {window}), 0u);
        return window;
    }
    std::vector<SDL_Event> poll_all() {
        // One guest slot of 56 bytes, the size of an SDL_Event, is reused for the whole loop, and
        // each event is copied out before the next poll overwrites it. The slot is not given back:
        // every call uses up 64 bytes of the data area.
        const std::uint32_t at = alloc(56);
        std::vector<SDL_Event> events;
        while (call(sdl::PollEvent, {at}) == 1) events.push_back(read<SDL_Event>(at));
        return events;
    }
};

TEST_F(SdlPresent, SwapsAreCountedOnlyForKnownWindows) {
    ASSERT_EQ(call(sdl::Init, {SDL_INIT_VIDEO}), 0u);
    const std::uint32_t window = gl_window(32, 32);
    thread->regs()[0] = 0x10990;
    call(sdl::GL_SwapWindow, {0x10990});
    EXPECT_EQ(bridge::frame_counter, 0u);
    EXPECT_EQ(thread->regs()[0], 0x10990u) << "no result";
    for (int i = 0; i < 3; ++i) call(sdl::GL_SwapWindow, {window});
    EXPECT_EQ(bridge::frame_counter, 3u);
    EXPECT_EQ(bridge::frame_deadline, 0) << "pacing off: no deadline";
    // The first paced swap finds a deadline of 0, so it does not wait and only sets the next
    // deadline.
    bridge::target_fps = 1000;
    call(sdl::GL_SwapWindow, {window});
    EXPECT_NE(bridge::frame_deadline, 0);
}

// The real wait: six swaps at 50 frames a second take at least five
// periods (the first swap does not wait).
TEST_F(SdlPresent, PacedSwapsWaitForTheirDeadlines) {
    ASSERT_EQ(call(sdl::Init, {SDL_INIT_VIDEO}), 0u);
    const std::uint32_t window = gl_window(32, 32);
    bridge::target_fps = 50;
    const std::int64_t start = monotonic_ns();
    for (int i = 0; i < 6; ++i) call(sdl::GL_SwapWindow, {window});
    // At 50 frames a second a period is 20 ms, and five waits make 100 ms. Only the lower bound is
    // checked, because a busy machine may take longer.
    EXPECT_GE(monotonic_ns() - start, 100'000'000);
    EXPECT_EQ(bridge::frame_counter, 6u);
}

TEST_F(SdlPresent, TheFrameRateIsLoggedWhenAskedFor) {
    ASSERT_EQ(call(sdl::Init, {SDL_INIT_VIDEO}), 0u);
    const std::uint32_t window = gl_window(32, 32);
    call(sdl::GL_SwapWindow, {window});
    const struct {
        int verbose;
        bool fpslog;
        bool logged;
    } cases[] = {{0, false, false}, {0, true, true}, {1, false, true}, {-1, false, true}};
    // The log keeps growing over the cases, so each one is judged by the lines added since the one
    // before.
    int lines = 0;
    for (const auto& c : cases) {
        verbose_level = c.verbose;
        if (c.fpslog) setenv("VORN_FPSLOG", "", 1);
        // The window opened six seconds ago.
        const std::int64_t opened = monotonic_ns() - 6'000'000'000;
        // Moving the start back past the five-second limit makes the very next swap close the
        // window, and with the start frame at the current count that swap is the only frame in it.
        bridge::fps_window_start_ns = opened;
        bridge::fps_window_start_frame = bridge::frame_counter;
        call(sdl::GL_SwapWindow, {window});
        EXPECT_GT(bridge::fps_window_start_ns, opened) << "restarted in any case";
        EXPECT_EQ(bridge::fps_window_start_frame, bridge::frame_counter);
        unsetenv("VORN_FPSLOG");
        int now = 0;
        for (const auto& line : test::log_lines()) now += line.rfind("fps: ", 0) == 0;
        EXPECT_EQ(now - lines, c.logged ? 1 : 0) << c.verbose << c.fpslog;
        lines = now;
    }
    // 1 / 6 is 0.167, logged with one decimal.
    EXPECT_NE(test::log_index("fps: 0.2"), -1) << "one frame in six seconds";
}

// The key events that the game received at each swap: (swap, event).
struct SwapEvent {
    int swap;
    SDL_Event event;
};

TEST_F(SdlPresent, ScriptedKeysArePressedAndReleasedAtTheirSwaps) {
    ASSERT_EQ(call(sdl::Init, {SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER}), 0u);
    const std::uint32_t window = gl_window(32, 32);
    // A key is held for four swaps: Return goes down at 3 and up at 7. The unknown name must be
    // reported without disturbing the entries around it, and the two keys of frame 12 keep their
    // order in the list.
    bridge::key_list = bridge::parse_frame_list("3:Return,3:NoSuchKey,5:A,6:Space,12:Left Ctrl,12:Z");
    std::vector<SwapEvent> keys;
    std::vector<std::uint32_t> pad_at;  // the pad's buttons after each swap
    // The last release is due at swap 16; one more swap shows that nothing follows it.
    for (int swap = 1; swap <= 17; ++swap) {
        call(sdl::GL_SwapWindow, {window});
        // poll_all stops at the first empty poll, so further rounds pick up events that are queued
        // only later.
        for (int round = 0; round < 3; ++round)
            for (const SDL_Event& e : poll_all())
                if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) keys.push_back({swap, e});
        std::uint32_t bits = 0;
        // The pad's state is read straight from host SDL, not from the events the guest polled;
        // button i becomes bit i.
        for (int i = 0; i < bridge::pad_buttons; ++i)
            if (SDL_JoystickGetButton(bridge::virtual_pad, i)) bits |= 1u << i;
        pad_at.push_back(bits);
    }
    const struct {
        int swap;
        std::uint32_t type;
        SDL_Keycode key;
    } expected[] = {
        {3, SDL_KEYDOWN, SDLK_RETURN}, {5, SDL_KEYDOWN, SDLK_a},  {6, SDL_KEYDOWN, SDLK_SPACE},
        {7, SDL_KEYUP, SDLK_RETURN},   {9, SDL_KEYUP, SDLK_a},    {10, SDL_KEYUP, SDLK_SPACE},
        {12, SDL_KEYDOWN, SDLK_LCTRL}, {12, SDL_KEYDOWN, SDLK_z}, {16, SDL_KEYUP, SDLK_LCTRL},
        {16, SDL_KEYUP, SDLK_z},
    };
    // The sizes must match before the loop indexes both lists; this also catches surplus events
    // such as key repeats.
    ASSERT_EQ(keys.size(), std::size(expected));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const SDL_KeyboardEvent& k = keys[i].event.key;
        EXPECT_EQ(keys[i].swap, expected[i].swap) << i;
        EXPECT_EQ(k.type, expected[i].type) << i;
        EXPECT_EQ(k.keysym.sym, expected[i].key) << i;
        EXPECT_EQ(k.keysym.scancode, SDL_GetScancodeFromKey(expected[i].key)) << i;
        EXPECT_EQ(k.state, expected[i].type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED);
        EXPECT_EQ(k.repeat, 0);
        EXPECT_EQ(k.keysym.mod, 0);
        EXPECT_EQ(k.windowID, 0u) << "no window has the keyboard focus";
    }
    // "A" is the key a, the pad's X; Space, Z and Left Ctrl are the pad's A.
    constexpr std::uint32_t pad_a = 1u << SDL_CONTROLLER_BUTTON_A, pad_x = 1u << SDL_CONTROLLER_BUTTON_X,
                            start = 1u << SDL_CONTROLLER_BUTTON_START;
    // Entry i is the state after swap i + 1. Return holds Start over swaps 3 to 6, A holds X over
    // 5 to 8, and Space holds the pad's A over 6 to 9. Left Ctrl and Z share that button over 12
    // to 15.
    const std::uint32_t pads[] = {0,
                                  0,
                                  start,
                                  start,
                                  start | pad_x,
                                  start | pad_x | pad_a,
                                  pad_x | pad_a,
                                  pad_x | pad_a,
                                  pad_a,
                                  0,
                                  0,
                                  pad_a,
                                  pad_a,
                                  pad_a,
                                  pad_a,
                                  0,
                                  0};
    for (std::size_t i = 0; i < pad_at.size(); ++i) EXPECT_EQ(pad_at[i], pads[i]) << "after swap " << i + 1;
    EXPECT_NE(test::log_index("VORN_KEYS: unknown key NoSuchKey"), -1);
}

// The drawable's four quarters, in GL's bottom-up rows, as glClear paints
// them with the scissor box.
struct Quarter {
    int x, y, w, h;
    // Bytes in the order red, green, blue, alpha, compared directly with the converted image. The
    // alpha must be 255, since the clear below always uses 1.
    std::uint8_t rgba[4];
};

class SdlScreenshots : public SdlPresent, public ::testing::WithParamInterface<bool> {};

TEST_P(SdlScreenshots, AreUprightAndLeaveTheGamesGlStateAlone) {
    // Has to be set before the context is created: gl_window asks for OpenGL ES in both modes, and
    // this switch turns the request into desktop GL.
    bridge::force_desktop_gl = GetParam();
    ASSERT_EQ(call(sdl::Init, {SDL_INIT_VIDEO}), 0u);
    // With the game's pack alignment of 8, GL would pad each row to 256 bytes, so a read-back that
    // kept that setting would skew the picture.
    constexpr int w = 63, h = 41;  // rows of 252 bytes: not a multiple of 8
    const std::uint32_t window = gl_window(w, h);
    ASSERT_EQ(bridge::gl_desktop_fallback, GetParam());
    const std::string path = test::test_log_folder() + "/shot-" + (GetParam() ? "desktop" : "es") + ".bmp";
    // A file from an earlier run must not stand in for a screenshot that was never written.
    std::remove(path.c_str());
    // Both shots are due at frame 2, and the second cannot be written because its folder does not
    // exist. Frame 1 shows a swap with no shot due.
    bridge::shot_list = {{2, path}, {2, test::test_log_folder() + "/no-such-folder/shot.bmp"}};

#define GL(name) reinterpret_cast<decltype(&name)>(SDL_GL_GetProcAddress(#name))
    auto clear_color = GL(glClearColor);
    auto clear = GL(glClear);
    auto enable = GL(glEnable);
    auto disable = GL(glDisable);
    auto scissor = GL(glScissor);
    auto pixel_store = GL(glPixelStorei);
    auto get_integer = GL(glGetIntegerv);
    auto gen_framebuffers = GL(glGenFramebuffers);
    auto bind_framebuffer = GL(glBindFramebuffer);
#undef GL
    const Quarter quarters[] = {
        {0, 0, 20, 13, {255, 0, 0, 255}},       // bottom left
        {20, 0, w - 20, 13, {0, 255, 0, 255}},  // bottom right
        {0, 13, 20, h - 13, {0, 0, 255, 255}},  // top left
        {20, 13, w - 20, h - 13, {255, 255, 255, 255}},
    };
    for (int frame = 1; frame <= 2; ++frame) {
        // The previous round left its own framebuffer bound, and the quarters must go to the
        // window's. They are painted again each frame because a swap leaves the back buffer's
        // contents undefined.
        bind_framebuffer(GL_FRAMEBUFFER, 0);
        enable(GL_SCISSOR_TEST);
        for (const Quarter& q : quarters) {
            scissor(q.x, q.y, q.w, q.h);
            clear_color(q.rgba[0] / 255.f, q.rgba[1] / 255.f, q.rgba[2] / 255.f, 1.f);
            clear(GL_COLOR_BUFFER_BIT);
        }
        disable(GL_SCISSOR_TEST);
        // The game's own read-back state at the swap.
        pixel_store(GL_PACK_ALIGNMENT, 8);
        // This framebuffer has no attachments, so nothing can be read from it. The screenshot has
        // to read the window's framebuffer and then bind this one again.
        GLuint framebuffer = 0;
        gen_framebuffers(1, &framebuffer);
        bind_framebuffer(GL_FRAMEBUFFER, framebuffer);
        call(sdl::GL_SwapWindow, {window});
        GLint alignment = 0, bound = 0;
        get_integer(GL_PACK_ALIGNMENT, &alignment);
        get_integer(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(alignment, 8);
        EXPECT_EQ(bound, static_cast<GLint>(framebuffer));
    }

    EXPECT_NE(test::log_index("saved frame 2 to " + path), -1);
    EXPECT_NE(test::log_index_prefix("screenshot of frame 2 to " + test::test_log_folder() +
                                     "/no-such-folder/shot.bmp failed: "),
              -1);
    EXPECT_EQ(bridge::frame_counter, 2u) << "the run goes on";
    SDL_Surface* bmp = SDL_LoadBMP(path.c_str());
    ASSERT_NE(bmp, nullptr) << SDL_GetError();
    EXPECT_EQ(bmp->w, w);
    EXPECT_EQ(bmp->h, h);
    EXPECT_EQ(bmp->format->BitsPerPixel, 32);
    // On a little-endian host this format lies in memory as R, G, B, A, the order of
    // Quarter::rgba.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_ABGR8888, 0);
    ASSERT_NE(rgba, nullptr);
    int wrong = 0;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            // Row 0 is GL row 40, in the top quarters; row 27 is GL row 13, their lowest, and row
            // 28 is GL row 12, the first of the bottom ones.
            const int gl_y = h - 1 - row;  // the file's rows are top down
            // The quarters cover the drawable without gaps or overlap, so exactly one matches and
            // the pointer is set before it is used.
            const Quarter* q = nullptr;
            for (const Quarter& candidate : quarters)
                if (x >= candidate.x && x < candidate.x + candidate.w && gl_y >= candidate.y &&
                    gl_y < candidate.y + candidate.h)
                    q = &candidate;
            const auto* pixel = static_cast<const std::uint8_t*>(rgba->pixels) + row * rgba->pitch + x * 4;
            // All wrong pixels are counted but only five are described, so that a wholly wrong
            // picture does not print 63 * 41 = 2583 messages.
            if (std::memcmp(pixel, q->rgba, 4) != 0 && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << row << " is " << int(pixel[0]) << " " << int(pixel[1]) << " "
                              << int(pixel[2]) << " " << int(pixel[3]);
        }
    EXPECT_EQ(wrong, 0);
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(bmp);
}

INSTANTIATE_TEST_SUITE_P(Contexts, SdlScreenshots, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DesktopGl" : "OpenGlEs"; });

}  // namespace
