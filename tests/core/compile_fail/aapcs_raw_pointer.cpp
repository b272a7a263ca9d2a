// Must not compile: a guest pointer is a 32-bit word, not a host pointer.
#include "core/call_aapcs.h"

int fill(const float* values, int count);

constexpr cpu::Entry row{1, "fill", cpu::aapcs_call<fill>};
