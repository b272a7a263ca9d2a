/* A draw-heavy scene: every frame clears a 320 x 240 window and draws 3000
 * small triangles, each after a glUniform2f (its place) and a glUniform4f
 * (its colour), then swaps. Prints frames per second over 60 frames.
 * Built with CLIENT_ARRAYS, the triangle comes from a client-side vertex
 * array instead of a buffer, and every other draw is a glDrawElements with
 * client-side indices. */
#include "gl_common.h"

#define DRAWS 3000
#define FRAMES 60

int main(void) {
    SDL_Window *window = open_gl_window(320, 240);
    GLuint p = colour_program();
    GLint offset = glGetUniformLocation(p, "offset"), color = glGetUniformLocation(p, "color");
    static const GLfloat triangle[] = {-0.02f, -0.02f, 0.02f, -0.02f, 0.0f, 0.02f};
    glEnableVertexAttribArray(0);
#ifdef CLIENT_ARRAYS
    static const GLushort indices[] = {0, 1, 2};
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, triangle);
#else
    GLuint vbo;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, (const void *)0);
#endif
    glUniform1f(glGetUniformLocation(p, "brightness"), 1.0f);
    glViewport(0, 0, 320, 240);
    double start = 0;
    for (int frame = 0; frame <= FRAMES; ++frame) {
        if (frame == 1) start = now_s(); /* frame 0 warms up */
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < DRAWS; ++i) {
            glUniform2f(offset, (i % 60) / 30.0f - 0.98f, (i / 60) / 25.0f - 0.98f);
            glUniform4f(color, (i & 7) / 7.0f, (i & 15) / 15.0f, 0.5f, 1.0f);
#ifdef CLIENT_ARRAYS
            if (i & 1) {
                glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices);
                continue;
            }
#endif
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        SDL_GL_SwapWindow(window);
    }
    const double elapsed = now_s() - start;
    printf("gl scene: %.1f frames per second (%d draws per frame, GL error %#x)\n", FRAMES / elapsed, DRAWS,
           glGetError());
    return 0;
}
