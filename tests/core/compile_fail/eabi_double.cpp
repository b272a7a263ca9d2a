// Must not compile: the system-call convention has no floating point.
#include "core/call_eabi.h"

std::int64_t sleep_for(double seconds);

auto* const handler = &cpu::eabi_invoke<sleep_for>;
