/* GL calls of a hostile game, which the runtime must refuse without harm to
 * the host: each case ends with a GL error the program reads, or with the
 * runtime ending the run because the memory the call names is not the
 * guest's.
 *
 *   errors      runs every case of the error table on one OpenGL ES 2
 *               context and prints "NAME: ERROR" (the glGetError value
 *               after the call) and, for calls with an output, whether the
 *               output was left alone; then the order in which the
 *               runtime's errors and the driver's are read, and a read-back
 *               after pack skips aimed past the guest space.
 *   fatal CASE  runs one case of the fatal table, printing "CASE at ADDR"
 *               (the guest address the memory starts at) first; the run
 *               must end before the program prints "CASE returned".
 *
 * Usage: refusals FOLDER errors | refusals FOLDER fatal CASE
 *        (FOLDER: the game's folder, unused) */
#include <SDL.h>
#include <GLES2/gl2.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "before_hole.h"

/* Names, formats and types of later GLs that OpenGL ES 2.0 does not know. */
#define PACK_ROW_LENGTH 0x0D02
#define PACK_SKIP_ROWS 0x0D03
#define UNPACK_SKIP_PIXELS 0x0CF4
#define TEXTURE_BORDER_COLOR 0x1004
#define RGBA_INTEGER 0x8D99
#define UNSIGNED_INT_2_10_10_10_REV 0x8368
#define PIXEL_UNPACK_BUFFER 0x88EC
#define COMPUTE_WORK_GROUP_SIZE 0x8267
#define INT_TYPE 0x1404
#define QUADS 0x0007

static GLfloat output[16];
static GLuint texture;

static int output_untouched(void) {
    for (int i = 0; i < 16; ++i)
        if (output[i] != -7.0f) return 0;
    return 1;
}

static void call_pixel_store_row_length(void) { glPixelStorei(PACK_ROW_LENGTH, 0x1000); }
static void call_pixel_store_skip(void) { glPixelStorei(UNPACK_SKIP_PIXELS, 3); }
static void call_get_integer_later_name(void) { glGetIntegerv(PACK_ROW_LENGTH, (GLint *)output); }
static void call_get_float_unknown(void) { glGetFloatv(0x12345678, output); }
static void call_get_attrib_unknown(void) { glGetVertexAttribfv(0, 0x8B4F, output); }
static void call_tex_border_set(void) { glTexParameterfv(GL_TEXTURE_2D, TEXTURE_BORDER_COLOR, output); }
static void call_tex_border_get(void) { glGetTexParameteriv(GL_TEXTURE_2D, TEXTURE_BORDER_COLOR, (GLint *)output); }
static void call_program_work_group(void) {
    glGetProgramiv(glCreateProgram(), COMPUTE_WORK_GROUP_SIZE, (GLint *)output);
}
static void call_tex_image_integer(void) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, RGBA_INTEGER, GL_UNSIGNED_BYTE, output);
}
static void call_tex_sub_image_packed(void) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, UNSIGNED_INT_2_10_10_10_REV, output);
}
static void call_read_pixels_packed(void) { glReadPixels(0, 0, 1, 1, GL_RGBA, UNSIGNED_INT_2_10_10_10_REV, output); }
static void call_bind_unpack_buffer(void) { glBindBuffer(PIXEL_UNPACK_BUFFER, 1); }
static void call_int_vertex_array(void) { glVertexAttribPointer(0, 2, INT_TYPE, GL_FALSE, 0, output); }
static void call_five_components(void) { glVertexAttribPointer(0, 5, GL_FLOAT, GL_FALSE, 0, output); }
static void call_quads(void) { glDrawArrays(QUADS, 0, 4); }
static void call_signed_indices(void) { glDrawElements(GL_TRIANGLES, 3, GL_SHORT, output); }

struct error_case {
    const char *name;
    void (*call)(void);
    int has_output;
};

static const struct error_case error_cases[] = {
    {"pixel store row length", call_pixel_store_row_length, 0},
    {"pixel store skip pixels", call_pixel_store_skip, 0},
    {"integer query of a later name", call_get_integer_later_name, 1},
    {"float query of an unknown name", call_get_float_unknown, 1},
    {"attribute query of an unknown name", call_get_attrib_unknown, 1},
    {"border colour set", call_tex_border_set, 0},
    {"border colour read", call_tex_border_get, 1},
    {"program work-group size", call_program_work_group, 1},
    {"integer image format", call_tex_image_integer, 0},
    {"packed 10-bit image type", call_tex_sub_image_packed, 0},
    {"read-back of a packed 10-bit type", call_read_pixels_packed, 1},
    {"pixel unpack buffer", call_bind_unpack_buffer, 0},
    {"vertex array of ints", call_int_vertex_array, 0},
    {"vertex array of five components", call_five_components, 0},
    {"quads", call_quads, 0},
    {"signed indices", call_signed_indices, 0},
};

