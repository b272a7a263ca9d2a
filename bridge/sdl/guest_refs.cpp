/*
 * Turns a bad guest address into either the end of the run or an SDL error text naming the entry
 * and the address.
 */
#include "bridge/sdl/guest_refs.h"

#include <SDL.h>

#include "core/cpu_thread.h"
#include "core/entry.h"
#include "core/guest_text.h"
#include "core/log.h"

namespace bridge {

void unmapped_guest_memory(cpu::Thread& thread, const cpu::Entry& entry, std::uint32_t addr) {
    // Dumped first, because fatal_error does not return.
    thread.dump_state();
    fatal_error("%s: guest memory at %08x is not mapped", entry.name, addr);
}

int unmapped_failure(const cpu::Entry& entry, std::uint32_t addr) {
    return SDL_SetError("%s: guest memory at %08x is not mapped", entry.name, addr);
}

bool read_optional_text(const cpu::Entry& entry, std::uint32_t addr, std::optional<std::string>& text) {
    text.reset();
    // Address 0 succeeds with the text left empty, so callers must test the optional too.
    if (addr == 0) return true;
    text = guest_text_copy(addr);
    if (text) return true;
    SDL_SetError("%s: no readable text at %08x", entry.name, addr);
    return false;
}

}  // namespace bridge
