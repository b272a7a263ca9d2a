// The runtime's process-wide state, set up in one order at start-up.
#pragma once

#include <cstddef>
#include <memory>

#include "core/settings.h"

namespace cpu {
class Thread;
}

namespace app {

// Sets up the log, the guest address space, the guest file system, the
// guest threads' shared state, the guest interfaces and the bridge, in that
// order, from the settings. Ends the run through the fatal-error routine when
// the saves folder cannot be written, the game is missing, the space cannot
// be reserved or no temporary folder can be had.
void start(const Settings& settings);

// The main guest thread's processor and JIT, with a code cache of the given
// size. Ends the run through the fatal-error routine when the host cannot
// make the JIT.
std::unique_ptr<cpu::Thread> make_main_thread(std::size_t code_cache_mib);

// After the main guest thread's exit: its processor goes to the pool, the
// process lives on until every other guest thread has ended, then ends with
// code 0 through the game's exit.
[[noreturn]] void end_main_thread(std::unique_ptr<cpu::Thread> main_thread);

// Puts the state that guest code changes back to what start() left: no
// guest memory mapped, no program break, no runtime heap blocks or strings,
// thread ids from 1001, no handles, no reports. For tests that run many
// cases in one process; the host folders and the log stay as they are.
void reset();

}  // namespace app
