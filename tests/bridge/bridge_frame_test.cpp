// The SDL and host table's frame: dispatch and its trace, the helper
// entries, handle tables, interned strings and the settings.
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "bridge/sdl/bridge.h"
#include "bridge/sdl/handle_table.h"
#include "core/guest_heap.h"
#include "core/settings.h"
#include "tests/core/guest_fixture.h"

namespace {

// Exercises the parts of the bridge around the individual SDL calls: list parsing, settings,
// handle tables, string interning and dispatch by table index. The parsing, settings and handle
// tests work on plain host values, while the others set up the guest address space first. The
// BridgeDispatch fixture also maps one data page and makes a thread whose registers carry a call's
// arguments and result. The four named handle tables are shared globals, and their test expects
// each one still at its first handle.
struct FrameCase {
    const char* text;
    std::vector<bridge::FrameEntry> expected;
};

// Commas separate the items, and the first colon in an item ends its number, so
// "240:D:\\shots\\b.bmp" keeps its second colon in the text. The number is read leniently: leading
// blanks and a sign are accepted, -1 wraps to UINT64_MAX, and in "7 x:y" what stands between the
// digits and the colon is passed over. Order and duplicates are kept.
TEST(ParseFrameList, Items) {
    const FrameCase cases[] = {
        {"120:a.bmp,abc,,240:D:\\shots\\b.bmp,", {{120, "a.bmp"}, {240, "D:\\shots\\b.bmp"}}},
        {"5:", {{5, ""}}},
        {"7 x:y", {{7, "y"}}},
        {"  +9: lead", {{9, " lead"}}},
        {"-1:x", {{UINT64_MAX, "x"}}},
        {"3:a,3:b", {{3, "a"}, {3, "b"}}},
        {"", {}},
        {",,,", {}},
        {"x:y,:z,99999999999999999999:big,4:ok", {{4, "ok"}}},  // no number: skipped
    };
    for (const auto& c : cases) {
        auto got = bridge::parse_frame_list(c.text);
        // Must be an ASSERT: with a differing size the loop below would index past the expected
        // entries.
        ASSERT_EQ(got.size(), c.expected.size()) << c.text;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame, c.expected[i].frame) << c.text;
            EXPECT_EQ(got[i].text, c.expected[i].text) << c.text;
        }
    }
    EXPECT_TRUE(bridge::parse_frame_list(nullptr).empty());
}

// The frame rate is taken from the leading number: " 24fps" gives 24, "abc" gives 0, -5 passes
// through and an unset variable gives 60. The GL choice compares the exact text, so "Desktop" with
// a capital does not select the desktop fallback.
TEST(Configure, SettingsFromTheEnvironment) {
    struct Case {
        const char* fps;
        const char* gl;
        bool windowed;
        int expected_fps;
        bool expected_desktop;
    } cases[] = {
        {nullptr, nullptr, false, 60, false}, {"30", "desktop", true, 30, true}, {"abc", "Desktop", false, 0, false},
        {"-5", nullptr, true, -5, false},     {" 24fps", "", false, 24, false},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> environment = {{"VORN_SHOTS", "1:a.bmp"}, {"VORN_KEYS", "10:Return,x"}};
        if (c.fps) environment["VORN_FPS"] = c.fps;
        if (c.gl) environment["VORN_GL"] = c.gl;
        // The variable's presence is what counts, so an empty value already turns windowed mode
        // on.
        if (c.windowed) environment["VORN_WINDOWED"] = "";
        // The look-up reads the map instead of the process environment, and nullopt keeps an unset
        // variable apart from an empty one.
        const Settings settings = read_settings({}, "/program", [&](const char* name) -> std::optional<std::string> {
            auto it = environment.find(name);
            if (it == environment.end()) return std::nullopt;
            return it->second;
        });
        bridge::configure(settings);
        EXPECT_EQ(bridge::target_fps, c.expected_fps) << (c.fps ? c.fps : "unset");
        EXPECT_EQ(bridge::force_desktop_gl, c.expected_desktop);
        EXPECT_EQ(bridge::force_windowed, c.windowed);
        // configure runs once per case in the same process, so a size of 1 each time shows that
        // the lists are replaced and not appended to.
        ASSERT_EQ(bridge::shot_list.size(), 1u);
        EXPECT_EQ(bridge::shot_list[0].text, "a.bmp");
        ASSERT_EQ(bridge::key_list.size(), 1u);
        EXPECT_EQ(bridge::key_list[0].frame, 10u);
    }
}

