/* SDL audio, one mode per run; prints one line per answer.
 *
 *   callback  opens a device at 48000 Hz, S16, 2 channels, 512 samples with
 *             a callback that writes a counter sequence (16-bit words 1, 2,
 *             ..., 65535, 1, ...: never 0, which is silence), plays until
 *             CALLBACKS callbacks have run and closes the device.
 *   queue     the same device without a callback: queues CALLBACKS device
 *             buffers of the same counter sequence, plays them out and
 *             closes the device.
 *   legacy    the callback mode through SDL_OpenAudio, SDL_PauseAudio and
 *             SDL_CloseAudio; no callback runs after SDL_CloseAudio.
 *   fallback  the callback mode, but it carries on when SDL_Init fails and
 *             prints the audio driver and what SDL_WasInit says about audio
 *             after the device was closed.
 *   formats   a WAV image in memory through SDL_LoadWAV_RW (16-bit mono
 *             samples, then one with an empty data chunk), SDL_BuildAudioCVT
 *             and SDL_ConvertAudio (mono 22050 Hz to stereo 44100 Hz), an
 *             audio stream (to F32 stereo 48000 Hz) and SDL_MixAudioFormat,
 *             printing the lengths and FNV-1a hashes of the bytes.
 *   hostile   calls that host SDL cannot take as they are, each answer
 *             printed: audio stream specs with a rate or a channel count of
 *             0 (and others that SDL refuses), a device with a negative rate
 *             (opened with a callback, then closed), and queueing, stream
 *             puts and mixing on a buffer that a second thread unmaps and
 *             maps again all the while. Under vorn12 only: host SDL itself
 *             divides by zero, hangs or faults on them.
 *
 * Usage: audio FOLDER MODE   (FOLDER: the game's folder, unused) */
#include <SDL.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

enum { CALLBACKS = 24 };

