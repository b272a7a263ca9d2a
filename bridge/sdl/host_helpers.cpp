#include "bridge/sdl/host_helpers.h"

#include <SDL.h>

#include "core/guest_heap.h"
#include "core/log.h"

namespace bridge {

// A text pointer that does not lead to a mapped, terminated text is read as
// an empty text rather than touching unmapped memory.
static const char* or_empty(GuestText t) { return t.text ? t.text : ""; }

void host_set_error(GuestText text) { SDL_SetError("%s", or_empty(text)); }

void host_log(GuestText text) { log_printf("%s", or_empty(text)); }

void host_free(GuestAddr block) { heap_free(block.value); }

}  // namespace bridge
