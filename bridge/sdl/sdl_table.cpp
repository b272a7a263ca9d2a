// The SDL and host table: 79 entries in the fixed order that the guest-side
// SDL library's stubs use (svc 0x100000 + index).
#include <SDL.h>

#include <cstddef>

#include "bridge/sdl/audio.h"
#include "bridge/sdl/basic_calls.h"
#include "bridge/sdl/bridge.h"
#include "bridge/sdl/host_helpers.h"
#include "bridge/sdl/input.h"
#include "bridge/sdl/present.h"
#include "bridge/sdl/surfaces.h"
#include "bridge/sdl/windows.h"
#include "core/call_aapcs.h"
#include "core/cpu_thread.h"
#include "core/entry.h"
#include "core/log.h"

namespace bridge {

namespace {

// Routes a guest call to the host function that implements it, through one constant table.
// serve_sdl takes the call's index, uses it directly as the array position and runs that row's
// handler, an aapcs_call instance built around the bridge function named in the row. Because the
// lookup never searches, numbered_in_order proves during compilation that each row sits at its own
// number. The table is constexpr, so calls share no mutable state here and need no set-up before
// the first one.
constexpr std::size_t table_size = 79;

// svc 0x100000 + number.
constexpr cpu::Entry sdl_table[table_size] = {
    {0, "SDL_Init", cpu::aapcs_call<sdl_init>},
    {1, "SDL_InitSubSystem", cpu::aapcs_call<sdl_init_subsystem>},
    {2, "SDL_Quit", cpu::aapcs_call<sdl_quit>},
    {3, "SDL_WasInit", cpu::aapcs_call<sdl_was_init>},
    {4, "SDL_GetVersion", cpu::aapcs_call<sdl_get_version>},
    {5, "SDL_ClearError", cpu::aapcs_call<sdl_clear_error>},
    {6, "SDL_Error", cpu::aapcs_call<sdl_error>},
    {7, "SDL_GetError", cpu::aapcs_call<sdl_get_error>},
    {8, "SDL_GetCurrentAudioDriver", cpu::aapcs_call<sdl_get_current_audio_driver>},
    {9, "SDL_GetCurrentVideoDriver", cpu::aapcs_call<sdl_get_current_video_driver>},
    {10, "SDL_GetHintBoolean", cpu::aapcs_call<sdl_get_hint_boolean>},
    {11, "SDL_GetTicks", cpu::aapcs_call<sdl_get_ticks>},
    {12, "SDL_Delay", cpu::aapcs_call<sdl_delay>},
    {13, "SDL_GetModState", cpu::aapcs_call<sdl_get_mod_state>},
    {14, "SDL_GetKeyFromName", cpu::aapcs_call<sdl_get_key_from_name>},
    {15, "SDL_GetKeyName", cpu::aapcs_call<sdl_get_key_name>},
    {16, "SDL_NumJoysticks", cpu::aapcs_call<sdl_num_joysticks>},
    {17, "SDL_IsGameController", cpu::aapcs_call<sdl_is_game_controller>},
    {18, "SDL_JoystickNameForIndex", cpu::aapcs_call<sdl_joystick_name_for_index>},
    {19, "SDL_JoystickGetDeviceGUID", cpu::aapcs_call<sdl_joystick_get_device_guid>},
    {20, "SDL_JoystickGetGUIDString", cpu::aapcs_call<sdl_joystick_get_guid_string>},
    {21, "SDL_GameControllerOpen", cpu::aapcs_call<sdl_game_controller_open>},
    {22, "SDL_GameControllerClose", cpu::aapcs_call<sdl_game_controller_close>},
    {23, "SDL_GameControllerName", cpu::aapcs_call<sdl_game_controller_name>},
    {24, "SDL_CreateWindow", cpu::aapcs_call<sdl_create_window>},
    {25, "SDL_DestroyWindow", cpu::aapcs_call<sdl_destroy_window>},
    {26, "SDL_GetWindowDisplayIndex", cpu::aapcs_call<sdl_get_window_display_index>},
    {27, "SDL_GetWindowDisplayMode", cpu::aapcs_call<sdl_get_window_display_mode>},
    {28, "SDL_GetDesktopDisplayMode", cpu::aapcs_call<sdl_get_desktop_display_mode>},
    {29, "SDL_GetWindowFlags", cpu::aapcs_call<sdl_get_window_flags>},
    {30, "SDL_GetWindowSize", cpu::aapcs_call<sdl_get_window_size>},
    {31, "SDL_SetWindowDisplayMode", cpu::aapcs_call<sdl_set_window_display_mode>},
    {32, "SDL_SetWindowFullscreen", cpu::aapcs_call<sdl_set_window_fullscreen>},
    {33, "SDL_SetWindowPosition", cpu::aapcs_call<sdl_set_window_position>},
    {34, "SDL_SetWindowSize", cpu::aapcs_call<sdl_set_window_size>},
    {35, "SDL_ShowCursor", cpu::aapcs_call<sdl_show_cursor>},
    {36, "SDL_DisableScreenSaver", cpu::aapcs_call<sdl_disable_screen_saver>},
    {37, "SDL_ShowSimpleMessageBox", cpu::aapcs_call<sdl_show_simple_message_box>},
    {38, "SDL_GL_CreateContext", cpu::aapcs_call<sdl_gl_create_context>},
    {39, "SDL_GL_DeleteContext", cpu::aapcs_call<sdl_gl_delete_context>},
    {40, "SDL_GL_GetDrawableSize", cpu::aapcs_call<sdl_gl_get_drawable_size>},
    {41, "SDL_GL_LoadLibrary", cpu::aapcs_call<sdl_gl_load_library>},
    {42, "SDL_GL_SetAttribute", cpu::aapcs_call<sdl_gl_set_attribute>},
    {43, "SDL_GL_SetSwapInterval", cpu::aapcs_call<sdl_gl_set_swap_interval>},
    {44, "SDL_GL_SwapWindow", cpu::aapcs_call<sdl_gl_swap_window>},
    {45, "SDL_PollEvent", cpu::aapcs_call<sdl_poll_event>},
    {46, "SDL_WaitEvent", cpu::aapcs_call<sdl_wait_event>},
    {47, "SDL_CreateRGBSurfaceWithFormat", cpu::aapcs_call<create_rgb_surface_with_format>},
    {48, "SDL_CreateRGBSurfaceWithFormatFrom", cpu::aapcs_call<create_rgb_surface_with_format_from>},
    {49, "SDL_FreeSurface", cpu::aapcs_call<free_surface>},
    {50, "SDL_FillRect", cpu::aapcs_call<fill_rect>},
    {51, "SDL_FillRects", cpu::aapcs_call<fill_rects>},
    {52, "SDL_MapRGBA", cpu::aapcs_call<map_rgba>},
    {53, "SDL_SetColorKey", cpu::aapcs_call<set_color_key>},
    {54, "SDL_ConvertSurfaceFormat", cpu::aapcs_call<convert_surface_format>},
    {55, "SDL_SetSurfaceBlendMode", cpu::aapcs_call<set_surface_blend_mode>},
    {56, "SDL_CloseAudioDevice", cpu::aapcs_call<close_audio_device>},
    {57, "SDL_PauseAudioDevice", cpu::aapcs_call<pause_audio_device>},
    {58, "SDL_LockAudioDevice", cpu::aapcs_call<lock_audio_device>},
    {59, "SDL_UnlockAudioDevice", cpu::aapcs_call<unlock_audio_device>},
    {60, "SDL_QueueAudio", cpu::aapcs_call<queue_audio>},
    {61, "SDL_GetQueuedAudioSize", cpu::aapcs_call<get_queued_audio_size>},
    {62, "SDL_NewAudioStream", cpu::aapcs_call<new_audio_stream>},
    {63, "SDL_AudioStreamPut", cpu::aapcs_call<audio_stream_put>},
    {64, "SDL_AudioStreamGet", cpu::aapcs_call<audio_stream_get>},
    {65, "SDL_AudioStreamFlush", cpu::aapcs_call<audio_stream_flush>},
    {66, "SDL_AudioStreamClear", cpu::aapcs_call<audio_stream_clear>},
    {67, "SDL_FreeAudioStream", cpu::aapcs_call<free_audio_stream>},
    {68, "SDL_BuildAudioCVT", cpu::aapcs_call<build_audio_cvt>},
    {69, "SDL_ConvertAudio", cpu::aapcs_call<convert_audio>},
    {70, "SDL_MixAudioFormat", cpu::aapcs_call<mix_audio_format>},
    {71, "host_set_error", cpu::aapcs_call<host_set_error>},
    {72, "host_log", cpu::aapcs_call<host_log>},
    {73, "host_open_audio", cpu::aapcs_call<host_open_audio>},
    {74, "host_audio_wait", cpu::aapcs_call<host_audio_wait>},
    {75, "host_audio_done", cpu::aapcs_call<host_audio_done>},
    {76, "host_load_wav", cpu::aapcs_call<host_load_wav>},
    {77, "host_add_mappings", cpu::aapcs_call<host_add_mappings>},
    {78, "host_free", cpu::aapcs_call<host_free>},
};

// Evaluated by the compiler through the static_assert below. It compares numbers only: a row whose
// name or handler belongs to another call still passes, so check those two by eye when editing a
// row.
constexpr bool numbered_in_order() {
    // Swapping rows 44 and 45 stops this at i = 44, where the number is 45. A row left off the end
    // is caught too: the array keeps its 79 slots, the last one is zero-filled, and its number 0
    // differs from 78.
    for (std::size_t i = 0; i < table_size; ++i)
        if (sdl_table[i].number != i) return false;
    return true;
}
// Without this, a row inserted or removed in the middle would shift the later ones, and the
// guest's stubs would silently reach the wrong functions.
static_assert(numbered_in_order(), "an entry's number is its place in the table");

}  // namespace

// The index is the svc number with 0x100000 already taken off: svc 0x10002c arrives as 44 and runs
// SDL_GL_SwapWindow.
bool serve_sdl(cpu::Thread& thread, std::uint32_t index) {
    // 78 is the last index served. From 79 on, the result is false and the thread is left
    // untouched, so the caller decides what an unknown call means.
    if (index >= table_size) return false;
    const cpu::Entry& e = sdl_table[index];
    // Logged before the handler runs, while the registers still hold the arguments, and so that a
    // call that blocks, such as SDL_WaitEvent, is already named in the log. Only the first four
    // argument words appear; under the AAPCS further ones are on the stack, as with the last
    // arguments of SDL_CreateRGBSurfaceWithFormatFrom.
    if (verbose_level >= 2) {
        const auto& r = thread.regs();
        log_printf("[%d] %s(%x, %x, %x, %x)", thread.tid, e.name, r[0], r[1], r[2], r[3]);
    }
    // The row goes along with the thread because some bridge functions take it as a parameter:
    // fill_rect, for one, puts entry.name in its error texts.
    e.handler(thread, e);
    // True says only that the index had an entry. An SDL failure is not reported here.
    return true;
}

// A view of the static table, not a copy: it stays valid for the whole run, and an element's
// position equals its number.
std::span<const cpu::Entry> sdl_entries() { return sdl_table; }

}  // namespace bridge
