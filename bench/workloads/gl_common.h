/* Window, context and a one-colour shader program for the GL workloads:
 * an OpenGL ES 2 context on a WIDTH x HEIGHT window, swap interval 0. */
#include <SDL.h>
#include <GLES2/gl2.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* The monotonic clock ignores changes to the system time; only differences between two readings
   mean anything. */
static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static SDL_Window *open_gl_window(int width, int height) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        exit(1);
    }
    /* SDL reads these attributes when it creates the window and context, so they must be set
       first. */
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window *window = SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_OPENGL);
    /* Creating the context also makes it current on this thread, so GL calls work once this
       function returns. */
    if (!window || !SDL_GL_CreateContext(window)) {
        fprintf(stderr, "no GL window: %s\n", SDL_GetError());
        exit(1);
    }
    /* With interval 0 a swap does not wait for the display's refresh, which would otherwise cap
       the measured frame rate. */
    SDL_GL_SetSwapInterval(0);
    return window;
}

/* Does not read the compile status: a shader that failed to compile makes the link fail in
   colour_program(). */
static GLuint shader(GLenum type, const char *source) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &source, NULL);
    glCompileShader(s);
    return s;
}

/* Attribute 0 "pos"; uniforms "offset" (vec2), "color" (vec4) and
 * "brightness" (float). */
static GLuint colour_program(void) {
    GLuint p = glCreateProgram();
    glAttachShader(p, shader(GL_VERTEX_SHADER,
                             "#version 100\n"
                             "attribute vec2 pos;\n"
                             "uniform vec2 offset;\n"
                             "void main() { gl_Position = vec4(pos + offset, 0.0, 1.0); }\n"));
    glAttachShader(p, shader(GL_FRAGMENT_SHADER,
                             "#version 100\n"
                             "precision mediump float;\n"
                             "uniform vec4 color;\n"
                             "uniform float brightness;\n"
                             "void main() { gl_FragColor = color * brightness; }\n"));
    /* A binding takes effect only at the next link, so it must precede glLinkProgram(). */
    glBindAttribLocation(p, 0, "pos");
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        fprintf(stderr, "the program did not link\n");
        exit(1);
    }
    /* glUniform calls act on the program in use, so callers can set uniforms straight away. */
    glUseProgram(p);
    return p;
}
