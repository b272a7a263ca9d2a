// Audio entries driven as the guest drives them, on the host's SDL2: a device
// fed by a guest audio thread through the hand-off (checked byte for byte in
// the disk driver's output), queue mode, the dummy fallback, and the format
// services compared with host SDL's own output for the same input.
#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "bridge/sdl/audio.h"
#include "bridge/sdl/bridge.h"
#include "core/guest_memory.h"
#include "core/log.h"
#include "tests/bridge/call_words.h"
#include "tests/bridge/sdl_allocation_hook.h"
#include "tests/bridge/sdl_fixture.h"
#include "tests/core/guest_fixture.h"

namespace {

namespace fs = std::filesystem;

// The tests share this one megabyte and place their data by fixed offsets: specs and records at
// the start, sample data from mem + 0x1000, stream and mix output at mem + 0x20000. Refusal cases
// start 16 bytes before the end, so they rely on the page after the mapping being unmapped.
constexpr std::uint32_t mem = 0x40000000;
constexpr std::uint32_t mem_size = 0x100000;
// Every test thread has r13 at this same address. That works because the second thread makes only
// calls of three words or fewer, which fit in r0..r3 and leave the stack words alone.
constexpr std::uint32_t stack = 0x50000000;

enum Entry : std::uint32_t {
    CloseAudioDevice = 56, PauseAudioDevice = 57, QueueAudio = 60, GetQueuedAudioSize = 61, NewAudioStream = 62,
    AudioStreamPut = 63,
    AudioStreamGet = 64, AudioStreamFlush = 65, FreeAudioStream = 67, BuildAudioCVT = 68, ConvertAudio = 69,
    MixAudioFormat = 70, OpenAudio = 73, AudioWait = 74, AudioDone = 75, LoadWav = 76,
};

class Audio : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensure_guest_space();
        ASSERT_EQ(map_pages(mem, mem_size, true, false), mem);
        ASSERT_EQ(map_pages(stack, 0x1000, true, false), stack);
        test::open_test_log();
        output = fs::path(test::test_log_folder()) / (std::string(test_name()) + ".raw");
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "1", 1);
    }
    void TearDown() override {
        verbose_level = 0;
        SDL_Quit();
    }

    static const char* test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // Serves entry e on `t` with integer-class words (r0..r3, then the stack).
    static std::uint32_t call(cpu::Thread& t, Entry e, std::initializer_list<std::uint32_t> words) {
        // The words overwrite r0 and up, so a second result in r1, such as the wait id from
        // OpenAudio, must be read before the next call on the same thread.
        test::put_call_words(t, words);
        EXPECT_TRUE(bridge::serve_sdl(t, e));
        return t.regs()[0];
    }
    std::uint32_t call(Entry e, std::initializer_list<std::uint32_t> words) { return call(*thread, e, words); }

    // This initialiser runs before SetUp maps the stack page, so it may set r13 but must not touch
    // the memory behind it.
    std::unique_ptr<cpu::Thread> thread = [] {
        auto t = test::make_thread(test::code_addr);
        t->regs()[13] = stack;
        return t;
    }();

    // A desired spec at `at`: 48 kHz, S16, stereo, 512 samples.
    static void put_spec(std::uint32_t at, std::uint32_t callback) {
        // A callback of 0 asks for queue mode. Any other value is a guest address that comes back
        // unchanged in the obtained spec; here the test's own thread does the work of the guest's
        // audio thread.
        bridge::GuestAudioSpec spec{48000, AUDIO_S16LSB, 2, 0, 512, 0, 0, callback, 0x1234};
        std::memcpy(guest_base + at, &spec, sizeof spec);
    }
    // What the device played once the game's sound began: SDL plays whole
    // buffers of silence while a device is paused, so those come first.
    std::vector<std::uint8_t> output_bytes() {
        // The device must be closed before this read, or the last buffers may not be in the file
        // yet.
        std::ifstream in(output, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        // 512 samples of 2 channels of 2 bytes make 2048 bytes, the unit in which the device
        // writes.
        constexpr std::size_t device_buffer = 512 * 2 * 2;
        std::size_t start = 0;
        // Only whole buffers of zeros are dropped. The counter sequence begins with 0 as well, but
        // its next byte is 7, so the first buffer that holds sound is kept whole.
        while (start + device_buffer <= bytes.size() &&
               std::all_of(bytes.begin() + start, bytes.begin() + start + device_buffer, [](auto b) { return b == 0; }))
            start += device_buffer;
        return {bytes.begin() + start, bytes.end()};
    }
    fs::path output;

    static bridge::GuestAudioSpec read_spec(std::uint32_t at) {
        bridge::GuestAudioSpec spec;
        std::memcpy(&spec, guest_base + at, sizeof spec);
        return spec;
    }

    // A device of the dummy driver, paused (SDL's own audio thread leaves
    // the hand-off alone until the device plays), and its wait id: with a
    // guest callback, or in queue mode.
    std::pair<std::uint32_t, std::uint32_t> open_dummy_device(bool callback = true) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        put_spec(mem, callback ? 0x8000 : 0);
        const std::uint32_t device = call(OpenAudio, {0, 0, mem, 0, 0});
        EXPECT_NE(device, 0u) << SDL_GetError();
        return {device, thread->regs()[1]};
    }
};

// Guest memory that the hostile cases map and take away again.
constexpr std::uint32_t victim = 0x60000000;
constexpr std::uint32_t victim_size = 0x20000;

// The byte at position i of the counter sequence.
std::uint8_t counter(std::uint64_t i) { return static_cast<std::uint8_t>(i * 7 + (i >> 8)); }

