#include "bridge/sdl/input.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "bridge/sdl/bridge.h"
#include "bridge/sdl/guest_refs.h"
#include "bridge/sdl/handle_table.h"
#include "core/entry.h"
#include "core/guest_access.h"
#include "core/log.h"

namespace bridge {

SDL_Joystick* virtual_pad = nullptr;
std::int32_t pad_instance_id = -1;
std::uint32_t keyboard_buttons = 0;
std::array<std::int16_t, 2> keyboard_triggers{};
std::uint32_t last_pad_buttons = 0;
std::map<std::int32_t, SDL_GameController*> physical_controllers;
std::map<std::int32_t, PadState> pad_states;

namespace {

// The offsets of the event fields that the filter reads, as SDL2 lays them
// out (the guest's layout too).
static_assert(offsetof(SDL_JoyAxisEvent, which) == 8 && offsetof(SDL_JoyDeviceEvent, which) == 8 &&
              offsetof(SDL_ControllerButtonEvent, which) == 8 && offsetof(SDL_ControllerDeviceEvent, which) == 8 &&
              offsetof(SDL_ControllerAxisEvent, which) == 8);
static_assert(offsetof(SDL_ControllerAxisEvent, axis) == 12 && offsetof(SDL_ControllerButtonEvent, button) == 12 &&
              offsetof(SDL_ControllerAxisEvent, value) == 16);
static_assert(offsetof(SDL_KeyboardEvent, repeat) == 13 && offsetof(SDL_KeyboardEvent, keysym) + 4 == 20 &&
              offsetof(SDL_KeyboardEvent, keysym) + offsetof(SDL_Keysym, mod) == 24);

constexpr std::int16_t trigger_pressed = 0x7FFF;

// The keyboard's pad buttons. Keys e and r are the triggers.
struct KeyButton {
    SDL_Keycode key;
    int button;
};
constexpr KeyButton key_buttons[] = {
    {SDLK_SPACE, SDL_CONTROLLER_BUTTON_A},
    {SDLK_z, SDL_CONTROLLER_BUTTON_A},
    {SDLK_LCTRL, SDL_CONTROLLER_BUTTON_A},
    {SDLK_ESCAPE, SDL_CONTROLLER_BUTTON_B},
    {SDLK_x, SDL_CONTROLLER_BUTTON_B},
    {SDLK_LALT, SDL_CONTROLLER_BUTTON_B},
    {SDLK_a, SDL_CONTROLLER_BUTTON_X},
    {SDLK_s, SDL_CONTROLLER_BUTTON_Y},
    {SDLK_BACKSPACE, SDL_CONTROLLER_BUTTON_BACK},
    {SDLK_TAB, SDL_CONTROLLER_BUTTON_BACK},
    {SDLK_RETURN, SDL_CONTROLLER_BUTTON_START},
    {SDLK_KP_ENTER, SDL_CONTROLLER_BUTTON_START},
    {SDLK_q, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {SDLK_w, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {SDLK_UP, SDL_CONTROLLER_BUTTON_DPAD_UP},
    {SDLK_DOWN, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {SDLK_LEFT, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {SDLK_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
};

std::optional<int> key_button(SDL_Keycode key) {
    for (const auto& k : key_buttons)
        if (k.key == key) return k.button;
    return std::nullopt;
}

// The slot of keyboard_triggers that a key drives.
std::optional<int> key_trigger(SDL_Keycode key) {
    if (key == SDLK_e) return 0;
    if (key == SDLK_r) return 1;
    return std::nullopt;
}

// No device has a negative instance id: with no pad open nothing matches.
bool is_pad(std::int32_t instance_id) { return instance_id >= 0 && instance_id == pad_instance_id; }

// The joystick and controller events' `which`, at the same offset in all.
std::int32_t which_of(const SDL_Event& e) {
    std::int32_t which;
    std::memcpy(&which, reinterpret_cast<const std::uint8_t*>(&e) + 8, sizeof which);
    return which;
}
void set_which(SDL_Event& e, std::int32_t which) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&e) + 8, &which, sizeof which);
}

// The pad's host device index, looked for on every call; -1 when the pad
// is not among the host's devices.
int pad_host_index() {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (is_pad(SDL_JoystickGetDeviceInstanceID(i))) return i;
    return -1;
}

void open_physical_controller(int device_index, std::int32_t instance_id) {
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) return;
    physical_controllers[instance_id] = controller;
    log_printf("controller: %s", SDL_GameControllerName(controller));
}

// The pad's joystick value of a trigger: SDL's controller mapping of the pad
// spreads a trigger's 0..32767 over the joystick's whole range (released at
// -32768), so the value 2t - 32767 reads back through the controller as
// exactly t. Sent as t itself, a released trigger would read as half pressed.
std::int16_t trigger_joystick_value(std::int16_t t) {
    const std::int32_t clamped = std::clamp<std::int32_t>(t, 0, 32767);
    return static_cast<std::int16_t>(2 * clamped - 32767);
}

std::uint16_t magnitude(std::int16_t value) {
    return static_cast<std::uint16_t>(value < 0 ? -static_cast<std::int32_t>(value) : value);
}

// The keyboard rule: true to deliver the event.
bool keyboard_event(const SDL_Event& e) {
    if (e.key.repeat) return true;
    const SDL_Keycode key = e.key.keysym.sym;
    const bool down = e.type == SDL_KEYDOWN;
    if (down && key == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
        // Alt+Return toggles desktop fullscreen of the focused window
        // itself, whatever the windowed setting; the game never sees it.
        if (SDL_Window* window = SDL_GetKeyboardFocus())
            SDL_SetWindowFullscreen(window, (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN)
                                                ? 0
                                                : static_cast<std::uint32_t>(SDL_WINDOW_FULLSCREEN_DESKTOP));
        return false;
    }
    if (auto button = key_button(key)) {
        const std::uint32_t bit = 1u << *button;
        keyboard_buttons = down ? keyboard_buttons | bit : keyboard_buttons & ~bit;
        update_virtual_pad();
    } else if (auto slot = key_trigger(key)) {
        keyboard_triggers[*slot] = down ? trigger_pressed : 0;
        update_virtual_pad();
    }
    return true;
}

// The filter's rule for one host event: true to deliver it (as it now
// stands), false to drop it. Kinds that carry host pointers are dropped.
bool filter(SDL_Event& e) {
    const std::uint32_t type = e.type;
    switch (type) {
        case SDL_SYSWMEVENT:
        case SDL_TEXTEDITING_EXT:
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPBEGIN:
        case SDL_DROPCOMPLETE:
            return false;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return keyboard_event(e);
        case SDL_JOYAXISMOTION:
        case SDL_JOYBALLMOTION:
        case SDL_JOYHATMOTION:
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
        case SDL_JOYDEVICEREMOVED:
        case SDL_JOYBATTERYUPDATED:
        case SDL_CONTROLLERDEVICEREMAPPED:
        case SDL_CONTROLLERTOUCHPADDOWN:
        case SDL_CONTROLLERTOUCHPADMOTION:
        case SDL_CONTROLLERTOUCHPADUP:
        case SDL_CONTROLLERSENSORUPDATE:
            return is_pad(which_of(e));
        case SDL_JOYDEVICEADDED:
            // The game sees the pad as device 0, whatever its host index.
            if (!is_pad(SDL_JoystickGetDeviceInstanceID(which_of(e)))) return false;
            set_which(e, 0);
            return true;
        case SDL_CONTROLLERAXISMOTION: {
            if (is_pad(e.caxis.which)) return true;
            if (e.caxis.axis < pad_axes) pad_states[e.caxis.which].axes[e.caxis.axis] = e.caxis.value;
            update_virtual_pad();
            return false;
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            if (is_pad(e.cbutton.which)) return true;
            PadState& state = pad_states[e.cbutton.which];
            if (e.cbutton.button < 32) {
                const std::uint32_t bit = 1u << e.cbutton.button;
                state.buttons = type == SDL_CONTROLLERBUTTONDOWN ? state.buttons | bit : state.buttons & ~bit;
            }
            update_virtual_pad();
            return false;
        }
        case SDL_CONTROLLERDEVICEADDED: {
            const int device_index = which_of(e);
            const std::int32_t id = SDL_JoystickGetDeviceInstanceID(device_index);
            if (is_pad(id)) {
                set_which(e, 0);
                return true;
            }
            if (!physical_controllers.count(id)) open_physical_controller(device_index, id);
            return false;
        }
        case SDL_CONTROLLERDEVICEREMOVED: {
            const std::int32_t id = which_of(e);
            auto it = physical_controllers.find(id);
            if (it == physical_controllers.end()) return is_pad(id);
            SDL_GameControllerClose(it->second);
            physical_controllers.erase(it);
            pad_states.erase(id);
            update_virtual_pad();
            return false;
        }
        default:
            // SDL_USEREVENT and above carry the sender's pointers.
            return type <= 0x7FFF;
    }
}

}  // namespace

void open_virtual_pad() {
    if (virtual_pad || SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return;
    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = pad_axes;
    desc.nbuttons = pad_buttons;
    desc.button_mask = (1u << pad_buttons) - 1;
    desc.axis_mask = (1u << pad_axes) - 1;
    desc.name = virtual_pad_name;
    const int device_index = SDL_JoystickAttachVirtualEx(&desc);
    if (device_index < 0) {
        log_printf("virtual pad: %s", SDL_GetError());
        return;
    }
    virtual_pad = SDL_JoystickOpen(device_index);
    pad_instance_id = SDL_JoystickInstanceID(virtual_pad);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        const std::int32_t id = SDL_JoystickGetDeviceInstanceID(i);
        if (is_pad(id) || !SDL_IsGameController(i)) continue;
        SDL_GameController* controller = SDL_GameControllerOpen(i);
        if (!controller) continue;
        const std::int32_t key = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
        physical_controllers[key] = controller;
        log_printf("controller: %s", SDL_GameControllerName(controller));
    }
}

int next_event(SDL_Event& event, bool wait) {
    for (;;) {
        if ((wait ? SDL_WaitEvent(&event) : SDL_PollEvent(&event)) == 0) return 0;
        if (filter(event)) return 1;
    }
}

void update_virtual_pad() {
    if (!virtual_pad) return;
    std::uint32_t buttons = keyboard_buttons;
    std::array<std::int16_t, pad_axes> axes{};
    // In ascending instance id: on equal magnitudes the lower id keeps the axis.
    for (const auto& [id, state] : pad_states) {
        buttons |= state.buttons;
        for (int k = 0; k < pad_axes; ++k)
            if (magnitude(state.axes[k]) > magnitude(axes[k])) axes[k] = state.axes[k];
    }
    for (int i = 0; i < pad_buttons; ++i) {
        const std::uint32_t bit = 1u << i;
        if ((buttons ^ last_pad_buttons) & bit) SDL_JoystickSetVirtualButton(virtual_pad, i, (buttons & bit) ? 1 : 0);
    }
    last_pad_buttons = buttons;
    axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = std::max(axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT], keyboard_triggers[0]);
    axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] = std::max(axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT], keyboard_triggers[1]);
    for (int k = 0; k < pad_axes; ++k) {
        const bool trigger = k == SDL_CONTROLLER_AXIS_TRIGGERLEFT || k == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        SDL_JoystickSetVirtualAxis(virtual_pad, k, trigger ? trigger_joystick_value(axes[k]) : axes[k]);
    }
    // SDL turns a virtual joystick's state into events when it next updates
    // its joysticks, once per poll cycle: a key pressed and released within
    // one cycle (a short tap in a slow frame) would never move the pad.
    // Updated now, the pad's events follow the event that moved it.
    SDL_JoystickUpdate();
}