/* A program with a vec2 and a mat4 uniform, in use. */
static GLuint program_with_uniforms(void) {
    static const char *vertex = "#version 100\n"
                                "attribute vec2 pos;\n"
                                "uniform vec2 v;\n"
                                "uniform mat4 m;\n"
                                "void main() { gl_Position = m * vec4(pos + v, 0.0, 1.0); }\n";
    static const char *fragment = "#version 100\n"
                                  "precision mediump float;\n"
                                  "void main() { gl_FragColor = vec4(1.0); }\n";
    const char *sources[2] = {vertex, fragment};
    const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    GLuint program = glCreateProgram();
    for (int i = 0; i < 2; ++i) {
        GLuint shader = glCreateShader(types[i]);
        glShaderSource(shader, 1, &sources[i], NULL);
        glCompileShader(shader);
        glAttachShader(program, shader);
    }
    glBindAttribLocation(program, 0, "pos");
    glLinkProgram(program);
    glUseProgram(program);
    return program;
}

static void run_errors(void) {
    for (size_t i = 0; i < sizeof error_cases / sizeof error_cases[0]; ++i) {
        const struct error_case *c = &error_cases[i];
        for (int k = 0; k < 16; ++k) output[k] = -7.0f;
        c->call();
        printf("%s: %#x\n", c->name, glGetError());
        if (c->has_output) printf("%s left its output alone: %d\n", c->name, output_untouched());
    }
    printf("no error left: %#x\n", glGetError());

    /* A uniform's query writes its own values and nothing after them. */
    const GLuint program = program_with_uniforms();
    const GLint v = glGetUniformLocation(program, "v");
    glUniform2f(v, 1.5f, 2.5f);
    for (int k = 0; k < 16; ++k) output[k] = -7.0f;
    glGetUniformfv(program, v, output);
    output[0] -= 1.5f + 7.0f;
    output[1] -= 2.5f + 7.0f;
    printf("uniform query: %#x, only its two values written: %d\n", glGetError(), output_untouched());

    /* The driver's error (a negative line width), then the runtime's twice
     * (kept once), then the driver's again. */
    glLineWidth(-1.0f);
    glPixelStorei(PACK_SKIP_ROWS, 1);
    glPixelStorei(PACK_ROW_LENGTH, 1);
    printf("first error: %#x\n", glGetError());
    glLineWidth(-1.0f);
    printf("second error: %#x\n", glGetError());
    printf("third error: %#x\n", glGetError());
    printf("then: %#x\n", glGetError());

    /* One pixel whose row, were the skips honoured, would land 12 GiB past
     * the buffer, far outside the guest space. */
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t *pixel = buffer_before_hole(4);
    memset(pixel, 0, 4);
    glPixelStorei(PACK_ROW_LENGTH, 0x40000000);
    glPixelStorei(PACK_SKIP_ROWS, 3);
    printf("pack skips: %#x\n", glGetError());
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    printf("read-back: %#x, pixel %d %d %d %d\n", glGetError(), pixel[0], pixel[1], pixel[2], pixel[3]);
}

/* ---- Cases that end the run ----------------------------------------------------------- */

static const GLfloat triangle[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};

static void *bind_without_context(void *arg) {
    (void)arg;
    glBindBuffer(GL_ARRAY_BUFFER, 1);
    return NULL;
}

/* Each returns the guest address that the refused memory starts at. */
/* A client-side array at 0xF0000000 drawn from vertex 0x1000000 on. */
static uintptr_t fatal_client_far(void) {
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, (const void *)0xF0000000u);
    glEnableVertexAttribArray(0);
    return 0xF0000000u + 0x1000000u * 2 * sizeof(GLfloat);
}

static uintptr_t fatal_client_hole(void) {
    uint8_t *array = buffer_before_hole(2 * 2 * sizeof(GLfloat)); /* two vertices of three */
    memcpy(array, triangle, 2 * 2 * sizeof(GLfloat));
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, array);
    glEnableVertexAttribArray(0);
    return (uintptr_t)array;
}

static uintptr_t fatal_indices_top(void) { return 0xFFFFFFF0u; }

static uintptr_t fatal_index_past_array(void) {
    uint8_t *array = buffer_before_hole(3 * 2 * sizeof(GLfloat));
    memcpy(array, triangle, sizeof triangle);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, array);
    glEnableVertexAttribArray(0);
    return (uintptr_t)array;
}

static uintptr_t fatal_null(void) { return 0; }

