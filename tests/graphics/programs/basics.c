/* The basic SDL calls: version, initialisation, drivers, error texts, hints,
 * ticks and delays, key names, the desktop's display mode, a window that
 * cannot be made, and what is left after SDL_Quit. Prints one line per
 * answer; a line whose answer the runtime gives differently from the host's
 * SDL on purpose says so in its name ("... (runtime's own)").
 *
 * Usage: basics FOLDER   (FOLDER: the game's folder, unused) */
#include <SDL.h>
#include <stdint.h>
#include <stdio.h>

static const char *text(const char *s) { return s ? s : "(null)"; }

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    SDL_version v = {0, 0, 0};
    SDL_GetVersion(&v);
    printf("version: %d.%d.%d\n", v.major, v.minor, v.patch);
    SDL_GetVersion(NULL);
    printf("video driver before init: %s\n", text(SDL_GetCurrentVideoDriver()));
    printf("was init before init: %#x\n", SDL_WasInit(0));

    printf("init: %d\n", SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER));
    printf("was init video: %#x\n", SDL_WasInit(SDL_INIT_VIDEO));
    const char *driver = SDL_GetCurrentVideoDriver();
    printf("video driver: %s\n", text(driver));
    printf("video driver again at the same address: %d\n", SDL_GetCurrentVideoDriver() == driver);
    printf("audio driver: %s\n", text(SDL_GetCurrentAudioDriver()));

    SDL_ClearError();
    printf("error after clear: \"%s\"\n", SDL_GetError());
    printf("SDL_Error(SDL_ENOMEM): %d\n", SDL_Error(SDL_ENOMEM));
    const char *first = SDL_GetError();
    printf("error: %s\n", first);
    const char *later[8];
    for (int i = 0; i < 8; ++i) later[i] = SDL_GetError();
    printf("second error text at the first's address (runtime's own): %d\n", later[0] == first);
    printf("ninth error text at the first's address: %d\n", later[7] == first);
    printf("first error text kept: %s\n", first);

    printf("hint minimize on focus loss (runtime's own): %d\n",
           SDL_GetHintBoolean("SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS", SDL_TRUE));
    printf("hint joystick background events (runtime's own): %d\n",
           SDL_GetHintBoolean("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", SDL_FALSE));
    printf("hint unset: %d\n", SDL_GetHintBoolean("SDL_NO_SUCH_HINT", SDL_TRUE));

    const Uint32 t0 = SDL_GetTicks();
    SDL_Delay(20);
    const Uint32 t1 = SDL_GetTicks();
    printf("SDL_Delay(20) took at least 20 ms: %d\n", t1 - t0 >= 20);
    SDL_Delay(0);
    printf("SDL_Delay(0) returned\n");

    const char *names[] = {"A", "Space", "Left Ctrl", "Return", "Keypad Enter", "Escape", "NoSuchKey"};
    for (unsigned i = 0; i < sizeof names / sizeof *names; ++i)
        printf("key from name %s: %#x\n", names[i], SDL_GetKeyFromName(names[i]));
    const SDL_Keycode codes[] = {SDLK_a, SDLK_SPACE, SDLK_LCTRL, SDLK_UP, SDLK_SCANCODE_MASK | 512};
    for (unsigned i = 0; i < sizeof codes / sizeof *codes; ++i)
        printf("key name of %#x: \"%s\"\n", codes[i], SDL_GetKeyName(codes[i]));
    printf("key name again at the same address: %d\n", SDL_GetKeyName(SDLK_LCTRL) == SDL_GetKeyName(SDLK_LCTRL));
    printf("mod state: %#x\n", SDL_GetModState());

    SDL_DisplayMode mode = {0, 0, 0, 0, NULL};
    printf("desktop mode: %d\n", SDL_GetDesktopDisplayMode(0, &mode));
    printf("desktop mode size: %dx%d format %#x\n", mode.w, mode.h, mode.format);
    printf("desktop refresh rate (runtime's own): %d\n", mode.refresh_rate);
    printf("desktop mode of display 7: %d\n", SDL_GetDesktopDisplayMode(7, &mode));

    /* A window this video driver cannot make: no OpenGL in its flags, so no
     * retry with desktop OpenGL either. */
    SDL_Window *vulkan = SDL_CreateWindow("basics", 0, 0, 32, 32, SDL_WINDOW_VULKAN);
    printf("vulkan window: %d\n", vulkan != NULL);
    if (!vulkan) printf("vulkan window error: %s\n", SDL_GetError());
    printf("show cursor: %d\n", SDL_ShowCursor(SDL_QUERY));
    SDL_DisableScreenSaver();

    SDL_Quit();
    printf("ticks after quit kept counting (runtime's own): %d\n", SDL_GetTicks() >= t1);
    printf("was init video after quit (runtime's own): %#x\n", SDL_WasInit(SDL_INIT_VIDEO));
    printf("done\n");
    return 0;
}
