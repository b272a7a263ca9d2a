/* The guest side of SDL audio that is more than a call into the runtime:
 *
 * - SDL_OpenAudioDevice opens the host device through host_open_audio. A
 *   device with a callback comes back with a wait id, and gets an audio
 *   thread of its own that loops: host_audio_wait (blocks until the host's
 *   audio thread asks for bytes, or returns -1 once the device is closed),
 *   the game's callback on this thread's buffer, host_audio_done. The buffer
 *   holds the obtained spec's size, which is what SDL hands a callback.
 *   SDL_CloseAudioDevice is the runtime's own entry: it ends the wait with
 *   -1 and the thread leaves; finished threads are joined at the next open.
 * - SDL_OpenAudio, SDL_PauseAudio and SDL_CloseAudio work on one legacy
 *   device over the same calls; SDL_CloseAudio also joins its thread, so no
 *   callback runs once it has returned.
 * - SDL_LoadWAV_RW reads the whole stream (through the stream's own size
 *   and read functions) and hands the image to host_load_wav, whose sample
 *   block SDL_FreeWAV gives back with host_free. SDL_RWFromConstMem,
 *   SDL_RWFromMem and SDL_RWclose give memory streams of SDL's layout. */
#include <SDL.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Helpers of the runtime's table. host_open_audio answers in r0 (device id)
 * and r1 (wait id): a 64-bit result under the procedure call standard. */
uint64_t host_open_audio(const char *device, int iscapture, const SDL_AudioSpec *desired, SDL_AudioSpec *obtained,
                         int allowed_changes);
int host_audio_wait(int wait_id, void *buffer, int capacity);
void host_audio_done(int wait_id);
SDL_AudioSpec *host_load_wav(const void *image, Uint32 length, SDL_AudioSpec *spec, Uint8 **data, Uint32 *data_length);
void host_set_error(const char *text);
void host_free(void *block);

struct audio_thread {
    SDL_AudioDeviceID device;
    int wait_id;
    SDL_AudioCallback callback;
    void *userdata;
    Uint8 *buffer;
    int capacity;
    pthread_t thread;
    int finished; /* set (atomically) by the thread as it leaves */
    struct audio_thread *next;
};

static pthread_mutex_t threads_lock = PTHREAD_MUTEX_INITIALIZER;
static struct audio_thread *threads;
static SDL_AudioDeviceID legacy_device;

static void *audio_thread_main(void *arg) {
    struct audio_thread *t = arg;
    for (;;) {
        const int n = host_audio_wait(t->wait_id, t->buffer, t->capacity);
        if (n < 0) break;
        t->callback(t->userdata, t->buffer, n);
        host_audio_done(t->wait_id);
    }
    __atomic_store_n(&t->finished, 1, __ATOMIC_RELEASE);
    return NULL;
}

static void free_thread(struct audio_thread *t) {
    pthread_join(t->thread, NULL);
    free(t->buffer);
    free(t);
}

/* Joins the threads that have left (their devices are closed); with
 * `device` non-zero, also waits for that device's thread and joins it. */
static void reap_threads(SDL_AudioDeviceID device) {
    pthread_mutex_lock(&threads_lock);
    struct audio_thread **link = &threads;
    while (*link) {
        struct audio_thread *t = *link;
        if ((device != 0 && t->device == device) || __atomic_load_n(&t->finished, __ATOMIC_ACQUIRE)) {
            *link = t->next;
            free_thread(t);
        } else {
            link = &t->next;
        }
    }
    pthread_mutex_unlock(&threads_lock);
}

static int bytes_of(const SDL_AudioSpec *spec) {
    return (int)spec->samples * spec->channels * (int)SDL_AUDIO_BITSIZE(spec->format) / 8;
}

