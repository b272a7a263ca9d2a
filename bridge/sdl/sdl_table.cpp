// The SDL and host table: 79 entries in the fixed order that the guest-side
// SDL library's stubs use (svc 0x100000 + index).
#include <SDL.h>

#include <array>
#include <atomic>

#include "bridge/guest_call.h"
#include "bridge/sdl/bridge.h"
#include "bridge/sdl/host_helpers.h"
#include "core/log.h"

namespace bridge {

namespace {

// What an entry gives back, for the entries that are not served yet: they
// answer with SDL's own failure value and an SDL error text.
enum class Result { none, status, pointer, count };

struct SdlEntry {
    const char* name;
    Handler handler;  // null: not served yet
    Result result;
};

constexpr std::array<SdlEntry, 79> sdl_table = {{
    {"SDL_Init", nullptr, Result::status},
    {"SDL_InitSubSystem", nullptr, Result::status},
    {"SDL_Quit", nullptr, Result::none},
    {"SDL_WasInit", nullptr, Result::count},
    {"SDL_GetVersion", nullptr, Result::none},
    {"SDL_ClearError", nullptr, Result::none},
    {"SDL_Error", nullptr, Result::status},
    {"SDL_GetError", nullptr, Result::pointer},
    {"SDL_GetCurrentAudioDriver", nullptr, Result::pointer},
    {"SDL_GetCurrentVideoDriver", nullptr, Result::pointer},
    {"SDL_GetHintBoolean", nullptr, Result::count},
    {"SDL_GetTicks", nullptr, Result::count},
    {"SDL_Delay", nullptr, Result::none},
    {"SDL_GetModState", nullptr, Result::count},
    {"SDL_GetKeyFromName", nullptr, Result::count},
    {"SDL_GetKeyName", nullptr, Result::pointer},
    {"SDL_NumJoysticks", nullptr, Result::count},
    {"SDL_IsGameController", nullptr, Result::count},
    {"SDL_JoystickNameForIndex", nullptr, Result::pointer},
    {"SDL_JoystickGetDeviceGUID", nullptr, Result::none},
    {"SDL_JoystickGetGUIDString", nullptr, Result::none},
    {"SDL_GameControllerOpen", nullptr, Result::pointer},
    {"SDL_GameControllerClose", nullptr, Result::none},
    {"SDL_GameControllerName", nullptr, Result::pointer},
    {"SDL_CreateWindow", nullptr, Result::pointer},
    {"SDL_DestroyWindow", nullptr, Result::none},
    {"SDL_GetWindowDisplayIndex", nullptr, Result::status},
    {"SDL_GetWindowDisplayMode", nullptr, Result::status},
    {"SDL_GetDesktopDisplayMode", nullptr, Result::status},
    {"SDL_GetWindowFlags", nullptr, Result::count},
    {"SDL_GetWindowSize", nullptr, Result::none},
    {"SDL_SetWindowDisplayMode", nullptr, Result::status},
    {"SDL_SetWindowFullscreen", nullptr, Result::status},
    {"SDL_SetWindowPosition", nullptr, Result::none},
    {"SDL_SetWindowSize", nullptr, Result::none},
    {"SDL_ShowCursor", nullptr, Result::status},
    {"SDL_DisableScreenSaver", nullptr, Result::none},
    {"SDL_ShowSimpleMessageBox", nullptr, Result::status},
    {"SDL_GL_CreateContext", nullptr, Result::pointer},
    {"SDL_GL_DeleteContext", nullptr, Result::none},
    {"SDL_GL_GetDrawableSize", nullptr, Result::none},
    {"SDL_GL_LoadLibrary", nullptr, Result::status},
    {"SDL_GL_SetAttribute", nullptr, Result::status},
    {"SDL_GL_SetSwapInterval", nullptr, Result::status},
    {"SDL_GL_SwapWindow", nullptr, Result::none},
    {"SDL_PollEvent", nullptr, Result::count},
    {"SDL_WaitEvent", nullptr, Result::count},
    {"SDL_CreateRGBSurfaceWithFormat", nullptr, Result::pointer},
    {"SDL_CreateRGBSurfaceWithFormatFrom", nullptr, Result::pointer},
    {"SDL_FreeSurface", nullptr, Result::none},
    {"SDL_FillRect", nullptr, Result::status},
    {"SDL_FillRects", nullptr, Result::status},
    {"SDL_MapRGBA", nullptr, Result::count},
    {"SDL_SetColorKey", nullptr, Result::status},
    {"SDL_ConvertSurfaceFormat", nullptr, Result::pointer},
    {"SDL_SetSurfaceBlendMode", nullptr, Result::status},
    {"SDL_CloseAudioDevice", nullptr, Result::none},
    {"SDL_PauseAudioDevice", nullptr, Result::none},
    {"SDL_LockAudioDevice", nullptr, Result::none},
    {"SDL_UnlockAudioDevice", nullptr, Result::none},
    {"SDL_QueueAudio", nullptr, Result::status},
    {"SDL_GetQueuedAudioSize", nullptr, Result::count},
    {"SDL_NewAudioStream", nullptr, Result::pointer},
    {"SDL_AudioStreamPut", nullptr, Result::status},
    {"SDL_AudioStreamGet", nullptr, Result::status},
    {"SDL_AudioStreamFlush", nullptr, Result::status},
    {"SDL_AudioStreamClear", nullptr, Result::none},
    {"SDL_FreeAudioStream", nullptr, Result::none},
    {"SDL_BuildAudioCVT", nullptr, Result::status},
    {"SDL_ConvertAudio", nullptr, Result::status},
    {"SDL_MixAudioFormat", nullptr, Result::none},
    {"host_set_error", entry<host_set_error>, Result::none},
    {"host_log", entry<host_log>, Result::none},
    {"host_open_audio", nullptr, Result::status},
    {"host_audio_wait", nullptr, Result::status},
    {"host_audio_done", nullptr, Result::status},
    {"host_load_wav", nullptr, Result::pointer},
    {"host_add_mappings", nullptr, Result::status},
    {"host_free", entry<host_free>, Result::none},
}};

std::array<std::atomic<bool>, sdl_table.size()> reported{};

void not_served(cpu::Thread& thread, std::uint32_t index) {
    const SdlEntry& e = sdl_table[index];
    if (!reported[index].exchange(true)) log_printf("SDL call %s is not served", e.name);
    SDL_SetError("%s is not supported", e.name);
    switch (e.result) {
        case Result::none: break;
        case Result::status: thread.regs()[0] = 0xFFFFFFFF; break;
        case Result::pointer:
        case Result::count: thread.regs()[0] = 0; break;
    }
}

}  // namespace

bool dispatch(cpu::Thread& thread, std::uint32_t index) {
    if (index >= sdl_table.size()) return false;
    const SdlEntry& e = sdl_table[index];
    if (verbose_level >= 2) {
        const auto& r = thread.regs();
        log_printf("[%d] %s(%x, %x, %x, %x)", thread.tid, e.name, r[0], r[1], r[2], r[3]);
    }
    if (e.handler)
        e.handler(thread);
    else
        not_served(thread, index);
    return true;
}

}  // namespace bridge
