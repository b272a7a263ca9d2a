/* An EGL library for the tests that forwards every call to the host's
 * libEGL.so.1 but refuses to create OpenGL ES contexts, so that SDL, given it
 * as SDL_VIDEO_EGL_DRIVER, opens windows and makes desktop OpenGL contexts
 * only. With REFUSE_GL_CONTEXTS=all in the environment it refuses desktop
 * contexts too. A refused eglCreateContext answers EGL_NO_CONTEXT, and the
 * next eglGetError EGL_BAD_MATCH. */
#define _GNU_SOURCE
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Looks up one entry of the host's EGL library, opening the library on the first call and keeping
   the handle for the life of the process, so the pointers callers store stay valid. It never
   returns NULL: a missing entry ends the process, which is why no caller checks the result. */
static void *real(const char *name) {
    static void *lib;
    /* RTLD_LOCAL keeps the host's symbols out of the global scope, where they would share names
       with the functions defined here. */
    if (!lib) lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    /* Searching through the handle finds the host's function and not the one of the same name in
       this library, which would call itself without end. */
    void *f = lib ? dlsym(lib, name) : NULL;
    if (!f) {
        /* A failed dlopen also ends up here, so the message can mean that the library itself did
           not load. */
        fprintf(stderr, "refusing_egl: the host's libEGL.so.1 has no %s\n", name);
        abort();
    }
    return f;
}

/* Defines one exported EGL function that passes its arguments straight on. params serves twice, as
   the parameter list and in the pointer's type, and args must repeat its names in the same order,
   brackets included. For eglSwapInterval, #name becomes "eglSwapInterval" and the body ends in
   forward_to (d, i). The lookup waits for the first call, so an entry the host lacks does no harm
   until it is used. */