static int start_thread(SDL_AudioDeviceID device, int wait_id, const SDL_AudioSpec *desired, const SDL_AudioSpec *have) {
    struct audio_thread *t = calloc(1, sizeof *t);
    const int capacity = have->size != 0 ? (int)have->size : bytes_of(have);
    if (t) t->buffer = malloc(capacity > 0 ? (size_t)capacity : 1);
    if (!t || !t->buffer) {
        free(t);
        return 0;
    }
    t->device = device;
    t->wait_id = wait_id;
    t->callback = desired->callback;
    t->userdata = desired->userdata;
    t->capacity = capacity;
    if (pthread_create(&t->thread, NULL, audio_thread_main, t) != 0) {
        free(t->buffer);
        free(t);
        return 0;
    }
    pthread_mutex_lock(&threads_lock);
    t->next = threads;
    threads = t;
    pthread_mutex_unlock(&threads_lock);
    return 1;
}

SDL_AudioDeviceID SDL_OpenAudioDevice(const char *device, int iscapture, const SDL_AudioSpec *desired,
                                      SDL_AudioSpec *obtained, int allowed_changes) {
    reap_threads(0);
    if (!desired) {
        host_set_error("Parameter 'desired' is invalid");
        return 0;
    }
    SDL_AudioSpec have;
    memset(&have, 0, sizeof have);
    const uint64_t opened = host_open_audio(device, iscapture, desired, &have, allowed_changes);
    const SDL_AudioDeviceID id = (SDL_AudioDeviceID)opened;
    const int wait_id = (int)(opened >> 32);
    if (id == 0) return 0;
    if (wait_id != 0 && !start_thread(id, wait_id, desired, &have)) {
        SDL_CloseAudioDevice(id);
        host_set_error("Out of memory");
        return 0;
    }
    if (obtained) *obtained = have;
    return id;
}

int SDL_OpenAudio(SDL_AudioSpec *desired, SDL_AudioSpec *obtained) {
    if (legacy_device != 0) {
        host_set_error("Audio device is already opened");
        return -1;
    }
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) return -1;
    SDL_AudioSpec have;
    const SDL_AudioDeviceID id = obtained ? SDL_OpenAudioDevice(NULL, 0, desired, obtained, SDL_AUDIO_ALLOW_ANY_CHANGE)
                                          : SDL_OpenAudioDevice(NULL, 0, desired, &have, 0);
    if (id == 0) return -1;
    if (!obtained) {
        desired->size = have.size;
        desired->silence = have.silence;
    }
    legacy_device = id;
    return 0;
}

void SDL_PauseAudio(int pause_on) {
    if (legacy_device != 0) SDL_PauseAudioDevice(legacy_device, pause_on);
}

void SDL_CloseAudio(void) {
    const SDL_AudioDeviceID id = legacy_device;
    if (id == 0) return;
    legacy_device = 0;
    SDL_CloseAudioDevice(id);
    reap_threads(id);
}

/* ---- Memory streams and WAV images ------------------------------------------------ */

static Sint64 SDLCALL mem_size(SDL_RWops *rw) { return rw->hidden.mem.stop - rw->hidden.mem.base; }

static Sint64 SDLCALL mem_seek(SDL_RWops *rw, Sint64 offset, int whence) {
    Uint8 *from = whence == RW_SEEK_SET ? rw->hidden.mem.base
                  : whence == RW_SEEK_CUR ? rw->hidden.mem.here
                  : whence == RW_SEEK_END ? rw->hidden.mem.stop
                                          : NULL;
    if (!from) {
        host_set_error("Unknown value for 'whence'");
        return -1;
    }
    Sint64 at = (from - rw->hidden.mem.base) + offset;
    if (at < 0) at = 0;
    if (at > mem_size(rw)) at = mem_size(rw);
    rw->hidden.mem.here = rw->hidden.mem.base + at;
    return at;
}

static size_t SDLCALL mem_read(SDL_RWops *rw, void *ptr, size_t size, size_t maxnum) {
    if (size == 0) return 0;
    const size_t left = (size_t)(rw->hidden.mem.stop - rw->hidden.mem.here);
    const size_t count = maxnum < left / size ? maxnum : left / size;
    memcpy(ptr, rw->hidden.mem.here, count * size);
    rw->hidden.mem.here += count * size;
    return count;
}

