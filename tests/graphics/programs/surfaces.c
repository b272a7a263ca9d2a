/* Software surfaces: their fields, a fill with a mapped colour, a
 * conversion to another pixel format and a size the runtime refuses.
 * Prints one line per answer; the line whose answer the runtime gives
 * differently from the host's SDL on purpose says so in its name. That is
 * the 65536x16385 request, made only when asked for with "huge": the
 * runtime refuses it before allocating anything, where a 64-bit host SDL
 * may allocate and clear its 4 GiB.
 *
 * Usage: surfaces FOLDER [huge]   (FOLDER: the game's folder, unused) */
#include <SDL.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static Uint32 pixel(const SDL_Surface *s, int x, int y) {
    return *(const Uint32 *)((const Uint8 *)s->pixels + y * s->pitch + x * 4);
}

static void print_surface(const char *what, const SDL_Surface *s) {
    printf("%s: %dx%d, pitch %d, refcount %d, format %#x, %d bytes and %d bits per pixel, masks %08x %08x %08x %08x\n",
           what, s->w, s->h, s->pitch, s->refcount, s->format->format, s->format->BytesPerPixel,
           s->format->BitsPerPixel, s->format->Rmask, s->format->Gmask, s->format->Bmask, s->format->Amask);
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, 100, 50, 32, SDL_PIXELFORMAT_ABGR8888);
    if (!s) {
        printf("surface: 0 (%s)\n", SDL_GetError());
        return 1;
    }
    print_surface("abgr", s);
    printf("abgr pixels before the fill: %08x %08x\n", pixel(s, 0, 0), pixel(s, 99, 49));

    const Uint32 colour = SDL_MapRGBA(s->format, 0x11, 0x22, 0x33, 0x44);
    printf("mapped 11 22 33 44: %08x\n", colour);
    SDL_Rect r = {10, 5, 20, 10};
    printf("fill: %d\n", SDL_FillRect(s, &r, colour));
    printf("abgr pixel 15,8 (inside): %08x\n", pixel(s, 15, 8));
    printf("abgr pixel 29,14 (last inside): %08x\n", pixel(s, 29, 14));
    printf("abgr pixel 30,8 (right of it): %08x\n", pixel(s, 30, 8));
    printf("abgr pixel 15,15 (below it): %08x\n", pixel(s, 15, 15));

    SDL_Surface *c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    if (!c) {
        printf("converted: 0 (%s)\n", SDL_GetError());
        return 1;
    }
    print_surface("argb", c);
    printf("argb pixel 15,8 (inside): %08x\n", pixel(c, 15, 8));
    printf("argb pixel 0,0 (outside): %08x\n", pixel(c, 0, 0));
    SDL_FreeSurface(c);
    SDL_FreeSurface(s);

    if (argc == 3 && strcmp(argv[2], "huge") == 0) {
        SDL_ClearError();
        SDL_Surface *huge = SDL_CreateRGBSurfaceWithFormat(0, 65536, 16385, 32, SDL_PIXELFORMAT_ABGR8888);
        printf("65536x16385 surface (runtime's own): %d, error set %d\n", huge != NULL, SDL_GetError()[0] != 0);
        if (huge) SDL_FreeSurface(huge);
    }
    printf("done\n");
    return 0;
}