#define FORWARD(ret, name, params, args)                                 \
    ret EGLAPIENTRY name params {                                        \
        static ret(EGLAPIENTRY * forward_to) params;                     \
        if (!forward_to) forward_to = (ret(EGLAPIENTRY *) params)real(#name); \
        return forward_to args;                                          \
    }

/* The error of a refusal not yet reported; EGL_SUCCESS means there is none. eglCreateContext sets
   it and eglGetError takes it back. */
static EGLint refused_error = EGL_SUCCESS;

FORWARD(EGLBoolean, eglBindAPI, (EGLenum api), (api))
FORWARD(EGLBoolean, eglBindTexImage, (EGLDisplay d, EGLSurface s, EGLint b), (d, s, b))
FORWARD(EGLBoolean, eglChooseConfig, (EGLDisplay d, const EGLint *a, EGLConfig *c, EGLint n, EGLint *m),
        (d, a, c, n, m))
FORWARD(EGLint, eglClientWaitSync, (EGLDisplay d, EGLSync s, EGLint f, EGLTime t), (d, s, f, t))
FORWARD(EGLBoolean, eglCopyBuffers, (EGLDisplay d, EGLSurface s, EGLNativePixmapType p), (d, s, p))
FORWARD(EGLSurface, eglCreatePbufferFromClientBuffer,
        (EGLDisplay d, EGLenum t, EGLClientBuffer b, EGLConfig c, const EGLint *a), (d, t, b, c, a))
FORWARD(EGLSurface, eglCreatePbufferSurface, (EGLDisplay d, EGLConfig c, const EGLint *a), (d, c, a))
FORWARD(EGLSurface, eglCreatePixmapSurface, (EGLDisplay d, EGLConfig c, EGLNativePixmapType p, const EGLint *a),
        (d, c, p, a))
FORWARD(EGLSurface, eglCreatePlatformPixmapSurface, (EGLDisplay d, EGLConfig c, void *p, const EGLAttrib *a),
        (d, c, p, a))
FORWARD(EGLSurface, eglCreatePlatformWindowSurface, (EGLDisplay d, EGLConfig c, void *w, const EGLAttrib *a),
        (d, c, w, a))
FORWARD(EGLSync, eglCreateSync, (EGLDisplay d, EGLenum t, const EGLAttrib *a), (d, t, a))
FORWARD(EGLSurface, eglCreateWindowSurface, (EGLDisplay d, EGLConfig c, EGLNativeWindowType w, const EGLint *a),
        (d, c, w, a))
FORWARD(EGLBoolean, eglDestroyContext, (EGLDisplay d, EGLContext c), (d, c))
FORWARD(EGLBoolean, eglDestroySurface, (EGLDisplay d, EGLSurface s), (d, s))
FORWARD(EGLBoolean, eglDestroySync, (EGLDisplay d, EGLSync s), (d, s))
FORWARD(EGLBoolean, eglGetConfigAttrib, (EGLDisplay d, EGLConfig c, EGLint a, EGLint *v), (d, c, a, v))
FORWARD(EGLBoolean, eglGetConfigs, (EGLDisplay d, EGLConfig *c, EGLint n, EGLint *m), (d, c, n, m))
FORWARD(EGLContext, eglGetCurrentContext, (void), ())
FORWARD(EGLDisplay, eglGetCurrentDisplay, (void), ())
FORWARD(EGLSurface, eglGetCurrentSurface, (EGLint r), (r))
FORWARD(EGLDisplay, eglGetDisplay, (EGLNativeDisplayType d), (d))
FORWARD(EGLDisplay, eglGetPlatformDisplay, (EGLenum p, void *d, const EGLAttrib *a), (p, d, a))
FORWARD(EGLBoolean, eglGetSyncAttrib, (EGLDisplay d, EGLSync s, EGLint a, EGLAttrib *v), (d, s, a, v))
FORWARD(EGLBoolean, eglInitialize, (EGLDisplay d, EGLint *major, EGLint *minor), (d, major, minor))
FORWARD(EGLBoolean, eglMakeCurrent, (EGLDisplay d, EGLSurface w, EGLSurface r, EGLContext c), (d, w, r, c))
FORWARD(EGLenum, eglQueryAPI, (void), ())
FORWARD(EGLBoolean, eglQueryContext, (EGLDisplay d, EGLContext c, EGLint a, EGLint *v), (d, c, a, v))
FORWARD(const char *, eglQueryString, (EGLDisplay d, EGLint n), (d, n))
FORWARD(EGLBoolean, eglQuerySurface, (EGLDisplay d, EGLSurface s, EGLint a, EGLint *v), (d, s, a, v))
FORWARD(EGLBoolean, eglReleaseTexImage, (EGLDisplay d, EGLSurface s, EGLint b), (d, s, b))
FORWARD(EGLBoolean, eglReleaseThread, (void), ())
FORWARD(EGLBoolean, eglSurfaceAttrib, (EGLDisplay d, EGLSurface s, EGLint a, EGLint v), (d, s, a, v))
FORWARD(EGLBoolean, eglSwapBuffers, (EGLDisplay d, EGLSurface s), (d, s))
FORWARD(EGLBoolean, eglSwapInterval, (EGLDisplay d, EGLint i), (d, i))
FORWARD(EGLBoolean, eglTerminate, (EGLDisplay d), (d))
FORWARD(EGLBoolean, eglWaitClient, (void), ())
FORWARD(EGLBoolean, eglWaitGL, (void), ())
FORWARD(EGLBoolean, eglWaitNative, (EGLint e), (e))
FORWARD(EGLBoolean, eglWaitSync, (EGLDisplay d, EGLSync s, EGLint f), (d, s, f))

EGLContext EGLAPIENTRY eglCreateContext(EGLDisplay d, EGLConfig c, EGLContext share, const EGLint *attribs) {
    static EGLContext(EGLAPIENTRY * f)(EGLDisplay, EGLConfig, EGLContext, const EGLint *);
    if (!f) f = (EGLContext(EGLAPIENTRY *)(EGLDisplay, EGLConfig, EGLContext, const EGLint *))real("eglCreateContext");
    /* Read on every call, so a change to the environment counts from the next context on. An unset
       variable gives NULL, hence the test before strcmp. */
    const char *refuse = getenv("REFUSE_GL_CONTEXTS");
    /* eglCreateContext has no parameter for the kind of context; the API bound at the time decides
       it. OpenGL ES is EGL's initial binding, so a caller that never called eglBindAPI is refused
       too. */
    if (eglQueryAPI() == EGL_OPENGL_ES_API || (refuse && strcmp(refuse, "all") == 0)) {
        refused_error = EGL_BAD_MATCH;
        return EGL_NO_CONTEXT;
    }
    return f(d, c, share, attribs);
}

EGLint EGLAPIENTRY eglGetError(void) {
    static EGLint(EGLAPIENTRY * f)(void);
    if (!f) f = (EGLint(EGLAPIENTRY *)(void))real("eglGetError");
    if (refused_error != EGL_SUCCESS) {
        const EGLint e = refused_error;
        refused_error = EGL_SUCCESS;
        /* Empties the host's own error as well, since a stale one would otherwise turn up at the
           next call. After a refusal the first call answers EGL_BAD_MATCH and the second whatever
           the host has recorded since. */
        f();
        return e;
    }
    return f();
}

/* The entries SDL asks for by name: ours where we have one. */
__eglMustCastToProperFunctionPointerType EGLAPIENTRY eglGetProcAddress(const char *name) {
    static __eglMustCastToProperFunctionPointerType(EGLAPIENTRY * f)(const char *);
    if (!f) f = (__eglMustCastToProperFunctionPointerType(EGLAPIENTRY *)(const char *))real("eglGetProcAddress");
    /* The host's lookup would hand out its own eglCreateContext, and the refusal would be
       bypassed. */
    if (strcmp(name, "eglCreateContext") == 0) return (__eglMustCastToProperFunctionPointerType)eglCreateContext;
    /* Goes with the line above: the host's eglGetError knows nothing of refused_error. */
    if (strcmp(name, "eglGetError") == 0) return (__eglMustCastToProperFunctionPointerType)eglGetError;
    /* Other names get the host's pointers directly, without the forwarders; eglQueryAPI still sees
       a binding made that way, because the host holds that state. */
    return f(name);
}