std::uint32_t register_controller(SDL_GameController* controller) { return controller_handles.add(controller); }

SDL_GameController* find_controller(std::uint32_t handle) {
    return static_cast<SDL_GameController*>(controller_handles.find(handle));
}

std::int32_t sdl_num_joysticks() { return pad_host_index() >= 0 ? 1 : 0; }

std::int32_t sdl_is_game_controller(std::int32_t index) { return index == 0 && pad_host_index() >= 0 ? 1 : 0; }

cpu::GuestAddr sdl_joystick_name_for_index(std::int32_t index) {
    const int host = index == 0 ? pad_host_index() : -1;
    return {host >= 0 ? intern_string(SDL_JoystickNameForIndex(host)) : 0};
}

GuestGuid sdl_joystick_get_device_guid(std::int32_t index) {
    GuestGuid guid{};
    const int host = index == 0 ? pad_host_index() : -1;
    if (host >= 0) {
        const SDL_JoystickGUID g = SDL_JoystickGetDeviceGUID(host);
        static_assert(sizeof g.data == sizeof guid.data);
        std::memcpy(guid.data, g.data, sizeof guid.data);
    }
    return guid;
}

void sdl_joystick_get_guid_string(cpu::Thread& thread, const cpu::Entry& entry, std::uint32_t guid0,
                                  std::uint32_t guid1, std::uint32_t guid2, std::uint32_t guid3, cpu::GuestAddr buffer,
                                  std::int32_t size) {
    if (!buffer || size <= 0) return;
    SDL_JoystickGUID guid;
    const std::uint32_t words[4] = {guid0, guid1, guid2, guid3};
    std::memcpy(guid.data, words, sizeof guid.data);
    // The text form has 32 digits and its NUL: SDL writes it into a host
    // buffer, and as much of it as fits in `size` goes to the guest.
    char text[33];
    SDL_JoystickGetGUIDString(guid, text, std::min<std::int32_t>(size, sizeof text));
    const auto length = static_cast<std::uint32_t>(std::strlen(text) + 1);
    if (!cpu::GuestSpan<char>{buffer.value}.write(text, length)) unmapped_guest_memory(thread, entry, buffer.value);
}

