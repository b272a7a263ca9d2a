// Entries 24 to 43: windows, display modes, GL contexts and attributes, and
// the switch to desktop OpenGL when the host cannot give OpenGL ES.
#include <SDL.h>

#include <cstdlib>
#include <string>

#include "bridge/gl/gl_bridge.h"
#include "bridge/sdl/bridge.h"
#include "bridge/sdl/handle_table.h"
#include "bridge/sdl/windows.h"
#include "tests/bridge/sdl_fixture.h"

namespace {

namespace sdl = test::sdl;

// The value of SDL_WINDOWPOS_CENTERED, kept unsigned. The signed positions in the window
// parameters are cast to unsigned before they are compared with it.
constexpr std::uint32_t centred = 0x2FFF0000;
constexpr std::uint32_t opengl = SDL_WINDOW_OPENGL;
// Compared with whole log lines, so a change to the bridge's wording has to be made here as well.
constexpr const char* switch_line = "OpenGL ES unavailable; using desktop OpenGL 2.1 with shader translation";

// Needs a current context: without one glGetString has no string to give. The entry point is
// looked up on each call because the tests run on different GL libraries. A missing function or
// string becomes "", so the caller's expectation fails instead of the process crashing.
std::string gl_version() {
    using GetString = const char* (*)(unsigned);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    // 0x1F02 is GL_VERSION. On OpenGL ES the string starts with "OpenGL ES", which is how the
    // tests tell the two GLs apart.
    const char* version = get ? get(0x1F02) : nullptr;
    return version ? version : "";
}

// Drives the bridge's window entries with 32-bit guest arguments, then checks the outcome from
// three sides: host SDL asked directly, the bridge's own tables, and the log.
class SdlWindows : public test::SdlEntries {
protected:
    void SetUp() override {
        SdlEntries::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the video subsystem.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        SdlEntries::TearDown();
        // The environment belongs to the whole process, so a variable left set would make a later
        // test load the refusing EGL. Unsetting a name that was never set does no harm, so this
        // runs after each test alike.
        unsetenv("SDL_VIDEO_EGL_DRIVER");
        unsetenv("REFUSING_EGL_MODE");
    }
    // Makes host EGL refuse OpenGL ES windows or contexts (see refusing_egl.c)
    // from the next GL library load on.
    static void refuse(const char* mode) {
        // The final 1 overwrites a value already present. Call this before the first OpenGL window
        // of a test, as that is when SDL loads the library.
        setenv("SDL_VIDEO_EGL_DRIVER", REFUSING_EGL, 1);
        setenv("REFUSING_EGL_MODE", mode, 1);
    }
    // Arguments follow SDL_CreateWindow: title, x, y, width, height, flags. A title of 0 is a null
    // guest pointer. The position is always 10,20, so a window found centred was moved there by
    // the bridge.
    std::uint32_t create(std::int32_t w, std::int32_t h, std::uint32_t flags, std::uint32_t title = 0) {
        return call(sdl::CreateWindow,
                    {title, 10, 20, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), flags});
    }
    // Call before create(): SDL reads the context attributes when it makes a window or context.
    // Only the answer to the last of the three calls is returned.
    std::uint32_t es_request(std::int32_t minor = 0) {
        call(sdl::GL_SetAttribute, {SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES});
        call(sdl::GL_SetAttribute, {SDL_GL_CONTEXT_MAJOR_VERSION, 2});
        return call(sdl::GL_SetAttribute, {SDL_GL_CONTEXT_MINOR_VERSION, static_cast<std::uint32_t>(minor)});
    }
    // If the query fails, the test is marked as failed but goes on with an all-zero mode.
    SDL_DisplayMode desktop() {
        SDL_DisplayMode mode{};
        EXPECT_EQ(SDL_GetDesktopDisplayMode(0, &mode), 0);
        return mode;
    }
};