TEST_F(Audio, CallbackDeviceGetsTheGuestsBytesThroughTheHandOff) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    // Desired and obtained are separate blocks, so the values checked below were written by the
    // call and are not the test's own input.
    const std::uint32_t desired = mem, obtained = mem + 0x100, buffer = mem + 0x1000;
    put_spec(desired, 0x8000);
    const std::uint32_t device = call(OpenAudio, {0, 0, desired, obtained, 0});
    ASSERT_NE(device, 0u) << SDL_GetError();
    // OpenAudio gives two results: the device id in r0 and the id for AudioWait and AudioDone in
    // r1.
    const std::uint32_t wait_id = thread->regs()[1];
    EXPECT_EQ(wait_id, 1u);
    bridge::GuestAudioSpec got;
    std::memcpy(&got, guest_base + obtained, sizeof got);
    // The guest must see its own callback and userdata again, not the host function and pointer
    // that serve the device.
    EXPECT_EQ(got.callback, 0x8000u);
    EXPECT_EQ(got.userdata, 0x1234u);

    // The guest's audio thread: a 1024-byte buffer, filled with the counter
    // sequence, request after request, until the device closes.
    std::atomic<std::uint64_t> produced{0};
    // The main thread polls this count to know when enough requests were answered; it is atomic
    // because the guest thread raises it.
    std::atomic<int> requests{0};
    std::int32_t last = 0;
    std::thread guest([&] {
        auto t = test::make_thread(test::code_addr);
        t->regs()[13] = stack;
        for (;;) {
            // The wait blocks until the device wants data and returns the number of bytes to fill,
            // or a negative value once the device is closed, which is the loop's only way out.
            const auto n = static_cast<std::int32_t>(call(*t, AudioWait, {wait_id, buffer, 1024}));
            if (n < 0) {
                last = n;
                break;
            }
            EXPECT_LE(n, 1024);
            // The sequence carries on across requests from the total produced so far. The added i
            // >> 8 keeps it from repeating every 256 bytes: position 0 gives 0, position 256 gives
            // 1. A lost or repeated block therefore shows.
            for (std::int32_t i = 0; i < n; ++i) guest_base[buffer + i] = counter(produced + i);
            produced += static_cast<std::uint64_t>(n);
            ++requests;
            // Done comes after the last byte is stored, since it hands the buffer to the device.
            call(*t, AudioDone, {wait_id});
        }
    });
    // The device opens paused, so nothing is requested until this call, when the guest thread has
    // already been created.
    call(PauseAudioDevice, {device, 0});
    while (requests < 16) SDL_Delay(5);
    // Closing while the guest thread still loops is the point here: it must release a pending
    // wait, or the join below would never return.
    call(CloseAudioDevice, {device});
    guest.join();
    EXPECT_EQ(last, -1) << "after close, the wait gives -1";
    // A wait that starts after the close must fail at once too, instead of blocking.
    EXPECT_EQ(static_cast<std::int32_t>(call(AudioWait, {wait_id, buffer, 1024})), -1);

    // The guest's bytes in order; where the guest did not answer in time (a
    // loaded machine), the rest of that device buffer is silence.
    const auto bytes = output_bytes();
    constexpr std::size_t device_buffer = 512 * 2 * 2;
    // next counts positions in the guest's sequence and i positions in the file. They drift apart
    // where silence was inserted, and next then stays where it was.
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] == counter(next)) {
            ++i, ++next;
            continue;
        }
        // The end of the device buffer that holds byte i. For a mismatch at byte 3072 this is
        // (3072 / 2048 + 1) * 2048 = 4096, so bytes 3072 to 4095 must be zero and the comparison
        // resumes at 4096.
        const std::size_t end = std::min(bytes.size(), (i / device_buffer + 1) * device_buffer);
        for (std::size_t k = i; k < end; ++k) ASSERT_EQ(bytes[k], 0) << "byte " << k << " of " << bytes.size();
        i = end;
    }
    // At least 16 requests were answered, but the close may come before the last one is written,
    // so one block of 1024 may be missing.
    EXPECT_GE(next, 15u * 1024);
    EXPECT_EQ(next % 1024, 0u) << "whole guest buffers";
}

TEST_F(Audio, QueueModeWritesTheQueuedBytes) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    put_spec(mem, 0);
    const std::uint32_t device = call(OpenAudio, {0, 0, mem, 0, 0});
    ASSERT_NE(device, 0u);
    EXPECT_EQ(thread->regs()[1], 0u) << "no callback, no wait id";
    // 8 * 2048 bytes fill exactly eight device buffers, so no silence pads the queued data.
    const std::uint32_t data = mem + 0x1000, length = 8 * 2048;
    for (std::uint32_t i = 0; i < length; ++i) guest_base[data + i] = counter(i);
    EXPECT_EQ(call(QueueAudio, {device, data, length}), 0u);
    // The first 16 of these 32 bytes are mapped and the last 16 are not; the call must fail as a
    // whole.
    EXPECT_EQ(static_cast<std::int32_t>(call(QueueAudio, {device, mem + mem_size - 16, 32})), -1)
        << "data running past the mapping";
    // The data was queued while the device was paused, so playback starts with the full queue. The
    // loop below passes the guest's device id straight to host SDL, as both use the same number.
    call(PauseAudioDevice, {device, 0});
    while (SDL_GetQueuedAudioSize(device) > 0) SDL_Delay(5);
    // An empty queue only means that the device has taken the last bytes; the pause gives it time
    // to write them before the close.
    SDL_Delay(50);
    call(CloseAudioDevice, {device});
    const auto bytes = output_bytes();
    // The file may be longer than the data, because the device plays silence once the queue is
    // empty.
    ASSERT_GE(bytes.size(), length);
    for (std::uint32_t i = 0; i < length; ++i)
        if (bytes[i] != counter(i)) FAIL() << "byte " << i;
}

