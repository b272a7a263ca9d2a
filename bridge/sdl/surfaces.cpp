// Guest surfaces and pixel formats: host SDL surfaces laid over guest pixel
// memory, their 32-bit mirrors in 64-byte blocks of guest memory, and one
// mirror per pixel-format value.
//
// Host SDL works on guest pixels in place. Each place where it does checks
// first, in 64 bits and under a GuestAccessGuard held across the host call,
// that the surface's pixels lie in mapped guest memory: the guest may have
// freed or unmapped them since the surface was made. Sizes are computed in
// 64 bits too, and surfaces larger than max_surface_bytes are refused before
// host SDL allocates anything for them.
#include "bridge/sdl/surfaces.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/guest_access.h"
#include "core/guest_heap.h"
#include "core/guest_memory.h"

namespace bridge {

namespace {

// The guest's SDL_Surface (the 32-bit layout of the game's SDL library) in
// its 64-byte block.
struct GuestSurface {
    std::uint32_t flags;
    std::uint32_t format;  // guest address of the pixel-format mirror
    std::int32_t w;
    std::int32_t h;
    std::int32_t pitch;
    std::uint32_t pixels;
    std::uint32_t userdata;
    std::int32_t locked;
    std::uint32_t list_blitmap;
    std::int32_t clip_x;
    std::int32_t clip_y;
    std::int32_t clip_w;
    std::int32_t clip_h;
    std::uint32_t map;
    std::int32_t refcount;
    std::uint8_t rest[4];
};
static_assert(sizeof(GuestSurface) == 64 && offsetof(GuestSurface, pixels) == 20 &&
              offsetof(GuestSurface, clip_x) == 36 && offsetof(GuestSurface, refcount) == 56);

// The guest's SDL_PixelFormat in its 64-byte block.
struct GuestPixelFormat {
    std::uint32_t format;
    std::uint32_t palette;
    std::uint8_t bits_per_pixel;
    std::uint8_t bytes_per_pixel;
    std::uint8_t padding[2];
    std::uint32_t masks[4];  // R, G, B, A
    std::uint8_t loss[4];
    std::uint8_t shift[4];
    std::int32_t refcount;
    std::uint32_t next;
    std::uint8_t rest[20];
};
static_assert(sizeof(GuestPixelFormat) == 64 && offsetof(GuestPixelFormat, masks) == 12 &&
              offsetof(GuestPixelFormat, loss) == 28 && offsetof(GuestPixelFormat, refcount) == 36);

constexpr std::uint32_t block_bytes = 64;
constexpr std::uint32_t pool_bytes = 4096;
constexpr std::uint32_t refcount_offset = offsetof(GuestSurface, refcount);


// Guards the records, the two format maps and the block pool. Never taken
// while a GuestAccessGuard is held: a decommit waits for every guard while
// holding the memory mutex, which heap_alloc and heap_free take inside this
// one.
std::mutex surface_mutex;
std::unordered_map<std::uint32_t, SurfaceRef> surface_records;
std::unordered_map<std::uint32_t, std::uint32_t> formats_by_value;
std::unordered_map<std::uint32_t, SDL_PixelFormat*> formats_by_guest;
std::vector<std::uint32_t> free_guest_blocks;

// A free 64-byte block, from the back of the pool. An empty pool takes a
// 4096-byte heap block, kept so that the guest's host_free cannot take the
// mirrors' memory away; its blocks go in ascending order, so the highest is
// handed out first.
std::uint32_t take_block() {
    if (free_guest_blocks.empty()) {
        const std::uint32_t base = heap_alloc(pool_bytes, true);
        for (std::uint32_t at = 0; at < pool_bytes; at += block_bytes) free_guest_blocks.push_back(base + at);
    }
    const std::uint32_t block = free_guest_blocks.back();
    free_guest_blocks.pop_back();
    return block;
}

// The bytes that `w` pixels of `format` take in one row, as host SDL counts
// them: whole bytes per pixel from 8 bits up (and for FourCC formats),
// packed bits below.
std::uint64_t row_bytes(std::int64_t w, std::uint32_t format) {
    if (w <= 0) return 0;
    const std::uint64_t bits = SDL_BITSPERPIXEL(format);
    if (SDL_ISPIXELFORMAT_FOURCC(format) || bits >= 8) return static_cast<std::uint64_t>(w) * SDL_BYTESPERPIXEL(format);
    return (static_cast<std::uint64_t>(w) * bits + 7) / 8;
}

// The guest bytes host SDL may touch for a w x h surface at `pitch`: h rows
// `pitch` apart, the last of them as long as its pixels or its pitch, so at
// least h x pitch. Arguments are not negative.
std::uint64_t pixel_extent(std::int64_t w, std::int64_t h, std::int64_t pitch, std::uint32_t format) {
    if (h <= 0) return 0;
    const auto p = static_cast<std::uint64_t>(pitch);
    return static_cast<std::uint64_t>(h - 1) * p + std::max(p, row_bytes(w, format));
}

// The pitch host SDL gives a new surface: its rows rounded up to 4 bytes.
std::int64_t expected_pitch(std::int32_t w, std::uint32_t format) {
    return static_cast<std::int64_t>((row_bytes(w, format) + 3) & ~std::uint64_t{3});
}

// False, with an SDL error text, when h rows at `pitch` exceed the bound.
// Negative sizes pass: host SDL refuses them with its own text.
bool size_allowed(const cpu::Entry& entry, std::int32_t w, std::int32_t h, std::int64_t pitch) {
    if (w < 0 || h < 0 || pitch < 0) return true;
    const std::uint64_t bytes = static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(pitch);
    if (bytes <= max_surface_bytes) return true;
    SDL_SetError("%s: a %d x %d surface needs %llu bytes, more than %llu", entry.name, w, h,
                 static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(max_surface_bytes));
    return false;
}

// The pitch host SDL uses for a new w x h surface of `format`, learnt from a
// temporary surface of at most one row (the pitch does not depend on the
// height, and one row keeps the host from allocating and clearing a whole
// surface only to free it). Nullopt, with host SDL's error text, when host
// SDL refuses the size or format.
std::optional<std::int32_t> host_pitch(std::int32_t w, std::int32_t h, std::int32_t depth, std::uint32_t format) {
    SDL_Surface* temporary = SDL_CreateRGBSurfaceWithFormat(0, w, std::min(h, 1), depth, format);
    if (!temporary) return std::nullopt;
    const std::int32_t pitch = temporary->pitch;
    SDL_FreeSurface(temporary);
    return pitch;
}

// A guest heap block for h rows at `pitch` (at least one byte).
std::uint32_t alloc_pixels(std::int32_t h, std::int32_t pitch) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(pitch);
    return heap_alloc(static_cast<std::uint32_t>(std::max<std::uint64_t>(bytes, 1)));
}

std::uint32_t guest_address_of(const void* host) {
    return host ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(host) - guest_base) : 0;
}

