// Entries 16 to 23, 45, 46 and 77: the virtual pad, the event filter and
// controller mappings. A second SDL virtual joystick stands in for a
// physical controller; pushed controller events stand in for several.
#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/sdl/bridge.h"
#include "bridge/sdl/handle_table.h"
#include "bridge/sdl/input.h"
#include "tests/bridge/sdl_fixture.h"

namespace {

namespace sdl = test::sdl;

// Instance ids of controllers that exist only as pushed events.
constexpr std::int32_t stick_low = 9001, stick_high = 9002;

// Fixture for controller and event tests. Input comes in as pushed events or through virtual
// joysticks, goes out through the guest's SDL_PollEvent, and the merged pad is read back through
// view, a host controller opened on the virtual pad. Tests that watch the pad call init_with_pad
// first, then settle to drop the events of the start.
class SdlInput : public test::SdlEntries {
protected:
    void SetUp() override {
        SdlEntries::SetUp();
        // Eight bytes more than the 56 of an event, so that a test can check that nothing is
        // written behind it.
        event_addr = alloc(64);
    }
    void TearDown() override {
        // The test's own devices are closed before the base class tears down its part.
        if (view) SDL_GameControllerClose(view);
        for (SDL_Joystick* j : test_joysticks) SDL_JoystickClose(j);
        SdlEntries::TearDown();
    }
    void init_with_pad(bool with_view = true) {
        // What the game's SDL_Init does for the pad.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // The joystick and controller parts of SDL must already be running, since the pad is a
        // virtual joystick.
        bridge::open_virtual_pad();
        ASSERT_NE(bridge::virtual_pad, nullptr);
        // Opened at once: the host sets a controller's axes to rest when it opens.
        if (with_view) pad_view();
    }

