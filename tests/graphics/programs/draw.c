/* Draws one fixed picture with OpenGL ES 2 into a window WIDTH x 48 and
 * prints what GL answers: the strings, the errors after each step, the
 * pixels read back from a framebuffer object and from the window, and a
 * hash over every pixel of the window. The same source runs as a guest under
 * vorn12 and natively on the host's SDL2 and GLESv2, and the two must agree.
 *
 * The picture, in window pixels (x from the left, y from the bottom):
 *   - cleared blue, then a red rectangle cleared under a scissor box at
 *     (4, 4) of 16 x 12;
 *   - a 2 x 2 texture drawn on a quad over x 0.05W..0.45W, y 26..45
 *     (glTexImage2D, nearest sampling, a triangle strip from a VBO);
 *   - a green triangle from a client-side vertex array around (W/2, 8);
 *   - a yellow triangle from the same VBO through glDrawElements with its
 *     indices at a byte offset of an element buffer, around (0.8W, 31);
 *   - a 16 x 16 texture rendered into through a framebuffer object (cyan
 *     with a red lower-left half) drawn on a quad over x 0.675W..0.925W,
 *     y 3..20.
 * The window is read back with GL_PACK_ALIGNMENT as given, into memory that
 * ends exactly where the rows end (the page after it is unmapped), then
 * presented once (the first buffer swap).
 *
 * Usage: draw FOLDER WIDTH PACK_ALIGNMENT   (FOLDER: the game's folder, unused) */
#include <SDL.h>
#include <GLES2/gl2.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "before_hole.h"

#define HEIGHT 48
#define FBO_SIZE 16

static int width;

static void report_error(const char *step) { printf("error after %s: %#x\n", step, glGetError()); }

static GLuint compile(GLenum type, const char *source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, NULL);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    printf("compile %s: %d\n", type == GL_VERTEX_SHADER ? "vertex" : "fragment", ok);
    if (!ok) {
        char log[1024] = "";
        glGetShaderInfoLog(shader, sizeof log, NULL, log);
        printf("shader log: %s\n", log);
    }
    return shader;
}

static const char vertex_source[] =
    "#version 100\n"
    "attribute vec2 pos;\n"
    "attribute vec2 uv;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    v_uv = uv;\n"
    "    gl_Position = vec4(pos, 0.0, 1.0);\n"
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

/* FNV-1a over the visible bytes of each row, bottom row first. */
static uint32_t hash_rows(const uint8_t *pixels, int w, int h, size_t stride) {
    uint32_t hash = 2166136261u;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 4; ++i) hash = (hash ^ pixels[y * stride + i]) * 16777619u;
    return hash;
}