// True when every pixel byte host SDL may touch on `host` lies in mapped
// guest memory (a surface without pixels has none to touch only when it is
// empty). The caller holds a GuestAccessGuard across this check and the host
// call that uses the pixels.
bool pixels_mapped(const SDL_Surface* host) {
    const std::uint64_t extent = pixel_extent(host->w, host->h, host->pitch, host->format->format);
    if (extent == 0) return true;
    return host->pixels && cpu::GuestSpan<std::uint8_t>{guest_address_of(host->pixels)}.mapped(extent);
}

int pixels_not_mapped(const cpu::Entry& entry) {
    return SDL_SetError("%s: the surface's pixels are not in mapped memory", entry.name);
}

int invalid_surface() { return SDL_SetError("invalid surface"); }

}  // namespace

std::uint32_t guest_pixel_format(std::uint32_t format) {
    if (auto it = formats_by_value.find(format); it != formats_by_value.end()) return it->second;
    SDL_PixelFormat* q = SDL_AllocFormat(format);
    if (!q) return 0;
    const std::uint32_t block = take_block();
    GuestPixelFormat m{};
    m.format = format;
    m.bits_per_pixel = q->BitsPerPixel;
    m.bytes_per_pixel = q->BytesPerPixel;
    m.masks[0] = q->Rmask;
    m.masks[1] = q->Gmask;
    m.masks[2] = q->Bmask;
    m.masks[3] = q->Amask;
    m.loss[0] = q->Rloss;
    m.loss[1] = q->Gloss;
    m.loss[2] = q->Bloss;
    m.loss[3] = q->Aloss;
    m.shift[0] = q->Rshift;
    m.shift[1] = q->Gshift;
    m.shift[2] = q->Bshift;
    m.shift[3] = q->Ashift;
    m.refcount = 1;
    // The block's memory may have been unmapped by the guest: such a block
    // is dropped from the pool.
    if (!cpu::write_guest(block, m)) {
        SDL_FreeFormat(q);
        return 0;
    }
    formats_by_value[format] = block;
    formats_by_guest[block] = q;
    return block;
}