std::uint32_t sdl_game_controller_open(std::int32_t index) {
    const int host = index == 0 ? pad_host_index() : -1;
    SDL_GameController* controller = host >= 0 ? SDL_GameControllerOpen(host) : nullptr;
    if (!controller) {
        SDL_SetError("No controller at index %d", index);
        return 0;
    }
    return register_controller(controller);
}

void sdl_game_controller_close(std::uint32_t handle) {
    SDL_GameController* controller = find_controller(handle);
    if (!controller) return;
    SDL_GameControllerClose(controller);
    controller_handles.remove(handle);
}

cpu::GuestAddr sdl_game_controller_name(std::uint32_t handle) {
    SDL_GameController* controller = find_controller(handle);
    return {controller ? intern_string(SDL_GameControllerName(controller)) : 0};
}

std::int32_t sdl_poll_event(cpu::Thread& thread, const cpu::Entry& entry, cpu::GuestAddr event) {
    if (!event) return SDL_PollEvent(nullptr);
    const cpu::GuestOut<SDL_Event> out{event.value};
    // Checked before an event is taken from the queue, so that none is lost.
    if (!out.mapped()) unmapped_guest_memory(thread, entry, event.value);
    SDL_Event e;
    const int got = next_event(e, false);
    if (got == 1 && !out.write(e)) unmapped_guest_memory(thread, entry, event.value);
    return got;
}