static void print_pixel(const char *name, const uint8_t *pixels, size_t stride, int x, int y) {
    const uint8_t *p = pixels + y * stride + x * 4;
    printf("pixel %s %d %d: %d %d %d %d\n", name, x, y, p[0], p[1], p[2], p[3]);
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc != 4) {
        fprintf(stderr, "usage: draw FOLDER WIDTH PACK_ALIGNMENT\n");
        return 2;
    }
    width = atoi(argv[2]);
    const int alignment = atoi(argv[3]);

    printf("init: %d\n", SDL_Init(SDL_INIT_VIDEO));
    printf("set profile: %d\n", SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES));
    printf("set major: %d\n", SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2));
    printf("set minor: %d\n", SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0));
    SDL_Window *window = SDL_CreateWindow("draw", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, HEIGHT,
                                          SDL_WINDOW_OPENGL);
    if (!window) {
        printf("window: 0 (%s)\n", SDL_GetError());
        return 1;
    }
    printf("window: %#lx\n", (unsigned long)(uintptr_t)window);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        printf("context: 0 (%s)\n", SDL_GetError());
        return 1;
    }
    printf("context: %#lx\n", (unsigned long)(uintptr_t)context);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    printf("drawable: %dx%d\n", w, h);

    const GLubyte *version = glGetString(GL_VERSION);
    printf("GL_VERSION: %s\n", version);
    printf("GL_SHADING_LANGUAGE_VERSION: %s\n", glGetString(GL_SHADING_LANGUAGE_VERSION));
    printf("GL_RENDERER: %s\n", glGetString(GL_RENDERER));
    printf("GL_VERSION again at the same address: %d\n", glGetString(GL_VERSION) == version);
    report_error("strings");

    /* Clears: blue, then red inside the scissor box. */
    glViewport(0, 0, width, HEIGHT);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(4, 4, 16, 12);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    report_error("clears");

    /* One program for every draw: a uniform colour, or the texture. */
    GLuint program = glCreateProgram();
    GLuint vs = compile(GL_VERTEX_SHADER, vertex_source);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_source);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "pos");
    glBindAttribLocation(program, 1, "uv");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    printf("link: %d\n", linked);
    glUseProgram(program);
    const GLint color = glGetUniformLocation(program, "color");
    const GLint textured = glGetUniformLocation(program, "textured");
    const GLint tex = glGetUniformLocation(program, "tex");
    printf("attribute pos: %d, uv: %d\n", glGetAttribLocation(program, "pos"), glGetAttribLocation(program, "uv"));
    printf("uniforms found: %d, unknown uniform: %d\n", color >= 0 && textured >= 0 && tex >= 0,
           glGetUniformLocation(program, "no_such_uniform"));
    glUniform1i(tex, 0);
    report_error("program");

    /* The green triangle from a client-side array. */
    static const GLfloat client_triangle[] = {-0.25f, -0.9f, 0.25f, -0.9f, 0.0f, -0.1f};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, client_triangle);
    glUniform1f(textured, 0.0f);
    glUniform4f(color, 0.0f, 1.0f, 0.0f, 1.0f);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    report_error("client-array triangle");

    /* One VBO: the texture quad (0..3), the yellow triangle (4..6) and the
     * quad that shows the framebuffer object's texture (7..10); each vertex
     * is x, y, u, v. */
    static const GLfloat vertices[] = {
        -0.9f, 0.1f, 0.0f, 0.0f,   -0.1f, 0.1f, 1.0f, 0.0f,   -0.9f, 0.9f, 0.0f, 1.0f,   -0.1f, 0.9f, 1.0f, 1.0f,
        0.3f, 0.1f, 0.0f, 0.0f,    0.9f, 0.1f, 0.0f, 0.0f,    0.6f, 0.9f, 0.0f, 0.0f,
        0.35f, -0.85f, 0.0f, 0.0f, 0.85f, -0.85f, 1.0f, 0.0f, 0.35f, -0.15f, 0.0f, 1.0f, 0.85f, -0.15f, 1.0f, 1.0f,
    };
    /* Three indices that would draw nothing, then the yellow triangle's. */
    static const GLushort indices[] = {9, 9, 9, 4, 5, 6};
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    GLint buffer_size = 0;
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &buffer_size);
    printf("element buffer size: %d, is buffer: %d\n", buffer_size, glIsBuffer(buffers[1]));
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), (const void *)0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), (const void *)(2 * sizeof(GLfloat)));
    glEnableVertexAttribArray(1);
    glUniform4f(color, 1.0f, 1.0f, 0.0f, 1.0f);
    glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, (const void *)(3 * sizeof(GLushort)));
    report_error("element-buffer triangle");

    /* The 2 x 2 texture: magenta, cyan / orange, grey (bottom row first). */
    static const GLubyte texels[] = {255, 0, 255, 255, 0, 255, 255, 255, 255, 128, 0, 255, 128, 128, 128, 255};
    GLuint textures[2];
    glGenTextures(2, textures);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    printf("is texture: %d\n", glIsTexture(textures[0]));
    glUniform1f(textured, 1.0f);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    report_error("textured quad");

    /* Render into a texture through a framebuffer object, read it back,
     * then show it in the window. */
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, FBO_SIZE, FBO_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, NULL);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
    printf("framebuffer status: %#x\n", glCheckFramebufferStatus(GL_FRAMEBUFFER));
    glViewport(0, 0, FBO_SIZE, FBO_SIZE);
    glClearColor(0.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    static const GLfloat half[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, half);
    glUniform1f(textured, 0.0f);
    glUniform4f(color, 1.0f, 0.0f, 0.0f, 1.0f);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    static GLubyte fbo_pixels[FBO_SIZE * FBO_SIZE * 4];
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, FBO_SIZE, FBO_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, fbo_pixels);
    print_pixel("fbo-lower-left", fbo_pixels, FBO_SIZE * 4, 0, 0);
    print_pixel("fbo-inside-half", fbo_pixels, FBO_SIZE * 4, 3, 3);
    print_pixel("fbo-outside-half", fbo_pixels, FBO_SIZE * 4, 12, 12);
    print_pixel("fbo-upper-right", fbo_pixels, FBO_SIZE * 4, FBO_SIZE - 1, FBO_SIZE - 1);
    printf("fbo hash: %08x\n", hash_rows(fbo_pixels, FBO_SIZE, FBO_SIZE, FBO_SIZE * 4));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, HEIGHT);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), (const void *)0);
    glEnableVertexAttribArray(1);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glUniform1f(textured, 1.0f);
    glDrawArrays(GL_TRIANGLE_STRIP, 7, 4);
    report_error("framebuffer object");

    /* The window, read back with the alignment asked for. */
    const size_t row = (size_t)width * 4;
    const size_t stride = (row + alignment - 1) / alignment * alignment;
    uint8_t *pixels = buffer_before_hole(stride * (HEIGHT - 1) + row);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glReadPixels(0, 0, width, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    report_error("read-back");
    print_pixel("corner", pixels, stride, 0, 0);
    print_pixel("top-right", pixels, stride, width - 1, HEIGHT - 1);
    print_pixel("scissor-inside", pixels, stride, 10, 9);
    print_pixel("scissor-last", pixels, stride, 19, 15);
    print_pixel("scissor-right-of", pixels, stride, 20, 15);
    print_pixel("scissor-above", pixels, stride, 19, 16);
    print_pixel("client-triangle", pixels, stride, width / 2, 8);
    print_pixel("element-triangle", pixels, stride, width * 4 / 5, 31);
    print_pixel("texel-0-0", pixels, stride, width * 15 / 100, 31);
    print_pixel("texel-1-0", pixels, stride, width * 35 / 100, 31);
    print_pixel("texel-0-1", pixels, stride, width * 15 / 100, 40);
    print_pixel("texel-1-1", pixels, stride, width * 35 / 100, 40);
    print_pixel("fbo-quad-red", pixels, stride, width * 70 / 100, 5);
    print_pixel("fbo-quad-cyan", pixels, stride, width * 90 / 100, 18);
    printf("window hash: %08x\n", hash_rows(pixels, width, HEIGHT, stride));

    SDL_GL_SwapWindow(window);
    GLint pack = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    printf("pack alignment after the swap: %d\n", pack);
    report_error("swap");

    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(2, textures);
    glDeleteBuffers(2, buffers);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    report_error("deletes");
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    printf("done\n");
    return 0;
}