TEST_F(SdlWindows, ATitlelessWindowHasTheGamesTitle) {
    const std::uint32_t window = create(640, 480, opengl);
    // Window handles start at 0x10010 and grow by 0x10, so the second window below is 0x10020.
    // Other tests rely on the first value too.
    ASSERT_EQ(window, 0x10010u);
    EXPECT_STREQ(SDL_GetWindowTitle(bridge::find_window(window)), "Vorn Halvek 1+2");
    // Index 0 means that the request is the very first line logged, ahead of anything the creation
    // itself may log.
    EXPECT_EQ(test::log_index("game requested window 640x480 flags 0x2"), 0);
    const std::uint32_t second = create(320, 200, 0, text("Second"));
    EXPECT_EQ(second, 0x10020u);
    EXPECT_STREQ(SDL_GetWindowTitle(bridge::find_window(second)), "Second");
    EXPECT_EQ(create(320, 200, 0, test::unmapped_addr), 0u) << "an unreadable title fails the call";
    // The name appears twice because the log's prefix is followed by the SDL error text, which
    // itself starts with the name of the failing call.
    EXPECT_NE(test::log_index_prefix("SDL_CreateWindow failed: SDL_CreateWindow: no readable text at 30000000"), -1);
}

TEST_F(SdlWindows, ExclusiveFullscreenBecomesDesktopFullscreen) {
    // Whenever bit 0x1 (fullscreen) is set, 0x1000 is added, which makes it desktop fullscreen:
    // 0x3 becomes 0x1003. Without bit 0x1 the flags stay as they are, as 0x2 does.
    const struct {
        std::uint32_t requested, created;
    } cases[] = {{0x1, 0x1001}, {0x1001, 0x1001}, {0x2, 0x2}, {0x3, 0x1003}};
    for (const auto& c : cases) {
        const std::uint32_t window = create(320, 200, c.requested);
        ASSERT_NE(window, 0u);
        EXPECT_EQ(bridge::window_params[window].flags, c.created) << c.requested;
        // The mask keeps just the fullscreen and OpenGL bits, since the host adds flags of its
        // own, such as the one for a shown window.
        EXPECT_EQ(call(sdl::GetWindowFlags, {window}) & 0x1003, c.created) << c.requested;
        call(sdl::DestroyWindow, {window});
        EXPECT_EQ(bridge::find_window(window), nullptr);
        EXPECT_EQ(bridge::window_params.count(window), 1u) << "the parameters outlive the window";
    }
}

TEST_F(SdlWindows, WindowedModeRules) {
    bridge::force_windowed = true;
    const SDL_DisplayMode d = desktop();
    // Integer arithmetic, multiplied before dividing: a 1366 wide desktop gives 4098 / 4 = 1024.
    // Dividing first would give 1023.
    const std::int32_t w34 = d.w * 3 / 4, h34 = d.h * 3 / 4;
    const struct {
        std::int32_t w, h;
        std::uint32_t flags;
        // Both sides are replaced together when the width is 0 or when either side equals the
        // desktop's: 800 by the desktop's height becomes three quarters of the desktop in both
        // directions. A height of 0 with a usable width is kept. The rows with 800 and 600 count
        // on a desktop that has neither measure.
        std::int32_t expected_w, expected_h;
    } cases[] = {
        {d.w, d.h, 0x1 | opengl, w34, h34},  // the desktop's size, fullscreen
        {800, 600, 0x1001, 800, 600},
        {0, 600, 0, w34, h34},
        {800, 0, 0, 800, 0},
        {800, d.h, 0, w34, h34},
        {d.w - 1, d.h - 1, 0, d.w - 1, d.h - 1},
    };
    for (const auto& c : cases) {
        const std::uint32_t window = create(c.w, c.h, c.flags);
        ASSERT_NE(window, 0u);
        const bridge::WindowParams& p = bridge::window_params[window];
        EXPECT_EQ(p.w, c.expected_w) << c.w << "x" << c.h;
        EXPECT_EQ(p.h, c.expected_h) << c.w << "x" << c.h;
        // 0x1021 is fullscreen (0x1), its desktop variant (0x1000) and resizable (0x20). All are
        // cleared, then resizable is set: the first row's 0x3 becomes 0x2, then 0x22.
        EXPECT_EQ(p.flags, (c.flags & ~0x1021u) | SDL_WINDOW_RESIZABLE);
        EXPECT_EQ(static_cast<std::uint32_t>(p.x), centred);
        EXPECT_EQ(static_cast<std::uint32_t>(p.y), centred);
        // The host window is asked as well, so the rule holds for the real window and not just for
        // the stored parameters. The braces give both sides of the comparison the same type.
        EXPECT_EQ(call(sdl::GetWindowFlags, {window}) & 0x1021, std::uint32_t{SDL_WINDOW_RESIZABLE});
    }
}

