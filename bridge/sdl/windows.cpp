/*
 * Serves the guest's window, display-mode, message-box and GL-context calls by turning 32-bit
 * handles into host SDL objects and forwarding the call to host SDL. Window requests are adjusted
 * first, and the adjusted arguments are kept in window_params so that the same window can be built
 * a second time. Creation starts on OpenGL ES; if a window or a context cannot be made there,
 * gl_desktop_fallback is set and both creation and later attribute calls follow desktop OpenGL.
 * Output pointers are checked for mapping before anything is written through them.
 */
#include "bridge/sdl/windows.h"

#include <optional>

#include "bridge/gl/gl_bridge.h"
#include "bridge/sdl/bridge.h"
#include "bridge/sdl/guest_refs.h"
#include "bridge/sdl/handle_table.h"
#include "core/entry.h"
#include "core/log.h"

namespace bridge {

std::map<std::uint32_t, WindowParams> window_params;

namespace {

constexpr std::uint32_t fullscreen = SDL_WINDOW_FULLSCREEN;                  // 0x1
// Contains the fullscreen bit, so a test against 0x1 matches both kinds of fullscreen, while
// clearing needs this whole mask: removing 0x1 alone would leave 0x1000 set.
constexpr std::uint32_t fullscreen_desktop = SDL_WINDOW_FULLSCREEN_DESKTOP;  // 0x1001
constexpr std::int32_t centred = SDL_WINDOWPOS_CENTERED;                     // 0x2FFF0000
constexpr const char* game_title = "Vorn Halvek 1+2";

// SDL_SetError returns -1, so callers can set the error text and return the failure code in one
// step.
std::int32_t invalid_window() { return SDL_SetError("Invalid window"); }

// The guest's form of a host display mode. The refresh rate is the paced
// rate when there is one: the game then times itself by the rate it gets.
GuestDisplayMode guest_mode(const SDL_DisplayMode& mode) {
    // With target_fps 30 on a 60 Hz display the guest is told 30; with target_fps 0 it is told 60.
    // The last field is the driver-data pointer, given as 0 because a host pointer means nothing
    // to the guest.
    return {mode.format, mode.w, mode.h, target_fps >= 1 ? target_fps : mode.refresh_rate, 0};
}

// Writes a display mode that the host gave with result 0; the mode pointer
// was checked before the host was asked.
std::int32_t answer_mode(int result, const SDL_DisplayMode& mode, const cpu::GuestOut<GuestDisplayMode>& out) {
    // On a host failure guest memory stays as it was and the host's code goes back. A null pointer
    // skips just the write.
    if (result == 0 && !out.null()) out.write(guest_mode(mode));
    return result;
}

void write_size(cpu::Thread& thread, const cpu::Entry& entry, const cpu::GuestOut<std::int32_t>& w,
                const cpu::GuestOut<std::int32_t>& h, int width, int height) {
    // Both pointers are checked before either is written, so a bad h is reported before w has
    // changed.
    for (const auto* out : {&w, &h})
        if (!out->null() && !out->mapped()) unmapped_guest_memory(thread, entry, out->addr);
    if (!w.null()) w.write(width);
    if (!h.null()) h.write(height);
}

void show_context_failure() {
    // Copied because SDL_GetError returns a pointer into SDL's own buffer, which later SDL calls
    // may overwrite before the box is shown.
    const std::string error = SDL_GetError();
    log_printf("GL context creation failed: %s", error.c_str());
    show_error_box(game_title, "Could not create an OpenGL ES 2 context.\n\n" + error);
}

}  // namespace

SDL_Window* find_window(std::uint32_t handle) { return static_cast<SDL_Window*>(window_handles.find(handle)); }

SDL_Window* create_window(const WindowParams& p) {
    SDL_Window* window = SDL_CreateWindow(p.title.c_str(), p.x, p.y, p.w, p.h, p.flags);
    if (window) return window;
    // A window without the OpenGL flag would gain nothing from another GL library, so its failure
    // is final. Once the fallback is on there is no second try either.
    if ((p.flags & SDL_WINDOW_OPENGL) && !gl_desktop_fallback) {
        // Logged before the switch, whose SDL calls could replace the error text.
        log_printf("SDL_CreateWindow failed: %s", SDL_GetError());
        enter_desktop_gl();
        window = SDL_CreateWindow(p.title.c_str(), p.x, p.y, p.w, p.h, p.flags);
        if (window) return window;
    }
    log_printf("SDL_CreateWindow failed: %s", SDL_GetError());
    return nullptr;
}

void enter_desktop_gl() {
    // The flag is set before the attributes are changed, and the early return keeps a later call
    // from unloading the desktop library that is then in use.
    if (gl_desktop_fallback) return;
    gl_desktop_fallback = true;
    log_printf("OpenGL ES unavailable; using desktop OpenGL 2.1 with shader translation");
    // The next window or context loads the desktop GL library.
    SDL_GL_UnloadLibrary();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
}

std::uint32_t sdl_create_window(const cpu::Entry& entry, cpu::GuestAddr title, std::int32_t x, std::int32_t y,
                                std::int32_t w, std::int32_t h, std::uint32_t flags) {
    log_printf("game requested window %dx%d flags %#x", w, h, flags);
    // Exclusive fullscreen becomes fullscreen on the desktop, which never
    // changes the display mode.
    if (flags & fullscreen) flags |= fullscreen_desktop;
    // Fullscreen bits go and the window becomes resizable and centred. A request that reaches the
    // size of display 0 shrinks to three quarters of it: 1920x1080 on a 1920x1080 desktop becomes
    // 1440x810, while 1280x720 is kept. If the desktop mode cannot be read, the requested size
    // stands.
    if (force_windowed) {
        flags &= ~(fullscreen_desktop | SDL_WINDOW_RESIZABLE);
        SDL_DisplayMode desktop;
        if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && (w >= desktop.w || w < 1 || h >= desktop.h)) {
            w = desktop.w * 3 / 4;
            h = desktop.h * 3 / 4;
        }
        flags |= SDL_WINDOW_RESIZABLE;
        x = y = centred;
    }
    std::optional<std::string> text;
    if (!read_optional_text(entry, title.value, text)) {
        log_printf("SDL_CreateWindow failed: %s", SDL_GetError());
        return 0;
    }
    // The default title is used when there is no text; a title that was read but is empty stays
    // empty.
    WindowParams params{text ? *text : game_title, x, y, w, h, flags};
    SDL_Window* window = create_window(params);
    if (!window) return 0;
    // The handle is made after the host window exists, so a failed creation leaves neither a
    // handle nor parameters behind.
    const std::uint32_t handle = window_handles.add(window);
    window_params[handle] = std::move(params);
    return handle;
}

