// A moment inside a host SDL call, for cases that change guest memory or
// free an object while an entry is still working on it: while a hook is
// installed, the first allocation that host SDL makes on the installing
// thread runs the hook's action, and every free that SDL makes is shown to
// its observer. SDL's own memory functions do the work; the hook only
// forwards to them.
#pragma once

#include <SDL.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace test {

class SdlAllocationHook {
public:
    explicit SdlAllocationHook(std::function<void()> action, std::function<void(void*)> on_free = {}) {
        SDL_GetMemoryFunctions(&original.malloc, &original.calloc, &original.realloc, &original.free);
        state().action = std::move(action);
        state().on_free = std::move(on_free);
        state().thread = std::this_thread::get_id();
        state().armed = true;
        state().fired = false;
        SDL_SetMemoryFunctions(hooked_malloc, hooked_calloc, hooked_realloc, hooked_free);
    }
    ~SdlAllocationHook() {
        SDL_SetMemoryFunctions(original.malloc, original.calloc, original.realloc, original.free);
        state().armed = false;
        state().action = {};
        state().on_free = {};
    }
    SdlAllocationHook(const SdlAllocationHook&) = delete;
    SdlAllocationHook& operator=(const SdlAllocationHook&) = delete;

    // Whether the action ran.
    bool fired() const { return state().fired; }

private:
    struct Functions {
        SDL_malloc_func malloc;
        SDL_calloc_func calloc;
        SDL_realloc_func realloc;
        SDL_free_func free;
    };
    struct State {
        std::function<void()> action;
        std::function<void(void*)> on_free;
        std::thread::id thread;
        std::atomic<bool> armed{false};
        std::atomic<bool> fired{false};
    };
    static inline Functions original{};
    static State& state() {
        static State s;
        return s;
    }
    static void maybe_fire() {
        State& s = state();
        if (std::this_thread::get_id() != s.thread || !s.armed.exchange(false)) return;
        s.action();
        s.fired = true;
    }
    static void* SDLCALL hooked_malloc(size_t size) {
        maybe_fire();
        return original.malloc(size);
    }
    static void* SDLCALL hooked_calloc(size_t count, size_t size) {
        maybe_fire();
        return original.calloc(count, size);
    }
    static void* SDLCALL hooked_realloc(void* block, size_t size) {
        maybe_fire();
        return original.realloc(block, size);
    }
    static void SDLCALL hooked_free(void* block) {
        if (block && state().on_free) state().on_free(block);
        original.free(block);
    }
};

}  // namespace test
