// Audio streams (guest handles over host streams), the conversion pair
// SDL_BuildAudioCVT / SDL_ConvertAudio, mixing and WAV loading. Samples stay
// in guest memory and the host library works on them in place, over extents
// checked first.
#include <SDL.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "bridge/sdl/audio.h"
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


// Guest address 0 becomes a null pointer, not guest_base, so SDL can tell a missing buffer. The
// mapping is not checked here; callers do that first.
std::uint8_t* host_address(cpu::GuestAddr a) { return a ? guest_base + a.value : nullptr; }

}  // namespace

std::uint32_t new_audio_stream(std::uint16_t src_format, std::uint8_t src_channels, std::int32_t src_rate,
                               std::uint16_t dst_format, std::uint8_t dst_channels, std::int32_t dst_rate) {
    return stream_handles.add(SDL_NewAudioStream(src_format, src_channels, src_rate, dst_format, dst_channels, dst_rate));
}

std::int32_t audio_stream_put(const cpu::Entry& entry, std::uint32_t stream, cpu::GuestAddr data, std::int32_t length) {
    SDL_AudioStream* s = find_audio_stream(stream);
    if (!s) return -1;
    // The sign is tested before the widening, since a negative length would turn into a huge
    // extent. Zero and negative lengths go on to SDL, which judges them itself.
    if (length > 0 && !cpu::guest_extent_mapped(data.value, static_cast<std::uint64_t>(length)))
        return SDL_SetError("%s: the data is not in mapped memory", entry.name);
    return SDL_AudioStreamPut(s, host_address(data), length);
}

// `length` is the most the guest takes. The result is the number of bytes SDL wrote, which may be
// less, or -1.
std::int32_t audio_stream_get(const cpu::Entry& entry, std::uint32_t stream, cpu::GuestAddr buffer, std::int32_t length) {
    SDL_AudioStream* s = find_audio_stream(stream);
    if (!s) return -1;
    if (length > 0 && !cpu::guest_extent_mapped(buffer.value, static_cast<std::uint64_t>(length)))
        return SDL_SetError("%s: the buffer is not in mapped memory", entry.name);
    return SDL_AudioStreamGet(s, host_address(buffer), length);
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

// The host converts in place in the guest buffer, which must hold len times
// len_mult bytes; a buffer that does not is refused before the host writes.
std::int32_t convert_audio(const cpu::Entry& entry, cpu::GuestAddr cvt) {
    // A private copy, so that buf and len can be set for this call without the lock and without
    // touching the stored record.
    SDL_AudioCVT host;
    {
        std::lock_guard lock(cvt_mutex);
        auto it = audio_cvts.find(cvt.value);
        if (it == audio_cvts.end()) return SDL_SetError("SDL_ConvertAudio: CVT was not built");
        host = it->second;
    }
    GuestAudioCVT guest;
    if (!cpu::read_guest(cvt.value, guest)) return SDL_SetError("%s: the record is not in mapped memory", entry.name);
    host.buf = guest.buf ? guest_base + guest.buf : nullptr;
    host.len = guest.len;
    int result;
    // The factor comes from the host's record, so a len_mult changed in guest memory has no effect
    // on the check. With len 4096 and len_mult 2 the extent is 8192. The product is taken in 64
    // bits: 0x40000000 times 4 would wrap to 0 in 32.
    const std::uint64_t extent = guest.len > 0 ? std::uint64_t(guest.len) * std::uint64_t(std::max(host.len_mult, 1)) : 0;
    // A buf of 0 skips this check and reaches SDL as null, which SDL_ConvertAudio reports as an
    // error.
    if (guest.buf && !cpu::guest_extent_mapped(guest.buf, extent)) {
        host.len_cvt = 0;
        result = SDL_SetError("%s: the buffer is not in mapped memory", entry.name);
    } else {
        result = SDL_ConvertAudio(&host);
    }
    // Only len_cvt, at offset 24, goes back; the guest's other fields stay as it left them.
    cpu::write_guest(cvt.value + offsetof(GuestAudioCVT, len_cvt), std::int32_t{host.len_cvt});
    return result;
}

void mix_audio_format(const cpu::Entry& entry, cpu::GuestAddr dst, cpu::GuestAddr src, std::uint16_t format,
                      std::uint32_t length, std::int32_t volume) {
    // Mixing reads the destination as well as writing it, so both extents must be mapped. With no
    // result to return, a refusal shows only in SDL's error text.
    if (!cpu::guest_extent_mapped(dst.value, length) || !cpu::guest_extent_mapped(src.value, length)) {
        SDL_SetError("%s: the samples are not in mapped memory", entry.name);
        return;
    }
    SDL_MixAudioFormat(host_address(dst), host_address(src), format, length, volume);
}

// The image's length must be one SDL can take as a size, the image mapped,
// and every output given, before anything is loaded.
cpu::GuestAddr host_load_wav(cpu::GuestAddr image, std::uint32_t length, cpu::GuestOut<GuestAudioSpec> spec,
                             cpu::GuestOut<std::uint32_t> data, cpu::GuestOut<std::uint32_t> data_length) {
    // The upper limit keeps the cast to int below from turning negative.
    if (length > 0x7FFFFFFF || !cpu::guest_extent_mapped(image.value, length)) {
        SDL_SetError("host_load_wav: the image is not in mapped memory");
        return {0};
    }
    // Tested before the guest block is allocated, so a missing output cannot leave a block whose
    // address the guest never learns.
    if (!spec.mapped() || !data.mapped() || !data_length.mapped()) {
        SDL_SetError("host_load_wav: an output is missing or not in mapped memory");
        return {0};
    }
    SDL_AudioSpec host{};
    Uint8* samples = nullptr;
    Uint32 size = 0;
    SDL_RWops* rw = SDL_RWFromConstMem(host_address(image), static_cast<int>(length));
    // The 1 makes SDL close `rw` itself, on failure too.
    if (!SDL_LoadWAV_RW(rw, 1, &host, &samples, &size)) return {0};
    // An empty WAV still asks for one byte, so that the guest gets a block of its own. The samples
    // are copied there because SDL's buffer lies in host memory and is freed below.
    const std::uint32_t block = heap_alloc(size == 0 ? 1 : size);
    cpu::copy_to_guest(block, samples, size);
    SDL_FreeWAV(samples);
    spec.write(GuestAudioSpec{host.freq, host.format, host.channels, host.silence, host.samples, 0, host.size, 0, 0});
    data.write(block);
    data_length.write(size);
    // Like SDL_LoadWAV_RW, success gives back the spec's own address, and failure gives 0.
    return {spec.addr};
}

// Drops the conversion records only; open streams keep their handles. reset_audio calls this
// before it takes its own mutex, so the two locks are not nested.
void reset_audio_formats() {
    std::lock_guard lock(cvt_mutex);
    audio_cvts.clear();
}

}  // namespace bridge