TEST_F(SdlWindows, WindowedModeIgnoresFullscreenPositionAndSize) {
    bridge::force_windowed = true;
    const std::uint32_t window = create(800, 600, 0);
    // The game is told that the switch succeeded (0) although the window stays windowed, as the
    // next check shows.
    EXPECT_EQ(call(sdl::SetWindowFullscreen, {window, 0x1}), 0u);
    EXPECT_EQ(call(sdl::GetWindowFlags, {window}) & 0x1001, 0u);
    call(sdl::SetWindowSize, {window, 300, 200});
    call(sdl::SetWindowPosition, {window, 5, 5});
    const std::uint32_t w = alloc(4), h = alloc(4);
    call(sdl::GetWindowSize, {window, w, h});
    EXPECT_EQ(read<std::int32_t>(w), 800);
    EXPECT_EQ(read<std::int32_t>(h), 600);

    // The setting is consulted on each call and not fixed at creation: the same window obeys the
    // game from here on.
    bridge::force_windowed = false;
    EXPECT_EQ(call(sdl::SetWindowFullscreen, {window, 0x1}), 0u);
    EXPECT_EQ(call(sdl::GetWindowFlags, {window}) & 0x1001, 0x1001u) << "exclusive becomes desktop fullscreen";
    // Fullscreen is left before resizing so that the size read back is that of the windowed state.
    EXPECT_EQ(call(sdl::SetWindowFullscreen, {window, 0}), 0u);
    call(sdl::SetWindowSize, {window, 300, 200});
    call(sdl::GetWindowSize, {window, w, h});
    EXPECT_EQ(read<std::int32_t>(w), 300);
    EXPECT_EQ(read<std::int32_t>(h), 200);
}

TEST_F(SdlWindows, DisplayModesReportThePacedRefreshRate) {
    const SDL_DisplayMode d = desktop();
    const struct {
        int fps;
        // A positive target_fps replaces the host's refresh rate; zero or a negative value leaves
        // the host's in place. The window is made once, so the rate has to be applied at each
        // query.
        std::int32_t refresh;
    } cases[] = {{60, 60}, {30, 30}, {0, d.refresh_rate}, {-5, d.refresh_rate}};
    const std::uint32_t window = create(320, 200, 0);
    for (const auto& c : cases) {
        bridge::target_fps = c.fps;
        for (const std::uint32_t index : {sdl::GetDesktopDisplayMode, sdl::GetWindowDisplayMode}) {
            // Four bytes more than the guest's structure, all filled with 0xEE, to catch a write
            // past its end. The guest has five 4-byte fields, 20 bytes; a 64-bit host has an
            // 8-byte driverdata pointer, hence 16 + 8 = 24.
            const std::uint32_t mode = alloc(24, 0xEE);
            // The first argument differs by entry: a display index for the desktop mode, a window
            // handle for the window's mode.
            ASSERT_EQ(call(index, {index == sdl::GetDesktopDisplayMode ? 0 : window, mode}), 0u);
            const auto m = read<bridge::GuestDisplayMode>(mode);
            EXPECT_EQ(m.refresh_rate, c.refresh) << c.fps;
            // A host pointer would mean nothing to the guest and need not fit in its 32-bit field,
            // so the guest gets 0.
            EXPECT_EQ(m.driverdata, 0u);
            EXPECT_NE(m.format, 0u);
            EXPECT_TRUE(all_bytes(mode + 20, 4, 0xEE)) << "20 bytes, not the host's 24";
        }
    }
    // Pacing changes the refresh rate alone: width and height are still those of the host's
    // desktop.
    const std::uint32_t mode = alloc(20);
    call(sdl::GetDesktopDisplayMode, {0, mode});
    EXPECT_EQ(read<bridge::GuestDisplayMode>(mode).w, d.w);
    EXPECT_EQ(read<bridge::GuestDisplayMode>(mode).h, d.h);
}

