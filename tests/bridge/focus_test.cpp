// What needs a window with the keyboard focus: the window id of scripted
// key events and the Alt+Return toggle. The offscreen driver gives no focus,
// so these cases run on an X server of their own (Xvfb) with SDL's x11
// driver, and are skipped where Xvfb is missing.
#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "bridge/sdl/bridge.h"
#include "bridge/sdl/windows.h"
#include "tests/bridge/sdl_fixture.h"

// Runs the bridge's SDL entries on a private X server, where a window can really hold the keyboard
// focus. Xvfb starts the server and learns its display number through a pipe. SdlFocus then points
// SDL at that display, opens a window through the guest entries and polls until the focus arrives.
// The tests feed in scripted or pushed keys and look at what the guest's polling returns. The
// server is a member of the fixture, so it outlives TearDown.
extern char** environ;

namespace {

namespace sdl = test::sdl;

// An Xvfb server on a display number that it picks itself (-displayfd).
class Xvfb {
public:
    // A failure at any step leaves display empty, which the fixture takes as the sign to skip.
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child needs only the write end, which stays open across the spawn under the number
        // given to -displayfd.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                              "1280x720x24", "-nolisten",  "tcp",      nullptr};
        const bool started =
            posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end has to be closed before reading. Otherwise a server that exits
        // without writing a number would leave the read below waiting, because the pipe would
        // never reach its end.
        close(fds[1]);
        std::string number;
        char c;
        while (started && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        // A pid of 0 keeps the destructor from signalling, as kill with pid 0 would reach this
        // process's own group.
        if (!started) pid = 0;
        if (!number.empty()) display = ":" + number;
    }
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = 0;
    std::optional<std::string> display;
};

class SdlFocus : public test::SdlEntries {
protected:
    void SetUp() override {
        SdlEntries::SetUp();
        if (!xvfb.display) GTEST_SKIP() << "no Xvfb";
        saved_display = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
        saved_driver =
            std::getenv("SDL_VIDEODRIVER") ? std::optional<std::string>(std::getenv("SDL_VIDEODRIVER")) : std::nullopt;
        // SDL reads both variables when its video part starts, so they must be set before the Init
        // call below.
        setenv("DISPLAY", xvfb.display->c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        bridge::target_fps = 0;
        ASSERT_EQ(call(sdl::Init, {SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER}), 0u);
        window = call(sdl::CreateWindow, {0, 0, 0, 320, 200, 0});
        ASSERT_NE(window, 0u);
        // The server gives the focus once the window is mapped.
        for (int i = 0; i < 1000 && SDL_GetKeyboardFocus() != bridge::find_window(window); ++i) {
            // Polling pumps the host's events, and the focus change arrives among them. With 10 ms
            // per round the wait ends after about ten seconds at the latest.
            poll_all();
            SDL_Delay(10);
        }
        ASSERT_EQ(SDL_GetKeyboardFocus(), bridge::find_window(window));
        // Drops the events of the window's creation, so that a test starts with an empty queue.
        poll_all();
    }
    void TearDown() override {
        SdlEntries::TearDown();
        restore("DISPLAY", saved_display);
        restore("SDL_VIDEODRIVER", saved_driver);
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    std::vector<SDL_Event> poll_all() {
        const std::uint32_t at = alloc(56);
        std::vector<SDL_Event> events;
        while (call(sdl::PollEvent, {at}) == 1) events.push_back(read<SDL_Event>(at));
        // Gives the event buffer back, as SetUp alone may poll up to a thousand times and each
        // poll_all takes a new one.
        next -= 64;
        return events;
    }
    std::uint32_t flags() { return SDL_GetWindowFlags(bridge::find_window(window)); }

    Xvfb xvfb;
    std::optional<std::string> saved_display, saved_driver;
    std::uint32_t window = 0;
};

// The key is due at frame 1, and each swap ends a frame. Five swaps leave room for both the press
// and the later release, and the count of two shows that the key is not sent again.
TEST_F(SdlFocus, ScriptedKeysGoToTheFocusedWindow) {
    bridge::key_list = bridge::parse_frame_list("1:Space");
    std::vector<SDL_Event> keys;
    for (int swap = 1; swap <= 5; ++swap) {
        call(sdl::GL_SwapWindow, {window});
        for (const SDL_Event& e : poll_all())
            if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) keys.push_back(e);
    }
    ASSERT_EQ(keys.size(), 2u);
    for (const SDL_Event& e : keys) EXPECT_EQ(e.key.windowID, SDL_GetWindowID(bridge::find_window(window)));
}

TEST_F(SdlFocus, AltReturnTogglesDesktopFullscreenWhateverTheWindowedSetting) {
    bridge::force_windowed = true;
    // Two presses: the first must set the desktop fullscreen flags 0x1001, the second must clear
    // them again.
    for (const std::uint32_t expected : {0x1001u, 0u}) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = SDLK_RETURN;
        e.key.keysym.mod = KMOD_LALT;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        for (const SDL_Event& got : poll_all()) EXPECT_NE(got.type, std::uint32_t{SDL_KEYDOWN}) << "swallowed";
        EXPECT_EQ(flags() & 0x1001, expected);
    }
}

}  // namespace
