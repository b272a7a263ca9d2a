/* An EGL library for window and context tests: every call goes to the
   host's libEGL, except that OpenGL ES configurations or contexts are
   refused as the variable REFUSING_EGL_MODE says:
     es-window     no configuration that renders OpenGL ES (windows fail)
     es-context    no OpenGL ES context (windows open, contexts fail)
     all-contexts  no context at all
     es-context-then-no-window
                   as es-context, and once an ES context was refused, no
                   configuration at all (a window cannot be made again);
                   the mode lives in the variable, so that it holds across
                   SDL's unloading and loading the library again
     no-window     no configuration at all
   SDL finds the other entry points through this library's dependency. */
#define _GNU_SOURCE
#include <EGL/egl.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static int mode_is(const char* mode) {
    const char* value = getenv("REFUSING_EGL_MODE");
    return value && strcmp(value, mode) == 0;
}

EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size,
                           EGLint* count) {
    static EGLBoolean (*next)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*);
    if (!next)
        next =
            (EGLBoolean(*)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*))dlsym(RTLD_NEXT, "eglChooseConfig");
    if (mode_is("no-window")) {
        *count = 0;
        return EGL_TRUE;
    }
    if (mode_is("es-window"))
        for (const EGLint* a = attributes; a && *a != EGL_NONE; a += 2)
            if (a[0] == EGL_RENDERABLE_TYPE && !(a[1] & EGL_OPENGL_BIT)) {
                *count = 0;
                return EGL_TRUE;
            }
    return next(display, attributes, configs, size, count);
}

EGLContext eglCreateContext(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes) {
    static EGLContext (*next)(EGLDisplay, EGLConfig, EGLContext, const EGLint*);
    if (!next)
        next = (EGLContext(*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*))dlsym(RTLD_NEXT, "eglCreateContext");
    if (mode_is("es-context-then-no-window") && eglQueryAPI() == EGL_OPENGL_ES_API) {
        setenv("REFUSING_EGL_MODE", "no-window", 1);
        return EGL_NO_CONTEXT;
    }
    if (mode_is("all-contexts") || (mode_is("es-context") && eglQueryAPI() == EGL_OPENGL_ES_API)) return EGL_NO_CONTEXT;
    return next(display, config, share, attributes);
}