TEST_F(SdlWindows, DisplayModeFailures) {
    const std::uint32_t mode = alloc(20, 0xEE);
    // 0x10990 is a handle that was never given out; the tests use it throughout as the unknown
    // window. The 0xEE fill then shows that a failed call leaves the guest's structure untouched.
    EXPECT_EQ(call_signed(sdl::GetWindowDisplayMode, {0x10990, mode}), -1);
    EXPECT_TRUE(all_bytes(mode, 20, 0xEE));
    EXPECT_EQ(call_signed(sdl::GetDesktopDisplayMode, {7, mode}), -1) << "no display 7";
    EXPECT_TRUE(all_bytes(mode, 20, 0xEE));
    const std::uint32_t window = create(320, 200, 0);
    EXPECT_EQ(call(sdl::GetWindowDisplayMode, {window, 0}), 0u) << "nowhere to write: the host's result";
    EXPECT_EQ(call_signed(sdl::GetWindowDisplayMode, {window, test::unmapped_addr}), -1);
    // The reason is left in SDL's error string, so it has to be read before another failing call
    // replaces it.
    EXPECT_STREQ(SDL_GetError(), "SDL_GetWindowDisplayMode: guest memory at 30000000 is not mapped");
    // The structure starts 8 bytes below the unmapped address, so its last 12 bytes lie beyond it.
    // The whole range has to be checked, not just the first byte.
    EXPECT_EQ(call_signed(sdl::GetDesktopDisplayMode, {0, test::unmapped_addr - 8}), -1);
    EXPECT_EQ(call_signed(sdl::SetWindowDisplayMode, {window, test::unmapped_addr}), -1);
    // The unknown window alone makes this fail: a null mode is accepted for a window that exists.
    EXPECT_EQ(call_signed(sdl::SetWindowDisplayMode, {0x10990, 0}), -1);
}

TEST_F(SdlWindows, SetWindowDisplayModeTakesTheGuestsFields) {
    const std::uint32_t window = create(320, 200, 0);
    const std::uint32_t mode = alloc(20);
    // driverdata holds a pattern that is no usable host pointer. The other fields are what the
    // host must receive.
    const bridge::GuestDisplayMode wanted{SDL_PIXELFORMAT_RGB888, 640, 480, 75, 0xDEADBEEF};
    // A guest address is an offset from guest_base, so the sum is where the host reaches the same
    // bytes.
    std::memcpy(guest_base + mode, &wanted, sizeof wanted);
    EXPECT_EQ(call(sdl::SetWindowDisplayMode, {window, mode}), 0u);
    SDL_DisplayMode host{};
    ASSERT_EQ(SDL_GetWindowDisplayMode(bridge::find_window(window), &host), 0);
    EXPECT_EQ(host.w, 640);
    EXPECT_EQ(host.h, 480);
    EXPECT_EQ(host.refresh_rate, 75);
    // In SDL a null mode restores the default mode for the window, so a guest 0 is valid input
    // here.
    EXPECT_EQ(call(sdl::SetWindowDisplayMode, {window, 0}), 0u);
}

