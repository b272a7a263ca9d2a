/* Stands in for the game in a demonstration run: a small game-like program
 * on SDL2 and OpenGL ES 2, as the game is one.
 *
 * - It reads a file that the guest root ships in /quillon and keeps a run
 *   counter in a save file under /home, where the game keeps its saves.
 * - It opens a 640x480 window with an OpenGL ES 2 context and draws a moving
 *   scene with one shader program: a square with a checkered texture that
 *   spins and bobs in the middle, and a plain square, the player, that the
 *   game controller drives (the D-pad moves it; A, B, X and Y colour it
 *   green, red, blue and yellow; Start pauses the spin). It prints every
 *   button it sees pressed.
 * - It plays a short tone through an audio device with a callback.
 * - It runs until the Escape key or the window's close, or for the number
 *   of frames that "--frames N" gives, then prints the frame count and rate.
 *
 * Usage: demo FOLDER [--frames N]   (FOLDER: the game's folder, unused) */
#include <SDL.h>
#include <GLES2/gl2.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WIDTH 640
#define HEIGHT 480

static const char data_path[] = "/quillon/demo-data.txt";
static const char save_path[] = "/home/demo-save.txt";

/* ---- files ------------------------------------------------------------------------- */

static void show_data_file(void) {
    char line[256];
    FILE *data = fopen(data_path, "r");
    if (data && fgets(line, sizeof line, data)) {
        line[strcspn(line, "\n")] = '\0';
        printf("demo: %s says \"%s\"\n", data_path, line);
    } else {
        printf("demo: %s is missing or empty\n", data_path);
    }
    if (data) fclose(data);
}

/* The run counter in the save file: read, counted up, written back. */
static int keep_save(void) {
    unsigned runs = 0;
    FILE *save = fopen(save_path, "r");
    if (save) {
        if (fscanf(save, "runs=%u", &runs) != 1) runs = 0;
        fclose(save);
    }
    runs++;
    save = fopen(save_path, "w");
    if (!save || fprintf(save, "runs=%u\n", runs) < 0 || fclose(save) != 0) {
        printf("demo: cannot write %s\n", save_path);
        return 0;
    }
    printf("demo: wrote %s (run %u)\n", save_path, runs);
    return 1;
}

/* ---- the tone ---------------------------------------------------------------------- */

enum { TONE_RATE = 48000, TONE_HZ = 440, TONE_SAMPLES = TONE_RATE * 2 / 5, TONE_FADE = 480 };

static volatile int tone_position; /* samples of the tone written so far */

/* Writes the tone, faded in and out over 10 ms, then silence. */
static void SDLCALL tone_callback(void *userdata, Uint8 *stream, int len) {
    (void)userdata;
    Sint16 *out = (Sint16 *)stream;
    const int count = len / 2;
    int position = tone_position;
    for (int i = 0; i < count; ++i, ++position) {
        float level = 0.0f;
        if (position < TONE_SAMPLES) {
            const int edge = position < TONE_SAMPLES - position ? position : TONE_SAMPLES - position;
            const float fade = edge < TONE_FADE ? (float)edge / TONE_FADE : 1.0f;
            level = 8000.0f * fade * sinf(6.2831853f * TONE_HZ * (float)position / TONE_RATE);
        }
        out[i] = (Sint16)level;
    }
    tone_position = position < TONE_SAMPLES ? position : TONE_SAMPLES;
}

static SDL_AudioDeviceID open_tone(void) {
    SDL_AudioSpec want, have;
    memset(&want, 0, sizeof want);
    memset(&have, 0, sizeof have);
    want.freq = TONE_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = tone_callback;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    if (device == 0) {
        printf("demo: no audio device (%s)\n", SDL_GetError());
        return 0;
    }
    printf("demo: audio device %u: %d Hz, %d channel(s), format %#x, %d samples, driver %s\n", device, have.freq,
           have.channels, have.format, have.samples, SDL_GetCurrentAudioDriver());
    SDL_PauseAudioDevice(device, 0);
    return device;
}

/* ---- the scene --------------------------------------------------------------------- */

static const char vertex_source[] =
    "#version 100\n"
    "attribute vec2 pos;\n"
    "attribute vec2 uv;\n"
    "uniform vec2 offset;\n"
    "uniform vec2 scale;\n"
    "uniform float angle;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    float c = cos(angle), s = sin(angle);\n"
    "    vec2 turned = vec2(c * pos.x - s * pos.y, s * pos.x + c * pos.y);\n"
    "    v_uv = uv;\n"
    "    gl_Position = vec4(turned * scale + offset, 0.0, 1.0);\n"
    "}\n";

