// The audio hand-off, measured: how long SDL's callback waits for the guest's
// audio thread per buffer (from the request to the guest's done), and the
// share of one core that the audio path takes on a running device at
// 48 kHz, stereo, S16, 512-sample buffers.
//
// The guest's audio thread is a host thread that serves entries 74 and 75
// on a guest thread object of its own, filling the buffer as a game's
// callback would. Not a test: it prints figures.
#include <SDL.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "app/runtime.h"
#include "bridge/sdl/audio.h"
#include "bridge/sdl/bridge.h"
#include "core/cpu_thread.h"
#include "core/guest_memory.h"
#include "tests/bridge/call_words.h"

namespace {

constexpr std::uint32_t mem = 0x40000000, stack = 0x50000000;
constexpr int buffer_bytes = 512 * 2 * 2;

std::uint32_t call(cpu::Thread& t, std::uint32_t entry, std::initializer_list<std::uint32_t> words) {
    test::put_call_words(t, words);
    bridge::serve_sdl(t, entry);
    return t.regs()[0];
}

std::unique_ptr<cpu::Thread> guest_thread() {
    auto t = cpu::Thread::create(8);
    t->tid = 1001;
    t->regs()[13] = stack;
    return t;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!reserve_guest_space()) return 1;
    app::reset();
    map_pages(mem, 0x10000, true, false);
    map_pages(stack, 0x1000, true, false);
    SDL_InitSubSystem(SDL_INIT_AUDIO);

    auto main_thread = guest_thread();
    bridge::GuestAudioSpec spec{48000, AUDIO_S16LSB, 2, 0, 512, 0, 0, 0x8000, 0};
    std::memcpy(guest_base + mem, &spec, sizeof spec);
    const std::uint32_t device = call(*main_thread, 73, {0, 0, mem, 0, 0});
    const std::uint32_t wait_id = main_thread->regs()[1];
    if (device == 0) {
        std::fprintf(stderr, "no audio device: %s\n", SDL_GetError());
        return 1;
    }

    std::atomic<bool> stop{false};
    std::thread guest([&] {
        auto t = guest_thread();
        std::uint32_t phase = 0;
        while (!stop) {
            const auto n = static_cast<std::int32_t>(call(*t, 74, {wait_id, mem + 0x1000, buffer_bytes}));
            if (n < 0) break;
            for (std::int32_t i = 0; i < n; i += 2) {  // a saw wave, as a game's mixer might write
                const auto sample = static_cast<std::int16_t>(phase++ * 97);
                std::memcpy(guest_base + mem + 0x1000 + i, &sample, 2);
            }
            call(*t, 75, {wait_id});
        }
    });

    // 1. The hand-off alone: the device paused, its callback driven here.
    void* userdata = bridge::audio_callback_userdata(device);
    std::vector<std::uint8_t> out(buffer_bytes);
    std::vector<double> us;
    for (int i = 0; i < 20000; ++i) {
        const auto start = std::chrono::steady_clock::now();
        bridge::audio_callback(userdata, out.data(), buffer_bytes);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("hand-off per %d-byte buffer: median %.1f us, 99th percentile %.1f us, max %.1f us (%zu buffers)\n",
                buffer_bytes, us[us.size() / 2], us[us.size() * 99 / 100], us.back(), us.size());

    // 2. A running device: SDL's audio thread asks every 10.7 ms.
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    SDL_PauseAudioDevice(device, 0);
    SDL_Delay(5000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double share = (cpu_seconds() - cpu_before) / wall;
    std::printf("running device, 48 kHz stereo, 512-sample buffers: %.2f%% of one core\n", 100 * share);

    stop = true;
    call(*main_thread, 56, {device});
    guest.join();
    return 0;
}