TEST_F(SdlWindows, SizesOfUnknownWindowsAreZero) {
    const std::uint32_t window = create(123, 45, opengl);
    ASSERT_NE(call(sdl::GL_CreateContext, {window}), 0u);
    for (const std::uint32_t index : {sdl::GetWindowSize, sdl::GL_GetDrawableSize}) {
        // Filled with 0xEE so that the zeros read below must have been written by the call, not
        // left over from the allocation.
        const std::uint32_t w = alloc(4, 0xEE), h = alloc(4, 0xEE);
        call(index, {0x10990, w, h});
        EXPECT_EQ(read<std::int32_t>(w), 0);
        EXPECT_EQ(read<std::int32_t>(h), 0);
        // Either output pointer may be 0 on its own, and the other is still filled in; with both 0
        // the call just has to return. The drawable has the window's size because no high-DPI
        // window was asked for.
        call(index, {window, w, 0});
        EXPECT_EQ(read<std::int32_t>(w), 123);
        call(index, {window, 0, h});
        EXPECT_EQ(read<std::int32_t>(h), 45);
        call(index, {window, 0, 0});
    }
    // Entries with a result have their own answer for an unknown window: -1 for the display index,
    // 0 for the flags.
    EXPECT_EQ(call_signed(sdl::GetWindowDisplayIndex, {window}), 0);
    EXPECT_EQ(call_signed(sdl::GetWindowDisplayIndex, {0x10990}), -1);
    EXPECT_EQ(call(sdl::GetWindowFlags, {0x10990}), 0u);
}