    // Every event the game gets now, through SDL_PollEvent.
    std::vector<SDL_Event> poll_all() {
        // Each event is copied out at once, because the next poll writes to the same guest
        // address.
        std::vector<SDL_Event> events;
        while (call(sdl::PollEvent, {event_addr}) == 1) events.push_back(read<SDL_Event>(event_addr));
        return events;
    }
    // Polls until the host has nothing more to say: the pad's new state
    // reaches it at the host's next update.
    std::vector<SDL_Event> settle() {
        std::vector<SDL_Event> all;
        // An empty queue does not end the loop. A key handled in one round changes the pad, and
        // the host may report that change only when it updates in a later round.
        for (int round = 0; round < 5; ++round) {
            auto events = poll_all();
            all.insert(all.end(), events.begin(), events.end());
        }
        return all;
    }
    // The keyboard events among `events`.
    static std::vector<SDL_Event> keys_of(const std::vector<SDL_Event>& events) {
        std::vector<SDL_Event> keys;
        for (const SDL_Event& e : events)
            if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) keys.push_back(e);
        return keys;
    }
    // Whether every joystick or controller event among `events` is the pad's.
    static bool only_the_pads(const std::vector<SDL_Event>& events) {
        // The device id lies at the same offset in the joystick and controller events, so
        // jaxis.which can be read for the whole range of types.
        for (const SDL_Event& e : events)
            if (e.type >= SDL_JOYAXISMOTION && e.type <= SDL_CONTROLLERSENSORUPDATE &&
                e.jaxis.which != bridge::pad_instance_id)
                return false;
        return true;
    }
    // SDL_PushEvent gives 1 when the event was queued, 0 when a filter dropped it and a negative
    // value on an error, so only 1 will do.
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << std::hex << e.type; }
    // Fills in the key symbol and modifiers but no scancode, so these tests drive the pad by
    // symbol alone.
    static SDL_Event key(std::uint32_t type, SDL_Keycode sym, std::uint16_t mod = 0, std::uint8_t repeat = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN;
        e.key.repeat = repeat;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        return e;
    }
    // The id need not belong to an open device: a pushed event is enough for the bridge to keep a
    // state under it.
    static SDL_Event button(std::int32_t which, std::uint8_t b, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.which = which;
        e.cbutton.button = b;
        e.cbutton.state = down;
        return e;
    }
    static SDL_Event axis(std::int32_t which, std::uint8_t a, std::int16_t value) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.which = which;
        e.caxis.axis = a;
        e.caxis.value = value;
        return e;
    }
    // The pad as the game reads it, through a host controller on it.
    SDL_GameController* pad_view() {
        // The pad is searched by instance id, because its host index depends on what else is
        // attached. The opened controller is kept, so later calls reuse it.
        if (!view)
            for (int i = 0; i < SDL_NumJoysticks() && !view; ++i)
                if (SDL_JoystickGetDeviceInstanceID(i) == bridge::pad_instance_id) view = SDL_GameControllerOpen(i);
        EXPECT_NE(view, nullptr);
        return view;
    }
    // The pad's buttons, bit n for button n.
    std::uint32_t pad_buttons() {
        // Reads the state the host holds, not the bridge's own bookkeeping, so a new state shows
        // only after a host update; call settle first.
        std::uint32_t bits = 0;
        for (int i = 0; i < bridge::pad_buttons; ++i)
            if (SDL_GameControllerGetButton(pad_view(), static_cast<SDL_GameControllerButton>(i))) bits |= 1u << i;
        return bits;
    }
    std::int16_t pad_axis(int k) {
        return SDL_GameControllerGetAxis(pad_view(), static_cast<SDL_GameControllerAxis>(k));
    }

    // A virtual joystick of the controller kind, standing in for a
    // physical controller; returns its device index.
    int attach_stick(const char* name) {
        // The masks match the counts: 0x7FFF has 15 bits for the buttons and 0x3F has 6 for the
        // axes.
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 6;
        desc.nbuttons = 15;
        desc.button_mask = 0x7FFF;
        desc.axis_mask = 0x3F;
        desc.name = name;
        desc.vendor_id = 0x1234;  // another GUID than the pad's
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        return index;
    }
    SDL_Joystick* open_stick(int index) {
        SDL_Joystick* j = SDL_JoystickOpen(index);
        EXPECT_NE(j, nullptr) << SDL_GetError();
        // Kept so that TearDown can close it.
        test_joysticks.push_back(j);
        return j;
    }
    // Detaching takes a device index, which can shift as devices come and go, so the current index
    // is looked up from the lasting instance id.
    void detach_stick(SDL_Joystick* j) {
        const SDL_JoystickID id = SDL_JoystickInstanceID(j);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) ASSERT_EQ(SDL_JoystickDetachVirtual(i), 0);
    }

    std::uint32_t event_addr = 0;
    SDL_GameController* view = nullptr;
    std::vector<SDL_Joystick*> test_joysticks;
};

// No pad has been created, so index 0 is refused like an unknown index: the answers are 0, and
// opening it also leaves an error text.
TEST_F(SdlInput, WithoutThePadThereIsNoController) {
    EXPECT_EQ(call(sdl::NumJoysticks), 0u);
    EXPECT_EQ(call(sdl::IsGameController, {0}), 0u);
    EXPECT_EQ(call(sdl::JoystickNameForIndex, {0}), 0u);
    EXPECT_EQ(call(sdl::GameControllerOpen, {0}), 0u);
    EXPECT_STREQ(SDL_GetError(), "No controller at index 0");
}