static size_t SDLCALL mem_write(SDL_RWops *rw, const void *ptr, size_t size, size_t num) {
    if (rw->type == SDL_RWOPS_MEMORY_RO || size == 0) {
        if (rw->type == SDL_RWOPS_MEMORY_RO) host_set_error("Can't write to read-only memory");
        return 0;
    }
    const size_t left = (size_t)(rw->hidden.mem.stop - rw->hidden.mem.here);
    const size_t count = num < left / size ? num : left / size;
    memcpy(rw->hidden.mem.here, ptr, count * size);
    rw->hidden.mem.here += count * size;
    return count;
}

static int SDLCALL mem_close(SDL_RWops *rw) {
    free(rw);
    return 0;
}

static SDL_RWops *memory_stream(void *mem, int size, Uint32 type) {
    if (!mem || size < 0) {
        host_set_error(!mem ? "Parameter 'mem' is invalid" : "Parameter 'size' is invalid");
        return NULL;
    }
    SDL_RWops *rw = calloc(1, sizeof *rw);
    if (!rw) {
        host_set_error("Out of memory");
        return NULL;
    }
    rw->size = mem_size;
    rw->seek = mem_seek;
    rw->read = mem_read;
    rw->write = mem_write;
    rw->close = mem_close;
    rw->type = type;
    rw->hidden.mem.base = rw->hidden.mem.here = mem;
    rw->hidden.mem.stop = (Uint8 *)mem + size;
    return rw;
}

SDL_RWops *SDL_RWFromConstMem(const void *mem, int size) {
    return memory_stream((void *)mem, size, SDL_RWOPS_MEMORY_RO);
}

SDL_RWops *SDL_RWFromMem(void *mem, int size) { return memory_stream(mem, size, SDL_RWOPS_MEMORY); }

int SDL_RWclose(SDL_RWops *rw) { return rw->close(rw); }

/* The stream's bytes from its position to its end, in one malloc block. */
static Uint8 *read_whole(SDL_RWops *rw, size_t *length) {
    /* Room for the whole stream when it knows its size, and one byte more,
     * so that the read that finds the end needs no second block. */
    size_t size = 0, capacity = 4096;
    Uint8 *data = NULL;
    if (rw->size) {
        const Sint64 total = rw->size(rw);
        if (total > 0 && total < 0x7FFFFFFE) capacity = (size_t)total + 1;
    }
    for (;;) {
        if (!data || size == capacity) {
            if (data) capacity *= 2;
            Uint8 *bigger = realloc(data, capacity);
            if (!bigger) {
                free(data);
                host_set_error("Out of memory");
                return NULL;
            }
            data = bigger;
        }
        const size_t got = rw->read(rw, data + size, 1, capacity - size);
        if (got == 0) break;
        size += got;
    }
    *length = size;
    return data;
}

SDL_AudioSpec *SDL_LoadWAV_RW(SDL_RWops *src, int freesrc, SDL_AudioSpec *spec, Uint8 **audio_buf, Uint32 *audio_len) {
    if (!src) {
        host_set_error("Parameter 'src' is invalid");
        return NULL;
    }
    SDL_AudioSpec *result = NULL;
    if (!spec || !audio_buf || !audio_len) {
        host_set_error(!spec ? "Parameter 'spec' is invalid"
                       : !audio_buf ? "Parameter 'audio_buf' is invalid"
                                    : "Parameter 'audio_len' is invalid");
    } else {
        size_t length = 0;
        Uint8 *image = read_whole(src, &length);
        if (image) result = host_load_wav(image, (Uint32)length, spec, audio_buf, audio_len);
        free(image);
    }
    if (freesrc) SDL_RWclose(src);
    return result;
}

void SDL_FreeWAV(Uint8 *audio_buf) {
    if (audio_buf) host_free(audio_buf);
}
