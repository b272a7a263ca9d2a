// Guest surfaces and pixel formats. Each guest surface is a host SDL_Surface
// laid over pixel memory in guest memory, and a mirror with the 32-bit
// SDL_Surface layout in guest memory, whose address is what the guest holds.
// Pixel formats are mirrored once per format value.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "core/entry.h"
#include "core/guest_args.h"

namespace bridge {

// The most pixel bytes one surface may take: half of the runtime guest heap
// range, so that the largest surface still leaves room for the block pool,
// strings and the other data the bridge keeps there. Larger requests are
// refused before host SDL or the heap is asked.
inline constexpr std::uint64_t max_surface_bytes = 0x10000000;

// Entries 47 to 55.
cpu::GuestAddr create_rgb_surface_with_format(const cpu::Entry& entry, std::uint32_t flags, std::int32_t width,
                                              std::int32_t height, std::int32_t depth, std::uint32_t format);
cpu::GuestAddr create_rgb_surface_with_format_from(const cpu::Entry& entry, cpu::GuestAddr pixels,
                                                   std::int32_t width, std::int32_t height, std::int32_t depth,
                                                   std::int32_t pitch, std::uint32_t format);
void free_surface(std::uint32_t surface);
std::int32_t fill_rect(const cpu::Entry& entry, std::uint32_t surface, cpu::GuestIn<SDL_Rect> rect,
                       std::uint32_t colour);
std::int32_t fill_rects(const cpu::Entry& entry, std::uint32_t surface, cpu::GuestSpan<SDL_Rect> rects,
                        std::int32_t count, std::uint32_t colour);
std::uint32_t map_rgba(cpu::GuestAddr format, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                       std::uint8_t alpha);
std::int32_t set_color_key(std::uint32_t surface, std::int32_t flag, std::uint32_t key);
cpu::GuestAddr convert_surface_format(const cpu::Entry& entry, std::uint32_t surface, std::uint32_t format,
                                      std::uint32_t flags);
std::int32_t set_surface_blend_mode(std::uint32_t surface, std::int32_t mode);

// A new guest surface over the guest pixel memory at `pixels` (freed again
// when `owned` and the host surface cannot be made); 0 on failure. The
// caller holds surface_mutex.
std::uint32_t make_guest_surface(std::int32_t w, std::int32_t h, std::int32_t depth, std::int32_t pitch,
                                 std::uint32_t format, std::uint32_t pixels, bool owned);
// The guest address of the mirror of pixel-format value `format`, made on
// first use; 0 when host SDL has no such format. The caller holds
// surface_mutex.
std::uint32_t guest_pixel_format(std::uint32_t format);
// The host side of a guest surface: the host surface and the guest pixel
// memory it owns, freed when the last reference goes. SDL_FreeSurface drops
// the surface's record, and an entry that found the surface before keeps it
// alive (pixels included) until the entry is done with it.
struct HostSurface {
    HostSurface(SDL_Surface* host, std::uint32_t pixels, bool owned) : host(host), pixels(pixels), owned(owned) {}
    ~HostSurface();
    HostSurface(const HostSurface&) = delete;
    HostSurface& operator=(const HostSurface&) = delete;
    SDL_Surface* const host;
    const std::uint32_t pixels;  // guest address
    const bool owned;            // the pixels came from the runtime guest heap
};
using SurfaceRef = std::shared_ptr<const HostSurface>;

// The host side of a guest surface mirror; null for any other address. The
// reference must not be the last one to go while a GuestAccessGuard is held
// (freeing pixels takes the guest memory lock).
SurfaceRef find_surface(std::uint32_t surface);

// Frees every host surface and format and forgets every mirror and the block
// pool (for tests that run many cases in one process; the guest memory behind
// them is reset by its owner).
void reset_surfaces();

}  // namespace bridge