// The first handle is the seed plus 0x10 and each new object adds another 0x10. Adding a known
// object gives its handle back. After the removal, &a gets 0x10030 and not its old 0x10010, so a
// stale handle cannot come to name a newer object.
TEST(HandleTable, HandlesAreSeededSteppedAndNeverReused) {
    bridge::HandleTable table(0x10000);
    int a, b;
    EXPECT_EQ(table.add(nullptr), 0u);
    EXPECT_EQ(table.add(&a), 0x10010u);
    EXPECT_EQ(table.add(&a), 0x10010u);
    EXPECT_EQ(table.add(&b), 0x10020u);
    EXPECT_EQ(table.find(0x10010), &a);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(0x20010), nullptr);
    table.remove(0x10010);
    table.remove(0x12345);  // unknown: nothing
    EXPECT_EQ(table.find(0x10010), nullptr);
    EXPECT_EQ(table.add(&a), 0x10030u);
    EXPECT_EQ(table.find(0x10020), &b);
}

// The table maps both ways, and forget_object cuts only the way from object to handle. That is why
// find still gives &first while add(&first) hands out the fresh handle 0x10020.
TEST(HandleTable, AHandleNamesItsObjectMadeAgain) {
    bridge::HandleTable table(0x10000);
    int first, second, again;
    const std::uint32_t handle = table.add(&first);
    table.forget_object(handle);
    EXPECT_EQ(table.find(handle), &first) << "the handle stands until it is bound again";
    // A new object at the destroyed one's address is another object.
    const std::uint32_t reused = table.add(&first);
    EXPECT_EQ(reused, 0x10020u);
    // Both handles point at &first here. Removing the old one must leave the object's entry alone,
    // since that entry now belongs to the newer handle.
    table.remove(handle);  // the object could not be made again
    EXPECT_EQ(table.find(handle), nullptr);
    EXPECT_EQ(table.add(&first), reused) << "removing a handle keeps other handles' objects";

    const std::uint32_t kept = table.add(&second);
    table.forget_object(kept);
    // rebind restores both directions: find gives the new object, and adding the new object gives
    // the kept handle. The old address &second is then unknown and gets another handle.
    table.rebind(kept, &again);
    EXPECT_EQ(table.find(kept), &again);
    EXPECT_EQ(table.add(&again), kept);
    EXPECT_NE(table.add(&second), kept);
}

// One object may be in several tables at once. The distinct seeds keep the ranges apart, so a
// context handle passed as a window is not found.
TEST(HandleTable, TheFourTablesHaveTheirOwnSeeds) {
    int x;
    EXPECT_EQ(bridge::window_handles.add(&x), 0x10010u);
    EXPECT_EQ(bridge::context_handles.add(&x), 0x20010u);
    EXPECT_EQ(bridge::controller_handles.add(&x), 0x30010u);
    EXPECT_EQ(bridge::stream_handles.add(&x), 0x40010u);
    EXPECT_EQ(bridge::window_handles.find(0x20010), nullptr);
}

// Null text maps to address 0, while the empty text gets a real address holding a terminator, so
// the guest can tell the two apart.
TEST(InternString, OneCopyPerText) {
    test::ensure_guest_space();
    EXPECT_EQ(bridge::intern_string(nullptr), 0u);
    std::uint32_t a = bridge::intern_string("keyboard");
    EXPECT_EQ(bridge::intern_string("keyboard"), a);
    std::uint32_t empty = bridge::intern_string("");
    EXPECT_NE(empty, 0u);
    EXPECT_NE(empty, a);
    EXPECT_STREQ(reinterpret_cast<char*>(guest_base + a), "keyboard");
    EXPECT_EQ(guest_base[empty], 0);
}

class BridgeDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensure_guest_space();
        ASSERT_EQ(map_pages(test::data_addr, 0x1000, true, false), test::data_addr);
        thread = test::make_thread(test::code_addr);
    }
    // Writes to the start of the one data page, so a new text replaces the previous one, and text
    // and terminator must fit in 0x1000 bytes.
    std::uint32_t put_text(const char* s) {
        std::strcpy(reinterpret_cast<char*>(guest_base + test::data_addr), s);
        return test::data_addr;
    }
    std::unique_ptr<cpu::Thread> thread;
};

// The table's last index is 78, which is served below, and 79 is the first one that serve_sdl
// refuses by returning false.
TEST_F(BridgeDispatch, TableBoundsAndTheHelperEntries) {
    test::open_test_log();
    thread->regs()[0] = put_text("hello from the guest library");
    EXPECT_TRUE(bridge::serve_sdl(*thread, 72));  // host_log
    EXPECT_EQ(thread->regs()[0], test::data_addr) << "an entry without result leaves r0";
    EXPECT_FALSE(bridge::serve_sdl(*thread, 79));

    thread->regs()[0] = put_text("guest error");
    EXPECT_TRUE(bridge::serve_sdl(*thread, 71));  // host_set_error
    EXPECT_STREQ(SDL_GetError(), "guest error");

    std::uint32_t block = heap_alloc(100);
    thread->regs()[0] = block + 4;
    EXPECT_TRUE(bridge::serve_sdl(*thread, 78));  // host_free of no block start: ignored
    EXPECT_TRUE(is_mapped(block, 1));
    thread->regs()[0] = block;
    EXPECT_TRUE(bridge::serve_sdl(*thread, 78));
    EXPECT_FALSE(is_mapped(block, 1));

    // Unreadable text does not end the run: the call is served and logs an empty line.
    thread->regs()[0] = 0x30000000;  // unmapped text
    EXPECT_TRUE(bridge::serve_sdl(*thread, 72));
    close_log();
    auto lines = test::log_lines();
    // Exactly two lines also shows that setting the error and both frees wrote nothing to the log.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "hello from the guest library");
    EXPECT_EQ(lines[1], "");
}

TEST_F(BridgeDispatch, TraceLineAtVerbosityTwo) {
    test::open_test_log();
    thread->tid = 1000;
    auto& r = thread->regs();
    r[0] = 0x11, r[1] = 0x22, r[2] = 0x33, r[3] = 0x44;
    verbose_level = 1;
    bridge::serve_sdl(*thread, 11);
    verbose_level = 2;
    // SDL_GetTicks left its result in r0, so the argument is set again for the traced call.
    r[0] = 0x11;
    bridge::serve_sdl(*thread, 11);
    verbose_level = 0;
    close_log();
    auto lines = test::log_lines();
    ASSERT_FALSE(lines.empty());
    // The trace shows r0 to r3 in hexadecimal as they stood before the call: r0 reads 11 and not
    // the tick count.
    EXPECT_EQ(lines.back(), "[1000] SDL_GetTicks(11, 22, 33, 44)");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].find("[1000] SDL_GetTicks"), std::string::npos);
}

// The low byte 0x4f is 79, the first index past the SDL table, so the refused dispatch ends the
// run with exit code 1.
TEST(BridgeDispatchDeath, IndexBeyondTheTableIsAnUnknownSvc) {
    test::expect_exit(1, [] {
        test::load_snippet("faults");
        auto t = test::make_thread(test::code_addr + 0x80);  // svc 0x10004f
        t->run();
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: unknown svc 0x10004f\n");
}

}  // namespace
