#include "bridge/sdl/basic_calls.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/gl/gl_bridge.h"
#include "bridge/sdl/bridge.h"
#include "bridge/sdl/guest_refs.h"
#include "bridge/sdl/input.h"
#include "bridge/sdl/windows.h"
#include "core/guest_access.h"
#include "core/guest_heap.h"
#include "core/host_services.h"
#include "core/log.h"

namespace bridge {

namespace {

std::mutex error_buffers_mutex;
std::array<std::uint32_t, error_buffer_count> error_buffers{};
unsigned error_buffer_next = 0;

// The joystick or game-controller subsystem among SDL_Init's flags.
constexpr std::uint32_t pad_flags = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;

}  // namespace

std::int32_t sdl_init(std::uint32_t flags) {
    const int result = SDL_Init(flags);
    // VORN_GL=desktop switches at the game's first SDL_Init, before any
    // window exists, whatever the flags and the result.
    if (force_desktop_gl && !gl_desktop_fallback) enter_desktop_gl();
    if (result == 0 && (flags & pad_flags)) open_virtual_pad();
    if (verbose_level != 0) log_printf("SDL_Init(%#x) = %d", flags, result);
    return result;
}

std::int32_t sdl_init_subsystem(std::uint32_t flags) {
    const int result = SDL_InitSubSystem(flags);
    if (result == 0 && (flags & pad_flags)) open_virtual_pad();
    return result;
}

void sdl_quit() {}

std::uint32_t sdl_was_init(std::uint32_t flags) { return SDL_WasInit(flags); }

void sdl_get_version(cpu::Thread& thread, const cpu::Entry& entry, cpu::GuestOut<SDL_version> version) {
    if (version.null()) return;
    SDL_version v;
    SDL_GetVersion(&v);
    if (!version.write(v)) unmapped_guest_memory(thread, entry, version.addr);
}

void sdl_clear_error() { SDL_ClearError(); }

std::int32_t sdl_error(std::int32_t code) { return SDL_Error(static_cast<SDL_errorcode>(code)); }

cpu::GuestAddr sdl_get_error() {
    // Copied before the lock: SDL's text is the calling thread's own.
    std::array<char, error_buffer_size> copy{};
    if (const char* text = SDL_GetError()) std::strncpy(copy.data(), text, error_buffer_size - 1);
    std::lock_guard lock(error_buffers_mutex);
    if (error_buffers[0] == 0)
        for (auto& buffer : error_buffers) buffer = heap_alloc(error_buffer_size);
    const std::uint32_t buffer = error_buffers[error_buffer_next];
    error_buffer_next = (error_buffer_next + 1) % error_buffer_count;
    // The buffers are the runtime's own heap blocks, mapped for the whole run.
    cpu::copy_to_guest(buffer, copy.data(), error_buffer_size);
    return {buffer};
}

cpu::GuestAddr sdl_get_current_audio_driver() { return {intern_string(SDL_GetCurrentAudioDriver())}; }

cpu::GuestAddr sdl_get_current_video_driver() { return {intern_string(SDL_GetCurrentVideoDriver())}; }

std::int32_t sdl_get_hint_boolean(const cpu::Entry& entry, cpu::GuestAddr name, std::int32_t default_value) {
    // No name, or an unreadable one, names no hint: the default is the
    // answer (host SDL would read through a null name).
    std::optional<std::string> text;
    if (!read_optional_text(entry, name.value, text) || !text) return default_value;
    return SDL_GetHintBoolean(text->c_str(), static_cast<SDL_bool>(default_value));
}

std::uint32_t sdl_get_ticks() { return SDL_GetTicks(); }

// The runtime's own precise sleep; a count of 0 only yields.
void sdl_delay(std::uint32_t milliseconds) { sleep_ns(delay_ns(milliseconds)); }

std::int32_t sdl_get_mod_state() { return SDL_GetModState(); }

std::int32_t sdl_get_key_from_name(const cpu::Entry& entry, cpu::GuestAddr name) {
    std::optional<std::string> text;
    if (!read_optional_text(entry, name.value, text)) return SDLK_UNKNOWN;
    return SDL_GetKeyFromName(text ? text->c_str() : nullptr);
}

cpu::GuestAddr sdl_get_key_name(std::int32_t key) { return {intern_string(SDL_GetKeyName(key))}; }

void reset_basic_calls() {
    std::lock_guard lock(error_buffers_mutex);
    error_buffers.fill(0);
    error_buffer_next = 0;
}

}  // namespace bridge
