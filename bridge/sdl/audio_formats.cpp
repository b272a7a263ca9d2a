// Audio streams (guest handles over host streams), the conversion pair
// SDL_BuildAudioCVT / SDL_ConvertAudio, mixing and WAV loading. Host SDL
// never works on guest memory that another guest thread could unmap under
// it: it reads and writes host copies of the guest's bytes, taken and given
// back under the guest-memory guard, and mixes in place only under that
// guard.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "bridge/sdl/audio.h"
#include "bridge/sdl/guest_refs.h"
#include "bridge/sdl/handle_table.h"
#include "core/guest_access.h"
#include "core/guest_heap.h"

namespace bridge {

namespace {

// The guest's SDL_AudioCVT: the 32-bit layout of the game's SDL library,
// 84 bytes with no padding.
#pragma pack(push, 4)
struct GuestAudioCVT {
    std::int32_t needed;
    std::uint16_t src_format;
    std::uint16_t dst_format;
    // Offset 8, after 4 + 2 + 2 bytes. Every field falls on its natural alignment, so the packing
    // changes only the total: without it the two doubles would round 84 bytes up to 88.
    double rate_incr;
    // The guest sets buf and len between the build and the conversion; convert_audio reads nothing
    // else from this record.
    std::uint32_t buf;
    std::int32_t len;
    std::int32_t len_cvt;
    std::int32_t len_mult;
    double len_ratio;
    // Left zero in guest memory: the host's filter pointers stay in the record kept in audio_cvts.
    std::uint32_t filters[10];
    std::int32_t filter_index;
};
#pragma pack(pop)
static_assert(sizeof(GuestAudioCVT) == 84 && offsetof(GuestAudioCVT, len_ratio) == 32 &&
              offsetof(GuestAudioCVT, filter_index) == 80);

// Guards audio_cvts. It is held for the table access alone, not while SDL converts.
std::mutex cvt_mutex;
// The host's full conversion records, keyed by the guest address of the record they were built
// for. Building again at the same address replaces the entry.
std::unordered_map<std::uint32_t, SDL_AudioCVT> audio_cvts;

// The cast relies on the handle having come from new_audio_stream.
SDL_AudioStream* find_audio_stream(std::uint32_t handle) {
    return static_cast<SDL_AudioStream*>(stream_handles.find(handle));
}

// SDL's text for a bad argument.
int invalid_param(const char* name) { return SDL_SetError("Parameter '%s' is invalid", name); }

}  // namespace

// Host SDL's stream divides by the rates and channel counts before its
// conversion builder checks them (a destination rate or a channel count of
// 0 is a division by zero). The builder, asked first on a record of its
// own, makes exactly the checks the stream needs, with SDL's own texts.
std::uint32_t new_audio_stream(std::uint16_t src_format, std::uint8_t src_channels, std::int32_t src_rate,
                               std::uint16_t dst_format, std::uint8_t dst_channels, std::int32_t dst_rate) {
    SDL_AudioCVT check;
    if (SDL_BuildAudioCVT(&check, src_format, src_channels, src_rate, dst_format, dst_channels, dst_rate) < 0) return 0;
    return stream_handles.add(SDL_NewAudioStream(src_format, src_channels, src_rate, dst_format, dst_channels, dst_rate));
}

// A negative length is refused: host SDL takes it as a huge size.
std::int32_t audio_stream_put(const cpu::Entry& entry, std::uint32_t stream, cpu::GuestAddr data, std::int32_t length) {
    SDL_AudioStream* s = find_audio_stream(stream);
    if (!s) return -1;
    if (length < 0) return invalid_param("len");
    const auto bytes = copy_guest_bytes(entry, "data", data.value, static_cast<std::uint32_t>(length));
    if (!bytes) return -1;
    return SDL_AudioStreamPut(s, data ? bytes.get() : nullptr, length);
}

// The stream's bytes go to a host buffer first and then, under the guard,
// to the guest's.
std::int32_t audio_stream_get(const cpu::Entry& entry, std::uint32_t stream, cpu::GuestAddr buffer, std::int32_t length) {
    SDL_AudioStream* s = find_audio_stream(stream);
    if (!s) return -1;
    // Host SDL answers a null buffer and a length below 1 without writing.
    std::uint8_t nothing = 0;
    if (length <= 0 || !buffer) return SDL_AudioStreamGet(s, buffer ? &nothing : nullptr, length);
    if (!cpu::guest_extent_mapped(buffer.value, static_cast<std::uint64_t>(length)))
        return not_in_mapped_memory(entry, "buffer");
    const auto host = host_buffer(static_cast<std::uint64_t>(length));
    if (!host) return -1;
    const int got = SDL_AudioStreamGet(s, host.get(), length);
    if (got > 0 && !cpu::copy_to_guest(buffer.value, host.get(), static_cast<std::uint32_t>(got)))
        return not_in_mapped_memory(entry, "buffer");
    return got;
}

std::int32_t audio_stream_flush(std::uint32_t stream) {
    SDL_AudioStream* s = find_audio_stream(stream);
    return s ? SDL_AudioStreamFlush(s) : -1;
}

void audio_stream_clear(std::uint32_t stream) {
    if (SDL_AudioStream* s = find_audio_stream(stream)) SDL_AudioStreamClear(s);
}

void free_audio_stream(std::uint32_t stream) {
    if (SDL_AudioStream* s = find_audio_stream(stream)) {
        SDL_FreeAudioStream(s);
        stream_handles.remove(stream);
    }
}

std::int32_t build_audio_cvt(cpu::GuestAddr cvt, std::uint16_t src_format, std::uint8_t src_channels,
                             std::int32_t src_rate, std::uint16_t dst_format, std::uint8_t dst_channels,
                             std::int32_t dst_rate) {
    SDL_AudioCVT host{};
    const int result = SDL_BuildAudioCVT(&host, src_format, src_channels, src_rate, dst_format, dst_channels, dst_rate);
    // SDL gives 0 when no conversion is needed and 1 when one is. Both are recorded, so that
    // convert_audio later finds the record either way.
    if (!cvt || result < 0) return result;
    GuestAudioCVT guest{};
    guest.needed = host.needed;
    guest.src_format = host.src_format;
    guest.dst_format = host.dst_format;
    guest.rate_incr = host.rate_incr;
    guest.len_mult = host.len_mult;
    guest.len_ratio = host.len_ratio;
    // Written before the host record is stored: when this fails, the table keeps its earlier
    // state.
    if (!cpu::write_guest(cvt.value, guest))
        return SDL_SetError("SDL_BuildAudioCVT: the record is not in mapped memory");
    std::lock_guard lock(cvt_mutex);
    audio_cvts[cvt.value] = host;
    return result;
}

// The host converts in place in a host copy of the guest buffer, which
// must hold len times len_mult bytes (a buffer that does not is refused);
// the converted bytes then go back to the guest's buffer.
std::int32_t convert_audio(const cpu::Entry& entry, cpu::GuestAddr cvt) {
    SDL_AudioCVT host;
    {
        std::lock_guard lock(cvt_mutex);
        auto it = audio_cvts.find(cvt.value);
        if (it == audio_cvts.end()) return SDL_SetError("SDL_ConvertAudio: CVT was not built");
        host = it->second;
    }
    GuestAudioCVT guest;
    if (!cpu::read_guest(cvt.value, guest)) return SDL_SetError("%s: the record is not in mapped memory", entry.name);
    host.buf = nullptr;
    host.len = guest.len;
    const std::uint64_t extent = guest.len > 0 ? std::uint64_t(guest.len) * std::uint64_t(std::max(host.len_mult, 1)) : 0;
    std::unique_ptr<std::uint8_t[]> work;
    int result;
    if (!guest.buf) {
        result = SDL_ConvertAudio(&host);  // host SDL's own answer to a missing buffer
    } else if (guest.len < 0) {
        // Host SDL's filters would take a negative length as a huge count.
        result = invalid_param("len");
    } else if (!cpu::guest_extent_mapped(guest.buf, extent)) {
        host.len_cvt = 0;
        result = not_in_mapped_memory(entry, "buffer");
    } else if (!(work = host_buffer(extent)) ||
               !cpu::copy_from_guest(work.get(), guest.buf, static_cast<std::uint32_t>(guest.len))) {
        host.len_cvt = 0;
        result = work ? not_in_mapped_memory(entry, "buffer") : -1;
    } else {
        host.buf = work.get();
        result = SDL_ConvertAudio(&host);
        const auto converted = static_cast<std::uint32_t>(std::clamp<std::int64_t>(host.len_cvt, 0, std::int64_t(extent)));
        if (result == 0 && !cpu::copy_to_guest(guest.buf, work.get(), converted))
            result = not_in_mapped_memory(entry, "buffer");
    }
    cpu::write_guest(cvt.value + offsetof(GuestAudioCVT, len_cvt), std::int32_t{host.len_cvt});
    return result;
}

// Host SDL mixes sample by sample, so mixing a chunk at a time gives the
// same sums; each chunk is checked and mixed under one guard, so that no
// guest thread can unmap either buffer while host SDL works on it.
void mix_audio_format(const cpu::Entry& entry, cpu::GuestAddr dst, cpu::GuestAddr src, std::uint16_t format,
                      std::uint32_t length, std::int32_t volume) {
    if (!cpu::guest_extent_mapped(dst.value, length) || !cpu::guest_extent_mapped(src.value, length)) {
        not_in_mapped_memory(entry, "samples");
        return;
    }
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min(length - done, cpu::guest_chunk_size);
        GuestAccessGuard guard;
        if (!cpu::guest_range_mapped(dst.value + done, n) || !cpu::guest_range_mapped(src.value + done, n)) {
            not_in_mapped_memory(entry, "samples");
            return;
        }
        SDL_MixAudioFormat(guest_base + dst.value + done, guest_base + src.value + done, format, n, volume);
        done += n;
    }
}

