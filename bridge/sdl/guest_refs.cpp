/*
 * Checks guest addresses and copies what they point at into host memory, reporting a bad one
 * either by ending the run or through SDL's error text and a failure result.
 */
#include "bridge/sdl/guest_refs.h"

#include <SDL.h>

#include <new>

#include "core/cpu_thread.h"
#include "core/entry.h"
#include "core/guest_access.h"
#include "core/guest_text.h"
#include "core/log.h"

namespace bridge {

void unmapped_guest_memory(cpu::Thread& thread, const cpu::Entry& entry, std::uint32_t addr) {
    thread.dump_state();
    fatal_error("%s: guest memory at %08x is not mapped", entry.name, addr);
}

int unmapped_failure(const cpu::Entry& entry, std::uint32_t addr) {
    return SDL_SetError("%s: guest memory at %08x is not mapped", entry.name, addr);
}

bool read_optional_text(const cpu::Entry& entry, std::uint32_t addr, std::optional<std::string>& text) {
    // Cleared first, so after a true result an empty optional can only mean address 0.
    text.reset();
    if (addr == 0) return true;
    text = guest_text_copy(addr);
    if (text) return true;
    SDL_SetError("%s: no readable text at %08x", entry.name, addr);
    return false;
}

std::unique_ptr<std::uint8_t[]> host_buffer(std::uint64_t size) {
    // The nothrow form gives null instead of throwing, and size 0 still allocates one byte.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!buffer) SDL_OutOfMemory();
    return buffer;
}

int not_in_mapped_memory(const cpu::Entry& entry, const char* what) {
    return SDL_SetError("%s: the %s is not in mapped memory", entry.name, what);
}

std::unique_ptr<std::uint8_t[]> copy_guest_bytes(const cpu::Entry& entry, const char* what, std::uint32_t addr,
                                                 std::uint32_t len) {
    // Tested before allocating, so an unmapped range with a huge len costs no host memory.
    if (!cpu::guest_extent_mapped(addr, len)) {
        not_in_mapped_memory(entry, what);
        return nullptr;
    }
    std::unique_ptr<std::uint8_t[]> copy = host_buffer(len);
    // If host_buffer gave null, the copy and this branch are skipped, which keeps the
    // out-of-memory text.
    if (copy && !cpu::copy_from_guest(copy.get(), addr, len)) {
        not_in_mapped_memory(entry, what);
        copy.reset();
    }
    return copy;
}

}  // namespace bridge
