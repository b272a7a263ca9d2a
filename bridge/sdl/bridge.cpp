#include "bridge/sdl/bridge.h"

#include <SDL.h>

namespace bridge {

// No entry of the SDL and host table is served yet.
bool dispatch(cpu::Thread&, std::uint32_t) { return false; }

void quit() { SDL_Quit(); }

}  // namespace bridge