TEST_F(SdlInput, TheGameSeesThePadAsDeviceZero) {
    init_with_pad();
    // The host now has a second joystick, which must not show up in the guest's count or under
    // index 1.
    const int stick = attach_stick("Test Stick");
    settle();
    EXPECT_EQ(call(sdl::NumJoysticks), 1u) << "only the pad";
    EXPECT_EQ(call(sdl::IsGameController, {0}), 1u);
    EXPECT_EQ(call(sdl::IsGameController, {1}), 0u);
    const std::uint32_t name = call(sdl::JoystickNameForIndex, {0});
    EXPECT_EQ(guest_string(name), "Nimbrel Virtual Pad");
    // The same address comes back, as the name is one guest string and not a new copy for each
    // call.
    EXPECT_EQ(call(sdl::JoystickNameForIndex, {0}), name);
    EXPECT_EQ(call(sdl::JoystickNameForIndex, {1}), 0u);
    (void)stick;

    // The GUID comes back through the caller's result pointer.
    int host_index = -1;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == bridge::pad_instance_id) host_index = i;
    const SDL_JoystickGUID host_guid = SDL_JoystickGetDeviceGUID(host_index);
    // The 0xAA filling makes it visible which bytes the call writes. The result pointer is the
    // first argument and the device index the second, and the call returns that pointer.
    const std::uint32_t guid = alloc(16, 0xAA);
    EXPECT_EQ(call(sdl::JoystickGetDeviceGUID, {guid, 0}), guid);
    EXPECT_EQ(std::memcmp(guest_base + guid, host_guid.data, 16), 0);
    // An unknown index still writes the full 16 bytes, as zeros, so the guest does not read
    // leftovers.
    EXPECT_EQ(call(sdl::JoystickGetDeviceGUID, {guid, 1}), guid);
    EXPECT_TRUE(all_bytes(guid, 16, 0));

    // The GUID by value in r0..r3, the buffer and its size on the stack.
    std::uint32_t words[4];
    std::memcpy(words, host_guid.data, 16);
    // 32 hexadecimal digits and the terminator.
    char expected[33];
    SDL_JoystickGetGUIDString(host_guid, expected, sizeof expected);
    const struct {
        std::int32_t size;
        std::string text;
    } cases[] = {{33, expected}, {64, expected}, {5, std::string(expected, 4)}, {1, ""}};
    // The text is cut to size - 1 characters and terminated: size 5 gives four digits, size 1 only
    // the terminator. The bytes behind the terminator must keep their filling even when the buffer
    // is larger.
    for (const auto& c : cases) {
        const std::uint32_t buffer = alloc(64, 0xAA);
        call(sdl::JoystickGetGUIDString,
             {words[0], words[1], words[2], words[3], buffer, static_cast<std::uint32_t>(c.size)});
        EXPECT_EQ(guest_string(buffer), c.text) << c.size;
        EXPECT_TRUE(all_bytes(buffer + c.text.size() + 1, 64 - c.text.size() - 1, 0xAA)) << c.size;
    }
    const std::uint32_t untouched = alloc(8, 0xAA);
    // A size of 0 or -1 leaves no room for a terminator, so nothing at all may be written.
    call(sdl::JoystickGetGUIDString, {words[0], words[1], words[2], words[3], untouched, 0});
    call(sdl::JoystickGetGUIDString, {words[0], words[1], words[2], words[3], untouched, 0xFFFFFFFF});
    EXPECT_TRUE(all_bytes(untouched, 8, 0xAA));
    // A null buffer is accepted and the run goes on, unlike an unmapped address, which ends it.
    call(sdl::JoystickGetGUIDString, {words[0], words[1], words[2], words[3], 0, 33});
}

// Closing takes the handle out of the table, so later uses find nothing. The next open of the same
// pad gets 0x30020 and not the old 0x30010, which keeps a stale handle from working again.
TEST_F(SdlInput, ControllerHandles) {
    init_with_pad();
    const std::uint32_t handle = call(sdl::GameControllerOpen, {0});
    EXPECT_EQ(handle, 0x30010u);
    EXPECT_EQ(guest_string(call(sdl::GameControllerName, {handle})), "Nimbrel Virtual Pad");
    EXPECT_EQ(call(sdl::GameControllerOpen, {1}), 0u);
    EXPECT_STREQ(SDL_GetError(), "No controller at index 1");
    call(sdl::GameControllerClose, {handle});
    EXPECT_EQ(bridge::find_controller(handle), nullptr);
    EXPECT_EQ(call(sdl::GameControllerName, {handle}), 0u);
    call(sdl::GameControllerClose, {handle});  // finds nothing
    EXPECT_EQ(call(sdl::GameControllerOpen, {0}), 0x30020u);
}

TEST_F(SdlInput, ThePadsDeviceEventsCarryIndexZero) {
    init_with_pad();
    int added = 0;
    // In an added event the field holds a device index and not an instance id, so it must be the
    // pad's index as the guest counts, whatever the host's index is. The two events expected are
    // the joystick's and the controller's.
    for (const SDL_Event& e : settle())
        if (e.type == SDL_JOYDEVICEADDED || e.type == SDL_CONTROLLERDEVICEADDED) {
            EXPECT_EQ(e.jdevice.which, 0);
            ++added;
        }
    EXPECT_EQ(added, 2);
    // The pad's own events keep its instance id.
    push(button(bridge::pad_instance_id, 3, true));
    const auto events = poll_all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].cbutton.which, bridge::pad_instance_id);
}