void sdl_destroy_window(std::uint32_t handle) {
    SDL_Window* window = find_window(handle);
    if (!window) return;
    SDL_DestroyWindow(window);
    window_handles.remove(handle);
}

std::int32_t sdl_get_window_display_index(std::uint32_t handle) {
    SDL_Window* window = find_window(handle);
    return window ? SDL_GetWindowDisplayIndex(window) : invalid_window();
}

std::int32_t sdl_get_window_display_mode(const cpu::Entry& entry, std::uint32_t handle,
                                         cpu::GuestOut<GuestDisplayMode> mode) {
    SDL_Window* window = find_window(handle);
    if (!window) return invalid_window();
    // Checked before the host is asked, so an unmapped pointer fails without a host call.
    if (!mode.null() && !mode.mapped()) return unmapped_failure(entry, mode.addr);
    SDL_DisplayMode host{};
    return answer_mode(SDL_GetWindowDisplayMode(window, &host), host, mode);
}

std::int32_t sdl_get_desktop_display_mode(const cpu::Entry& entry, std::int32_t display,
                                          cpu::GuestOut<GuestDisplayMode> mode) {
    if (!mode.null() && !mode.mapped()) return unmapped_failure(entry, mode.addr);
    SDL_DisplayMode host{};
    return answer_mode(SDL_GetDesktopDisplayMode(display, &host), host, mode);
}

std::uint32_t sdl_get_window_flags(std::uint32_t handle) {
    SDL_Window* window = find_window(handle);
    return window ? SDL_GetWindowFlags(window) : 0;
}

void sdl_get_window_size(cpu::Thread& thread, const cpu::Entry& entry, std::uint32_t handle,
                         cpu::GuestOut<std::int32_t> w, cpu::GuestOut<std::int32_t> h) {
    // An unknown handle writes 0 by 0, since this call has no result to carry an error.
    int width = 0, height = 0;
    if (SDL_Window* window = find_window(handle)) SDL_GetWindowSize(window, &width, &height);
    write_size(thread, entry, w, h, width, height);
}

std::int32_t sdl_set_window_display_mode(const cpu::Entry& entry, std::uint32_t handle,
                                         cpu::GuestIn<GuestDisplayMode> mode) {
    SDL_Window* window = find_window(handle);
    if (!window) return invalid_window();
    // A null mode is passed on as null, which makes SDL fall back to the window's size with the
    // desktop's format and refresh rate.
    if (mode.null()) return SDL_SetWindowDisplayMode(window, nullptr);
    const std::optional<GuestDisplayMode> guest = mode.read();
    if (!guest) return unmapped_failure(entry, mode.addr);
    SDL_DisplayMode host{};  // no driver data
    host.format = guest->format;
    host.w = guest->w;
    host.h = guest->h;
    host.refresh_rate = guest->refresh_rate;
    return SDL_SetWindowDisplayMode(window, &host);
}

std::int32_t sdl_set_window_fullscreen(std::uint32_t handle, std::uint32_t flags) {
    SDL_Window* window = find_window(handle);
    if (!window) return invalid_window();
    // Flags of 0x1 become 0x1001, as at creation; 0 passes through and leaves fullscreen. A forced
    // window turns any request into 0 and still returns the host's result.
    if (force_windowed)
        flags = 0;
    else if (flags & fullscreen)
        flags = fullscreen_desktop;
    return SDL_SetWindowFullscreen(window, flags);
}

