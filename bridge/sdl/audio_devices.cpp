// Audio devices. A device with a guest callback is fed through a hand-off:
// SDL's audio thread runs audio_callback, which asks the guest's own audio
// thread (waiting in host_audio_wait) for bytes and waits until it reports
// them done (host_audio_done). A device without a callback is fed with
// SDL_QueueAudio.
#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "bridge/sdl/audio.h"
#include "bridge/sdl/guest_refs.h"
#include "core/guest_access.h"
#include "core/host_services.h"
#include "core/log.h"

namespace bridge {

namespace {

struct AudioDev {
    std::int32_t device = 0;
    std::int32_t wait_id = 0;  // 0: no guest callback
    std::mutex mutex;          // guards every field below
    std::condition_variable cond;
    std::uint32_t buffer = 0;
    std::int32_t capacity = 0;
    std::int32_t requested = 0;
    bool request_pending = false;
    bool done = false;
    bool closed = false;
    bool guest_ready = false;
};

std::mutex audio_mutex;  // guards the two tables and next_wait_id, never held with a device's mutex
std::map<std::uint32_t, std::shared_ptr<AudioDev>> audio_devices;
std::map<std::uint32_t, std::shared_ptr<AudioDev>> audio_waits;
std::int32_t next_wait_id = 1;

constexpr auto guest_answer_limit = std::chrono::milliseconds(500);

std::shared_ptr<AudioDev> find(std::map<std::uint32_t, std::shared_ptr<AudioDev>>& table, std::uint32_t key) {
    std::lock_guard lock(audio_mutex);
    auto it = table.find(key);
    return it == table.end() ? nullptr : it->second;
}

}  // namespace

// Runs on SDL's audio thread: fills `stream` from the guest, one request of
// at most the guest buffer's capacity at a time. Whatever the guest does not
// answer in time is silence (zero bytes).
void audio_callback(void* userdata, std::uint8_t* stream, int len) {
    auto* dev = static_cast<AudioDev*>(userdata);
    std::unique_lock lock(dev->mutex);
    int filled = 0;
    while (filled < len) {
        if (!dev->cond.wait_for(lock, guest_answer_limit, [&] { return dev->guest_ready || dev->closed; }) ||
            dev->closed)
            break;
        const int n = std::min(dev->capacity, len - filled);
        if (n < 1) break;  // a guest buffer of no bytes cannot make progress
        dev->requested = n;
        dev->request_pending = true;
        dev->done = false;
        dev->cond.notify_all();
        if (!dev->cond.wait_for(lock, guest_answer_limit, [&] { return dev->done || dev->closed; }) || dev->closed)
            break;
        // What the guest was told to fill: the wait that took the request
        // may have cut it to a smaller buffer than the one it was made for.
        const int answered = std::min(dev->requested, dev->capacity);
        if (answered < 1 || !cpu::copy_from_guest(stream + filled, dev->buffer, static_cast<std::uint32_t>(answered)))
            break;
        filled += answered;
    }
    if (filled < len) std::memset(stream + filled, 0, static_cast<std::size_t>(len - filled));
}

namespace {

void SDLCALL sdl_audio_callback(void* userdata, Uint8* stream, int len) { audio_callback(userdata, stream, len); }

SDL_AudioSpec host_spec(const GuestAudioSpec& g) {
    SDL_AudioSpec h{};
    h.freq = g.freq;
    h.format = g.format;
    h.channels = g.channels;
    h.silence = g.silence;
    h.samples = g.samples;
    h.size = g.size;
    return h;
}

// The default device failed: the dummy driver takes its place, and SDL's
// audio subsystem is initialised again with it, so that what the game asks
// of SDL (SDL_WasInit, a later SDL_InitSubSystem) stays true to the device.
// The hint is set with override priority, since SDL prefers an
// SDL_AUDIODRIVER environment variable to a hint of normal priority, and is
// reset once the driver is chosen.
bool no_device_open() {
    std::lock_guard lock(audio_mutex);
    return audio_devices.empty();
}

bool switch_to_dummy_driver() {
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    const bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    return ok;
}

}  // namespace

std::uint64_t host_open_audio(cpu::GuestText name, std::int32_t capture, cpu::GuestIn<GuestAudioSpec> desired,
                              cpu::GuestOut<GuestAudioSpec> obtained, std::int32_t allowed_changes) {
    const std::optional<GuestAudioSpec> wanted = desired.read();
    if (!wanted) {
        SDL_SetError("host_open_audio: the desired spec is not in mapped memory");
        return 0;
    }
    auto dev = std::make_shared<AudioDev>();
    SDL_AudioSpec want = host_spec(*wanted);
    if (wanted->callback != 0) {
        want.callback = sdl_audio_callback;
        want.userdata = dev.get();
    }
    SDL_AudioSpec have{};
    const char* device_name = name.text ? name.text->c_str() : nullptr;
    SDL_AudioDeviceID id = 0;
    if (wanted->freq < 0) {
        // Host SDL takes a negative rate, and its audio thread then waits
        // for a negative time (for ever) for each buffer, so that the close
        // never returns.
        SDL_SetError("Unsupported audio frequency.");
    } else {
        id = SDL_OpenAudioDevice(device_name, capture, &want, &have, allowed_changes);
        // The dummy driver takes the default device's place only while no
        // device is open: starting SDL's audio again would close them all
        // behind the game's back (a driver with one default device, such as
        // the dummy driver itself, refuses a second open).
        if (id == 0 && capture == 0 && no_device_open()) {
            log_printf("no audio device (%s); continuing without sound", SDL_GetError());
            if (switch_to_dummy_driver()) id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, allowed_changes);
        }
    }
    log_printf("audio: %d Hz, %d ch, format %#x, %d samples -> device %u", have.freq, have.channels, have.format,
               have.samples, id);
    if (id == 0) return 0;

