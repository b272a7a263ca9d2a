#include "core/cpu_thread.h"

#include <cstring>

#include "core/guest_access.h"
#include "core/guest_memory.h"
#include "core/log.h"

namespace cpu {

std::unique_ptr<Dynarmic::ExclusiveMonitor> exclusive_monitor;
std::set<Thread*> thread_registry;
std::vector<bool> thread_slots(max_threads, false);
std::mutex registry_mutex;
std::atomic<std::int32_t> tid_counter{1000};
static thread_local Thread* current_thread_ptr = nullptr;

void init() {
    // Made once: every JIT keeps a pointer to it.
    if (!exclusive_monitor) exclusive_monitor = std::make_unique<Dynarmic::ExclusiveMonitor>(max_threads);
}

void reset() {
    exclusive_monitor->Clear();
    tid_counter = 1000;
}

std::int32_t next_tid() { return tid_counter.fetch_add(1) + 1; }

Thread* current_thread() { return current_thread_ptr; }

// ---- Coprocessors -------------------------------------------------------

using Dynarmic::A32::CoprocReg;

namespace {

// A refused access still compiles to a call, so that executing it ends the
// run with the register dump instead of an assertion inside the JIT. The
// call's argument carries the encoding for the message.
enum class Access : unsigned { cdp, mcr, mcrr, mrc, mrrc, ldc, stc };
constexpr const char* access_names[] = {"cdp", "mcr", "mcrr", "mrc", "mrrc", "ldc", "stc"};

std::uint64_t refused_access(void* user_arg, std::uint32_t, std::uint32_t) {
    auto code = reinterpret_cast<std::uintptr_t>(user_arg);
    char text[96];
    std::snprintf(text, sizeof text, "%s%s p%u, %u, c%u, c%u, %u", access_names[(code >> 24) & 0xF],
                  (code >> 28) & 1 ? "2" : "", static_cast<unsigned>((code >> 20) & 0xF),
                  static_cast<unsigned>((code >> 16) & 0xF), static_cast<unsigned>((code >> 12) & 0xF),
                  static_cast<unsigned>((code >> 8) & 0xF), static_cast<unsigned>(code & 0xFF));
    coprocessor_fault(text);
}

Dynarmic::A32::Coprocessor::Callback refusal(unsigned coproc, Access access, bool two, unsigned opc1 = 0,
                                             CoprocReg crn = CoprocReg::C0, CoprocReg crm = CoprocReg::C0,
                                             unsigned opc2 = 0) {
    std::uintptr_t code = (std::uintptr_t{two} << 28) | (static_cast<std::uintptr_t>(access) << 24) |
                          (std::uintptr_t{coproc} << 20) | (std::uintptr_t{opc1 & 0xF} << 16) |
                          (static_cast<std::uintptr_t>(crn) << 12) | (static_cast<std::uintptr_t>(crm) << 8) |
                          (opc2 & 0xFF);
    return {&refused_access, reinterpret_cast<void*>(code)};
}

// Cache maintenance and barrier operations: nothing to do.
std::uint64_t cp15_nop(void*, std::uint32_t, std::uint32_t) { return 0; }

}  // namespace

void coprocessor_fault(const char* what) {
    if (Thread* t = current_thread()) t->dump_state();
    fatal_error("unsupported coprocessor access %s", what);
}

std::optional<UnservedCoprocessor::Callback> UnservedCoprocessor::CompileInternalOperation(
    bool two, unsigned opc1, CoprocReg, CoprocReg crn, CoprocReg crm, unsigned opc2) {
    return refusal(number, Access::cdp, two, opc1, crn, crm, opc2);
}

UnservedCoprocessor::CallbackOrAccessOneWord UnservedCoprocessor::CompileSendOneWord(bool two, unsigned opc1,
                                                                                     CoprocReg crn, CoprocReg crm,
                                                                                     unsigned opc2) {
    return refusal(number, Access::mcr, two, opc1, crn, crm, opc2);
}

UnservedCoprocessor::CallbackOrAccessTwoWords UnservedCoprocessor::CompileSendTwoWords(bool two, unsigned opc,
                                                                                       CoprocReg crm) {
    return refusal(number, Access::mcrr, two, opc, CoprocReg::C0, crm);
}

UnservedCoprocessor::CallbackOrAccessOneWord UnservedCoprocessor::CompileGetOneWord(bool two, unsigned opc1,
                                                                                    CoprocReg crn, CoprocReg crm,
                                                                                    unsigned opc2) {
    return refusal(number, Access::mrc, two, opc1, crn, crm, opc2);
}

UnservedCoprocessor::CallbackOrAccessTwoWords UnservedCoprocessor::CompileGetTwoWords(bool two, unsigned opc,
                                                                                      CoprocReg crm) {
    return refusal(number, Access::mrrc, two, opc, CoprocReg::C0, crm);
}

std::optional<UnservedCoprocessor::Callback> UnservedCoprocessor::CompileLoadWords(bool two, bool, CoprocReg crd,
                                                                                   std::optional<std::uint8_t>) {
    return refusal(number, Access::ldc, two, 0, crd);
}

std::optional<UnservedCoprocessor::Callback> UnservedCoprocessor::CompileStoreWords(bool two, bool, CoprocReg crd,
                                                                                    std::optional<std::uint8_t>) {
    return refusal(number, Access::stc, two, 0, crd);
}

CP15::CallbackOrAccessOneWord CP15::CompileSendOneWord(bool two, unsigned opc1, CoprocReg crn, CoprocReg crm,
                                                       unsigned opc2) {
    if (!two && opc1 == 0 && crn == CoprocReg::C7) return Callback{&cp15_nop, std::nullopt};
    if (!two && opc1 == 0 && crn == CoprocReg::C13 && crm == CoprocReg::C0 && opc2 == 2) return &thread->tls_rw;
    return UnservedCoprocessor::CompileSendOneWord(two, opc1, crn, crm, opc2);
}

CP15::CallbackOrAccessOneWord CP15::CompileGetOneWord(bool two, unsigned opc1, CoprocReg crn, CoprocReg crm,
                                                      unsigned opc2) {
    if (!two && opc1 == 0 && crn == CoprocReg::C13 && crm == CoprocReg::C0) {
        if (opc2 == 3) return &thread->tls_ro;
        if (opc2 == 2) return &thread->tls_rw;
    }
    return UnservedCoprocessor::CompileGetOneWord(two, opc1, crn, crm, opc2);
}

// ---- Construction -------------------------------------------------------

Thread::Thread(std::size_t code_cache_mib) {
    {
        std::lock_guard lock(registry_mutex);
        std::size_t slot = 0;
        while (slot < max_threads && thread_slots[slot]) ++slot;
        if (slot == max_threads) fatal_error("too many guest threads");
        thread_slots[slot] = true;
        processor_slot = slot;
    }
    cp15 = std::make_shared<CP15>(this);

    Dynarmic::A32::UserConfig config;
    config.callbacks = this;
    config.processor_id = processor_slot;
    config.global_monitor = exclusive_monitor.get();
    config.arch_version = Dynarmic::A32::ArchVersion::v8;
    config.optimizations = static_cast<Dynarmic::OptimizationFlag>(0x0000FFFF);
    config.unsafe_optimizations = false;
    config.fastmem_pointer = guest_base;
    config.recompile_on_fastmem_failure = true;
    config.fastmem_exclusive_access = false;
    config.recompile_on_exclusive_fastmem_failure = true;
    for (unsigned i = 0; i < 15; ++i) config.coprocessors[i] = std::make_shared<UnservedCoprocessor>(i);
    config.coprocessors[15] = cp15;
    config.hook_isb = false;
    config.hook_hint_instructions = false;
    config.define_unpredictable_behaviour = true;
    config.wall_clock_cntpct = false;
    config.check_halt_on_memory_access = false;
    config.enable_cycle_counting = false;
    config.always_little_endian = false;
    config.code_cache_size = code_cache_mib * 1024 * 1024;
    jit = std::make_unique<Dynarmic::A32::Jit>(config);

    std::lock_guard lock(registry_mutex);
    thread_registry.insert(this);
}

Thread::~Thread() {
    {
        std::lock_guard lock(registry_mutex);
        thread_registry.erase(this);
        exclusive_monitor->ClearProcessor(processor_slot);
        thread_slots[processor_slot] = false;
    }
    cp15.reset();
    jit.reset();
}

// ---- Run loop -----------------------------------------------------------

void Thread::apply_pending_invalidations() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    {
        std::lock_guard lock(registry_mutex);
        ranges.swap(pending_invalidations);
        invalidation_pending.store(false, std::memory_order_relaxed);
    }
    for (auto [start, length] : ranges) jit->InvalidateCacheRange(start, length);
}