// With no driver named, the host's default fails here; the dummy driver takes
// its place and SDL keeps reporting the audio subsystem as initialised.
TEST_F(Audio, NoDeviceFallsBackToTheDummyDriver) {
    // Other tests leave the variable set in this process, and SDL would prefer it to the hint
    // below.
    unsetenv("SDL_AUDIODRIVER");
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "nonexistent-driver-for-the-test");
    // The result is left unchecked: this initialisation is expected to fail, and OpenAudio has to
    // recover from it.
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    put_spec(mem, 0x8000);
    const std::uint32_t device = call(OpenAudio, {0, 0, mem, 0, 0});
    ASSERT_NE(device, 0u) << SDL_GetError();
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    SDL_InitSubSystem(SDL_INIT_AUDIO);  // the game's own call changes nothing
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    const auto lines = test::log_lines();
    ASSERT_GE(lines.size(), 2u);
    // The last two lines are the fallback notice and then the line for the opened device. rfind
    // with position 0 tests for a prefix, since the rest of each line depends on the host.
    EXPECT_EQ(lines[lines.size() - 2].rfind("no audio device (", 0), 0u) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().rfind("audio: 48000 Hz, 2 ch, format 0x8010, ", 0), 0u) << lines.back();
    call(CloseAudioDevice, {device});
    // Hints outlive the test unless they are reset, so the bad driver name is taken back.
    SDL_SetHint(SDL_HINT_AUDIODRIVER, nullptr);
}

// An SDL_AUDIODRIVER variable that names a driver SDL does not have: SDL
// prefers the variable to an ordinary hint, yet the dummy driver still
// takes its place, and the variable is SDL's choice again afterwards.
TEST_F(Audio, UnknownDriverInTheEnvironmentFallsBackToTheDummyDriver) {
    setenv("SDL_AUDIODRIVER", "nonexistent-driver-for-the-test", 1);
    EXPECT_NE(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    put_spec(mem, 0x8000);
    const std::uint32_t device = call(OpenAudio, {0, 0, mem, 0, 0});
    ASSERT_NE(device, 0u) << SDL_GetError();
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    // SDL returns the variable's value unless a hint of override priority is set. An override left
    // behind by the fallback would make this read "dummy".
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_AUDIODRIVER), "nonexistent-driver-for-the-test");
    const auto lines = test::log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("no audio device (", 0), 0u) << lines[lines.size() - 2];
    call(CloseAudioDevice, {device});
    unsetenv("SDL_AUDIODRIVER");
}

// A request made for a larger buffer is cut to the buffer of the wait that
// takes it.
TEST_F(Audio, RequestIsClampedToTheCurrentCapacity) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    put_spec(mem, 0x8000);
    const std::uint32_t device = call(OpenAudio, {0, 0, mem, 0, 0});
    ASSERT_NE(device, 0u);
    const std::uint32_t wait_id = thread->regs()[1];
    std::vector<std::int32_t> answers;
    std::thread guest([&] {
        auto t = test::make_thread(test::code_addr);
        t->regs()[13] = stack;
        // The first wait offers 4096 bytes, more than the device's 2048-byte buffer, so its answer
        // is not limited by the capacity.
        std::uint32_t capacity = 4096;
        for (int i = 0; i < 6; ++i) {
            const auto n = static_cast<std::int32_t>(call(*t, AudioWait, {wait_id, mem + 0x1000, capacity}));
            if (n < 0) break;
            answers.push_back(n);
            capacity = 100;  // the next wait offers a smaller buffer
            call(*t, AudioDone, {wait_id});
        }
    });
    call(PauseAudioDevice, {device, 0});
    while (answers.size() < 3) SDL_Delay(5);
    call(CloseAudioDevice, {device});
    guest.join();
    // Index 0 is left out because it answered the 4096-byte offer; every later wait offered 100
    // bytes.
    for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_LE(answers[i], 100) << i;
}

// The guest is told 4096 bytes, then (for a request made while it was busy)
// 100 with a smaller buffer: exactly those bytes reach the output, never
// the ones behind them that the guest did not write.
TEST_F(Audio, TheHandOffCopiesWhatTheGuestWasToldToFill) {
    const auto [device, wait_id] = open_dummy_device();
    void* dev = bridge::audio_callback_userdata(device);
    ASSERT_NE(dev, nullptr);
    const std::uint32_t big = mem + 0x1000, small = mem + 0x3000;
    std::memset(guest_base + small, 0x33, 0x1000);  // bytes the guest never writes
    std::thread guest([&, wait_id = wait_id] {
        auto t = test::make_thread(test::code_addr);
        t->regs()[13] = stack;
        EXPECT_EQ(static_cast<std::int32_t>(call(*t, AudioWait, {wait_id, big, 4096})), 4096);
        std::memset(guest_base + big, 0x11, 4096);
        call(*t, AudioDone, {wait_id});
        bridge::wait_for_pending_request(dev);  // made for the 4096-byte buffer
        for (;;) {
            const auto n = static_cast<std::int32_t>(call(*t, AudioWait, {wait_id, small, 100}));
            if (n < 0) break;
            EXPECT_LE(n, 100);
            std::memset(guest_base + small, 0x22, static_cast<std::size_t>(n));
            call(*t, AudioDone, {wait_id});
        }
    });
    std::vector<std::uint8_t> out(8192, 0xEE);
    bridge::audio_callback(dev, out.data(), static_cast<int>(out.size()));
    call(CloseAudioDevice, {device});
    guest.join();
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 4096, [](auto b) { return b == 0x11; }));
    const auto other = std::find_if(out.begin() + 4096, out.end(), [](auto b) { return b != 0x22; });
    EXPECT_EQ(other - out.begin(), 8192) << "byte " << (other - out.begin()) << " is " << int(other < out.end() ? *other : 0);
}