// Each key is pressed and released alone, so the pad must show exactly one control and then none.
// Several keys share a button: Space, Z and left Ctrl give button 0. Button 6 is bit 6, so Return
// reads as 0x40.
TEST_F(SdlInput, KeysDriveThePadAndStillReachTheGame) {
    init_with_pad();
    settle();
    const struct {
        SDL_Keycode key;
        int button;  // -1: a trigger, -2: no pad control
        int trigger_axis;
    } cases[] = {
        {SDLK_SPACE, 0, 0},  {SDLK_z, 0, 0},        {SDLK_LCTRL, 0, 0},  {SDLK_ESCAPE, 1, 0},    {SDLK_x, 1, 0},
        {SDLK_LALT, 1, 0},   {SDLK_a, 2, 0},        {SDLK_s, 3, 0},      {SDLK_BACKSPACE, 4, 0}, {SDLK_TAB, 4, 0},
        {SDLK_RETURN, 6, 0}, {SDLK_KP_ENTER, 6, 0}, {SDLK_q, 9, 0},      {SDLK_w, 10, 0},        {SDLK_UP, 11, 0},
        {SDLK_DOWN, 12, 0},  {SDLK_LEFT, 13, 0},    {SDLK_RIGHT, 14, 0}, {SDLK_e, -1, 4},        {SDLK_r, -1, 5},
        {SDLK_d, -2, 0},
    };
    for (const auto& c : cases) {
        push(key(SDL_KEYDOWN, c.key));
        const auto down = settle();
        ASSERT_FALSE(down.empty());
        // The key's own event comes first, and the pad's events that it causes follow.
        EXPECT_EQ(down[0].type, std::uint32_t{SDL_KEYDOWN}) << c.key;
        EXPECT_EQ(down[0].key.keysym.sym, c.key);
        EXPECT_EQ(pad_buttons(), c.button >= 0 ? 1u << c.button : 0u) << c.key;
        // Axes 4 and 5 are the triggers. A key moves its trigger straight to 32767, and the other
        // one must stay at rest.
        for (int k = 4; k < 6; ++k) EXPECT_EQ(pad_axis(k), c.trigger_axis == k ? 32767 : 0) << c.key;
        push(key(SDL_KEYUP, c.key));
        const auto up = settle();
        ASSERT_FALSE(up.empty());
        EXPECT_EQ(up[0].type, std::uint32_t{SDL_KEYUP});
        EXPECT_EQ(pad_buttons(), 0u) << c.key;
        EXPECT_EQ(pad_axis(4), 0);
        EXPECT_EQ(pad_axis(5), 0);
    }
}

TEST_F(SdlInput, AKeyTappedWithinOnePollStillMovesThePad) {
    // Down and up in one poll cycle, as a short tap in a slow frame comes:
    // after the keys' own events the game still sees the pad's button go
    // down and then up, and the trigger likewise.
    init_with_pad();
    settle();
    const struct {
        SDL_Keycode key;
        const char* press;
        const char* release;
    } cases[] = {{SDLK_SPACE, "button 0 down", "button 0 up"}, {SDLK_e, "trigger 32767", "trigger 0"}};
    for (const auto& c : cases) {
        // Both are queued before the first poll. If the pad took only the final state, the host
        // would see no change and the tap would be lost, so press and release have to reach it in
        // separate updates.
        push(key(SDL_KEYDOWN, c.key));
        push(key(SDL_KEYUP, c.key));
        std::vector<std::string> seen;
        for (const SDL_Event& e : settle()) {
            if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP)
                seen.push_back(e.type == SDL_KEYDOWN ? "key down" : "key up");
            else if (c.key == SDLK_SPACE && (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP))
                seen.push_back("button " + std::to_string(e.cbutton.button) +
                               (e.type == SDL_CONTROLLERBUTTONDOWN ? " down" : " up"));
            else if (c.key == SDLK_e && e.type == SDL_CONTROLLERAXISMOTION &&
                     e.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT)
                seen.push_back("trigger " + std::to_string(e.caxis.value));
        }
        // The whole list is compared, so an extra event, a missing one or another order fails too.
        EXPECT_EQ(seen, (std::vector<std::string>{"key down", "key up", c.press, c.release})) << c.key;
    }
}