void Thread::run() {
    current_thread_ptr = this;
    while (!exited) {
        if (invalidation_pending.load(std::memory_order_acquire)) apply_pending_invalidations();
        jit->Run();
        if (svc_pending) {
            svc_pending = false;
            dispatch_svc(svc_number);
        }
    }
    current_thread_ptr = nullptr;
}

void Thread::CallSVC(std::uint32_t swi) {
    svc_number = swi;
    svc_pending = true;
    jit->HaltExecution(Dynarmic::HaltReason::UserDefined1);
}

// The JIT's InvalidateCacheRange may only be called on the JIT's own host
// thread, so other threads' ranges are queued and their JITs halted; each
// applies its queue before it enters Run again.
void invalidate_code(std::uint32_t start, std::uint32_t length) {
    Thread* self = current_thread();
    std::lock_guard lock(registry_mutex);
    for (Thread* t : thread_registry) {
        if (t == self) {
            t->jit->InvalidateCacheRange(start, length);
            continue;
        }
        t->pending_invalidations.emplace_back(start, length);
        t->invalidation_pending.store(true, std::memory_order_release);
        t->jit->HaltExecution(Dynarmic::HaltReason::UserDefined2);
    }
}

// ---- Memory callbacks ---------------------------------------------------

void Thread::memory_fault(const char* kind, std::uint32_t vaddr) {
    dump_state();
    fatal_error("guest %s fault at address %08x (pc %08x)", kind, vaddr, jit->Regs()[15]);
}