std::uint32_t make_guest_surface(std::int32_t w, std::int32_t h, std::int32_t depth, std::int32_t pitch,
                                 std::uint32_t format, std::uint32_t pixels, bool owned) {
    SDL_Surface* host = SDL_CreateRGBSurfaceWithFormatFrom(guest_ptr(pixels), w, h, depth, pitch, format);
    if (!host) {
        if (owned) heap_free(pixels);
        return 0;
    }
    const std::uint32_t block = take_block();
    GuestSurface m{};
    m.flags = owned ? 0 : SDL_PREALLOC;
    m.format = guest_pixel_format(format);
    m.w = w;
    m.h = h;
    m.pitch = pitch;
    m.pixels = pixels;
    m.clip_w = w;
    m.clip_h = h;
    m.refcount = 1;
    if (!cpu::write_guest(block, m)) {
        SDL_FreeSurface(host);
        if (owned) heap_free(pixels);
        SDL_SetError("the guest memory of a surface record is not mapped");
        return 0;
    }
    surface_records[block] = std::make_shared<HostSurface>(host, pixels, owned);
    return block;
}

HostSurface::~HostSurface() {
    SDL_FreeSurface(host);
    if (owned) heap_free(pixels);
}

SurfaceRef find_surface(std::uint32_t surface) {
    std::lock_guard lock(surface_mutex);
    auto it = surface_records.find(surface);
    return it == surface_records.end() ? nullptr : it->second;
}

cpu::GuestAddr create_rgb_surface_with_format(const cpu::Entry& entry, std::uint32_t, std::int32_t width,
                                              std::int32_t height, std::int32_t depth, std::uint32_t format) {
    if (!size_allowed(entry, width, height, expected_pitch(width, format))) return {0};
    std::lock_guard lock(surface_mutex);
    const std::optional<std::int32_t> pitch = host_pitch(width, height, depth, format);
    if (!pitch || !size_allowed(entry, width, height, *pitch)) return {0};
    const std::uint32_t pixels = alloc_pixels(height, *pitch);
    return {make_guest_surface(width, height, depth, *pitch, format, pixels, true)};
}

cpu::GuestAddr create_rgb_surface_with_format_from(const cpu::Entry& entry, cpu::GuestAddr pixels,
                                                   std::int32_t width, std::int32_t height, std::int32_t depth,
                                                   std::int32_t pitch, std::uint32_t format) {
    // Negative sizes and pitches go to host SDL, which refuses them; a null
    // pixel pointer makes a surface without pixels, as in SDL.
    if (pixels && width >= 0 && height >= 0 && pitch >= 0 &&
        !cpu::GuestSpan<std::uint8_t>{pixels.value}.mapped(pixel_extent(width, height, pitch, format))) {
        SDL_SetError("%s: the pixels are not in mapped memory", entry.name);
        return {0};
    }
    std::lock_guard lock(surface_mutex);
    return {make_guest_surface(width, height, depth, pitch, format, pixels.value, false)};
}

void free_surface(std::uint32_t surface) {
    std::lock_guard lock(surface_mutex);
    auto it = surface_records.find(surface);
    if (it == surface_records.end()) return;
    // The guest's own code may have raised the refcount; an unreadable one
    // counts as 1.
    std::int32_t refcount = 1;
    if (cpu::read_guest(surface + refcount_offset, refcount) && refcount >= 2) {
        cpu::write_guest(surface + refcount_offset, refcount - 1);
        return;
    }
    // The host surface and its pixels go with the last reference: a call
    // of another guest thread that is still working on them keeps them.
    free_guest_blocks.push_back(surface);
    surface_records.erase(it);
}

std::int32_t fill_rect(const cpu::Entry& entry, std::uint32_t surface, cpu::GuestIn<SDL_Rect> rect,
                       std::uint32_t colour) {
    const SurfaceRef ref = find_surface(surface);
    if (!ref) return invalid_surface();
    SDL_Surface* host = ref->host;
    std::optional<SDL_Rect> area;
    if (!rect.null() && !(area = rect.read()))
        return SDL_SetError("%s: the rectangle is not in mapped memory", entry.name);
    {
        GuestAccessGuard guard;
        if (pixels_mapped(host)) return SDL_FillRect(host, area ? &*area : nullptr, colour);
    }
    return pixels_not_mapped(entry);
}