// SDL_GetWindowSize has no result through which to report a bad address, so the bridge ends the
// process with status 1, where the display mode entries return -1. That calls for a child process,
// which builds its own guest memory and thread instead of using the fixture.
TEST(SdlWindowsDeath, ASizeOutsideGuestMemoryEndsTheRun) {
    test::expect_exit(1, [] {
        test::ensure_guest_space();
        ASSERT_EQ(map_pages(test::data_addr, 0x1000, true, false), test::data_addr);
        auto thread = test::make_thread(test::code_addr);
        auto& r = thread->regs();
        // The window is unknown and the width's address is mapped, so the height's address is what
        // ends the run. Even the zeros for an unknown window need somewhere to go.
        r[0] = 0x10990, r[1] = test::data_addr, r[2] = test::unmapped_addr;
        bridge::serve_sdl(*thread, test::sdl::GetWindowSize);
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: SDL_GetWindowSize: guest memory at 30000000 is not mapped\n");
}

TEST_F(SdlWindows, AnEsContextAndItsDeletion) {
    es_request();
    const std::uint32_t window = create(64, 64, opengl);
    const std::uint32_t context = call(sdl::GL_CreateContext, {window});
    ASSERT_EQ(context, 0x20010u);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // same idiom is used on log lines further down.
    EXPECT_EQ(gl_version().rfind("OpenGL ES", 0), 0u) << gl_version();
    EXPECT_FALSE(bridge::gl_desktop_fallback);
    call(sdl::GL_DeleteContext, {0x20990});  // unknown: nothing
    EXPECT_NE(bridge::context_handles.find(context), nullptr);
    call(sdl::GL_DeleteContext, {context});
    EXPECT_EQ(bridge::context_handles.find(context), nullptr);
    // Deleting the same handle again has no effect. The next context gets 0x20020, so a freed
    // handle is not handed out again at once, and a stale one does not name the new context.
    call(sdl::GL_DeleteContext, {context});
    EXPECT_EQ(call(sdl::GL_CreateContext, {window}), 0x20020u);
}

TEST_F(SdlWindows, AttributesArePinnedOnlyAfterTheSwitch) {
    // The individual attribute calls are looked for in the log below, so the verbosity is raised
    // before the first of them.
    verbose_level = 1;
    int value = 0;
    call(sdl::GL_SetAttribute, {SDL_GL_CONTEXT_MAJOR_VERSION, 3});
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &value);
    EXPECT_EQ(value, 3);
    bridge::enter_desktop_gl();
    const struct {
        SDL_GLattr attribute;
        // After the switch the version is held at 2.1 and the profile mask at 0, whatever the game
        // asks: a major version of 3 reaches the host as 2. Other attributes, such as the context
        // flags, pass unchanged.
        int asked, passed;
    } cases[] = {
        {SDL_GL_CONTEXT_MAJOR_VERSION, 3, 2},
        {SDL_GL_CONTEXT_MINOR_VERSION, 0, 1},
        {SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES, 0},
        {SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG, SDL_GL_CONTEXT_DEBUG_FLAG},
    };
    for (const auto& c : cases) {
        // The game sees success even when a different value went to the host.
        EXPECT_EQ(
            call(sdl::GL_SetAttribute, {static_cast<std::uint32_t>(c.attribute), static_cast<std::uint32_t>(c.asked)}),
            0u);
        SDL_GL_GetAttribute(c.attribute, &value);
        EXPECT_EQ(value, c.passed) << c.attribute;
    }
    EXPECT_NE(test::log_index("SDL_GL_SetAttribute(17, 3)"), -1) << "logged as the game asked";
    // 21 is the profile mask and 4 the ES profile. This is asked only after the switch, when the
    // host is given 0, so the 4 can only be the value the game passed.
    EXPECT_NE(test::log_index("SDL_GL_SetAttribute(21, 4)"), -1);
}

TEST_F(SdlWindows, WithoutEsWindowsTheWindowIsRetriedOnDesktopGl) {
    refuse("es-window");
    es_request();
    const std::uint32_t window = create(64, 48, opengl);
    // Still the first handle: the refused attempt did not use one up.
    ASSERT_EQ(window, 0x10010u);
    EXPECT_TRUE(bridge::gl_desktop_fallback);
    const int requested = test::log_index("game requested window 64x48 flags 0x2");
    const int failed = test::log_index_prefix("SDL_CreateWindow failed: ");
    const int switched = test::log_index(switch_line);
    // The order is request, failure, switch, with the switch directly after the failure and
    // nothing behind it. The second attempt therefore succeeded without a line of its own.
    EXPECT_LT(requested, failed);
    EXPECT_EQ(failed + 1, switched);
    EXPECT_EQ(test::log_lines().size(), static_cast<std::size_t>(switched + 1)) << "failed once";
    ASSERT_EQ(call(sdl::GL_CreateContext, {window}), 0x20010u);
    EXPECT_NE(gl_version().find("Compatibility Profile"), std::string::npos) << gl_version();
    // The game may go on asking for ES 2.0 and is answered 0, while the host keeps the pinned
    // major version of 2.
    EXPECT_EQ(es_request(), 0u);
    int major = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    EXPECT_EQ(major, 2);
}

// The ES window itself is allowed here, and the refusal comes only with the context. The bridge
// then switches to desktop GL, replaces the host window using the stored parameters, puts it under
// the old handle and tries the context again, all within one GL_CreateContext call.
TEST_F(SdlWindows, WithoutEsContextsTheWindowIsMadeAgainUnderItsHandle) {
    refuse("es-context");
    es_request();
    const std::uint32_t window = create(64, 48, opengl, text("Kept"));
    ASSERT_EQ(window, 0x10010u);
    // IDs are compared rather than pointers, because a new window may be allocated at the address
    // of the destroyed one.
    const Uint32 first_id = SDL_GetWindowID(bridge::find_window(window));
    EXPECT_FALSE(bridge::gl_desktop_fallback);
    ASSERT_EQ(call(sdl::GL_CreateContext, {window}), 0x20010u);
    EXPECT_TRUE(bridge::gl_desktop_fallback);
    EXPECT_NE(gl_version().find("Compatibility Profile"), std::string::npos) << gl_version();
    SDL_Window* again = bridge::find_window(window);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(SDL_GetWindowID(again), first_id);
    EXPECT_STREQ(SDL_GetWindowTitle(again), "Kept");
    int w = 0, h = 0;
    SDL_GetWindowSize(again, &w, &h);
    // Checks both sides in one number: 64 * 1000 + 48 = 64048.
    EXPECT_EQ(w * 1000 + h, 64048);
    // For a window the table already holds, add() returns the existing handle, which tests the way
    // from host pointer to handle; find_window above tested the other way.
    EXPECT_EQ(bridge::window_handles.add(again), window) << "the handle names the new window from both sides";
    EXPECT_EQ(SDL_GetWindowFromID(first_id), nullptr) << "the first window is gone";
    const int failed = test::log_index_prefix("ES context failed: ");
    EXPECT_NE(failed, -1);
    EXPECT_EQ(test::log_index(switch_line), failed + 1);
    EXPECT_EQ(test::log_index_prefix("GL context creation failed"), -1);
}

TEST_F(SdlWindows, AContextThatFailsOnBothGlsShowsTheErrorBox) {
    refuse("all-contexts");
    es_request();
    const std::uint32_t window = create(64, 48, opengl);
    // Here the error box's text ends up on stderr, so capturing has to start before the call that
    // shows it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(sdl::GL_CreateContext, {window}), 0u);
    const std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find("Vorn Halvek 1+2: Could not create an OpenGL ES 2 context.\n\n"), std::string::npos) << box;
    const int es = test::log_index_prefix("ES context failed: ");
    const int switched = test::log_index(switch_line);
    const int failed = test::log_index_prefix("GL context creation failed: ");
    // Needed next to the order checks: a missing line has index -1, which would pass as "before"
    // the switch.
    EXPECT_NE(es, -1);
    EXPECT_LT(es, switched);
    EXPECT_LT(switched, failed);
    EXPECT_NE(bridge::find_window(window), nullptr) << "the handle names the re-created window";
}

