// One guest thread: a Dynarmic A32 JIT with its callbacks, the CP15 thread-ID
// registers, and the run loop that alternates guest code with supervisor calls.
#pragma once

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>
#include <dynarmic/interface/A32/coprocessor.h>
#include <dynarmic/interface/exclusive_monitor.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/code_fetch.h"

namespace cpu {

class Thread;

// A coprocessor that serves nothing: every access compiles to a call that
// ends the run as a guest fault (the JIT would stop on an assertion for a
// plain refusal). Coprocessors 0 to 14 are of this kind.
class UnservedCoprocessor : public Dynarmic::A32::Coprocessor {
public:
    explicit UnservedCoprocessor(unsigned number) : number(number) {}

    std::optional<Callback> CompileInternalOperation(bool two, unsigned opc1, Dynarmic::A32::CoprocReg CRd,
                                                     Dynarmic::A32::CoprocReg CRn, Dynarmic::A32::CoprocReg CRm,
                                                     unsigned opc2) override;
    CallbackOrAccessOneWord CompileSendOneWord(bool two, unsigned opc1, Dynarmic::A32::CoprocReg CRn,
                                               Dynarmic::A32::CoprocReg CRm, unsigned opc2) override;
    CallbackOrAccessTwoWords CompileSendTwoWords(bool two, unsigned opc, Dynarmic::A32::CoprocReg CRm) override;
    CallbackOrAccessOneWord CompileGetOneWord(bool two, unsigned opc1, Dynarmic::A32::CoprocReg CRn,
                                              Dynarmic::A32::CoprocReg CRm, unsigned opc2) override;
    CallbackOrAccessTwoWords CompileGetTwoWords(bool two, unsigned opc, Dynarmic::A32::CoprocReg CRm) override;
    std::optional<Callback> CompileLoadWords(bool two, bool long_transfer, Dynarmic::A32::CoprocReg CRd,
                                             std::optional<std::uint8_t> option) override;
    std::optional<Callback> CompileStoreWords(bool two, bool long_transfer, Dynarmic::A32::CoprocReg CRd,
                                              std::optional<std::uint8_t> option) override;

private:
    unsigned number;
};

// Coprocessor 15: the user thread-ID registers and the c7 cache and barrier
// operations (no-ops). Everything else is a guest fault.
class CP15 final : public UnservedCoprocessor {
public:
    explicit CP15(Thread* thread) : UnservedCoprocessor(15), thread(thread) {}

    CallbackOrAccessOneWord CompileSendOneWord(bool two, unsigned opc1, Dynarmic::A32::CoprocReg CRn,
                                               Dynarmic::A32::CoprocReg CRm, unsigned opc2) override;
    CallbackOrAccessOneWord CompileGetOneWord(bool two, unsigned opc1, Dynarmic::A32::CoprocReg CRn,
                                              Dynarmic::A32::CoprocReg CRm, unsigned opc2) override;

private:
    Thread* thread;
};

// Why the host could not make a JIT: the recompiler's own message.
struct JitFailure {
    char text[160] = "";
};

class Thread final : public Dynarmic::A32::UserCallbacks {
public:
    // A processor for a new guest thread: a finished thread from the pool
    // when there is one (its JIT, code cache and processor slot come along),
    // else a new thread with the lowest free slot and no JIT yet. Null, with
    // the reason in `refusal`, when every processor is in use, or when a
    // thread already waits because the host could not make its JIT. Cheap:
    // the JIT, when one is needed, is made by make_jit on the host thread
    // that will run it.
    static std::unique_ptr<Thread> take(const char** refusal);
    // take() and make_jit() in one, for the main thread (and tests). Null
    // when no processor is free or the JIT cannot be made (`failure` says
    // why, when given).
    static std::unique_ptr<Thread> create(std::size_t code_cache_mib, JitFailure* failure = nullptr);
    // The end of a guest thread: its JIT waits in the pool for the next one,
    // still registered, so that code invalidations keep its cache true; when
    // the pool is full the thread is destroyed. Called on the host thread
    // that ran it last (or, for one that never ran, by its taker).
    static void retire(std::unique_ptr<Thread> thread);
    // For a thread whose JIT the host could not make: waits until a finished
    // thread's JIT is free and takes it (giving this thread's slot back),
    // trying every second to make one of its own again.
    static std::unique_ptr<Thread> wait_for_jit(std::unique_ptr<Thread> thread, std::size_t code_cache_mib);

    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The thread's own exclusive monitor, of one processor: it keeps this
    // thread's reservation only, so guest threads share no lock (see the
    // exclusive accesses in cpu_thread.cpp).
    std::unique_ptr<Dynarmic::ExclusiveMonitor> monitor;

    // Makes the JIT with a code cache of the given size and then registers
    // the thread, so that it receives every code invalidation from before it
    // can translate anything. Nothing to do for a thread from the pool. False
    // when the host refuses the memory (or the mappings) for it.
    bool make_jit(std::size_t code_cache_mib, JitFailure& failure);

    std::unique_ptr<Dynarmic::A32::Jit> jit;
    std::shared_ptr<CP15> cp15;
    std::uint32_t tls_ro = 0;  // TPIDRURO, set through system calls
    std::uint32_t tls_rw = 0;  // TPIDRURW
    std::int32_t tid = 0;      // the guest thread id, which names the thread in log lines
    const std::size_t processor_slot;
    std::uint32_t svc_number = 0;
    bool svc_pending = false;
    bool exited = false;  // set by the thread's own exit call; run() then returns