void sdl_set_window_position(std::uint32_t handle, std::int32_t x, std::int32_t y) {
    SDL_Window* window = find_window(handle);
    // Ignored for a forced window, so the game cannot undo the placement made in
    // sdl_create_window.
    if (window && !force_windowed) SDL_SetWindowPosition(window, x, y);
}

void sdl_set_window_size(std::uint32_t handle, std::int32_t w, std::int32_t h) {
    SDL_Window* window = find_window(handle);
    if (window && !force_windowed) SDL_SetWindowSize(window, w, h);
}

std::int32_t sdl_show_cursor(std::int32_t toggle) { return SDL_ShowCursor(toggle); }

void sdl_disable_screen_saver() { SDL_DisableScreenSaver(); }

std::int32_t sdl_show_simple_message_box(const cpu::Entry& entry, std::uint32_t flags, cpu::GuestAddr title,
                                         cpu::GuestAddr message, std::uint32_t parent) {
    std::optional<std::string> title_text, message_text;
    // If the title fails, the message is not read.
    if (!read_optional_text(entry, title.value, title_text) || !read_optional_text(entry, message.value, message_text))
        return -1;
    // A missing text is shown as an empty one.
    return SDL_ShowSimpleMessageBox(flags, title_text ? title_text->c_str() : "",
                                    message_text ? message_text->c_str() : "", find_window(parent));
}

std::uint32_t sdl_gl_create_context(std::uint32_t handle) {
    SDL_Window* window = find_window(handle);
    if (!window) {
        // Called for the error text, which show_context_failure then displays.
        invalid_window();
        show_context_failure();
        return 0;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    // Every window of the handle table was made by SDL_CreateWindow, which
    // recorded its parameters.
    if (!context && !gl_desktop_fallback) {
        // The window is made again for desktop OpenGL under the same handle;
        // the game is not told.
        log_printf("ES context failed: %s", SDL_GetError());
        // Destroyed before the switch because an SDL OpenGL window holds a reference to the loaded
        // GL library, which has to be released before another can be loaded.
        SDL_DestroyWindow(window);
        // Drops the dead pointer but keeps the handle number, which rebind gives to the new window
        // below.
        window_handles.forget_object(handle);
        enter_desktop_gl();
        // The fallback is already on, so create_window makes a single attempt here.
        SDL_Window* again = create_window(window_params[handle]);
        if (!again) {
            window_handles.remove(handle);
            show_context_failure();
            return 0;
        }
        window_handles.rebind(handle, again);
        context = SDL_GL_CreateContext(again);
    }
    // Reached after a failure on desktop OpenGL, whether or not the window was just remade. The
    // window stays valid under its handle.
    if (!context) {
        show_context_failure();
        return 0;
    }
    gl_context_created();
    return context_handles.add(context);
}

void sdl_gl_delete_context(std::uint32_t handle) {
    void* context = context_handles.find(handle);
    if (!context) return;
    SDL_GL_DeleteContext(context);
    context_handles.remove(handle);
}

void sdl_gl_get_drawable_size(cpu::Thread& thread, const cpu::Entry& entry, std::uint32_t handle,
                              cpu::GuestOut<std::int32_t> w, cpu::GuestOut<std::int32_t> h) {
    int width = 0, height = 0;
    if (SDL_Window* window = find_window(handle)) SDL_GL_GetDrawableSize(window, &width, &height);
    write_size(thread, entry, w, h, width, height);
}

// The guest's path names a guest library: host SDL loads its own default.
std::int32_t sdl_gl_load_library(cpu::GuestAddr) { return SDL_GL_LoadLibrary(nullptr); }

std::int32_t sdl_gl_set_attribute(std::uint32_t attribute, std::int32_t value) {
    // Logs the value the guest passed, before any override below.
    if (verbose_level != 0) log_printf("SDL_GL_SetAttribute(%u, %d)", attribute, value);
    // On desktop OpenGL the context stays version 2.1 with no profile.
    if (gl_desktop_fallback) {
        // A request for version 2.0 with the ES profile thus reaches the host as 2.1 with profile
        // 0, matching what enter_desktop_gl set.
        if (attribute == SDL_GL_CONTEXT_MAJOR_VERSION) value = 2;
        if (attribute == SDL_GL_CONTEXT_MINOR_VERSION) value = 1;
        if (attribute == SDL_GL_CONTEXT_PROFILE_MASK) value = 0;
    }
    return SDL_GL_SetAttribute(static_cast<SDL_GLattr>(attribute), value);
}

std::int32_t sdl_gl_set_swap_interval(std::int32_t interval) { return SDL_GL_SetSwapInterval(interval); }

void reset_windows() {
    // The handle tables are not touched here. Clearing the flag lets enter_desktop_gl do its work
    // again.
    window_params.clear();
    gl_desktop_fallback = false;
}

}  // namespace bridge
