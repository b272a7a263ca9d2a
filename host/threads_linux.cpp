// Host threads on Linux: detached POSIX threads.
#include "host/threads.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace host {

namespace {

constexpr std::size_t thread_stack_bytes = std::size_t{8} << 20;

std::atomic<bool> refusing{false};

// pthread_create hands over a single pointer, so both values travel in a heap record that outlives
// the caller's return.
struct Start {
    void (*fn)(void*);
    void* arg;
};

void* run_start(void* p) {
    Start start = *static_cast<Start*>(p);
    // Freed before fn runs, so the record is not left behind if fn ends the thread itself.
    delete static_cast<Start*>(p);
    start.fn(start.arg);
    return nullptr;
}

}  // namespace

bool start_detached_thread(void (*fn)(void*), void* arg) {
    if (refusing.load(std::memory_order_relaxed)) return false;
    auto* start = new (std::nothrow) Start{fn, arg};
    if (!start) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return false;
    }
    bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_attr_setstacksize(&attr, thread_stack_bytes) == 0;
    pthread_t thread;
    ok = ok && pthread_create(&thread, &attr, run_start, start) == 0;
    pthread_attr_destroy(&attr);
    // Once pthread_create succeeds the new thread owns the record and may already have freed it,
    // so only a failed start deletes it here.
    if (!ok) delete start;
    return ok;
}

void refuse_thread_starts(bool refuse) { refusing.store(refuse, std::memory_order_relaxed); }

}  // namespace host