static uintptr_t fatal_last_page(void) { return (uintptr_t)buffer_before_hole(8); }

/* The other thread binds after this one, so that the command's entry is
 * known (a driver may find no entries on a thread without a context). */
static uintptr_t fatal_bind_elsewhere(void) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    pthread_t t;
    pthread_create(&t, NULL, bind_without_context, NULL);
    pthread_join(t, NULL);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, (const void *)0x10000000u);
    glEnableVertexAttribArray(0);
    return 0x10000000u;
}

static uintptr_t fatal_deleted_buffer(void) {
    GLuint buffer;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, (const void *)0x10000000u);
    glEnableVertexAttribArray(0);
    glDeleteBuffers(1, &buffer);
    return 0x10000000u;
}

static uintptr_t fatal_uniform_last_page(void) {
    program_with_uniforms();
    return (uintptr_t)buffer_before_hole(8);
}

static void get_matrix_uniform(uintptr_t at) {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetUniformfv((GLuint)program, glGetUniformLocation((GLuint)program, "m"), (GLfloat *)at);
}

static void draw_three(uintptr_t at) {
    (void)at;
    glDrawArrays(GL_TRIANGLES, 0, 3);
}
static void draw_top_indices(uintptr_t at) { glDrawElements(GL_TRIANGLES, 16, GL_UNSIGNED_SHORT, (const void *)at); }
static void draw_index_200(uintptr_t at) {
    (void)at;
    static const GLubyte indices[] = {0, 1, 200};
    glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, indices);
}
static void draw_far(uintptr_t at) {
    (void)at;
    glDrawArrays(GL_TRIANGLES, 0x1000000, 3);
}
static void get_viewport_null(uintptr_t at) { glGetIntegerv(GL_VIEWPORT, (GLint *)at); }
static void get_clear_colour(uintptr_t at) { glGetFloatv(GL_COLOR_CLEAR_VALUE, (GLfloat *)at); }
static void get_current_attrib(uintptr_t at) { glGetVertexAttribfv(0, GL_CURRENT_VERTEX_ATTRIB, (GLfloat *)at); }
static void set_attrib_null(uintptr_t at) { glVertexAttrib4fv(0, (const GLfloat *)at); }
static void set_tex_parameter_null(uintptr_t at) { glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (const GLint *)at); }

struct fatal_case {
    const char *name;
    uintptr_t (*prepare)(void);
    void (*call)(uintptr_t at);
};

static const struct fatal_case fatal_cases[] = {
    {"client-far", fatal_client_far, draw_far},
    {"client-hole", fatal_client_hole, draw_three},
    {"indices-top", fatal_indices_top, draw_top_indices},
    {"index-past-array", fatal_index_past_array, draw_index_200},
    {"integers-null", fatal_null, get_viewport_null},
    {"floats-last-page", fatal_last_page, get_clear_colour},
    {"attrib-last-page", fatal_last_page, get_current_attrib},
    {"attrib-values-null", fatal_null, set_attrib_null},
    {"tex-parameter-null", fatal_null, set_tex_parameter_null},
    {"bind-elsewhere", fatal_bind_elsewhere, draw_three},
    {"deleted-buffer", fatal_deleted_buffer, draw_three},
    {"uniform-last-page", fatal_uniform_last_page, get_matrix_uniform},
};

static int run_fatal(const char *name) {
    for (size_t i = 0; i < sizeof fatal_cases / sizeof fatal_cases[0]; ++i) {
        const struct fatal_case *c = &fatal_cases[i];
        if (strcmp(c->name, name) != 0) continue;
        const uintptr_t at = c->prepare();
        printf("%s at %08lx\n", name, (unsigned long)at);
        c->call(at);
        printf("%s returned: %#x\n", name, glGetError());
        return 0;
    }
    fprintf(stderr, "no case %s\n", name);
    return 2;
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    const int errors = argc == 3 && strcmp(argv[2], "errors") == 0;
    const int fatal = argc == 4 && strcmp(argv[2], "fatal") == 0;
    if (!errors && !fatal) {
        fprintf(stderr, "usage: refusals FOLDER errors | refusals FOLDER fatal CASE\n");
        return 2;
    }
    SDL_Init(SDL_INIT_VIDEO);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window *window = SDL_CreateWindow("refusals", 0, 0, 32, 32, SDL_WINDOW_OPENGL);
    if (!window || !SDL_GL_CreateContext(window)) {
        printf("no GL window: %s\n", SDL_GetError());
        return 1;
    }
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, NULL);
    printf("set-up: %#x\n", glGetError());
    if (errors) {
        run_errors();
        printf("done\n");
        return 0;
    }
    return run_fatal(argv[3]);
}
