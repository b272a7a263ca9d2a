// The Linux ARM EABI system-call layer: svc 0 with the number in r7, the
// arguments in r0..r5 and the result in r0.
#pragma once

#include <cstdint>

namespace cpu {
class Thread;
}

namespace linux {

// Serves the system call that the stopped thread asks for (svc 0). Always
// true: an unserved number is answered -38.
bool serve(cpu::Thread& thread, std::uint32_t index);

// Logs "unimplemented syscall" once per distinct number.
void report_unimplemented_syscall(std::uint32_t number);

// Forgets the numbers reported so far (for tests that run many cases in one
// process).
void reset();

}  // namespace linux
