/* Opens a window with a GL context and the first game controller, then runs
 * frames (clear, buffer swap, events) and prints the key and controller
 * events it receives.
 *
 * Modes:
 *   frames N  runs exactly N frames; each event line names the frame whose
 *             swap it followed ("frame 3: key down 32").
 *   live      prints "ready" once the window is up and "focused" once it
 *             has the keyboard focus, then runs until the Escape key comes
 *             up; event lines carry no frame number.
 *
 * Usage: input FOLDER frames N | input FOLDER live   (FOLDER: the game's
 * folder, unused) */
#include <SDL.h>
#include <GLES2/gl2.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void print_event(const char *prefix, const SDL_Event *e) {
    switch (e->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            printf("%skey %s %d%s\n", prefix, e->type == SDL_KEYDOWN ? "down" : "up", e->key.keysym.sym,
                   e->key.repeat ? " repeat" : "");
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            printf("%spad %s %d\n", prefix, e->type == SDL_CONTROLLERBUTTONDOWN ? "down" : "up", e->cbutton.button);
            break;
        case SDL_CONTROLLERAXISMOTION:
            printf("%spad axis %d %d\n", prefix, e->caxis.axis, e->caxis.value);
            break;
        case SDL_CONTROLLERDEVICEADDED:
            printf("%scontroller added %d\n", prefix, e->cdevice.which);
            break;
        case SDL_JOYDEVICEADDED:
            printf("%sjoystick added %d\n", prefix, e->jdevice.which);
            break;
        default:
            break;
    }
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    const int live = argc == 3 && strcmp(argv[2], "live") == 0;
    if (!live && (argc != 4 || strcmp(argv[2], "frames") != 0)) {
        fprintf(stderr, "usage: input FOLDER frames N | input FOLDER live\n");
        return 2;
    }
    const int frames = live ? 0 : atoi(argv[3]);

    printf("init: %d\n", SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER));
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window *window = SDL_CreateWindow("input", 0, 0, 64, 48, SDL_WINDOW_OPENGL);
    if (!window) {
        printf("window: 0 (%s)\n", SDL_GetError());
        return 1;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        printf("context: 0 (%s)\n", SDL_GetError());
        return 1;
    }
    const int joysticks = SDL_NumJoysticks();
    printf("joysticks: %d\n", joysticks);
    if (joysticks > 0) {
        printf("game controller 0: %d\n", SDL_IsGameController(0));
        printf("name 0: %s\n", SDL_JoystickNameForIndex(0));
        SDL_GameController *pad = SDL_GameControllerOpen(0);
        printf("pad handle and name: %#lx %s\n", (unsigned long)(uintptr_t)pad, pad ? SDL_GameControllerName(pad) : "");
    }
    if (live) printf("ready\n");

    int escape_up = 0, focused = 0;
    for (int frame = 1; (live || frame <= frames) && !escape_up; ++frame) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
        char prefix[32] = "";
        if (!live) snprintf(prefix, sizeof prefix, "frame %d: ", frame);
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            print_event(prefix, &e);
            if (e.type == SDL_KEYUP && e.key.keysym.sym == SDLK_ESCAPE) escape_up = 1;
        }
        if (live && !focused && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS)) {
            focused = 1;
            printf("focused\n");
        }
        if (live) SDL_Delay(10);
    }
    printf("done\n");
    return 0;
}