// The keyboard and each controller have their own button state, and the pad shows a button while
// one of them holds it. Releasing Space clears only the keyboard's share, so button 0 stays down
// until the controller lets go as well.
TEST_F(SdlInput, AButtonHeldOnKeyboardAndControllerStaysDownUntilBothRelease) {
    init_with_pad();
    settle();
    push(key(SDL_KEYDOWN, SDLK_SPACE));
    push(button(stick_low, SDL_CONTROLLER_BUTTON_A, true));
    EXPECT_TRUE(only_the_pads(settle())) << "a controller's own events are dropped";
    EXPECT_EQ(pad_buttons(), 1u);
    push(key(SDL_KEYUP, SDLK_SPACE));
    settle();
    EXPECT_EQ(pad_buttons(), 1u);
    push(button(stick_low, SDL_CONTROLLER_BUTTON_A, false));
    settle();
    EXPECT_EQ(pad_buttons(), 0u);
}

// The value farther from zero wins. -32768 beats 32767, so the magnitude has to be worked out in
// more than 16 bits, where 32768 does not fit. With 100 against -100 the tie goes to stick_low.
TEST_F(SdlInput, AxesMergeByMagnitude) {
    init_with_pad();
    settle();
    const struct {
        std::int16_t low, high, merged;
    } cases[] = {
        {-32768, 32767, -32768}, {32767, -32768, -32768}, {-100, 100, -100}, {100, -100, 100}, {0, 0, 0}, {5, -6, -6},
    };
    for (const auto& c : cases) {
        // Each case sets both sticks anew, because their last values stay in the merge until they
        // are replaced.
        push(axis(stick_high, SDL_CONTROLLER_AXIS_LEFTX, c.high));
        push(axis(stick_low, SDL_CONTROLLER_AXIS_LEFTX, c.low));
        EXPECT_TRUE(only_the_pads(settle())) << "controller axes are dropped";
        EXPECT_EQ(pad_axis(0), c.merged) << c.low << " " << c.high;
    }
}

// For a trigger the larger signed value counts. With E held it is max(32767, 100) = 32767, and
// after the release max(0, 100) = 100. For -300 against the released key's 0 the result is 0,
// where the magnitude rule of the sticks would give -300.
TEST_F(SdlInput, KeyboardTriggersTakeTheSignedMaximum) {
    init_with_pad();
    push(axis(stick_low, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 100));
    push(key(SDL_KEYDOWN, SDLK_e));
    settle();
    EXPECT_EQ(pad_axis(4), 32767);
    push(key(SDL_KEYUP, SDLK_e));
    settle();
    EXPECT_EQ(pad_axis(4), 100);
    push(axis(stick_low, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -300));
    settle();
    EXPECT_EQ(pad_axis(5), 0) << "the keyboard's released 0 is the larger";
}

// Numbers beyond the pad's controls differ by kind: button 20 is kept in the controller's state
// but not passed on, while axis 7 is ignored and leaves the six axis values at 0.
TEST_F(SdlInput, ButtonsAndAxesBeyondThePad) {
    init_with_pad();
    settle();
    push(button(stick_low, 20, true));
    push(axis(stick_low, 7, 1000));
    EXPECT_TRUE(only_the_pads(settle()));
    EXPECT_EQ(bridge::pad_states[stick_low].buttons, 1u << 20) << "tracked";
    EXPECT_EQ(pad_buttons(), 0u) << "never sent";
    EXPECT_EQ(bridge::pad_states[stick_low].axes, (std::array<std::int16_t, 6>{}));
    push(axis(stick_high, 9, 1000));
    settle();
    // Uses count because operator[] would itself create the entry whose absence is checked.
    EXPECT_EQ(bridge::pad_states.count(stick_high), 0u) << "an axis above 5 makes no state";
}

