#include "bridge/sdl/host_helpers.h"

#include <SDL.h>

#include "core/guest_heap.h"
#include "core/log.h"

namespace bridge {

// A text pointer that does not lead to a mapped, terminated text is read as
// an empty text rather than touching unmapped memory.
void host_set_error(const cpu::GuestText& text) { SDL_SetError("%s", text.c_str_or("")); }

void host_log(const cpu::GuestText& text) { log_printf("%s", text.c_str_or("")); }

void host_free(cpu::GuestAddr block) { heap_free(block.value); }

}  // namespace bridge
