// Host threads on Windows: threads of the C runtime, whose handles are closed
// at once, so that they run detached.
#include "host/threads.h"

#include <windows.h>
#include <process.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace host {

namespace {

constexpr unsigned thread_stack_bytes = 8u << 20;

std::atomic<bool> refusing{false};

struct Start {
    void (*fn)(void*);
    void* arg;
};

unsigned __stdcall run_start(void* p) {
    Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    start.fn(start.arg);
    return 0;
}

}  // namespace

bool start_detached_thread(void (*fn)(void*), void* arg) {
    if (refusing.load(std::memory_order_relaxed)) return false;
    auto* start = new (std::nothrow) Start{fn, arg};
    if (!start) return false;
    // The stack size is a reservation: pages are committed as it grows.
    std::uintptr_t handle =
        _beginthreadex(nullptr, thread_stack_bytes, run_start, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        delete start;
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}

void refuse_thread_starts(bool refuse) { refusing.store(refuse, std::memory_order_relaxed); }

}  // namespace host
