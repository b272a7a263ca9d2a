// Helper entries of the guest-side SDL library.
#pragma once

#include "core/guest_args.h"

namespace bridge {

// The guest library's own error text becomes SDL's error text.
void host_set_error(const cpu::GuestText& text);
// One log line holding the guest's text, at every verbosity.
void host_log(const cpu::GuestText& text);
// Returns a runtime guest heap block that the bridge handed to the guest.
void host_free(cpu::GuestAddr block);

}  // namespace bridge
