/* 10^6 cheap GL calls: glUniform1f and glGetError in turn, on a current
 * OpenGL ES 2 context. Prints the time per call in nanoseconds. */
#include "gl_common.h"

int main(void) {
    open_gl_window(64, 48);
    GLuint p = colour_program();
    GLint loc = glGetUniformLocation(p, "brightness");
    const int calls = 1000000;
    GLenum errors = 0;
    /* A short warm-up: the first call of each command looks its entry up. */
    for (int i = 0; i < 1000; ++i) {
        glUniform1f(loc, (float)(i & 1));
        errors |= glGetError();
    }
    const double start = now_s();
    for (int i = 0; i < calls / 2; ++i) {
        glUniform1f(loc, (float)(i & 1));
        errors |= glGetError();
    }
    const double elapsed = now_s() - start;
    printf("gl calls: %.1f ns per call (errors %#x)\n", elapsed * 1e9 / calls, errors);
    return 0;
}