// A guest that never answers: each wait of the callback lasts 500 ms, then
// the rest of the buffer is silence (zero bytes).
TEST_F(Audio, AGuestThatNeverAnswersGetsSilenceAfterHalfASecond) {
    const auto [device, wait_id] = open_dummy_device();
    void* dev = bridge::audio_callback_userdata(device);
    ASSERT_NE(dev, nullptr);
    const struct {
        const char* what;
        bool takes_the_request;
    } cases[] = {{"no guest thread waits", false}, {"the guest takes the request and never reports", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread guest;
        if (c.takes_the_request)
            guest = std::thread([&, wait_id = wait_id] {
                auto t = test::make_thread(test::code_addr);
                t->regs()[13] = stack;
                EXPECT_EQ(static_cast<std::int32_t>(call(*t, AudioWait, {wait_id, mem + 0x1000, 4096})), 4096);
            });
        std::vector<std::uint8_t> out(4096, 0xEE);
        const auto start = std::chrono::steady_clock::now();
        bridge::audio_callback(dev, out.data(), static_cast<int>(out.size()));
        const auto waited = std::chrono::steady_clock::now() - start;
        if (guest.joinable()) guest.join();
        EXPECT_GE(waited, std::chrono::milliseconds(500));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0; }));
    }
    call(CloseAudioDevice, {device});
}

// Devices opened with callbacks get wait ids 1, 2, ... in the order of
// opening; a queue device takes none. (The dummy driver has one default
// device, so each is closed before the next opens.)
TEST_F(Audio, WaitIdsGoToCallbackDevicesInOrder) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    const struct {
        std::uint32_t callback, wait_id;
    } cases[] = {{0x8000, 1}, {0, 0}, {0x8000, 2}, {0, 0}};
    for (const auto& c : cases) {
        put_spec(mem, c.callback);
        const std::uint32_t device = call(OpenAudio, {0, 0, mem, 0, 0});
        ASSERT_NE(device, 0u) << SDL_GetError();
        EXPECT_EQ(thread->regs()[1], c.wait_id) << "callback " << c.callback;
        call(CloseAudioDevice, {device});
    }
}

// A capture open that fails gets no second try on the dummy driver.
TEST_F(Audio, ACaptureOpenHasNoDummyFallback) {
    unsetenv("SDL_AUDIODRIVER");
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "nonexistent-driver-for-the-test");
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    put_spec(mem, 0x8000);
    EXPECT_EQ(call(OpenAudio, {0, 1, mem, 0, 0}), 0u);
    EXPECT_EQ(thread->regs()[1], 0u);
    EXPECT_EQ(test::log_index_prefix("no audio device ("), -1);
    EXPECT_EQ(SDL_GetCurrentAudioDriver(), nullptr) << "the driver stays as it was";
    EXPECT_EQ(test::log_lines().back(), "audio: 0 Hz, 0 ch, format 0, 0 samples -> device 0");
    SDL_SetHint(SDL_HINT_AUDIODRIVER, nullptr);
}

// A second open on a driver with one default device fails, and the device
// that is open keeps playing to its guest thread: SDL's audio is not
// started again under it.
TEST_F(Audio, AFailedOpenLeavesTheOpenDevicesWorking) {
    const auto [device, wait_id] = open_dummy_device();
    std::mutex m;
    std::condition_variable answered;
    int requests = 0;
    std::int32_t last = 0;
    std::thread guest([&, wait_id = wait_id] {
        auto t = test::make_thread(test::code_addr);
        t->regs()[13] = stack;
        while ((last = static_cast<std::int32_t>(call(*t, AudioWait, {wait_id, mem + 0x1000, 4096}))) >= 0) {
            call(*t, AudioDone, {wait_id});
            std::lock_guard lock(m);
            ++requests;
            answered.notify_all();
        }
    });
    // Waits until the guest thread has answered `count` requests; false
    // after a long time, when the device has stopped playing.
    auto answers_reach = [&](int count) {
        std::unique_lock lock(m);
        return answered.wait_for(lock, std::chrono::seconds(20), [&] { return requests >= count; });
    };
    call(PauseAudioDevice, {device, 0});
    ASSERT_TRUE(answers_reach(2));
    put_spec(mem + 0x100, 0x8000);
    EXPECT_EQ(call(OpenAudio, {0, 0, mem + 0x100, 0, 0}), 0u);
    EXPECT_STREQ(SDL_GetError(), "Audio device already open");
    EXPECT_EQ(test::log_index_prefix("no audio device ("), -1);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PLAYING);
    int seen;
    {
        std::lock_guard lock(m);
        seen = requests;
    }
    EXPECT_TRUE(answers_reach(seen + 2)) << "the first device still asks its guest thread";
    call(CloseAudioDevice, {device});
    guest.join();
    EXPECT_EQ(last, -1);
}

// A desired rate below 0 is refused before host SDL opens anything (its
// audio thread would wait for ever for each buffer, and the close with it);
// 0 is SDL's default rate.
TEST_F(Audio, ANegativeRateIsRefused) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    for (const std::uint32_t callback : {0x8000u, 0u}) {
        bridge::GuestAudioSpec spec{-1, AUDIO_S16LSB, 2, 0, 512, 0, 0, callback, 0};
        std::memcpy(guest_base + mem, &spec, sizeof spec);
        EXPECT_EQ(call(OpenAudio, {0, 0, mem, 0, 0}), 0u);
        EXPECT_EQ(thread->regs()[1], 0u);
        EXPECT_STREQ(SDL_GetError(), "Unsupported audio frequency.");
        EXPECT_EQ(test::log_index_prefix("no audio device ("), -1) << "no fallback";
        call(CloseAudioDevice, {1});
    }
    bridge::GuestAudioSpec spec{0, AUDIO_S16LSB, 2, 0, 512, 0, 0, 0x8000, 0};
    std::memcpy(guest_base + mem, &spec, sizeof spec);
    const std::uint32_t obtained = mem + 0x100;
    const std::uint32_t device = call(OpenAudio, {0, 0, mem, obtained, 0});
    ASSERT_NE(device, 0u);
    EXPECT_EQ(read_spec(obtained).freq, 22050);
    call(CloseAudioDevice, {device});
}