TEST_F(SdlInput, RepeatsAndAltReturn) {
    init_with_pad();
    keys_of(settle());
    // A repeat for a key with no press before it: had the bridge taken it as a press, button 0
    // would now be down.
    push(key(SDL_KEYDOWN, SDLK_SPACE, 0, 1));
    auto events = keys_of(settle());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key.repeat, 1);
    EXPECT_EQ(pad_buttons(), 0u) << "a repeat changes nothing";

    // Only the first press toggles. If repeats did too, holding the keys would switch the window
    // back and forth.
    push(key(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT, 1));
    events = keys_of(settle());
    ASSERT_EQ(events.size(), 1u) << "a repeated Alt+Return is a plain repeat";
    EXPECT_EQ(events[0].key.keysym.sym, SDLK_RETURN);

    // No window has the focus here: the toggle is swallowed and does nothing.
    push(key(SDL_KEYDOWN, SDLK_RETURN, KMOD_RALT));
    EXPECT_TRUE(keys_of(settle()).empty());
    EXPECT_EQ(pad_buttons(), 0u) << "START is not pressed";
    // The release is not swallowed. It reaches the game without a press before it and must leave
    // the keyboard's buttons at 0.
    push(key(SDL_KEYUP, SDLK_RETURN, KMOD_RALT));
    events = keys_of(settle());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, std::uint32_t{SDL_KEYUP});
    EXPECT_EQ(bridge::keyboard_buttons, 0u);
}

// The system message, drop, extended editing and user events can carry pointers to host memory,
// which mean nothing to a 32-bit guest, so they are dropped. Joystick and controller events pass
// only with the pad's id.
TEST_F(SdlInput, TheFilterDeliversOnlyEventsWithoutHostPointers) {
    init_with_pad(false);
    settle();
    const std::int32_t pad = bridge::pad_instance_id;
    const struct {
        std::uint32_t type;
        std::int32_t which;
        bool delivered;
    } cases[] = {
        {SDL_QUIT, 0, true},
        {SDL_WINDOWEVENT, 0, true},
        {SDL_MOUSEMOTION, 0, true},
        {SDL_TEXTINPUT, 0, true},
        {SDL_AUDIODEVICEADDED, 0, true},
        {0x608, 0, true},  // unassigned numbers pass
        {0x65A, 0, true},
        {SDL_SYSWMEVENT, 0, false},
        {SDL_TEXTEDITING_EXT, 0, false},
        {SDL_DROPFILE, 0, false},
        {SDL_DROPTEXT, 0, false},
        {SDL_DROPBEGIN, 0, false},
        {SDL_DROPCOMPLETE, 0, false},
        {SDL_USEREVENT, 0, false},
        {0xFFFF, 0, false},
        {SDL_JOYAXISMOTION, pad, true},
        {SDL_JOYAXISMOTION, stick_low, false},
        {SDL_JOYHATMOTION, stick_low, false},
        {SDL_JOYBUTTONUP, pad, true},
        {SDL_JOYDEVICEREMOVED, stick_low, false},
        {SDL_JOYBATTERYUPDATED, pad, true},
        {SDL_CONTROLLERAXISMOTION, pad, true},
        {SDL_CONTROLLERDEVICEREMOVED, stick_low, false},  // no controller opened under that id
        {SDL_CONTROLLERDEVICEREMAPPED, pad, true},
        {SDL_CONTROLLERTOUCHPADDOWN, stick_low, false},
        {SDL_CONTROLLERSENSORUPDATE, pad, true},
    };
    for (const auto& c : cases) {
        // SDL has some types switched off at the start, such as SDL_SYSWMEVENT. Enabling each one
        // leaves the bridge's filter as the reason for a missing event.
        SDL_EventState(c.type, SDL_ENABLE);
        SDL_Event e{};
        e.type = c.type;
        // For other kinds of events these bytes belong to another field. They are compared again
        // below to show that the event passed unchanged.
        e.jaxis.which = c.which;
        // SDL copies the system message that the event points to.
        alignas(16) static unsigned char message[4096];
        if (c.type == SDL_SYSWMEVENT) e.syswm.msg = reinterpret_cast<SDL_SysWMmsg*>(message);
        push(e);
        const auto events = poll_all();
        ASSERT_EQ(events.size(), c.delivered ? 1u : 0u) << std::hex << c.type;
        if (c.delivered) {
            EXPECT_EQ(events[0].type, c.type);
            EXPECT_EQ(events[0].jaxis.which, c.which) << "unchanged";
        }
    }
}

