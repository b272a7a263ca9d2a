// Must not compile: a 64-bit value after five words would need r6:r7.
#include "core/call_eabi.h"

std::int64_t too_wide(int a, int b, int c, int d, int e, std::uint64_t f);

auto* const handler = &cpu::eabi_invoke<too_wide>;