TEST_F(Audio, TheQueuedSizeIsLoggedAtLevelThree) {
    const std::uint32_t device = open_dummy_device(false).first;
    ASSERT_NE(device, 0u);
    ASSERT_EQ(call(QueueAudio, {device, mem + 0x1000, 1000}), 0u);
    for (const int level : {2, 3}) {
        verbose_level = level;
        const std::size_t before = test::log_lines().size();
        EXPECT_EQ(call(GetQueuedAudioSize, {device}), 1000u);
        const auto lines = test::log_lines();
        std::vector<std::string> queued;
        std::copy_if(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), std::back_inserter(queued),
                     [](const std::string& l) { return l.find("queued=") != std::string::npos; });
        ASSERT_EQ(queued.size(), level >= 3 ? 1u : 0u) << "level " << level;
        if (level >= 3)
            EXPECT_TRUE(std::regex_match(queued[0], std::regex("  queued=1000 t=[0-9]+\\.[0-9]ms"))) << queued[0];
    }
    verbose_level = 0;
    call(CloseAudioDevice, {device});
}

// Host SDL copies the guest's bytes into its queue in pieces, allocating
// between them; the guest's buffer is unmapped at that moment, as another
// guest thread may unmap it. The entry took the bytes before: all of them
// arrive, and host SDL never reads the page that is gone.
TEST_F(Audio, BytesUnmappedWhileHostSdlQueuesThemAreNotRead) {
    const std::uint32_t device = open_dummy_device(false).first;
    ASSERT_NE(device, 0u);
    const std::uint32_t stream = call(NewAudioStream, {AUDIO_S16LSB, 2, 48000, AUDIO_S16LSB, 2, 48000});
    ASSERT_NE(stream, 0u);
    constexpr std::uint32_t length = 0x10000;
    const struct {
        const char* what;
        Entry entry;
        std::uint32_t target;
    } cases[] = {{"SDL_QueueAudio", QueueAudio, device}, {"SDL_AudioStreamPut", AudioStreamPut, stream}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(map_pages(victim, length, true, false), victim);
        for (std::uint32_t i = 0; i < length; ++i) guest_base[victim + i] = counter(i);
        test::SdlAllocationHook hook([] { ASSERT_TRUE(unmap_pages(victim, length)); });
        EXPECT_EQ(call(c.entry, {c.target, victim, length}), 0u) << SDL_GetError();
        EXPECT_TRUE(hook.fired()) << "host SDL allocated while it queued";
        EXPECT_FALSE(is_mapped(victim, 1));
    }
    EXPECT_EQ(SDL_GetQueuedAudioSize(device), length);
    const std::uint32_t out = mem + 0x10000;
    ASSERT_EQ(call(AudioStreamGet, {stream, out, length}), length);
    for (std::uint32_t i = 0; i < length; ++i)
        if (guest_base[out + i] != counter(i)) FAIL() << "byte " << i;
    call(FreeAudioStream, {stream});
    call(CloseAudioDevice, {device});
}

// ---- Formats, compared with host SDL's own output ---------------------------------

std::vector<std::uint8_t> wav_image(const std::vector<std::int16_t>& samples) {
    // Both helpers write the low byte first, as WAV needs on any host: 0x1234 becomes 34 12.
    auto put32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    auto put16 = [](std::vector<std::uint8_t>& v, std::uint16_t x) {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
    };
    std::vector<std::uint8_t> w;
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 44 header bytes less 8, plus the data. Eight
    // samples give 36 + 16 = 52 for an image of 60 bytes.
    put32(w, 36 + data_bytes);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(w, 16);
    put16(w, 1);      // PCM
    put16(w, 1);      // mono
    put32(w, 22050);  // rate
    put32(w, 44100);  // bytes per second
    put16(w, 2);      // block
    put16(w, 16);     // bits
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    put32(w, data_bytes);
    for (std::int16_t s : samples) put16(w, static_cast<std::uint16_t>(s));
    return w;
}

// The empty image is a case of its own: it must load with a length of 0 and still give a mapped
// data address.
TEST_F(Audio, WavImagesGiveTheirExactSamples) {
    const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 1234, -4321, 7};
    for (const auto& input : {samples, std::vector<std::int16_t>{}}) {
        SCOPED_TRACE(input.size());
        const auto image = wav_image(input);
        std::memcpy(guest_base + mem, image.data(), image.size());
        const std::uint32_t spec = mem + 0x1000, data = mem + 0x1100, length = mem + 0x1104;
        // Success is reported as SDL does it, by returning the address of the spec; 0 means
        // failure.
        EXPECT_EQ(call(LoadWav, {mem, static_cast<std::uint32_t>(image.size()), spec, data, length}), spec);
        bridge::GuestAudioSpec s;
        std::memcpy(&s, guest_base + spec, sizeof s);
        EXPECT_EQ(s.freq, 22050);
        EXPECT_EQ(s.channels, 1);
        EXPECT_EQ(s.format, AUDIO_S16LSB);
        EXPECT_EQ(s.callback, 0u);
        EXPECT_EQ(s.userdata, 0u);
        // The data output holds the guest address of a block made by the call, and the length
        // output its size in bytes.
        std::uint32_t block, bytes;
        std::memcpy(&block, guest_base + data, 4);
        std::memcpy(&bytes, guest_base + length, 4);
        ASSERT_EQ(bytes, input.size() * 2);
        EXPECT_EQ(std::memcmp(guest_base + block, input.data(), bytes), 0);
        EXPECT_TRUE(is_mapped(block, 1));
    }
}