TEST_F(SdlWindows, AContextFailureOnDesktopGlShowsTheBoxAtOnce) {
    refuse("all-contexts");
    // With the switch already made there is no second GL to fall back on. The failure goes
    // straight to the box, and the host window keeps its ID.
    bridge::enter_desktop_gl();
    const std::uint32_t window = create(64, 48, opengl);
    SDL_Window* host = bridge::find_window(window);
    const Uint32 id = SDL_GetWindowID(host);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(sdl::GL_CreateContext, {window}), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not create an OpenGL ES 2 context."),
              std::string::npos);
    EXPECT_EQ(SDL_GetWindowID(bridge::find_window(window)), id) << "not re-created";
    EXPECT_EQ(test::log_index_prefix("ES context failed"), -1);
    EXPECT_NE(test::log_index_prefix("GL context creation failed: "), -1);
}

// The window is refused on OpenGL ES and again on desktop OpenGL: the
// failure is logged on both sides of the switch, and the game gets 0.
TEST_F(SdlWindows, AWindowThatFailsOnBothGlsIsLoggedTwice) {
    // No library exists at this path, so loading fails for ES and for desktop GL alike, without
    // the refusing EGL. TearDown unsets the variable.
    setenv("SDL_VIDEO_EGL_DRIVER", "/nonexistent/libEGL.so.1", 1);
    es_request();
    EXPECT_EQ(create(64, 48, opengl), 0u);
    EXPECT_TRUE(bridge::gl_desktop_fallback);
    const auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "game requested window 64x48 flags 0x2");
    EXPECT_EQ(lines[1].rfind("SDL_CreateWindow failed: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], switch_line);
    EXPECT_EQ(lines[3].rfind("SDL_CreateWindow failed: ", 0), 0u) << lines[3];
}

// The ES context is refused, and the window cannot be made again for
// desktop OpenGL: the handle names no window from then on (entries answer
// as for an unknown handle), and its parameters stay.
TEST_F(SdlWindows, AWindowThatCannotBeMadeAgainLeavesItsHandleNamingNothing) {
    refuse("es-context-then-no-window");
    es_request();
    const std::uint32_t window = create(64, 48, opengl, text("Gone"));
    ASSERT_EQ(window, 0x10010u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(sdl::GL_CreateContext, {window}), 0u);
    const std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find("Could not create an OpenGL ES 2 context."), std::string::npos) << box;
    ASSERT_EQ(bridge::find_window(window), nullptr);
    // at() throws if the entry is gone, whereas operator[] would quietly insert an empty one.
    const bridge::WindowParams& p = bridge::window_params.at(window);
    EXPECT_EQ(p.title, "Gone");
    EXPECT_EQ(p.w * 1000 + p.h, 64048);
    EXPECT_EQ(p.flags, opengl);
    const int es = test::log_index_prefix("ES context failed: ");
    EXPECT_NE(es, -1);
    // Four consecutive lines tell the story: ES context refused, switch, window refused, context
    // given up. The last one is logged even though there was no window left to try.
    EXPECT_EQ(test::log_index(switch_line), es + 1);
    EXPECT_EQ(test::log_index_prefix("SDL_CreateWindow failed: "), es + 2);
    EXPECT_EQ(test::log_index_prefix("GL context creation failed: "), es + 3);
    EXPECT_EQ(call(sdl::GetWindowFlags, {window}), 0u);
    const std::uint32_t w = alloc(4, 0xEE), h = alloc(4, 0xEE);
    call(sdl::GetWindowSize, {window, w, h});
    EXPECT_EQ(read<std::int32_t>(w), 0);
    EXPECT_EQ(read<std::int32_t>(h), 0);
    EXPECT_EQ(call_signed(sdl::GetWindowDisplayIndex, {window}), -1);
}