std::int32_t fill_rects(const cpu::Entry& entry, std::uint32_t surface, cpu::GuestSpan<SDL_Rect> rects,
                        std::int32_t count, std::uint32_t colour) {
    const SurfaceRef ref = find_surface(surface);
    if (!ref) return invalid_surface();
    SDL_Surface* host = ref->host;
    {
        // Host SDL reads the rectangles in place; it reads none when the
        // pointer is null or the count below 1, and answers those itself.
        GuestAccessGuard guard;
        const bool rects_mapped = rects.null() || count < 1 || rects.mapped(static_cast<std::uint64_t>(count));
        if (rects_mapped && pixels_mapped(host))
            return SDL_FillRects(host, guest_ptr<SDL_Rect>(rects.addr), count, colour);
        if (!rects_mapped) return SDL_SetError("%s: the rectangles are not in mapped memory", entry.name);
    }
    return pixels_not_mapped(entry);
}

std::uint32_t map_rgba(cpu::GuestAddr format, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                       std::uint8_t alpha) {
    SDL_PixelFormat* host = nullptr;
    {
        std::lock_guard lock(surface_mutex);
        if (auto it = formats_by_guest.find(format.value); it != formats_by_guest.end()) {
            host = it->second;
        } else if (format) {
            // A pixel format of the guest's own making: its first word is the
            // format value. An unreadable one is no format.
            std::uint32_t value = 0;
            if (cpu::read_guest(format.value, value)) {
                const std::uint32_t mirror = guest_pixel_format(value);
                if (mirror) host = formats_by_guest[mirror];
            }
        }
    }
    return host ? SDL_MapRGBA(host, red, green, blue, alpha) : 0;
}

std::int32_t set_color_key(std::uint32_t surface, std::int32_t flag, std::uint32_t key) {
    const SurfaceRef ref = find_surface(surface);
    return ref ? SDL_SetColorKey(ref->host, flag, key) : invalid_surface();
}

std::int32_t set_surface_blend_mode(std::uint32_t surface, std::int32_t mode) {
    const SurfaceRef ref = find_surface(surface);
    return ref ? SDL_SetSurfaceBlendMode(ref->host, static_cast<SDL_BlendMode>(mode)) : invalid_surface();
}

cpu::GuestAddr convert_surface_format(const cpu::Entry& entry, std::uint32_t surface, std::uint32_t format,
                                      std::uint32_t) {
    const SurfaceRef ref = find_surface(surface);
    if (!ref) return {0};
    SDL_Surface* src = ref->host;
    // The converted surface keeps the source's size: refused before host
    // SDL makes a copy of it that the guest heap could never hold.
    if (!size_allowed(entry, src->w, src->h, expected_pitch(src->w, format))) return {0};
    SDL_Surface* conv = nullptr;
    {
        GuestAccessGuard guard;
        if (pixels_mapped(src)) conv = SDL_ConvertSurfaceFormat(src, format, 0);
        else pixels_not_mapped(entry);
    }
    if (!conv) return {0};

    std::lock_guard lock(surface_mutex);
    std::uint32_t made = 0;
    const std::optional<std::int32_t> pitch = host_pitch(conv->w, conv->h, conv->format->BitsPerPixel, conv->format->format);
    if (pitch && size_allowed(entry, conv->w, conv->h, *pitch)) {
        const std::uint32_t pixels = alloc_pixels(conv->h, *pitch);
        made = make_guest_surface(conv->w, conv->h, conv->format->BitsPerPixel, *pitch, conv->format->format, pixels,
                                  true);
        if (made) {
            const auto* from = static_cast<const std::uint8_t*>(conv->pixels);
            const auto row = static_cast<std::uint32_t>(std::min(conv->pitch, *pitch));
            for (std::int32_t y = 0; y < conv->h; ++y)
                cpu::copy_to_guest(pixels + static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(*pitch),
                                   from + static_cast<std::size_t>(y) * static_cast<std::size_t>(conv->pitch), row);
            SDL_Surface* host = surface_records[made]->host;
            SDL_BlendMode mode;
            if (SDL_GetSurfaceBlendMode(conv, &mode) == 0) SDL_SetSurfaceBlendMode(host, mode);
            Uint32 key;
            if (SDL_GetColorKey(conv, &key) == 0) SDL_SetColorKey(host, SDL_TRUE, key);
        }
    }
    SDL_FreeSurface(conv);
    return {made};
}

void reset_surfaces() {
    std::lock_guard lock(surface_mutex);
    for (auto& [block, format] : formats_by_guest) SDL_FreeFormat(format);
    surface_records.clear();
    formats_by_value.clear();
    formats_by_guest.clear();
    free_guest_blocks.clear();
}

}  // namespace bridge
