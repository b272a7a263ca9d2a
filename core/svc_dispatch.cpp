// Routes a captured supervisor call by its immediate to the interface whose
// range holds it. A number outside every range, or one its interface does not
// serve, is a guest fault.
#include "core/cpu_thread.h"
#include "core/host_services.h"
#include "core/interfaces.h"
#include "core/log.h"

namespace cpu {

namespace {

std::span<const Interface> registered;
bool slow_call_log = false;

bool route(Thread& thread, std::uint32_t swi) {
    for (const Interface& i : registered)
        if (swi - i.svc_base < i.svc_count) return i.serve(thread, swi - i.svc_base);
    return false;
}

}  // namespace

void set_interfaces(std::span<const Interface> interfaces) { registered = interfaces; }

void set_slow_call_log(bool enabled) { slow_call_log = enabled; }

void Thread::dispatch_svc(std::uint32_t swi) {
    const bool timed = slow_call_log;
    std::uint32_t nr = 0, a0 = 0, a1 = 0, a2 = 0;
    std::int64_t start = 0;
    if (timed) {
        const auto& r = jit->Regs();
        nr = r[7], a0 = r[0], a1 = r[1], a2 = r[2];
        start = monotonic_ns();
    }

    if (!route(*this, swi)) {
        dump_state();
        fatal_error("unknown svc %#x", swi);
    }

    if (timed) {
        std::int64_t elapsed = monotonic_ns() - start;
        if (elapsed > 2000000)
            log_printf("[%d] slow svc %#x nr=%u (%x %x %x) %.1f ms", tid, swi, swi == 0 ? nr : 0, a0, a1, a2,
                       static_cast<double>(elapsed) / 1000000.0);
    }
}

}  // namespace cpu
