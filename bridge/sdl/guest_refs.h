// How the SDL entries answer guest memory that is not there: an entry with a
// failure value gives it (with an SDL error text that names the entry and the
// address); an entry without one ends the run with a fatal error.
#pragma once

#include <cstdint>
#include <memory>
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

// A host buffer of `size` bytes (at least one), or null with SDL's
// out-of-memory text: guest sizes can be large, and a copy the host cannot
// hold must fail the call, not end the run.
std::unique_ptr<std::uint8_t[]> host_buffer(std::uint64_t size);

// The guest's bytes at [addr, addr + len), copied into a host buffer under
// the guest-memory guard, for host SDL calls that read guest bytes: host SDL
// then reads the copy, which no guest thread can unmap under it. Null, with
// the SDL error text "<entry>: the <what> is not in mapped memory" (or the
// out-of-memory text), when the range is not wholly mapped, stops being
// mapped during the copy, or does not fit in host memory.
std::unique_ptr<std::uint8_t[]> copy_guest_bytes(const cpu::Entry& entry, const char* what, std::uint32_t addr,
                                                 std::uint32_t len);
// Sets "<entry>: the <what> is not in mapped memory" and gives -1.
int not_in_mapped_memory(const cpu::Entry& entry, const char* what);

}  // namespace bridge