// Host SDL's answer: -1 without a current context; with one, the interval
// the game asked for is the host context's.
TEST_F(SdlWindows, TheSwapIntervalReachesTheHostContext) {
    // Has to come before the context is created, as it relies on none being current.
    EXPECT_EQ(call_signed(sdl::GL_SetSwapInterval, {1}), -1);
    es_request();
    const std::uint32_t window = create(64, 48, opengl);
    ASSERT_NE(call(sdl::GL_CreateContext, {window}), 0u);
    // The closing 0 follows a 1, so it proves a real change back and cannot be mistaken for the
    // starting value.
    for (const int interval : {0, 1, 0}) {
        EXPECT_EQ(call_signed(sdl::GL_SetSwapInterval, {static_cast<std::uint32_t>(interval)}), 0) << SDL_GetError();
        EXPECT_EQ(SDL_GL_GetSwapInterval(), interval);
    }
}

TEST_F(SdlWindows, AContextForAnUnknownWindowFails) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(sdl::GL_CreateContext, {0x10990}), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not create an OpenGL ES 2 context.\n\nInvalid window"),
              std::string::npos);
    // Being the first line logged, it shows that an unknown window leads to neither an ES failure
    // line nor a switch to desktop GL before it.
    EXPECT_EQ(test::log_index("GL context creation failed: Invalid window"), 0);
}

TEST_F(SdlWindows, SimpleCalls) {
    // The address is unmapped, so an attempt to read the path could not go unnoticed.
    EXPECT_EQ(call(sdl::GL_LoadLibrary, {test::unmapped_addr}), 0u) << "the guest's path is not read";
    EXPECT_EQ(call_signed(sdl::ShowCursor, {static_cast<std::uint32_t>(SDL_QUERY)}), SDL_ShowCursor(SDL_QUERY));
    // SDL_DisableScreenSaver returns nothing, so r0 must keep what the guest had in it. The marker
    // 0x77 would be lost if the bridge stored a result.
    thread->regs()[0] = 0x77;
    call(sdl::DisableScreenSaver);
    EXPECT_EQ(thread->regs()[0], 0x77u);
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    EXPECT_EQ(call_signed(sdl::ShowSimpleMessageBox, {0, test::unmapped_addr, text("message"), 0}), -1);
    EXPECT_STREQ(SDL_GetError(), "SDL_ShowSimpleMessageBox: no readable text at 30000000");
    // Without a display the host cannot show the box; it does not block.
    EXPECT_EQ(call_signed(sdl::ShowSimpleMessageBox, {0, text("title"), text("message"), 0x10990}), -1);
}

}  // namespace
