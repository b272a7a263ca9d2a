// Must not compile: the guest passes a boolean as a byte of any value.
#include "core/call_aapcs.h"

void set_depth_mask(bool flag);

constexpr cpu::Entry row{1, "set_depth_mask", cpu::aapcs_call<set_depth_mask>};
