// The runtime's choice of Dynarmic settings, apart from what belongs to one
// thread (callbacks, exclusive monitor, coprocessors, fastmem base, code
// cache size). Shared with the JIT's differential test, so that it compares
// code compiled exactly as the runtime compiles it.
#pragma once

#include <dynarmic/interface/A32/config.h>

namespace cpu {

inline void set_runtime_jit_options(Dynarmic::A32::UserConfig& config) {
    config.arch_version = Dynarmic::A32::ArchVersion::v8;
    // Every safe optimisation, and of the unsafe ones only skipping the
    // monitor's lock: each thread's monitor is its own (see the exclusive
    // accesses in cpu_thread.cpp), so its lock would exclude nobody.
    config.optimizations = static_cast<Dynarmic::OptimizationFlag>(0x0000FFFF) |
                           Dynarmic::OptimizationFlag::Unsafe_IgnoreGlobalMonitor;
    config.unsafe_optimizations = true;
    config.recompile_on_fastmem_failure = true;
    config.fastmem_exclusive_access = true;
    config.recompile_on_exclusive_fastmem_failure = true;
    config.hook_isb = false;
    config.hook_hint_instructions = false;
    config.define_unpredictable_behaviour = true;
    config.wall_clock_cntpct = false;
    config.check_halt_on_memory_access = false;
    config.enable_cycle_counting = false;
    config.always_little_endian = false;
}

}  // namespace cpu