static uint32_t fnv(const void *data, size_t n) {
    const uint8_t *p = data;
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

/* ---- devices ------------------------------------------------------------------------- */

static uint32_t counter;
static volatile int callbacks;
static volatile int odd_lengths;  /* callbacks whose length was not the obtained size */
static int expected_length;

static void fill_counter(Uint8 *out, int len) {
    for (int i = 0; i + 1 < len; i += 2) {
        const Uint16 w = (Uint16)(counter % 65535 + 1);
        ++counter;
        out[i] = (Uint8)w;
        out[i + 1] = (Uint8)(w >> 8);
    }
}

static void SDLCALL counter_callback(void *userdata, Uint8 *stream, int len) {
    if (userdata != &counter || len != expected_length) ++odd_lengths;
    fill_counter(stream, len);
    ++callbacks;
}

static void print_spec(const char *what, const SDL_AudioSpec *s) {
    printf("%s: %d Hz, format %#x, %d channels, %d samples, size %u, silence %d\n", what, s->freq, s->format,
           s->channels, s->samples, s->size, s->silence);
}

static void wanted_spec(SDL_AudioSpec *want, int with_callback) {
    memset(want, 0, sizeof *want);
    want->freq = 48000;
    want->format = AUDIO_S16;
    want->channels = 2;
    want->samples = 512;
    if (with_callback) {
        want->callback = counter_callback;
        want->userdata = &counter;
    }
}

/* Waits (in steps of 5 ms, for at most 20 s) until `done` says so. */
static int wait_until(int (*done)(SDL_AudioDeviceID), SDL_AudioDeviceID id) {
    for (int i = 0; i < 4000; ++i) {
        if (done(id)) return 1;
        SDL_Delay(5);
    }
    return 0;
}

static int enough_callbacks(SDL_AudioDeviceID id) {
    (void)id;
    return callbacks >= CALLBACKS;
}

static int queue_empty(SDL_AudioDeviceID id) { return SDL_GetQueuedAudioSize(id) == 0; }

static int device_mode(const char *mode) {
    const int queue = strcmp(mode, "queue") == 0;
    const int fallback = strcmp(mode, "fallback") == 0;
    const int init = SDL_Init(SDL_INIT_AUDIO);
    if (fallback) {
        printf("init failed: %d\n", init != 0);
    } else {
        printf("init: %d\n", init);
        if (init != 0) return 1;
    }
    SDL_AudioSpec want, have;
    wanted_spec(&want, !queue);
    memset(&have, 0, sizeof have);
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    printf("device: %d\n", id != 0);
    if (id == 0) {
        printf("open error: %s\n", SDL_GetError());
        printf("done\n");
        return 0;
    }
    print_spec("obtained", &have);
    printf("obtained keeps the callback and userdata: %d\n",
           have.callback == want.callback && have.userdata == want.userdata);
    expected_length = (int)have.size;
    if (queue) {
        const int bytes = CALLBACKS * (int)have.size;
        Uint8 *data = malloc((size_t)bytes);
        fill_counter(data, bytes);
        printf("queue: %d\n", SDL_QueueAudio(id, data, (Uint32)bytes));
        printf("queued before playing: %u\n", SDL_GetQueuedAudioSize(id));
        free(data);
        SDL_PauseAudioDevice(id, 0);
        printf("played out: %d\n", wait_until(queue_empty, id));
        SDL_Delay(30);  /* a device buffer or two of silence after the data */
    } else {
        SDL_PauseAudioDevice(id, 0);
        printf("callbacks arrived: %d\n", wait_until(enough_callbacks, id));
        SDL_LockAudioDevice(id);
        const int seen = callbacks;
        SDL_Delay(20);
        printf("no callback while locked: %d\n", callbacks == seen);
        SDL_UnlockAudioDevice(id);
        printf("callbacks of the obtained size with the userdata: %d\n", odd_lengths == 0);
    }
    SDL_CloseAudioDevice(id);
    if (fallback) {
        const char *driver = SDL_GetCurrentAudioDriver();
        printf("audio driver: %s\n", driver ? driver : "(null)");
        printf("was init audio: %#x\n", SDL_WasInit(SDL_INIT_AUDIO));
    }
    printf("done\n");
    return 0;
}

static int legacy_mode(void) {
    printf("init: %d\n", SDL_Init(SDL_INIT_AUDIO));
    SDL_AudioSpec want;
    wanted_spec(&want, 1);
    printf("open: %d\n", SDL_OpenAudio(&want, NULL));
    print_spec("desired after open", &want);
    expected_length = (int)want.size;
    SDL_AudioSpec again;
    wanted_spec(&again, 1);
    printf("second open: %d\n", SDL_OpenAudio(&again, NULL));
    SDL_PauseAudio(0);
    printf("callbacks arrived: %d\n", wait_until(enough_callbacks, 0));
    SDL_CloseAudio();
    const int seen = callbacks;
    SDL_Delay(40);
    printf("callbacks after close: %d\n", callbacks - seen);
    printf("callbacks of the obtained size with the userdata: %d\n", odd_lengths == 0);
    printf("done\n");
    return 0;
}

/* ---- formats ------------------------------------------------------------------------- */

enum { WAV_SAMPLES = 300 };

static void put32(Uint8 *p, Uint32 v) {
    for (int i = 0; i < 4; ++i) p[i] = (Uint8)(v >> (8 * i));
}

/* A RIFF WAVE image of 16-bit PCM mono at 22050 Hz with `count` samples. */
static size_t make_wav(Uint8 *out, const Sint16 *samples, int count) {
    const Uint32 data_bytes = (Uint32)count * 2;
    memcpy(out, "RIFF", 4);
    put32(out + 4, 36 + data_bytes);
    memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    const Uint8 fmt[16] = {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0};
    memcpy(out + 20, fmt, sizeof fmt);
    memcpy(out + 36, "data", 4);
    put32(out + 40, data_bytes);
    memcpy(out + 44, samples, data_bytes);
    return 44 + data_bytes;
}

static void print_bytes(const char *what, const void *data, size_t n) {
    printf("%s: %zu bytes, hash %08x\n", what, n, fnv(data, n));
}

static int formats_mode(void) {
    printf("init: %d\n", SDL_Init(SDL_INIT_AUDIO));
    /* Host SDL converts with SIMD code from 16-byte boundaries on and with
     * scalar code before them, and the two round differently: every buffer
     * starts at a 64-byte boundary, so that both runs take the same paths. */
    static Sint16 samples[WAV_SAMPLES] __attribute__((aligned(64)));
    for (int i = 0; i < WAV_SAMPLES; ++i) samples[i] = (Sint16)((i * 2731) % 65536 - 32768 + (i & 1) * 77);
    static Uint8 image[44 + 2 * WAV_SAMPLES] __attribute__((aligned(64)));

    /* The WAV image. */
    const size_t image_bytes = make_wav(image, samples, WAV_SAMPLES);
    SDL_AudioSpec spec;
    memset(&spec, 0x5A, sizeof spec);
    Uint8 *buf = NULL;
    Uint32 len = 0;
    SDL_AudioSpec *loaded = SDL_LoadWAV_RW(SDL_RWFromConstMem(image, (int)image_bytes), 1, &spec, &buf, &len);
    printf("wav loaded into the given spec: %d\n", loaded == &spec);
    print_spec("wav", &spec);
    printf("wav callback and userdata null: %d\n", spec.callback == NULL && spec.userdata == NULL);
    printf("wav length: %u\n", len);
    printf("wav samples equal the image's: %d\n", len == sizeof samples && buf && memcmp(buf, samples, len) == 0);
    SDL_FreeWAV(buf);

    const size_t empty_bytes = make_wav(image, samples, 0);
    buf = NULL;
    len = 12345;
    loaded = SDL_LoadWAV_RW(SDL_RWFromConstMem(image, (int)empty_bytes), 1, &spec, &buf, &len);
    printf("empty wav loaded: %d, length %u\n", loaded == &spec, len);
    SDL_FreeWAV(buf);

    memcpy(image, "RIFX", 4);
    buf = NULL;
    loaded = SDL_LoadWAV_RW(SDL_RWFromConstMem(image, (int)empty_bytes), 1, &spec, &buf, &len);
    printf("not a wav: loaded %d, error set %d\n", loaded != NULL, SDL_GetError()[0] != 0);

    /* Conversion: mono 22050 Hz to stereo 44100 Hz. */
    SDL_AudioCVT cvt;
    const int built = SDL_BuildAudioCVT(&cvt, AUDIO_S16, 1, 22050, AUDIO_S16, 2, 44100);
    printf("cvt built: %d, needed %d, len_mult %d, len_ratio %.4f\n", built, cvt.needed, cvt.len_mult, cvt.len_ratio);
    cvt.len = (int)sizeof samples;
    cvt.buf = aligned_alloc(64, ((size_t)cvt.len * (size_t)cvt.len_mult + 63) / 64 * 64);
    memcpy(cvt.buf, samples, sizeof samples);
    printf("convert: %d\n", SDL_ConvertAudio(&cvt));
    print_bytes("converted", cvt.buf, (size_t)cvt.len_cvt);
    free(cvt.buf);

    /* An audio stream to F32 stereo 48000 Hz, fed in two parts. */
    SDL_AudioStream *stream = SDL_NewAudioStream(AUDIO_S16, 1, 22050, AUDIO_F32, 2, 48000);
    printf("stream: %d\n", stream != NULL);
    const int put_first = SDL_AudioStreamPut(stream, samples, 200);
    const int put_second = SDL_AudioStreamPut(stream, samples + 100, 400);
    printf("put: %d %d\n", put_first, put_second);
    printf("flush: %d\n", SDL_AudioStreamFlush(stream));
    static Uint8 out[16384] __attribute__((aligned(64)));
    int total = 0;
    for (int got; (got = SDL_AudioStreamGet(stream, out + total, 1000)) > 0;) total += got;
    print_bytes("streamed", out, (size_t)total);
    SDL_AudioStreamClear(stream);
    printf("after clear: %d\n", SDL_AudioStreamGet(stream, out, 1000));
    SDL_FreeAudioStream(stream);

    /* Mixing, at a middle and at the full volume (which saturates). */
    static Sint16 mix[WAV_SAMPLES] __attribute__((aligned(64)));
    for (int i = 0; i < WAV_SAMPLES; ++i) mix[i] = (Sint16)(20000 - i * 97);
    SDL_MixAudioFormat((Uint8 *)mix, (const Uint8 *)samples, AUDIO_S16, sizeof mix, 64);
    print_bytes("mixed at 64", mix, sizeof mix);
    SDL_MixAudioFormat((Uint8 *)mix, (const Uint8 *)samples, AUDIO_S16, sizeof mix, SDL_MIX_MAXVOLUME);
    print_bytes("mixed at 128", mix, sizeof mix);
    printf("done\n");
    return 0;
}

/* ---- hostile calls ------------------------------------------------------------------ */

static const struct {
    SDL_AudioFormat src_format;
    Uint8 src_channels;
    int src_rate;
    SDL_AudioFormat dst_format;
    Uint8 dst_channels;
    int dst_rate;
} stream_specs[] = {
    {AUDIO_S16, 2, 48000, AUDIO_S16, 2, 0},   {AUDIO_S16, 2, 44100, AUDIO_F32, 1, 0},
    {AUDIO_S16, 0, 48000, AUDIO_S16, 2, 22050}, {AUDIO_S16, 2, 48000, AUDIO_S16, 0, 44100},
    {AUDIO_S16, 0, 0, AUDIO_S16, 0, 0},       {AUDIO_S16, 2, -1, AUDIO_S16, 2, 48000},
    {AUDIO_S16, 9, 48000, AUDIO_S16, 2, 48000}, {AUDIO_S16, 2, 48000, AUDIO_S16, 2, 0x7FFFFFFF},
    {0x1234, 2, 48000, AUDIO_S16, 2, 48000},  {AUDIO_S16, 1, 22050, AUDIO_F32, 2, 48000},
};

enum { HOSTILE_BYTES = 1 << 16, HOSTILE_CALLS = 300 };
static Uint8 *hostile_buffer;
static volatile int hostile_stop;

static void *unmap_and_map(void *unused) {
    (void)unused;
    while (!hostile_stop) {
        munmap(hostile_buffer, HOSTILE_BYTES);
        mmap(hostile_buffer, HOSTILE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    }
    return NULL;
}

static int hostile_mode(void) {
    printf("init: %d\n", SDL_Init(SDL_INIT_AUDIO));
    for (size_t i = 0; i < sizeof stream_specs / sizeof stream_specs[0]; ++i) {
        SDL_ClearError();
        SDL_AudioStream *stream =
            SDL_NewAudioStream(stream_specs[i].src_format, stream_specs[i].src_channels, stream_specs[i].src_rate,
                               stream_specs[i].dst_format, stream_specs[i].dst_channels, stream_specs[i].dst_rate);
        printf("stream %zu: %d (%s)\n", i, stream != NULL, stream ? "" : SDL_GetError());
        if (stream) SDL_FreeAudioStream(stream);
    }

    SDL_AudioSpec want, have;
    wanted_spec(&want, 1);
    want.freq = -1;
    const SDL_AudioDeviceID refused = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    printf("device at -1 Hz: %u (%s)\n", refused, refused ? "" : SDL_GetError());
    if (refused) SDL_CloseAudioDevice(refused);
    printf("closed\n");

    wanted_spec(&want, 0);
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    SDL_AudioStream *stream = SDL_NewAudioStream(AUDIO_S16, 2, 48000, AUDIO_S16, 2, 48000);
    printf("queue device and stream: %d %d\n", id != 0, stream != NULL);
    hostile_buffer = mmap(NULL, 2 * HOSTILE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    static Uint8 mix[HOSTILE_BYTES];
    pthread_t unmapper;
    pthread_create(&unmapper, NULL, unmap_and_map, NULL);
    int queue_odd = 0, put_odd = 0;
    for (int i = 0; i < HOSTILE_CALLS; ++i) {
        const int queued = SDL_QueueAudio(id, hostile_buffer, 4096);
        const int put = SDL_AudioStreamPut(stream, hostile_buffer, 4096);
        SDL_MixAudioFormat(mix, hostile_buffer, AUDIO_S16, HOSTILE_BYTES, 64);
        SDL_MixAudioFormat(hostile_buffer, mix, AUDIO_S16, HOSTILE_BYTES, 64);
        queue_odd += queued != 0 && queued != -1;
        put_odd += put != 0 && put != -1;
    }
    hostile_stop = 1;
    pthread_join(unmapper, NULL);
    printf("queue answers other than 0 and -1: %d\n", queue_odd);
    printf("put answers other than 0 and -1: %d\n", put_odd);
    SDL_FreeAudioStream(stream);
    SDL_CloseAudioDevice(id);
    printf("done\n");
    return 0;
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    const char *mode = argc == 3 ? argv[2] : "";
    if (strcmp(mode, "callback") == 0 || strcmp(mode, "queue") == 0 || strcmp(mode, "fallback") == 0)
        return device_mode(mode);
    if (strcmp(mode, "legacy") == 0) return legacy_mode();
    if (strcmp(mode, "formats") == 0) return formats_mode();
    if (strcmp(mode, "hostile") == 0) return hostile_mode();
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
}
