// Routes a captured supervisor call by its immediate: 0 to the Linux system
// calls, 0x100000+i to the SDL and host table, 0x200000+i to the GL table.
#include "bridge/gl/gl_bridge.h"
#include "bridge/sdl/bridge.h"
#include "core/cpu_thread.h"
#include "core/host_services.h"
#include "core/log.h"

namespace cpu {

// Read once, at the first supervisor call of any thread.
static bool slow_log_enabled() {
    static const bool enabled = host::environment("VORN_SLOWLOG").has_value();
    return enabled;
}

void Thread::dispatch_svc(std::uint32_t swi) {
    const bool timed = slow_log_enabled();
    std::uint32_t nr = 0, a0 = 0, a1 = 0, a2 = 0;
    std::int64_t start = 0;
    if (timed) {
        const auto& r = jit->Regs();
        nr = r[7], a0 = r[0], a1 = r[1], a2 = r[2];
        start = monotonic_ns();
    }

    bool served = true;
    if (swi == 0)
        linux_syscall();
    else if ((swi & 0xFFF00000) == 0x200000)
        served = bridge::gl_dispatch(*this, swi - 0x200000);
    else if ((swi & 0xFFF00000) == 0x100000)
        served = bridge::dispatch(*this, swi - 0x100000);
    else
        served = false;
    if (!served) {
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
