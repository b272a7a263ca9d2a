// One guest thread: a Dynarmic A32 JIT with its callbacks, the CP15 thread-ID
// registers, and the run loop that alternates guest code with supervisor calls.
#pragma once

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>
#include <dynarmic/interface/A32/coprocessor.h>
#include <dynarmic/interface/exclusive_monitor.h>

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

class Thread final : public Dynarmic::A32::UserCallbacks {
public:
    explicit Thread(std::size_t code_cache_mib);
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    std::unique_ptr<Dynarmic::A32::Jit> jit;
    std::shared_ptr<CP15> cp15;
    std::uint32_t tls_ro = 0;  // TPIDRURO, set through system calls
    std::uint32_t tls_rw = 0;  // TPIDRURW
    std::int32_t tid = 0;      // the guest thread id, which names the thread in log lines
    std::size_t processor_slot = 0;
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
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pending_invalidations;  // under registry_mutex
    std::atomic<bool> invalidation_pending{false};
    void apply_pending_invalidations();

private:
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

extern std::unique_ptr<Dynarmic::ExclusiveMonitor> exclusive_monitor;
extern std::set<Thread*> thread_registry;
extern std::vector<bool> thread_slots;
extern std::mutex registry_mutex;
extern std::atomic<std::int32_t> tid_counter;

// Makes the exclusive monitor that all guest threads share; once.
void init();
// Clears the monitor and starts thread ids at 1001 again (for tests that run
// many cases in one process).
void reset();
std::int32_t next_tid();
void invalidate_code(std::uint32_t start, std::uint32_t length);
Thread* current_thread();

// Reports a coprocessor access that the guest may not make and ends the run.
[[noreturn]] void coprocessor_fault(const char* what);

}  // namespace cpu
