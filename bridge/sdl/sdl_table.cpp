// The SDL and host table: 79 entries in the fixed order that the guest-side
// SDL library's stubs use (svc 0x100000 + index).
#include <SDL.h>

#include <array>
#include <atomic>

#include "bridge/sdl/audio.h"
#include "bridge/sdl/bridge.h"
#include "bridge/sdl/host_helpers.h"
#include "core/call_aapcs.h"
#include "core/cpu_thread.h"
#include "core/entry.h"
#include "core/log.h"

namespace bridge {

namespace {

// What an entry gives back, for the entries that are not served yet: they
// answer with SDL's own failure value and an SDL error text.
enum class Result { none, status, pointer, count };

constexpr std::size_t table_size = 79;
std::array<std::atomic<bool>, table_size> reported{};

template <Result R>
void not_served(cpu::Thread& thread, const cpu::Entry& e) {
    if (!reported[e.number].exchange(true)) log_printf("SDL call %s is not served", e.name);
    SDL_SetError("%s is not supported", e.name);
    if constexpr (R == Result::status) thread.regs()[0] = 0xFFFFFFFF;
    if constexpr (R == Result::pointer || R == Result::count) thread.regs()[0] = 0;
}

constexpr auto none = not_served<Result::none>;
constexpr auto status = not_served<Result::status>;
constexpr auto pointer = not_served<Result::pointer>;
constexpr auto count = not_served<Result::count>;

// svc 0x100000 + number.
constexpr cpu::Entry sdl_table[table_size] = {
    {0, "SDL_Init", status},
    {1, "SDL_InitSubSystem", status},
    {2, "SDL_Quit", none},
    {3, "SDL_WasInit", count},
    {4, "SDL_GetVersion", none},
    {5, "SDL_ClearError", none},
    {6, "SDL_Error", status},
    {7, "SDL_GetError", pointer},
    {8, "SDL_GetCurrentAudioDriver", pointer},
    {9, "SDL_GetCurrentVideoDriver", pointer},
    {10, "SDL_GetHintBoolean", count},
    {11, "SDL_GetTicks", count},
    {12, "SDL_Delay", none},
    {13, "SDL_GetModState", count},
    {14, "SDL_GetKeyFromName", count},
    {15, "SDL_GetKeyName", pointer},
    {16, "SDL_NumJoysticks", count},
    {17, "SDL_IsGameController", count},
    {18, "SDL_JoystickNameForIndex", pointer},
    {19, "SDL_JoystickGetDeviceGUID", none},
    {20, "SDL_JoystickGetGUIDString", none},
    {21, "SDL_GameControllerOpen", pointer},
    {22, "SDL_GameControllerClose", none},
    {23, "SDL_GameControllerName", pointer},
    {24, "SDL_CreateWindow", pointer},
    {25, "SDL_DestroyWindow", none},
    {26, "SDL_GetWindowDisplayIndex", status},
    {27, "SDL_GetWindowDisplayMode", status},
    {28, "SDL_GetDesktopDisplayMode", status},
    {29, "SDL_GetWindowFlags", count},
    {30, "SDL_GetWindowSize", none},
    {31, "SDL_SetWindowDisplayMode", status},
    {32, "SDL_SetWindowFullscreen", status},
    {33, "SDL_SetWindowPosition", none},
    {34, "SDL_SetWindowSize", none},
    {35, "SDL_ShowCursor", status},
    {36, "SDL_DisableScreenSaver", none},
    {37, "SDL_ShowSimpleMessageBox", status},
    {38, "SDL_GL_CreateContext", pointer},
    {39, "SDL_GL_DeleteContext", none},
    {40, "SDL_GL_GetDrawableSize", none},
    {41, "SDL_GL_LoadLibrary", status},
    {42, "SDL_GL_SetAttribute", status},
    {43, "SDL_GL_SetSwapInterval", status},
    {44, "SDL_GL_SwapWindow", none},
    {45, "SDL_PollEvent", count},
    {46, "SDL_WaitEvent", count},
    {47, "SDL_CreateRGBSurfaceWithFormat", pointer},
    {48, "SDL_CreateRGBSurfaceWithFormatFrom", pointer},
    {49, "SDL_FreeSurface", none},
    {50, "SDL_FillRect", status},
    {51, "SDL_FillRects", status},
    {52, "SDL_MapRGBA", count},
    {53, "SDL_SetColorKey", status},
    {54, "SDL_ConvertSurfaceFormat", pointer},
    {55, "SDL_SetSurfaceBlendMode", status},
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
    {77, "host_add_mappings", status},
    {78, "host_free", cpu::aapcs_call<host_free>},
};

constexpr bool numbered_in_order() {
    for (std::size_t i = 0; i < table_size; ++i)
        if (sdl_table[i].number != i) return false;
    return true;
}
static_assert(numbered_in_order(), "an entry's number is its place in the table");

}  // namespace

bool serve_sdl(cpu::Thread& thread, std::uint32_t index) {
    if (index >= table_size) return false;
    const cpu::Entry& e = sdl_table[index];
    if (verbose_level >= 2) {
        const auto& r = thread.regs();
        log_printf("[%d] %s(%x, %x, %x, %x)", thread.tid, e.name, r[0], r[1], r[2], r[3]);
    }
    e.handler(thread, e);
    return true;
}

std::span<const cpu::Entry> sdl_entries() { return sdl_table; }

void reset_sdl_reports() {
    for (auto& flag : reported) flag = false;
}

}  // namespace bridge