std::int32_t sdl_wait_event(cpu::Thread& thread, const cpu::Entry& entry, cpu::GuestAddr event) {
    const cpu::GuestOut<SDL_Event> out{event.value};
    if (event && !out.mapped()) unmapped_guest_memory(thread, entry, event.value);
    SDL_Event e;
    const int got = next_event(e, true);
    if (got == 1 && event && !out.write(e)) unmapped_guest_memory(thread, entry, event.value);
    return got;
}

std::int32_t host_add_mappings(const cpu::Entry& entry, cpu::GuestAddr text, std::uint32_t length) {
    // SDL takes the size as an int: a larger one would read without bound.
    if (length > static_cast<std::uint32_t>(INT32_MAX))
        return SDL_SetError("%s: length %u is too large", entry.name, length);
    const cpu::GuestSpan<char> span{text.value};
    if (!span.mapped(length)) return unmapped_failure(entry, text.value);
    std::vector<char> bytes(length);
    if (!span.read(bytes.data(), length)) return unmapped_failure(entry, text.value);
    // SDL reads the host copy; it closes the stream.
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(length));
    return SDL_GameControllerAddMappingsFromRW(stream, 1);
}

void reset_input() {
    virtual_pad = nullptr;
    pad_instance_id = -1;
    keyboard_buttons = 0;
    keyboard_triggers = {};
    last_pad_buttons = 0;
    physical_controllers.clear();
    pad_states.clear();
}

}  // namespace bridge
