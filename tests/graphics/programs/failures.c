/* Guest-side calls that the runtime must refuse or survive, one per mode:
 *
 *   loads       logs a line through host_log and ends with code 0: both
 *               guest libraries were found and loaded.
 *   sdl-svc     executes svc #0x10004f, one past the SDL and host table.
 *   gl-svc      executes svc #0x20008e, one past the GL table.
 *   no-context  calls glReleaseShaderCompiler (which has a substitute) and
 *               then glClear before any GL context exists.
 *   refused     asks for a GL context that the host refuses whatever the
 *               kind, then for one on a window handle that names nothing,
 *               and carries on after both.
 *
 * Usage: failures FOLDER MODE   (FOLDER: the game's folder, unused) */
#include <SDL.h>
#include <GLES2/gl2.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Helpers of the guest-side SDL library, served by the runtime. */
void host_log(const char *text);

/* The ARM-state svc carries the 24-bit numbers (the Thumb one cannot). */
__attribute__((target("arm"), noinline)) static void svc_past_sdl_table(void) { __asm__ volatile("svc #0x10004f"); }
__attribute__((target("arm"), noinline)) static void svc_past_gl_table(void) { __asm__ volatile("svc #0x20008e"); }

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    const char *mode = argc == 3 ? argv[2] : "";
    if (strcmp(mode, "loads") == 0) {
        host_log("guest libraries loaded");
        printf("done\n");
        return 0;
    }
    if (strcmp(mode, "sdl-svc") == 0) {
        printf("before the svc\n");
        svc_past_sdl_table();
        printf("after the svc\n");
        return 0;
    }
    if (strcmp(mode, "gl-svc") == 0) {
        printf("before the svc\n");
        svc_past_gl_table();
        printf("after the svc\n");
        return 0;
    }
    if (strcmp(mode, "no-context") == 0) {
        glReleaseShaderCompiler();
        printf("glReleaseShaderCompiler returned\n");
        glClear(GL_COLOR_BUFFER_BIT);
        printf("glClear returned\n");
        return 0;
    }
    if (strcmp(mode, "refused") == 0) {
        printf("init: %d\n", SDL_Init(SDL_INIT_VIDEO));
        SDL_Window *window = SDL_CreateWindow("refused", 0, 0, 32, 32, SDL_WINDOW_OPENGL);
        printf("window: %#lx\n", (unsigned long)(uintptr_t)window);
        SDL_GLContext context = SDL_GL_CreateContext(window);
        printf("context: %#lx\n", (unsigned long)(uintptr_t)context);
        printf("error: %s\n", SDL_GetError());
        SDL_GLContext unknown = SDL_GL_CreateContext((SDL_Window *)(uintptr_t)0x12340);
        printf("context on an unknown window: %#lx\n", (unsigned long)(uintptr_t)unknown);
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        printf("done\n");
        return 0;
    }
    fprintf(stderr, "usage: failures FOLDER loads|sdl-svc|gl-svc|no-context|refused\n");
    return 2;
}