static const char fragment_source[] =
    "#version 100\n"
    "precision mediump float;\n"
    "uniform vec4 color;\n"
    "uniform float textured;\n"
    "uniform sampler2D tex;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    gl_FragColor = mix(color, texture2D(tex, v_uv), textured);\n"
    "}\n";

static GLuint compile(GLenum type, const char *source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, NULL);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = "";
        glGetShaderInfoLog(shader, sizeof log, NULL, log);
        printf("demo: shader does not compile: %s\n", log);
    }
    return shader;
}

struct scene {
    GLuint program, buffer, texture;
    GLint offset, scale, angle, color, textured;
};

static int make_scene(struct scene *s) {
    s->program = glCreateProgram();
    glAttachShader(s->program, compile(GL_VERTEX_SHADER, vertex_source));
    glAttachShader(s->program, compile(GL_FRAGMENT_SHADER, fragment_source));
    glBindAttribLocation(s->program, 0, "pos");
    glBindAttribLocation(s->program, 1, "uv");
    glLinkProgram(s->program);
    GLint linked = 0;
    glGetProgramiv(s->program, GL_LINK_STATUS, &linked);
    if (!linked) {
        printf("demo: the shader program does not link\n");
        return 0;
    }
    glUseProgram(s->program);
    s->offset = glGetUniformLocation(s->program, "offset");
    s->scale = glGetUniformLocation(s->program, "scale");
    s->angle = glGetUniformLocation(s->program, "angle");
    s->color = glGetUniformLocation(s->program, "color");
    s->textured = glGetUniformLocation(s->program, "textured");
    glUniform1i(glGetUniformLocation(s->program, "tex"), 0);

    /* One unit square, x, y, u, v per corner, drawn as a triangle strip. */
    static const GLfloat square[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    glGenBuffers(1, &s->buffer);
    glBindBuffer(GL_ARRAY_BUFFER, s->buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof square, square, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), (const void *)0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), (const void *)(2 * sizeof(GLfloat)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);

    /* An 8 x 8 checkerboard of orange and cream, sampled without blending. */
    static GLubyte texels[8 * 8 * 4];
    for (int i = 0; i < 64; ++i) {
        static const GLubyte orange[4] = {255, 140, 0, 255}, cream[4] = {250, 240, 220, 255};
        memcpy(texels + i * 4, ((i % 8) + (i / 8)) % 2 ? orange : cream, 4);
    }
    glGenTextures(1, &s->texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s->texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) printf("demo: GL error %#x while setting up the scene\n", error);
    return error == GL_NO_ERROR;
}

/* A square of half-size `half` pixels centred at (x, y) pixels from the
 * lower left, turned by `angle`; textured, or in `rgb`. */
