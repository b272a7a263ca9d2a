/*
 * Stands in for a GL driver: a table holds one entry per command, and each entry's function
 * pointer leads to a recorder generated from that command's signature. Looking a name up through
 * the wrapped SDL call yields that pointer; calling it stores the raw arguments in the table and
 * returns the preset reply. Tests reach the same entries by index or name to set replies and hooks
 * and to read the calls back. The table is shared by the whole process, so what one test leaves
 * there stays until it is reset or cleared.
 */
#include "tests/guestlibs/gl_recording_host.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

namespace test::gl {

namespace {

constexpr std::size_t all_count = command_count + desktop_command_count;

// Depends on the template parameter, so the static_assert fires only when an unlisted type is
// really instantiated.
template <typename>
inline constexpr bool always_false = false;

// The text test must come before the general pointer test, which would also accept const GLchar*.
template <typename A>
constexpr Kind kind_of() {
    if constexpr (std::is_same_v<A, GLfloat>)
        return Kind::float_;
    else if constexpr (std::is_same_v<A, double>)
        return Kind::double_;
    else if constexpr (std::is_same_v<A, GLboolean>)
        return Kind::byte;
    else if constexpr (std::is_integral_v<A> && sizeof(A) == 8)
        return Kind::ptrdiff;
    else if constexpr (std::is_integral_v<A> && sizeof(A) == 4)
        return std::is_signed_v<A> ? Kind::int_word : Kind::uint_word;
    else if constexpr (std::is_same_v<A, const GLchar*>)
        return Kind::text;
    else if constexpr (std::is_pointer_v<A>)
        return Kind::pointer;
    else
        static_assert(always_false<A>, "a parameter type that gl2.h was not expected to have");
}

template <typename R>
constexpr Result result_of() {
    if constexpr (std::is_void_v<R>)
        return Result::none;
    else if constexpr (std::is_same_v<R, GLboolean>)
        return Result::byte;
    else if constexpr (std::is_integral_v<R> && sizeof(R) == 4)
        return Result::word;
    else if constexpr (std::is_same_v<R, const GLubyte*>)
        return Result::string;
    else
        static_assert(always_false<R>, "a result type that gl2.h was not expected to have");
}

// The type a recorder takes a parameter as, and gives its result as: a
// GLboolean as the whole 32-bit register, since a driver may take the upper
// bits of an argument to be zero and may leave those of its result as they
// happen to be.
template <typename A>
using Received = std::conditional_t<std::is_same_v<A, GLboolean>, std::uint32_t, A>;

template <typename T>
std::uint64_t raw(T value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<std::uintptr_t>(value);
    else if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<std::uint32_t>(value);
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<std::uint64_t>(value);
    else if constexpr (sizeof(T) == 8)
        return static_cast<std::uint64_t>(value);
    else
        return static_cast<std::make_unsigned_t<T>>(value);
}

std::array<Command, all_count>& commands();

template <std::size_t I, typename F>
struct Recorder;

template <std::size_t I, typename R, typename... A>
struct Recorder<I, R(GL_APIENTRY*)(A...)> {
    static Received<R> GL_APIENTRY call(Received<A>... args) {
        Command& c = commands()[I];
        Call received;
        (received.args.push_back(raw(args)), ...);
        // The hook runs before the call is stored and before the reply is read, so it can set the
        // reply to this very call, but does not yet find it in calls.
        if (c.during) c.during(received);
        c.calls.push_back(std::move(received));
        if constexpr (std::is_pointer_v<R>)
            return reinterpret_cast<R>(static_cast<std::uintptr_t>(c.reply));
        else if constexpr (!std::is_void_v<R>)
            return static_cast<Received<R>>(c.reply);
    }
};

// The second argument only lets R and A be deduced; callers pass null and it is never called.
template <std::size_t I, typename R, typename... A>
Command command_of(const char* name, R(GL_APIENTRY*)(A...)) {
    return Command{name, reinterpret_cast<void*>(&Recorder<I, R(GL_APIENTRY*)(A...)>::call), {kind_of<A>()...},
                   result_of<R>(), {}, 0, {}};
}

// Each recorder finds its entry by its index I, so an entry's position here must equal its index;
// the two desktop commands therefore follow the included list.
std::array<Command, all_count> made() {
    return {
#define GL_COMMAND(index, name) command_of<index>(#name, static_cast<decltype(&::name)>(nullptr)),
#include "gl2_commands.inc"
#undef GL_COMMAND
        command_of<command_count>("glClearDepth", static_cast<void(GL_APIENTRY*)(double)>(nullptr)),
        command_of<command_count + 1>("glDepthRange", static_cast<void(GL_APIENTRY*)(double, double)>(nullptr)),
    };
}

// Built on first use; made() only takes the recorders' addresses, so it does not re-enter this
// function.
std::array<Command, all_count>& commands() {
    static std::array<Command, all_count> all = made();
    return all;
}

}  // namespace

Command& command(std::size_t index) { return commands().at(index); }

Command* find(const char* name) {
    for (Command& c : commands())
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

// Names and entries survive, so pointers looked up earlier remain usable.
void reset_commands() {
    for (Command& c : commands()) {
        c.calls.clear();
        c.reply = 0;
        c.during = nullptr;
    }
}

// Unlike reset_commands, keeps replies and hooks.
void clear_calls() {
    for (Command& c : commands()) c.calls.clear();
}

// Call after reset_commands, which would drop these answers. Integer queries for other names leave
// the caller's value untouched.
void answer_as_es2_driver() {
    find("glGetString")->reply = reinterpret_cast<std::uintptr_t>("OpenGL ES 2.0 recording host");
    find("glGetIntegerv")->during = [](const Call& call) {
        auto* value = reinterpret_cast<GLint*>(static_cast<std::uintptr_t>(call.args[1]));
        if (call.args[0] == GL_MAX_VERTEX_ATTRIBS) *value = 16;
        if (call.args[0] == GL_PACK_ALIGNMENT || call.args[0] == GL_UNPACK_ALIGNMENT) *value = 4;
    };
}

}  // namespace test::gl

// The bridge's look-up of host entries, redirected here by the linker.
extern "C" void* __wrap_SDL_GL_GetProcAddress(const char* name) {
    // An unknown name gives null, as for a command the driver lacks.
    test::gl::Command* c = test::gl::find(name);
    return c ? c->entry : nullptr;
}
