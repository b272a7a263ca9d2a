// Audio entries driven as the guest drives them, on the host's SDL2: a device
// fed by a guest audio thread through the hand-off (checked byte for byte in
// the disk driver's output), queue mode, the dummy fallback, and the format
// services compared with host SDL's own output for the same input.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <thread>
#include <vector>

#include "bridge/sdl/audio.h"
#include "bridge/sdl/bridge.h"
#include "core/guest_memory.h"
#include "tests/bridge/call_words.h"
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

// The values are the entry numbers given to serve_sdl, so they must agree with the bridge's own
// numbering.
enum Entry : std::uint32_t {
    CloseAudioDevice = 56, PauseAudioDevice = 57, QueueAudio = 60, NewAudioStream = 62, AudioStreamPut = 63,
    AudioStreamGet = 64, AudioStreamFlush = 65, FreeAudioStream = 67, BuildAudioCVT = 68, ConvertAudio = 69,
    MixAudioFormat = 70, OpenAudio = 73, AudioWait = 74, AudioDone = 75, LoadWav = 76,
};

// Each test runs against a freshly started SDL: the driver is chosen through the environment or a
// hint before the audio subsystem is initialised, and TearDown shuts SDL down so that the next
// choice takes effect.
class Audio : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensure_guest_space();
        ASSERT_EQ(map_pages(mem, mem_size, true, false), mem);
        ASSERT_EQ(map_pages(stack, 0x1000, true, false), stack);
        test::open_test_log();
        // One raw file per test, named after it, so that no test reads another's output.
        output = fs::path(test::test_log_folder()) / (std::string(test_name()) + ".raw");
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        // The disk driver waits this many milliseconds per buffer. Without it the wait would
        // follow the sample rate, about 10 ms for 512 samples at 48000 Hz, and the tests would run
        // longer.
        setenv("SDL_DISKAUDIODELAY", "1", 1);
    }
    void TearDown() override { SDL_Quit(); }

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
};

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

}  // namespace