TEST_F(Audio, WavRefusalsBeforeLoading) {
    const auto image = wav_image({1, 2, 3});
    std::memcpy(guest_base + mem, image.data(), image.size());
    const auto size = static_cast<std::uint32_t>(image.size());
    const std::uint32_t spec = mem + 0x1000, data = mem + 0x1100, length = mem + 0x1104;
    EXPECT_EQ(call(LoadWav, {mem, 0x80000000u, spec, data, length}), 0u) << "a length SDL takes as negative";
    // The image is 44 + 6 = 50 bytes long, but only 16 bytes are left in the mapping.
    EXPECT_EQ(call(LoadWav, {mem + mem_size - 16, size, spec, data, length}), 0u) << "image past the mapping";
    EXPECT_EQ(call(LoadWav, {mem, size, 0, data, length}), 0u) << "no spec";
    EXPECT_EQ(call(LoadWav, {mem, size, spec, 0, length}), 0u) << "no data output";
    EXPECT_EQ(call(LoadWav, {mem, size, spec, data, 0}), 0u) << "no length output";
}

// Mono 22050 Hz S16 to stereo 44100 Hz, through the guest's conversion
// record, against host SDL converting the same samples itself.
TEST_F(Audio, ConversionStreamsAndMixingMatchHostSdl) {
    std::vector<std::int16_t> samples(441);
    // The subtraction is unsigned and wraps below zero; the cast brings the value back, so i = 0
    // gives -15000. All samples lie between -15000 and 14999.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 977) % 30000 - 15000);
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);

    SDL_AudioCVT host;
    ASSERT_EQ(SDL_BuildAudioCVT(&host, AUDIO_S16LSB, 1, 22050, AUDIO_S16LSB, 2, 44100), 1);
    // SDL converts in place, so the buffer must hold len * len_mult bytes from the start, not just
    // the input.
    std::vector<std::uint8_t> expected(bytes * host.len_mult);
    std::memcpy(expected.data(), samples.data(), bytes);
    host.buf = expected.data();
    host.len = static_cast<int>(bytes);
    ASSERT_EQ(SDL_ConvertAudio(&host), 0);
    expected.resize(static_cast<std::size_t>(host.len_cvt));

    const std::uint32_t cvt = mem, buf = mem + 0x1000;
    EXPECT_EQ(call(BuildAudioCVT, {cvt, AUDIO_S16LSB, 1, 22050, AUDIO_S16LSB, 2, 44100}), 1u);
    std::memcpy(guest_base + buf, samples.data(), bytes);
    // In the guest's 32-bit record buf is at offset 16, len at 20 and len_cvt at 24. As with the
    // host record, buf and len are filled in between building and converting.
    std::memcpy(guest_base + cvt + 16, &buf, 4);
    std::memcpy(guest_base + cvt + 20, &bytes, 4);
    EXPECT_EQ(call(ConvertAudio, {cvt}), 0u);
    std::int32_t len_cvt;
    std::memcpy(&len_cvt, guest_base + cvt + 24, 4);
    ASSERT_EQ(len_cvt, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(std::memcmp(guest_base + buf, expected.data(), expected.size()), 0);
    EXPECT_EQ(static_cast<std::int32_t>(call(ConvertAudio, {mem + 0x800})), -1) << "a record never built";

    // A stream to F32 stereo 48000 Hz.
    SDL_AudioStream* reference = SDL_NewAudioStream(AUDIO_S16LSB, 1, 22050, AUDIO_F32LSB, 2, 48000);
    SDL_AudioStreamPut(reference, samples.data(), static_cast<int>(bytes));
    // The resampler holds back the last samples until a flush; without it the stream would give
    // fewer bytes.
    SDL_AudioStreamFlush(reference);
    std::vector<std::uint8_t> streamed(65536);
    streamed.resize(static_cast<std::size_t>(SDL_AudioStreamGet(reference, streamed.data(), 65536)));
    SDL_FreeAudioStream(reference);
    const std::uint32_t handle = call(NewAudioStream, {AUDIO_S16LSB, 1, 22050, AUDIO_F32LSB, 2, 48000});
    // The guest gets a handle between 0x40000 and 0x4FFFF in place of the host's stream pointer.
    EXPECT_EQ(handle & 0xFFFF0000u, 0x40000u);
    // ConvertAudio has overwritten the samples in this buffer, so they are stored again.
    std::memcpy(guest_base + buf, samples.data(), bytes);
    EXPECT_EQ(call(AudioStreamPut, {handle, buf, bytes}), 0u);
    EXPECT_EQ(call(AudioStreamFlush, {handle}), 0u);
    const std::uint32_t out = mem + 0x20000;
    EXPECT_EQ(call(AudioStreamGet, {handle, out, 65536}), streamed.size());
    EXPECT_EQ(std::memcmp(guest_base + out, streamed.data(), streamed.size()), 0);
    call(FreeAudioStream, {handle});
    call(FreeAudioStream, {handle});  // a second free does nothing
    // A freed handle must be refused, not reach the stream it once named.
    EXPECT_EQ(static_cast<std::int32_t>(call(AudioStreamPut, {handle, buf, bytes})), -1);

    // Mixing at half volume.
    std::vector<std::uint8_t> mixed(bytes, 0x11);
    SDL_MixAudioFormat(mixed.data(), reinterpret_cast<const Uint8*>(samples.data()), AUDIO_S16LSB, bytes, 64);
    std::memset(guest_base + out, 0x11, bytes);
    std::memcpy(guest_base + buf, samples.data(), bytes);
    call(MixAudioFormat, {out, buf, AUDIO_S16LSB, bytes, 64});
    EXPECT_EQ(std::memcmp(guest_base + out, mixed.data(), bytes), 0);
}


