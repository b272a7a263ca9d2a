// Host threads for guest threads: each clone gets one, started detached and
// never joined.
#pragma once

namespace host {

// Runs fn(arg) on a new detached host thread with a stack of its own, sized
// for the recompiler and the call handlers whatever the host's default is.
// False when the host refuses to create the thread; fn is then never called.
bool start_detached_thread(void (*fn)(void*), void* arg);

// Test hook: while set, every start is refused, as by a host out of threads.
void refuse_thread_starts(bool refuse);

}  // namespace host
