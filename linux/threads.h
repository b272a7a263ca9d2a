// The Linux side of guest threads that is not a system call.
#pragma once

#include <cstdint>

namespace linux {

// The clear-child-tid word of the guest thread that runs on this host thread
// (0: none): cleared and woken when the thread ends.
std::uint32_t clear_child_tid();
void set_clear_child_tid(std::uint32_t address);

// Returns when every guest thread made by clone has ended: after the main
// guest thread's exit the process lives on until then.
void wait_for_clones();

}  // namespace linux