// Specs that host SDL's stream would divide by (a destination rate or a
// channel count of 0) and every other spec its conversion builder refuses
// give no stream, with SDL's own text.
TEST_F(Audio, StreamSpecsHostSdlCannotTakeAreRefusedWithItsTexts) {
    constexpr std::uint32_t S16 = AUDIO_S16LSB, F32 = AUDIO_F32LSB;
    const auto rate = [](std::int32_t r) { return static_cast<std::uint32_t>(r); };
    const struct {
        std::uint32_t src_format, src_channels, src_rate, dst_format, dst_channels, dst_rate;
        const char* error;  // null: a stream is made
    } cases[] = {
        {S16, 2, 48000, S16, 2, 0, "Destination rate is equal to or less than zero"},
        {S16, 2, 44100, F32, 1, 0, "Destination rate is equal to or less than zero"},
        {S16, 0, 48000, S16, 2, 48000, "Invalid source channels"},
        {S16, 0, 48000, S16, 2, 22050, "Invalid source channels"},
        {S16, 2, 48000, S16, 0, 44100, "Invalid destination channels"},
        {S16, 0, 0, S16, 0, 0, "Invalid source channels"},
        {S16, 9, 48000, S16, 2, 48000, "Invalid source channels"},
        {S16, 2, 48000, S16, 255, 48000, "Invalid destination channels"},
        {S16, 2, 0, S16, 2, 48000, "Source rate is equal to or less than zero"},
        {S16, 2, rate(-48000), S16, 2, 48000, "Source rate is equal to or less than zero"},
        {S16, 2, 48000, S16, 2, rate(-1), "Destination rate is equal to or less than zero"},
        {S16, 2, rate(INT_MIN), S16, 2, rate(-1), "Source rate is equal to or less than zero"},
        {S16, 2, 48000, S16, 2, rate(INT_MAX), "Destination rate is too high"},
        {0x1234, 2, 48000, S16, 2, 48000, "Invalid source format"},
        {S16, 2, 48000, 0, 2, 48000, "Invalid destination format"},
        {S16, 1, 22050, F32, 8, 96000, nullptr},
        {S16, 2, 48000, S16, 2, 48000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src_channels << " ch " << static_cast<std::int32_t>(c.src_rate) << " Hz -> "
                                        << c.dst_channels << " ch " << static_cast<std::int32_t>(c.dst_rate) << " Hz");
        SDL_ClearError();
        const std::uint32_t handle =
            call(NewAudioStream, {c.src_format, c.src_channels, c.src_rate, c.dst_format, c.dst_channels, c.dst_rate});
        if (!c.error) {
            EXPECT_NE(handle, 0u) << SDL_GetError();
            call(FreeAudioStream, {handle});
            continue;
        }
        EXPECT_EQ(handle, 0u);
        EXPECT_STREQ(SDL_GetError(), c.error);
    }
}

// Host SDL takes a negative length as a huge size: a stream put and a
// conversion with one are refused with SDL's text for a bad argument.
TEST_F(Audio, NegativeLengthsAreRefused) {
    const std::uint32_t stream = call(NewAudioStream, {AUDIO_S16LSB, 2, 48000, AUDIO_S16LSB, 2, 48000});
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(static_cast<std::int32_t>(call(AudioStreamPut, {stream, mem + 0x1000, static_cast<std::uint32_t>(-4)})), -1);
    EXPECT_STREQ(SDL_GetError(), "Parameter 'len' is invalid");
    call(FreeAudioStream, {stream});
    const std::uint32_t cvt = mem, buf = mem + 0x1000;
    const std::int32_t length = -64;
    ASSERT_EQ(call(BuildAudioCVT, {cvt, AUDIO_S16LSB, 1, 22050, AUDIO_F32LSB, 2, 44100}), 1u);
    std::memcpy(guest_base + cvt + 16, &buf, 4);
    std::memcpy(guest_base + cvt + 20, &length, 4);
    EXPECT_EQ(static_cast<std::int32_t>(call(ConvertAudio, {cvt})), -1);
    EXPECT_STREQ(SDL_GetError(), "Parameter 'len' is invalid");
}

