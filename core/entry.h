// One entry of a guest interface (the Linux system calls, the SDL and host
// table, the GL table): a number, a name and a handler, declared as data.
// Handlers are made from plain C++ functions by the marshaller of the
// interface's calling convention (core/call_eabi.h, core/call_aapcs.h).
#pragma once

#include <cstdint>

namespace cpu {

class Thread;
struct Entry;

// Serves one call of the stopped guest thread: reads the arguments from its
// registers (and stack), runs the call and writes the result back. The entry
// is the one being served, for trace and report lines.
using EntryHandler = void (*)(Thread& thread, const Entry& entry);

struct Entry {
    std::uint32_t number;
    const char* name;
    EntryHandler handler;
};

}  // namespace cpu
