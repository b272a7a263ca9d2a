// The game's sound: audio devices with the hand-off to the guest's audio
// thread, audio streams, format conversion, mixing and WAV loading, all on
// the host's SDL2.
#pragma once

#include <cstdint>

#include "core/entry.h"
#include "core/guest_args.h"

namespace bridge {

// The guest's SDL_AudioSpec (the 32-bit layout of the game's SDL library).
struct GuestAudioSpec {
    std::int32_t freq;
    std::uint16_t format;
    std::uint8_t channels;
    std::uint8_t silence;
    std::uint16_t samples;
    std::uint16_t padding;
    std::uint32_t size;
    std::uint32_t callback;  // guest code address, 0 for none
    std::uint32_t userdata;
};
static_assert(sizeof(GuestAudioSpec) == 24);

// Devices (audio_devices.cpp).
void close_audio_device(std::uint32_t device);
void pause_audio_device(std::uint32_t device, std::int32_t pause);
void lock_audio_device(std::uint32_t device);
void unlock_audio_device(std::uint32_t device);
std::int32_t queue_audio(const cpu::Entry& entry, std::uint32_t device, cpu::GuestAddr data, std::uint32_t length);
std::uint32_t get_queued_audio_size(std::uint32_t device);
// r0 = the host device id (0: failure), r1 = the device's wait id or 0.
std::uint64_t host_open_audio(cpu::GuestText name, std::int32_t capture, cpu::GuestIn<GuestAudioSpec> desired,
                              cpu::GuestOut<GuestAudioSpec> obtained, std::int32_t allowed_changes);
std::int32_t host_audio_wait(std::int32_t wait_id, std::uint32_t buffer, std::int32_t capacity);
void host_audio_done(std::int32_t wait_id);
// SDL's callback of a device with a guest callback, and the user data SDL
// hands it for `device` (null for a device without a guest callback or an
// unknown one), so that the hand-off can be driven from another thread.
void audio_callback(void* userdata, std::uint8_t* stream, int len);
void* audio_callback_userdata(std::uint32_t device);
// Waits until the device behind `userdata` (from audio_callback_userdata)
// has a request that no guest wait has taken yet, or is closed: for tests
// that act while a request is pending.
void wait_for_pending_request(void* userdata);

// Streams, conversion, mixing, WAV (audio_formats.cpp).
std::uint32_t new_audio_stream(std::uint16_t src_format, std::uint8_t src_channels, std::int32_t src_rate,
                               std::uint16_t dst_format, std::uint8_t dst_channels, std::int32_t dst_rate);
std::int32_t audio_stream_put(const cpu::Entry& entry, std::uint32_t stream, cpu::GuestAddr data, std::int32_t length);
std::int32_t audio_stream_get(const cpu::Entry& entry, std::uint32_t stream, cpu::GuestAddr buffer, std::int32_t length);
std::int32_t audio_stream_flush(std::uint32_t stream);
void audio_stream_clear(std::uint32_t stream);
void free_audio_stream(std::uint32_t stream);
std::int32_t build_audio_cvt(cpu::GuestAddr cvt, std::uint16_t src_format, std::uint8_t src_channels,
                             std::int32_t src_rate, std::uint16_t dst_format, std::uint8_t dst_channels,
                             std::int32_t dst_rate);
std::int32_t convert_audio(const cpu::Entry& entry, cpu::GuestAddr cvt);
void mix_audio_format(const cpu::Entry& entry, cpu::GuestAddr dst, cpu::GuestAddr src, std::uint16_t format,
                      std::uint32_t length, std::int32_t volume);
cpu::GuestAddr host_load_wav(const cpu::Entry& entry, cpu::GuestAddr image, std::uint32_t length,
                             cpu::GuestOut<GuestAudioSpec> spec, cpu::GuestOut<std::uint32_t> data,
                             cpu::GuestOut<std::uint32_t> data_length);

// Forgets every device and conversion record (for tests that run many cases
// in one process).
void reset_audio();
void reset_audio_formats();

}  // namespace bridge