// The image's length must be one SDL can take as a size, the image mapped,
// and every output given, before anything is loaded. Host SDL reads a copy
// of the image.
cpu::GuestAddr host_load_wav(const cpu::Entry& entry, cpu::GuestAddr image, std::uint32_t length,
                             cpu::GuestOut<GuestAudioSpec> spec, cpu::GuestOut<std::uint32_t> data,
                             cpu::GuestOut<std::uint32_t> data_length) {
    if (length > 0x7FFFFFFF || !cpu::guest_extent_mapped(image.value, length)) {
        SDL_SetError("host_load_wav: the image is not in mapped memory");
        return {0};
    }
    if (!spec.mapped() || !data.mapped() || !data_length.mapped()) {
        SDL_SetError("host_load_wav: an output is missing or not in mapped memory");
        return {0};
    }
    const auto bytes = copy_guest_bytes(entry, "image", image.value, length);
    if (!bytes) return {0};
    SDL_AudioSpec host{};
    Uint8* samples = nullptr;
    Uint32 size = 0;
    SDL_RWops* rw = SDL_RWFromConstMem(image ? bytes.get() : nullptr, static_cast<int>(length));
    if (!SDL_LoadWAV_RW(rw, 1, &host, &samples, &size)) return {0};
    const std::uint32_t block = heap_alloc(size == 0 ? 1 : size);
    cpu::copy_to_guest(block, samples, size);
    SDL_FreeWAV(samples);
    spec.write(GuestAudioSpec{host.freq, host.format, host.channels, host.silence, host.samples, 0, host.size, 0, 0});
    data.write(block);
    data_length.write(size);
    return {spec.addr};
}

// Drops the conversion records only; open streams keep their handles. reset_audio calls this
// before it takes its own mutex, so the two locks are not nested.
void reset_audio_formats() {
    std::lock_guard lock(cvt_mutex);
    audio_cvts.clear();
}

}  // namespace bridge