// With a null event SDL only reports that something is queued and leaves it there. So the first
// call answers 1 for a user event, which the second call then takes and drops, answering 0.
TEST_F(SdlInput, PollingWithoutAnEventSeesTheUnfilteredQueue) {
    init_with_pad();
    settle();
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    push(e);
    EXPECT_EQ(call(sdl::PollEvent, {0}), 1u);
    EXPECT_EQ(call(sdl::PollEvent, {event_addr}), 0u) << "the filter drops it";
}

TEST_F(SdlInput, WaitingForEvents) {
    init_with_pad();
    settle();
    SDL_Event e{};
    e.type = SDL_QUIT;
    push(e);
    std::memset(guest_base + event_addr, 0xAA, 64);
    EXPECT_EQ(call(sdl::WaitEvent, {event_addr}), 1u);
    EXPECT_EQ(read<std::uint32_t>(event_addr), std::uint32_t{SDL_QUIT});
    // An SDL event is 56 bytes long, and the 8 bytes behind it must keep their filling.
    EXPECT_TRUE(all_bytes(event_addr + 56, 8, 0xAA)) << "56 bytes";
    push(e);
    // Unlike polling with null, waiting with null takes the event out of the queue, so the poll
    // that follows finds nothing.
    EXPECT_EQ(call(sdl::WaitEvent, {0}), 1u);
    EXPECT_EQ(call(sdl::PollEvent, {event_addr}), 0u) << "consumed";
}

TEST(SdlInputDeath, AnEventOutsideGuestMemoryEndsTheRunBeforeAnyIsTaken) {
    test::expect_exit(1, [] {
        test::ensure_guest_space();
        auto thread = test::make_thread(test::code_addr);
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
        // The event would begin 8 bytes below 0x30000000. The message names this start address,
        // 2ffffff8.
        thread->regs()[0] = test::unmapped_addr - 8;
        bridge::serve_sdl(*thread, test::sdl::PollEvent);
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: SDL_PollEvent: guest memory at 2ffffff8 is not mapped\n");
}

TEST(SdlInputDeath, AGuidTextOutsideGuestMemoryEndsTheRun) {
    test::expect_exit(1, [] {
        test::ensure_guest_space();
        // The buffer and its size are the fifth and sixth argument words and are read from the
        // stack. The stack page is mapped so that the buffer is the one bad address.
        ASSERT_EQ(map_pages(test::stack_top - 0x1000, 0x1000, true, false), test::stack_top - 0x1000);
        auto thread = test::make_thread(test::code_addr);
        const std::uint32_t sp = test::stack_top - 0x100;
        thread->regs()[13] = sp;
        const std::uint32_t args[2] = {test::unmapped_addr, 33};
        std::memcpy(guest_base + sp, args, sizeof args);
        bridge::serve_sdl(*thread, test::sdl::JoystickGetGUIDString);
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: SDL_JoystickGetGUIDString: guest memory at 30000000 is not mapped\n");
}

TEST_F(SdlInput, ControllersPresentAtPadCreationAreOpened) {
    // The stick is attached before the pad exists, and no event is polled before the check. It
    // must therefore be found by going through the devices present and not through an added event.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0);
    attach_stick("Early Stick");
    init_with_pad();
    ASSERT_EQ(bridge::physical_controllers.size(), 1u);
    EXPECT_NE(test::log_index("controller: Early Stick"), -1);
}

TEST_F(SdlInput, APhysicalControllerIsPluggedInAndOut) {
    init_with_pad();
    settle();
    // The bridge opens the stick on its own when the added event passes through polling, and the
    // game gets neither of the two added events.
    const int index = attach_stick("Test Stick");
    for (const SDL_Event& e : settle())
        EXPECT_TRUE(e.type != SDL_JOYDEVICEADDED && e.type != SDL_CONTROLLERDEVICEADDED)
            << "the game sees only the pad";
    ASSERT_EQ(bridge::physical_controllers.size(), 1u);
    EXPECT_NE(test::log_index("controller: Test Stick"), -1);
    // The test needs a handle of its own to move the stick's controls; the bridge's handle to the
    // same device stays separate.
    SDL_Joystick* stick = open_stick(index);
    const std::int32_t id = SDL_JoystickInstanceID(stick);
    EXPECT_EQ(bridge::physical_controllers.count(id), 1u);

    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_B, 1);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_Y, 1);
    settle();
    // B is button 1 and Y is button 3, which gives the bits 0b1010.
    EXPECT_EQ(pad_buttons(), 0b1010u);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_Y, 0);
    settle();
    EXPECT_EQ(pad_buttons(), 0b0010u);

    // Unplugged while B is held: B goes up at once, unless a key holds it.
    push(key(SDL_KEYDOWN, SDLK_s));
    // Y is now held by the stick and by the S key, B by the stick alone. After the unplugging only
    // Y remains, as 0b1000.
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_Y, 1);
    settle();
    EXPECT_EQ(pad_buttons(), 0b1010u);
    detach_stick(stick);
    for (const SDL_Event& e : settle())
        EXPECT_TRUE(e.type != SDL_JOYDEVICEREMOVED && e.type != SDL_CONTROLLERDEVICEREMOVED) << std::hex << e.type;
    EXPECT_EQ(pad_buttons(), 0b1000u);
    EXPECT_TRUE(bridge::physical_controllers.empty());
    // The state has to go with the controller, or its held buttons would stay in the merge with
    // nobody to release them.
    EXPECT_EQ(bridge::pad_states.count(id), 0u);
}