static void draw_square(const struct scene *s, float x, float y, float half, float angle, const float *rgb) {
    glUniform2f(s->offset, x / (WIDTH / 2) - 1.0f, y / (HEIGHT / 2) - 1.0f);
    glUniform2f(s->scale, half / (WIDTH / 2), half / (HEIGHT / 2));
    glUniform1f(s->angle, angle);
    glUniform1f(s->textured, rgb ? 0.0f : 1.0f);
    if (rgb) glUniform4f(s->color, rgb[0], rgb[1], rgb[2], 1.0f);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

/* ---- the pad ----------------------------------------------------------------------- */

/* SDL's names of the game controller's buttons, by number. */
static const char *const button_names[SDL_CONTROLLER_BUTTON_MAX] = {
    "a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick", "leftshoulder", "rightshoulder",
    "dpup", "dpdown", "dpleft", "dpright",
};

static const char *button_name(int button) {
    return button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX && button_names[button] ? button_names[button] : "?";
}

static void open_pad(void) {
    if (SDL_NumJoysticks() < 1 || !SDL_IsGameController(0)) {
        printf("demo: no game controller\n");
        return;
    }
    SDL_GameController *pad = SDL_GameControllerOpen(0);
    printf("demo: game controller: %s\n", pad ? SDL_GameControllerName(pad) : "(cannot be opened)");
}

struct player {
    float x, y;
    float rgb[3];
    int held; /* the D-pad buttons held, as bits 1 << button */
};

/* What a button press does to the player and the scene. */
static void press(struct player *p, int button, int *spinning) {
    static const float colours[4][3] = {{0.25f, 0.8f, 0.3f}, {0.9f, 0.2f, 0.2f}, {0.3f, 0.5f, 1.0f},
                                        {1.0f, 0.85f, 0.15f}};
    if (button >= SDL_CONTROLLER_BUTTON_A && button <= SDL_CONTROLLER_BUTTON_Y)
        memcpy(p->rgb, colours[button - SDL_CONTROLLER_BUTTON_A], sizeof p->rgb);
    else if (button == SDL_CONTROLLER_BUTTON_START)
        *spinning = !*spinning;
}

static void move(struct player *p) {
    const float step = 6.0f, half = 24.0f;
    if (p->held & (1 << SDL_CONTROLLER_BUTTON_DPAD_LEFT)) p->x -= step;
    if (p->held & (1 << SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) p->x += step;
    if (p->held & (1 << SDL_CONTROLLER_BUTTON_DPAD_DOWN)) p->y -= step;
    if (p->held & (1 << SDL_CONTROLLER_BUTTON_DPAD_UP)) p->y += step;
    p->x = p->x < half ? half : p->x > WIDTH - half ? WIDTH - half : p->x;
    p->y = p->y < half ? half : p->y > HEIGHT - half ? HEIGHT - half : p->y;
}

/* ---- main -------------------------------------------------------------------------- */

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    long frame_limit = 0; /* 0: until Escape or the window's close */
    printf("demo: arguments:");
    for (int i = 0; i < argc; i++) printf(" %s", argv[i]);
    printf("\n");
    for (int i = 2; i + 1 < argc; i++)
        if (strcmp(argv[i], "--frames") == 0) frame_limit = strtol(argv[i + 1], NULL, 10);

    show_data_file();
    if (!keep_save()) return 1;

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_AUDIO) != 0) {
        printf("demo: SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window *window = SDL_CreateWindow("vorn12 demo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WIDTH,
                                          HEIGHT, SDL_WINDOW_OPENGL);
    if (!window) {
        printf("demo: no window (%s)\n", SDL_GetError());
        return 1;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        printf("demo: no GL context (%s)\n", SDL_GetError());
        return 1;
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    printf("demo: window %dx%d on the %s video driver\n", w, h, SDL_GetCurrentVideoDriver());
    printf("demo: GL context: %s, %s\n", glGetString(GL_VERSION), glGetString(GL_RENDERER));
    struct scene scene;
    if (!make_scene(&scene)) return 1;
    open_pad();
    const SDL_AudioDeviceID audio = open_tone();

    struct player player = {WIDTH / 4.0f, HEIGHT / 4.0f, {0.8f, 0.8f, 0.8f}, 0};
    int spinning = 1, quit = 0, tone_reported = 0;
    float angle = 0.0f;
    long frames = 0;
    if (frame_limit > 0)
        printf("demo: drawing %ld frames\n", frame_limit);
    else
        printf("demo: drawing until the Escape key or the window's close\n");
    const Uint32 start = SDL_GetTicks();
    while (!quit && (frame_limit <= 0 || frames < frame_limit)) {
        ++frames;
        if (spinning) angle += 0.02f;
        move(&player);
        glViewport(0, 0, w, h);
        glClearColor(0.1f, 0.12f, 0.2f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        draw_square(&scene, WIDTH / 2.0f, HEIGHT / 2.0f + 30.0f * sinf(frames * 0.05f), 100.0f, angle, NULL);
        draw_square(&scene, player.x, player.y, 24.0f, 0.0f, player.rgb);
        SDL_GL_SwapWindow(window);

        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)) {
                quit = 1;
            } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
                printf("demo: frame %ld: pad button %s pressed\n", frames, button_name(e.cbutton.button));
                player.held |= 1 << e.cbutton.button;
                press(&player, e.cbutton.button, &spinning);
            } else if (e.type == SDL_CONTROLLERBUTTONUP) {
                player.held &= ~(1 << e.cbutton.button);
            }
        }
        if (audio && !tone_reported && tone_position >= TONE_SAMPLES) {
            printf("demo: frame %ld: played a tone of %d Hz, %d samples, through the audio callback\n", frames,
                   TONE_HZ, TONE_SAMPLES);
            tone_reported = 1;
        }
    }
    const Uint32 elapsed = SDL_GetTicks() - start;
    printf("demo: %ld frames in %.2f s (%.1f frames per second)\n", frames, elapsed / 1000.0,
           elapsed ? frames * 1000.0 / elapsed : 0.0);
    if (audio) {
        if (!tone_reported) printf("demo: the tone was cut short after %d samples\n", tone_position);
        SDL_CloseAudioDevice(audio);
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
