#include "core/cpu_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "core/guest_access.h"
#include "core/guest_memory.h"
#include "core/jit_config.h"
#include "core/log.h"

namespace cpu {

std::set<Thread*> thread_registry;
std::vector<bool> thread_slots(max_threads, false);
std::vector<std::unique_ptr<Thread>> idle_threads;
std::mutex registry_mutex;
std::atomic<std::int32_t> tid_counter{1000};
static thread_local Thread* current_thread_ptr = nullptr;

namespace {

// Threads that wait for a finished thread's JIT because the host could not
// make theirs, and the signal that one went to the pool. Under
// registry_mutex.
std::size_t jit_waiters = 0;
std::condition_variable idle_thread_added;

std::atomic<void (*)()> jit_hook{nullptr};

// Room for every thread, so that retiring never allocates.
void reserve_pool() { idle_threads.reserve(max_threads); }

}  // namespace

void reset() {
    std::vector<std::unique_ptr<Thread>> idle;
    {
        std::lock_guard lock(registry_mutex);
        idle.swap(idle_threads);
        reserve_pool();
    }
    idle.clear();  // each destructor takes the lock
    tid_counter = 1000;
}

void set_jit_hook(void (*hook)()) { jit_hook.store(hook); }

std::size_t threads_waiting_for_jit() {
    std::lock_guard lock(registry_mutex);
    return jit_waiters;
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

// ---- Construction, the pool and destruction ------------------------------

namespace {

// The pooled thread with the lowest slot; the pool must not be empty.
std::unique_ptr<Thread> take_idle_thread() {
    auto lowest = idle_threads.begin();
    for (auto it = idle_threads.begin(); it != idle_threads.end(); ++it)
        if ((*it)->processor_slot < (*lowest)->processor_slot) lowest = it;
    std::unique_ptr<Thread> thread = std::move(*lowest);
    idle_threads.erase(lowest);
    return thread;
}

}  // namespace

std::unique_ptr<Thread> Thread::take(const char** refusal) {
    std::lock_guard lock(registry_mutex);
    // A thread that waits for a JIT gets the next one to be freed: until
    // then the host is taken to be out of room for more.
    if (jit_waiters != 0) {
        *refusal = "the host cannot make a recompiler for another guest thread";
        return nullptr;
    }
    if (idle_threads.capacity() < max_threads) reserve_pool();
    if (!idle_threads.empty()) return take_idle_thread();
    std::size_t slot = 0;
    while (slot < max_threads && thread_slots[slot]) ++slot;
    if (slot == max_threads) {
        *refusal = "all 64 processors are in use";
        return nullptr;
    }
    std::unique_ptr<Thread> thread(new (std::nothrow) Thread(slot));
    if (!thread) {
        *refusal = "no host memory for another guest thread";
        return nullptr;
    }
    thread_slots[slot] = true;
    return thread;
}

std::unique_ptr<Thread> Thread::create(std::size_t code_cache_mib, JitFailure* failure) {
    const char* refusal = nullptr;
    std::unique_ptr<Thread> thread = take(&refusal);
    JitFailure ignored;
    JitFailure& report = failure ? *failure : ignored;
    if (!thread) {
        std::snprintf(report.text, sizeof report.text, "%s", refusal);
        return nullptr;
    }
    if (!thread->make_jit(code_cache_mib, report)) return nullptr;
    return thread;
}

// The one place a JIT is made. The recompiler reports a host that refuses
// its memory by throwing (std::bad_alloc, or its assembler's error when the
// host cannot change the protection of the code cache, as near the host's
// limit of mappings); that is caught here and nowhere else.
bool Thread::make_jit(std::size_t code_cache_mib, JitFailure& failure) {
    if (jit) return true;
    try {
        if (auto hook = jit_hook.load()) hook();
        cp15 = std::make_shared<CP15>(this);
        monitor = std::make_unique<Dynarmic::ExclusiveMonitor>(1);
        Dynarmic::A32::UserConfig config;
        config.callbacks = this;
        config.processor_id = 0;  // in the thread's own monitor
        config.global_monitor = monitor.get();
        set_runtime_jit_options(config);
        config.fastmem_pointer = guest_base;
        for (unsigned i = 0; i < 15; ++i) config.coprocessors[i] = std::make_shared<UnservedCoprocessor>(i);
        config.coprocessors[15] = cp15;
        config.code_cache_size = code_cache_mib * 1024 * 1024;
        jit = std::make_unique<Dynarmic::A32::Jit>(config);
    } catch (const std::exception& e) {
        std::snprintf(failure.text, sizeof failure.text, "%s", e.what());
    } catch (...) {
        std::snprintf(failure.text, sizeof failure.text, "an unknown failure");
    }
    if (!jit) {
        cp15.reset();
        monitor.reset();
        return false;
    }
    // Registered before it runs: it has translated nothing yet, and from here
    // on every invalidation reaches it (the broadcast holds the same lock).
    std::lock_guard lock(registry_mutex);
    thread_registry.insert(this);
    return true;
}

void Thread::clear_guest_state() {
    tls_ro = tls_rw = 0;
    tid = 0;
    svc_number = 0;
    svc_pending = exited = false;
}

void Thread::retire(std::unique_ptr<Thread> thread) {
    if (thread->jit) {
        // The next guest thread starts with no reservation of this one's.
        thread->jit->ClearExclusiveState();
        thread->clear_guest_state();
        std::lock_guard lock(registry_mutex);
        if (idle_threads.size() < idle_pool_size || jit_waiters != 0) {
            thread->monitor->ClearProcessor(0);
            idle_threads.push_back(std::move(thread));
            idle_thread_added.notify_all();
            return;
        }
    }
    thread.reset();
}

std::unique_ptr<Thread> Thread::wait_for_jit(std::unique_ptr<Thread> thread, std::size_t code_cache_mib) {
    // Counted as waiting until it has a JIT, its own retries included, so
    // that no clone is started meanwhile.
    std::unique_lock lock(registry_mutex);
    ++jit_waiters;
    for (;;) {
        if (idle_thread_added.wait_for(lock, std::chrono::seconds(1), [] { return !idle_threads.empty(); })) {
            std::unique_ptr<Thread> idle = take_idle_thread();
            --jit_waiters;
            lock.unlock();
            thread.reset();  // gives its slot back
            return idle;
        }
        lock.unlock();
        JitFailure failure;
        const bool made = thread->make_jit(code_cache_mib, failure);
        lock.lock();
        if (made) {
            --jit_waiters;
            return thread;
        }
    }
}

Thread::~Thread() {
    {
        std::lock_guard lock(registry_mutex);
        thread_registry.erase(this);
        thread_slots[processor_slot] = false;
    }
    cp15.reset();
    jit.reset();
    monitor.reset();
}

// ---- Run loop -----------------------------------------------------------

void Thread::apply_pending_invalidations() {
    std::array<std::pair<std::uint32_t, std::uint32_t>, max_pending_ranges> ranges;
    std::size_t count;
    bool clear_all;
    {
        std::lock_guard lock(registry_mutex);
        ranges = pending_ranges;
        count = pending_count;
        clear_all = pending_clear_all;
        pending_count = 0;
        pending_clear_all = false;
        invalidation_pending.store(false, std::memory_order_relaxed);
    }
    if (clear_all) {
        jit->ClearCache();
        return;
    }
    for (std::size_t i = 0; i < count; ++i) jit->InvalidateCacheRange(ranges[i].first, ranges[i].second);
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

// The JIT's InvalidateCacheRange may only be called on the host thread that
// runs the JIT, so other threads' ranges are queued and their JITs halted;
// each applies its queue before it enters Run again. Threads in the pool are
// registered too: whoever takes one applies its queue before running it.
void invalidate_code(std::uint32_t start, std::uint32_t length) {
    Thread* self = current_thread();
    std::lock_guard lock(registry_mutex);
    for (Thread* t : thread_registry) {
        if (t == self) {
            t->jit->InvalidateCacheRange(start, length);
            continue;
        }
        if (t->pending_count < Thread::max_pending_ranges)
            t->pending_ranges[t->pending_count++] = {start, length};
        else
            t->pending_clear_all = true;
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

// Exclusive accesses. Each thread's monitor keeps only that thread's
// reservation: the address and the value that its exclusive load read. The
// JIT translates LDREX and STREX (and their byte, halfword and doubleword
// forms) into direct accesses: the load is a plain load that also sets the
// reservation, the store one host compare-and-exchange against the loaded
// value, made only while the reservation is held. So a store-exclusive
// succeeds exactly when this thread holds the reservation and memory still
// holds the loaded value, as with a compare-and-exchange: another thread's
// store that leaves the same value in place does not fail it. Guest threads
// share no lock; contended words cost what they cost on the host. Where a
// direct exclusive access faults, the JIT calls the read callbacks and
// write_exclusive instead, under the thread's own monitor.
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