    void run();
    std::uint32_t read_stack(std::uint32_t address);
    void dump_state();
    void dispatch_svc(std::uint32_t swi);

    std::array<std::uint32_t, 16>& regs() { return jit->Regs(); }

    // Dynarmic's callbacks.
    std::optional<std::uint32_t> MemoryReadCode(Dynarmic::A32::VAddr vaddr) override { return code.read(vaddr); }
    void PreCodeTranslationHook(bool is_thumb, Dynarmic::A32::VAddr, Dynarmic::A32::IREmitter&) override {
        code.translating(is_thumb);
    }
    std::uint8_t MemoryRead8(Dynarmic::A32::VAddr vaddr) override;
    std::uint16_t MemoryRead16(Dynarmic::A32::VAddr vaddr) override;
    std::uint32_t MemoryRead32(Dynarmic::A32::VAddr vaddr) override;
    std::uint64_t MemoryRead64(Dynarmic::A32::VAddr vaddr) override;
    void MemoryWrite8(Dynarmic::A32::VAddr vaddr, std::uint8_t value) override;
    void MemoryWrite16(Dynarmic::A32::VAddr vaddr, std::uint16_t value) override;
    void MemoryWrite32(Dynarmic::A32::VAddr vaddr, std::uint32_t value) override;
    void MemoryWrite64(Dynarmic::A32::VAddr vaddr, std::uint64_t value) override;
    bool MemoryWriteExclusive8(Dynarmic::A32::VAddr vaddr, std::uint8_t value, std::uint8_t expected) override;
    bool MemoryWriteExclusive16(Dynarmic::A32::VAddr vaddr, std::uint16_t value, std::uint16_t expected) override;
    bool MemoryWriteExclusive32(Dynarmic::A32::VAddr vaddr, std::uint32_t value, std::uint32_t expected) override;
    bool MemoryWriteExclusive64(Dynarmic::A32::VAddr vaddr, std::uint64_t value, std::uint64_t expected) override;
    bool IsReadOnlyMemory(Dynarmic::A32::VAddr) override { return false; }
    void InterpreterFallback(Dynarmic::A32::VAddr pc, std::size_t num_instructions) override;
    void CallSVC(std::uint32_t swi) override;
    void ExceptionRaised(Dynarmic::A32::VAddr pc, Dynarmic::A32::Exception exception) override;
    void InstructionSynchronizationBarrierRaised() override {}
    void AddTicks(std::uint64_t) override {}
    std::uint64_t GetTicksRemaining() override { return 0x10000000000ull; }

    // Code ranges that other threads asked this thread's JIT to drop; they
    // are applied on this thread's own host thread, before it runs again.
    // Past the room for ranges, the whole cache is dropped instead, so a
    // thread that waits long (or sits in the pool) holds a bounded queue.
    static constexpr std::size_t max_pending_ranges = 64;
    std::array<std::pair<std::uint32_t, std::uint32_t>, max_pending_ranges> pending_ranges{};  // under registry_mutex
    std::size_t pending_count = 0;     // under registry_mutex
    bool pending_clear_all = false;    // under registry_mutex
    std::atomic<bool> invalidation_pending{false};
    void apply_pending_invalidations();

private:
    // A thread on the given processor slot, without a JIT: made by take().
    explicit Thread(std::size_t slot) : processor_slot(slot) {}
    void clear_guest_state();

    CodeFetch code;  // the code words the JIT translates, in blocks of bounded length

    template <typename T>
    T read(std::uint32_t vaddr);
    template <typename T>
    void write(std::uint32_t vaddr, T value);
    template <typename T>
    bool write_exclusive(std::uint32_t vaddr, T value, T expected);
    [[noreturn]] void memory_fault(const char* kind, std::uint32_t vaddr);
};

inline constexpr std::size_t max_threads = 64;
// Finished threads kept for reuse: each holds about 5 MB besides the code
// it translated, and saves the next thread about 20 ms of making a JIT and
// the translation of the code that it runs again.
inline constexpr std::size_t idle_pool_size = 16;

// Every thread with a JIT, running or in the pool: what invalidations reach.
extern std::set<Thread*> thread_registry;
// The processor slots taken by threads that exist, running, starting or
// in the pool.
extern std::vector<bool> thread_slots;
// Finished threads waiting for reuse, at most idle_pool_size (more only
// while a thread waits for a JIT).
extern std::vector<std::unique_ptr<Thread>> idle_threads;
// Guards thread_registry, thread_slots, idle_threads and the threads'
// pending invalidations. Taken after the guest address space's lock, never
// before it.
extern std::mutex registry_mutex;
extern std::atomic<std::int32_t> tid_counter;

// Frees the pooled threads and starts thread ids at 1001 again (for tests
// that run many cases in one process).
void reset();
// Test seam: runs on the host thread that makes a JIT, just before it is
// made. It may delay, or throw what the recompiler throws when the host
// refuses its memory. Null runs nothing.
void set_jit_hook(void (*hook)());
// The threads that wait in Thread::wait_for_jit.
std::size_t threads_waiting_for_jit();
std::int32_t next_tid();
void invalidate_code(std::uint32_t start, std::uint32_t length);
Thread* current_thread();

// Reports a coprocessor access that the guest may not make and ends the run.
[[noreturn]] void coprocessor_fault(const char* what);

}  // namespace cpu