// The conversion records: the latest build at an address wins; converting
// with buf 0 gives host SDL's error and still writes len_cvt back; a build
// at address 0 answers and keeps nothing.
TEST_F(Audio, ConversionRecordsRules) {
    const std::uint32_t cvt = mem, buf = mem + 0x1000;
    std::vector<std::int16_t> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 300 - 15000);
    const auto bytes = static_cast<std::int32_t>(samples.size() * 2);
    // Host SDL's own result for a build and a conversion of the samples.
    auto host_conversion = [&](SDL_AudioFormat to, Uint8 channels) {
        SDL_AudioCVT host;
        EXPECT_EQ(SDL_BuildAudioCVT(&host, AUDIO_S16LSB, 1, 22050, to, channels, 22050), 1);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes * host.len_mult));
        std::memcpy(data.data(), samples.data(), static_cast<std::size_t>(bytes));
        host.buf = data.data();
        host.len = bytes;
        EXPECT_EQ(SDL_ConvertAudio(&host), 0);
        data.resize(static_cast<std::size_t>(host.len_cvt));
        return data;
    };
    auto convert = [&](std::uint32_t at, std::uint32_t data) {
        std::memcpy(guest_base + buf, samples.data(), static_cast<std::size_t>(bytes));
        std::memcpy(guest_base + at + 16, &data, 4);
        std::memcpy(guest_base + at + 20, &bytes, 4);
        const std::int32_t poison = 0x55555555;
        std::memcpy(guest_base + at + 24, &poison, 4);
        return static_cast<std::int32_t>(call(ConvertAudio, {at}));
    };
    auto len_cvt = [&](std::uint32_t at) {
        std::int32_t n;
        std::memcpy(&n, guest_base + at + 24, 4);
        return n;
    };

    EXPECT_EQ(call(BuildAudioCVT, {cvt, AUDIO_S16LSB, 1, 22050, AUDIO_S16LSB, 2, 22050}), 1u);
    EXPECT_EQ(call(BuildAudioCVT, {cvt, AUDIO_S16LSB, 1, 22050, AUDIO_U8, 1, 22050}), 1u);
    ASSERT_EQ(convert(cvt, buf), 0);
    const auto expected = host_conversion(AUDIO_U8, 1);
    ASSERT_EQ(len_cvt(cvt), static_cast<std::int32_t>(expected.size())) << "the second build's conversion";
    EXPECT_EQ(std::memcmp(guest_base + buf, expected.data(), expected.size()), 0);
    EXPECT_EQ(static_cast<std::int32_t>(call(BuildAudioCVT, {cvt, 0x1234, 1, 22050, AUDIO_U8, 1, 22050})), -1);
    ASSERT_EQ(convert(cvt, buf), 0) << "a failed build keeps the earlier record";
    EXPECT_EQ(len_cvt(cvt), static_cast<std::int32_t>(expected.size()));

    EXPECT_EQ(convert(cvt, 0), -1);
    EXPECT_STREQ(SDL_GetError(), "No buffer allocated for conversion");
    EXPECT_EQ(len_cvt(cvt), 0) << "len_cvt written back from the stored record";

    EXPECT_EQ(call(BuildAudioCVT, {0, AUDIO_S16LSB, 1, 22050, AUDIO_S16LSB, 2, 22050}), 1u);
    EXPECT_EQ(static_cast<std::int32_t>(call(ConvertAudio, {0})), -1);
    EXPECT_STREQ(SDL_GetError(), "SDL_ConvertAudio: CVT was not built");
}

// For the time of a case, a host fault ends the test process at once: a
// fault handler that lets the faulting access run again (Dynarmic's, for
// faults outside its code) could find the page mapped again by then.
class HostFaultsAreFatal {
public:
    HostFaultsAreFatal() {
        struct sigaction fatal {};
        fatal.sa_handler = [](int) {
            static const char text[] = "host fault while an entry worked on guest memory\n";
            [[maybe_unused]] auto written = write(2, text, sizeof text - 1);
            _exit(3);
        };
        sigaction(SIGSEGV, &fatal, &old_segv);
        sigaction(SIGBUS, &fatal, &old_bus);
    }
    ~HostFaultsAreFatal() {
        sigaction(SIGSEGV, &old_segv, nullptr);
        sigaction(SIGBUS, &old_bus, nullptr);
    }

private:
    struct sigaction old_segv {}, old_bus {};
};

// A second guest thread unmaps the buffers and maps them again, over and
// over, while the entries work on them: each call does its work or fails;
// host SDL never reads or writes a page that is gone.
TEST_F(Audio, BuffersThatComeAndGoNeverFaultTheHost) {
    const HostFaultsAreFatal faults_are_fatal;
    const std::uint32_t device = open_dummy_device(false).first;
    ASSERT_NE(device, 0u);
    const std::uint32_t stream = call(NewAudioStream, {AUDIO_S16LSB, 2, 48000, AUDIO_S16LSB, 2, 48000});
    ASSERT_NE(call(BuildAudioCVT, {mem + 0x100, AUDIO_S16LSB, 1, 22050, AUDIO_S16LSB, 2, 44100}), 0u);
    constexpr std::uint32_t half = victim_size / 2;
    const auto image = wav_image(std::vector<std::int16_t>(1000, 7));
    const struct {
        const char* what;
        std::function<void(cpu::Thread&)> work;
    } cases[] = {
        {"SDL_MixAudioFormat", [&](cpu::Thread& t) { call(t, MixAudioFormat, {victim, victim + half, AUDIO_S16LSB, half, 64}); }},
        {"SDL_QueueAudio", [&](cpu::Thread& t) { call(t, QueueAudio, {device, victim, half}); SDL_ClearQueuedAudio(device); }},
        {"SDL_AudioStreamPut", [&](cpu::Thread& t) { call(t, AudioStreamPut, {stream, victim, half}); }},
        {"SDL_AudioStreamGet", [&](cpu::Thread& t) { call(t, AudioStreamGet, {stream, victim, half}); }},
        {"SDL_ConvertAudio", [&](cpu::Thread& t) {
             const std::uint32_t record = mem + 0x100, buf = victim, len = victim_size / 16;
             std::memcpy(guest_base + record + 16, &buf, 4);
             std::memcpy(guest_base + record + 20, &len, 4);
             call(t, ConvertAudio, {record});
         }},
        {"host_load_wav", [&](cpu::Thread& t) {
             if (cpu::copy_to_guest(victim, image.data(), static_cast<std::uint32_t>(image.size())))
                 call(t, LoadWav, {victim, static_cast<std::uint32_t>(image.size()), mem + 0x200, mem + 0x300, mem + 0x304});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(map_pages(victim, victim_size, true, false), victim);
        std::atomic<bool> stop{false};
        std::thread unmapper([&] {
            while (!stop) {
                unmap_pages(victim, victim_size);
                std::this_thread::yield();  // gives the entries a chance to meet the gap
                map_pages(victim, victim_size, true, false);
            }
        });
        for (int i = 0; i < 1000; ++i) c.work(*thread);
        stop = true;
        unmapper.join();
    }
    call(FreeAudioStream, {stream});
    call(CloseAudioDevice, {device});
}

}  // namespace
