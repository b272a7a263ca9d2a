// What the GL command handlers share: the cached host entry of each command,
// the pass-through handler built from a command's guest signature, and the
// checks of guest memory whose extent a command's arguments give.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>

#include "core/call_aapcs.h"
#include "core/entry.h"
#include "core/guest_args.h"
#include "core/guest_memory.h"

namespace bridge::gl {

inline constexpr std::uint32_t command_count = 142;

// The host entry of the command that `entry` names, looked up by its name on
// the command's first call and cached for the rest of the run.
void* host_entry(const cpu::Entry& entry);

template <typename F>
F host(const cpu::Entry& entry) {
    return reinterpret_cast<F>(host_entry(entry));
}

// A guest argument type's host form: GLsizeiptr and GLintptr widen with their
// sign; everything else passes as it is.
template <typename T>
struct HostForm {
    using type = T;
    static T of(T value) { return value; }
};
template <>
struct HostForm<cpu::GuestPtrdiff> {
    using type = GLsizeiptr;
    static GLsizeiptr of(cpu::GuestPtrdiff value) { return value.value; }
};

// A command that goes to the host unchanged: its arguments are read as the
// guest passed them (the types A say how), handed to the host entry in their
// host form, and the result, if any, goes back to r0.
template <typename R, typename... A>
R pass(const cpu::Entry& entry, A... args) {
    using Fn = R(GL_APIENTRY*)(typename HostForm<A>::type...);
    return host<Fn>(entry)(HostForm<A>::of(args)...);
}

template <typename R, typename... A>
inline constexpr cpu::EntryHandler pass_through = cpu::aapcs_call<pass<R, A...>>;

// The host address of [addr, addr + bytes) in guest memory; null for guest
// address 0 (an absent argument). A range that is not wholly mapped ends the
// run with a message naming the command and the address. `bytes` is computed
// by the caller in 64 bits. The address stays valid only while the caller
// holds a GuestAccessGuard taken before the check.
void* checked_address(const cpu::Entry& entry, std::uint32_t addr, std::uint64_t bytes);

// As checked_address, for memory that the driver reads or writes whenever
// `bytes` is not 0: guest address 0 is then refused like any other unmapped
// address.
void* required_address(const cpu::Entry& entry, std::uint64_t addr, std::uint64_t bytes);

// A checked host pointer into guest memory for a host driver that reads or
// writes it in place: the guard is taken before the check and held while the
// object lives (to the end of the handler that holds it), so another guest
// thread's unmapping waits until the driver is done with the memory. It
// converts to the pointer only as a named object: a temporary would drop
// the guard before the host call.
template <typename T>
class HeldGuestPtr {
public:
    template <typename Check>
    explicit HeldGuestPtr(Check&& check) : ptr_(static_cast<T*>(check())) {}
    HeldGuestPtr(const HeldGuestPtr&) = delete;
    HeldGuestPtr& operator=(const HeldGuestPtr&) = delete;

    T* get() const& { return ptr_; }
    operator T*() const& { return ptr_; }
    operator T*() const&& = delete;

private:
    GuestAccessGuard guard_;  // first: held before the check runs
    T* ptr_;
};

// checked_address and required_address, held.
template <typename T = void>
HeldGuestPtr<T> checked(const cpu::Entry& entry, std::uint32_t addr, std::uint64_t bytes) {
    return HeldGuestPtr<T>([&] { return checked_address(entry, addr, bytes); });
}

template <typename T = void>
HeldGuestPtr<T> required(const cpu::Entry& entry, std::uint64_t addr, std::uint64_t bytes) {
    return HeldGuestPtr<T>([&] { return required_address(entry, addr, bytes); });
}

// Ends the run for [addr, addr + bytes), which is not wholly mapped guest memory.
[[noreturn]] void not_mapped(const cpu::Entry& entry, std::uint64_t addr, std::uint64_t bytes);

// The host's current value of an integer state (GL_PACK_ALIGNMENT,
// GL_UNPACK_ALIGNMENT, the buffer bindings), read through the driver.
GLint current_integer(GLenum name);

}  // namespace bridge::gl
