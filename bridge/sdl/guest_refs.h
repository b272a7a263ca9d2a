// How the SDL entries answer guest memory that is not there: an entry with a
// failure value gives it (with an SDL error text that names the entry and the
// address); an entry without one ends the run with a fatal error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cpu {
class Thread;
struct Entry;
}  // namespace cpu

namespace bridge {

// The guest handed `entry` the address of memory that is not mapped, and the
// entry has no failure value: dumps the thread's registers and ends the run.
[[noreturn]] void unmapped_guest_memory(cpu::Thread& thread, const cpu::Entry& entry, std::uint32_t addr);
// For an entry whose failure value is -1: sets the SDL error text that names
// the entry and the unmapped address, and gives -1.
int unmapped_failure(const cpu::Entry& entry, std::uint32_t addr);

// A guest text argument that may be absent: address 0 gives an empty
// optional; false when a text at another address is not readable (the SDL
// error text then says so).
bool read_optional_text(const cpu::Entry& entry, std::uint32_t addr, std::optional<std::string>& text);

}  // namespace bridge