// The slow path checks and touches the memory under a guard, so another
// thread's unmapping cannot pull the page away in between.
template <typename T>
T Thread::read(std::uint32_t vaddr) {
    GuestAccessGuard guard;
    if (!is_mapped(vaddr, sizeof(T))) memory_fault("read", vaddr);
    T value;
    std::memcpy(&value, guest_base + vaddr, sizeof(T));
    return value;
}

template <typename T>
void Thread::write(std::uint32_t vaddr, T value) {
    GuestAccessGuard guard;
    if (!is_mapped(vaddr, sizeof(T))) memory_fault("write", vaddr);
    std::memcpy(guest_base + vaddr, &value, sizeof(T));
}

template <typename T>
bool Thread::write_exclusive(std::uint32_t vaddr, T value, T expected) {
    GuestAccessGuard guard;
    if (!is_mapped(vaddr, sizeof(T))) memory_fault("write", vaddr);
    auto* p = reinterpret_cast<T*>(guest_base + vaddr);
    return __atomic_compare_exchange_n(p, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

std::uint8_t Thread::MemoryRead8(Dynarmic::A32::VAddr a) { return read<std::uint8_t>(a); }
std::uint16_t Thread::MemoryRead16(Dynarmic::A32::VAddr a) { return read<std::uint16_t>(a); }
std::uint32_t Thread::MemoryRead32(Dynarmic::A32::VAddr a) { return read<std::uint32_t>(a); }
std::uint64_t Thread::MemoryRead64(Dynarmic::A32::VAddr a) { return read<std::uint64_t>(a); }
void Thread::MemoryWrite8(Dynarmic::A32::VAddr a, std::uint8_t v) { write(a, v); }
void Thread::MemoryWrite16(Dynarmic::A32::VAddr a, std::uint16_t v) { write(a, v); }
void Thread::MemoryWrite32(Dynarmic::A32::VAddr a, std::uint32_t v) { write(a, v); }
void Thread::MemoryWrite64(Dynarmic::A32::VAddr a, std::uint64_t v) { write(a, v); }
bool Thread::MemoryWriteExclusive8(Dynarmic::A32::VAddr a, std::uint8_t v, std::uint8_t e) {
    return write_exclusive(a, v, e);
}
bool Thread::MemoryWriteExclusive16(Dynarmic::A32::VAddr a, std::uint16_t v, std::uint16_t e) {
    return write_exclusive(a, v, e);
}
bool Thread::MemoryWriteExclusive32(Dynarmic::A32::VAddr a, std::uint32_t v, std::uint32_t e) {
    return write_exclusive(a, v, e);
}
bool Thread::MemoryWriteExclusive64(Dynarmic::A32::VAddr a, std::uint64_t v, std::uint64_t e) {
    return write_exclusive(a, v, e);
}

// ---- Faults -------------------------------------------------------------

void Thread::InterpreterFallback(Dynarmic::A32::VAddr pc, std::size_t num_instructions) {
    dump_state();
    fatal_error("unsupported ARM instruction at %08x (%zu)", pc, num_instructions);
}

void Thread::ExceptionRaised(Dynarmic::A32::VAddr pc, Dynarmic::A32::Exception exception) {
    if (exception == Dynarmic::A32::Exception::NoExecuteFault) {
        // A word that cannot be read, or a block that was ended before pc.
        const std::optional<std::uint32_t> unreadable = CodeFetch::unreadable_word(pc);
        if (!unreadable) return code.resume(*jit, pc);
        jit->Regs()[15] = pc;
        memory_fault("read", *unreadable);
    }
    auto kind = static_cast<unsigned>(exception);
    constexpr unsigned hints = 0xEF8;  // SEV, SEVL, WFI, WFE, YIELD, PLD, PLDW, PLI
    if (kind < 12 && ((hints >> kind) & 1)) return;
    dump_state();
    std::uint32_t insn = 0;
    copy_from_guest(&insn, pc, 4);  // stays 0 when the word is not mapped
    fatal_error("guest exception %d at %08x (insn %08x)", static_cast<int>(kind), pc, insn);
}

std::uint32_t Thread::read_stack(std::uint32_t address) {
    std::uint32_t value;
    if (!copy_from_guest(&value, address, 4)) {
        dump_state();
        fatal_error("bad stack read at %08x", address);
    }
    return value;
}

void Thread::dump_state() {
    const auto& r = jit->Regs();
    log_printf("guest state (tid %d): cpsr=%08x", tid, jit->Cpsr());
    for (int i = 0; i < 16; i += 4)
        log_printf("  r%-2d=%08x r%-2d=%08x r%-2d=%08x r%-2d=%08x", i, r[i], i + 1, r[i + 1], i + 2, r[i + 2], i + 3,
                   r[i + 3]);
}

}  // namespace cpu
