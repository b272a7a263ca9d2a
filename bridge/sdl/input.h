// Input: the one game controller the game sees, a host virtual joystick fed
// from the keyboard and from every physical controller; entries 16 to 23
// (joysticks and controllers), 45 and 46 (events) and 77 (controller
// mappings); and the event filter between the host's queue and the game.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <map>

#include "core/guest_args.h"

namespace cpu {
class Thread;
struct Entry;
}  // namespace cpu

namespace bridge {

inline constexpr const char* virtual_pad_name = "Nimbrel Virtual Pad";
inline constexpr int pad_buttons = 15;  // SDL game-controller buttons 0 to 14
inline constexpr int pad_axes = 6;

// The last known state of a physical controller, in SDL's game-controller
// numbering: bit n of buttons is button n.
struct PadState {
    std::uint32_t buttons = 0;
    std::array<std::int16_t, pad_axes> axes{};
};

// The input state; used from the game's one event thread only, so unlocked.
extern SDL_Joystick* virtual_pad;
extern std::int32_t pad_instance_id;
extern std::uint32_t keyboard_buttons;
extern std::array<std::int16_t, 2> keyboard_triggers;
extern std::uint32_t last_pad_buttons;
extern std::map<std::int32_t, SDL_GameController*> physical_controllers;
extern std::map<std::int32_t, PadState> pad_states;

// The guest's SDL_Event is the host's, byte for byte.
static_assert(sizeof(SDL_Event) == 56);

// The 16-byte SDL_JoystickGUID, returned through the caller's result pointer.
struct GuestGuid {
    std::uint8_t data[16];
};

// Attaches and opens the pad once, and opens the physical controllers.
void open_virtual_pad();
// The next host event that the game may see, in `event`: 1, or 0 when
// polling finds none or the host's wait fails. Keys and physical
// controllers also drive the pad.
int next_event(SDL_Event& event, bool wait);
// Sends the merged keyboard and controller state to the pad.
void update_virtual_pad();
std::uint32_t register_controller(SDL_GameController* controller);
SDL_GameController* find_controller(std::uint32_t handle);

std::int32_t sdl_num_joysticks();
std::int32_t sdl_is_game_controller(std::int32_t index);
cpu::GuestAddr sdl_joystick_name_for_index(std::int32_t index);
GuestGuid sdl_joystick_get_device_guid(std::int32_t index);
void sdl_joystick_get_guid_string(cpu::Thread& thread, const cpu::Entry& entry, std::uint32_t guid0,
                                  std::uint32_t guid1, std::uint32_t guid2, std::uint32_t guid3, cpu::GuestAddr buffer,
                                  std::int32_t size);
std::uint32_t sdl_game_controller_open(std::int32_t index);
void sdl_game_controller_close(std::uint32_t handle);
cpu::GuestAddr sdl_game_controller_name(std::uint32_t handle);
std::int32_t sdl_poll_event(cpu::Thread& thread, const cpu::Entry& entry, cpu::GuestAddr event);
std::int32_t sdl_wait_event(cpu::Thread& thread, const cpu::Entry& entry, cpu::GuestAddr event);
std::int32_t host_add_mappings(const cpu::Entry& entry, cpu::GuestAddr text, std::uint32_t length);

// Forgets the pad, the controllers and the input state (host SDL's own
// objects are released by its owner, through SDL_Quit).
void reset_input();

}  // namespace bridge