TEST_F(SdlInput, MappingsFromGuestText) {
    init_with_pad();
    // SDL adds only the lines of its own platform.
    const std::string mapping = std::string("03000000341200007856000000000000,Mapped Stick,a:b0,b:b1,platform:") +
                                SDL_GetPlatform() + ",\n" +
                                "03000000341200007856000000000001,Other,a:b0,platform:None,\n";
    const std::uint32_t at = text(mapping);
    const auto length = static_cast<std::uint32_t>(mapping.size());
    // The result is the number of mappings added. The second line names another platform and does
    // not count.
    EXPECT_EQ(call(sdl::HostAddMappings, {at, length}), 1u);
    const struct {
        std::uint32_t addr, length;
    } refused[] = {
        {at, 0x80000000},  // would reach SDL as a negative size
        {at, 0xFFFFFFFF},
        {test::unmapped_addr, 16},
        {test::args_addr + test::args_size - 8, 16},  // runs off the mapped pages
        {0, 16},
        {at, 0},  // SDL refuses an empty stream
    };
    // A refusal is the result -1 and not the end of the run, even for unmapped addresses.
    for (const auto& r : refused)
        EXPECT_EQ(call_signed(sdl::HostAddMappings, {r.addr, r.length}), -1) << std::hex << r.addr << " " << r.length;

    // A length of 2^31 is refused even where that much guest memory is mapped.
    constexpr std::uint32_t big = 0x40000000;
    // Maps 0x1000 bytes more than 2^31, so a check of the memory range alone would let the length
    // pass. It must be refused for its size, as 0x80000000 is negative in a signed 32-bit integer.
    ASSERT_EQ(map_pages(big, 0x80001000, true, false), big);
    const std::string another =
        std::string("03000000341200007856000000000002,Big Stick,a:b0,platform:") + SDL_GetPlatform() + ",\n";
    std::memcpy(guest_base + big, another.c_str(), another.size());
    EXPECT_EQ(call_signed(sdl::HostAddMappings, {big, 0x80000000}), -1);
    EXPECT_STREQ(SDL_GetError(), "host_add_mappings: length 2147483648 is too large");
    // The same address with its true length is accepted, so it was the length that was refused
    // before.
    EXPECT_EQ(call(sdl::HostAddMappings, {big, static_cast<std::uint32_t>(another.size())}), 1u);
}

}  // namespace