    dev->device = static_cast<std::int32_t>(id);
    if (!obtained.null())
        obtained.write(GuestAudioSpec{have.freq, have.format, have.channels, have.silence, have.samples, 0, have.size,
                                      wanted->callback, wanted->userdata});
    std::uint32_t wait_id = 0;
    {
        std::lock_guard lock(audio_mutex);
        audio_devices[id] = dev;
        if (wanted->callback != 0) {
            dev->wait_id = next_wait_id++;
            wait_id = static_cast<std::uint32_t>(dev->wait_id);
            audio_waits[wait_id] = dev;
        }
    }
    return std::uint64_t{wait_id} << 32 | id;
}

// The request's size is taken with the buffer of this call: a request made
// for an earlier, larger buffer is cut to this one's capacity.
std::int32_t host_audio_wait(std::int32_t wait_id, std::uint32_t buffer, std::int32_t capacity) {
    std::shared_ptr<AudioDev> dev = find(audio_waits, static_cast<std::uint32_t>(wait_id));
    if (!dev) return -1;
    std::unique_lock lock(dev->mutex);
    dev->buffer = buffer;
    dev->capacity = capacity;
    dev->guest_ready = true;
    dev->cond.notify_all();
    dev->cond.wait(lock, [&] { return dev->request_pending || dev->closed; });
    if (dev->closed) return -1;
    dev->request_pending = false;
    dev->requested = std::max(0, std::min(dev->requested, capacity));
    return dev->requested;
}

void host_audio_done(std::int32_t wait_id) {
    std::shared_ptr<AudioDev> dev = find(audio_waits, static_cast<std::uint32_t>(wait_id));
    if (!dev) return;
    std::lock_guard lock(dev->mutex);
    dev->done = true;
    dev->cond.notify_all();
}

void close_audio_device(std::uint32_t device) {
    std::shared_ptr<AudioDev> dev = find(audio_devices, device);
    if (dev) {
        std::lock_guard lock(dev->mutex);
        dev->closed = true;
        dev->cond.notify_all();
    }
    SDL_CloseAudioDevice(device);
    std::lock_guard lock(audio_mutex);
    audio_devices.erase(device);
    if (dev && dev->wait_id != 0) audio_waits.erase(static_cast<std::uint32_t>(dev->wait_id));
}

void* audio_callback_userdata(std::uint32_t device) {
    std::shared_ptr<AudioDev> dev = find(audio_devices, device);
    return dev && dev->wait_id != 0 ? dev.get() : nullptr;
}

void wait_for_pending_request(void* userdata) {
    auto* dev = static_cast<AudioDev*>(userdata);
    std::unique_lock lock(dev->mutex);
    dev->cond.wait(lock, [&] { return dev->request_pending || dev->closed; });
}

void pause_audio_device(std::uint32_t device, std::int32_t pause) { SDL_PauseAudioDevice(device, pause); }
void lock_audio_device(std::uint32_t device) { SDL_LockAudioDevice(device); }
void unlock_audio_device(std::uint32_t device) { SDL_UnlockAudioDevice(device); }

// Host SDL queues a copy of the guest's bytes: it copies them in pieces,
// and another guest thread could unmap them between two pieces.
std::int32_t queue_audio(const cpu::Entry& entry, std::uint32_t device, cpu::GuestAddr data, std::uint32_t length) {
    const std::unique_ptr<std::uint8_t[]> bytes = copy_guest_bytes(entry, "data", data.value, length);
    if (!bytes) return -1;
    return SDL_QueueAudio(device, data ? bytes.get() : nullptr, length);
}

std::uint32_t get_queued_audio_size(std::uint32_t device) {
    const std::uint32_t queued = SDL_GetQueuedAudioSize(device);
    if (verbose_level >= 3) log_printf("  queued=%u t=%.1fms", queued, static_cast<double>(monotonic_ns()) / 1e6);
    return queued;
}

void reset_audio() {
    reset_audio_formats();
    std::lock_guard lock(audio_mutex);
    audio_devices.clear();
    audio_waits.clear();
    next_wait_id = 1;
}

}  // namespace bridge
