// Guest threads: clone, the host thread that runs each clone, thread exit,
// the thread id and TLS calls and the scheduler calls.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/cpu_thread.h"
#include "core/guest_access.h"
#include "core/guest_memory.h"
#include "core/host_services.h"
#include "core/log.h"
#include "host/threads.h"
#include "linux/syscall_rows.h"
#include "linux/threads.h"

namespace linux {

using namespace cpu;

// The Linux clone flags the runtime looks at; the others are accepted as
// they come.
inline constexpr std::uint32_t L_CLONE_VM = 0x100, L_CLONE_THREAD = 0x10000, L_CLONE_SETTLS = 0x80000,
                               L_CLONE_PARENT_SETTID = 0x100000, L_CLONE_CHILD_CLEARTID = 0x200000,
                               L_CLONE_CHILD_SETTID = 0x1000000;

inline constexpr std::size_t clone_code_cache_mib = 32;

// Everything a clone's host thread needs to start the child: made by the
// parent, owned and freed by the child's host thread.
struct CloneStartBlock {
    std::unique_ptr<Thread> thread;  // the child's processor: a pooled thread, or a slot still without a JIT
    std::int32_t tid;
    std::array<std::uint32_t, 16> regs;
    std::array<std::uint32_t, 64> ext_regs;
    std::uint32_t cpsr;
    std::uint32_t fpscr;
    std::uint32_t child_stack;  // 0: the child keeps the parent's r13
    std::uint32_t tls;
    std::uint32_t clear_child_tid;
};

namespace {

// The clear-child-tid word of the guest thread on this host thread: set by
// clone or set_tid_address, cleared and woken when the thread ends.
thread_local std::uint32_t clear_child_tid_word = 0;

// Set on the host thread of every clone. There the clear-and-wake of the
// clear-child-tid word waits until the thread has given its processor back:
// a joiner released by the wake may clone at once and must find the
// processor of the thread it joined free again.
thread_local bool clear_after_thread_end = false;

// Clones that clone has returned and that have not ended yet: the process
// lives on after the main thread's exit until they have all ended.
std::mutex clones_mutex;
std::condition_variable clones_ended;
std::size_t live_clones = 0;  // under clones_mutex

void clone_started() {
    std::lock_guard lock(clones_mutex);
    ++live_clones;
}

void clone_ended() {
    std::lock_guard lock(clones_mutex);
    if (--live_clones == 0) clones_ended.notify_all();
}

// The end of a thread as its joiners see it: the word becomes 0, then every
// waiter on it wakes. A word in unmapped memory is left alone.
void clear_and_wake(std::uint32_t addr) {
    if (addr == 0) return;
    bool cleared = with_guest_range(addr, 4, [](std::uint8_t* p) {
        __atomic_exchange_n(reinterpret_cast<std::uint32_t*>(p), 0u, __ATOMIC_SEQ_CST);
    });
    if (cleared) wake_address(guest_ptr<std::uint32_t>(addr), 0x7FFFFFFF);
}

// Puts a SETTID word back when no thread received its tid, unless the guest
// has changed it in the meantime.
void restore_word(std::uint32_t addr, std::uint32_t tid, std::uint32_t old_value) {
    with_guest_range(addr, 4, [&](std::uint8_t* p) {
        __atomic_compare_exchange_n(reinterpret_cast<std::uint32_t*>(p), &tid, old_value, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST);
    });
}

void clone_thread_main(CloneStartBlock* block);
void run_clone(void* block) { clone_thread_main(static_cast<CloneStartBlock*>(block)); }

// The parent takes the child's processor, stores the SETTID words, hands
// everything to a new host thread and returns the tid at once: the child
// makes its JIT (when it has none from the pool) on its own host thread.
std::int64_t sys_clone(Thread& parent, std::uint32_t flags, std::uint32_t child_stack, std::uint32_t parent_tid_addr,
                       std::uint32_t tls_arg, std::uint32_t child_tid_addr) {
    if ((flags & L_CLONE_VM) == 0 || (flags & L_CLONE_THREAD) == 0) {
        log_printf("clone without L_CLONE_VM|L_CLONE_THREAD (flags %08x) is not supported", flags);
        return -L_ENOSYS;
    }
    const bool parent_settid = flags & L_CLONE_PARENT_SETTID, child_settid = flags & L_CLONE_CHILD_SETTID;

    // The SETTID words are stored before the child exists, so it sees them.
    // Both are checked before either is stored, and the processor is taken
    // before the tid: a refused clone costs no tid and stores nothing.
    std::unique_ptr<Thread> child;
    const char* refusal = nullptr;
    std::int32_t tid = 0;
    std::uint32_t old_parent_word = 0, old_child_word = 0;
    {
        std::lock_guard lock(memory_mutex);
        if ((parent_settid && !is_mapped(parent_tid_addr, 4)) || (child_settid && !is_mapped(child_tid_addr, 4)))
            return -L_EFAULT;
        child = Thread::take(&refusal);
        if (child) {
            tid = next_tid();
            if (parent_settid) {
                std::memcpy(&old_parent_word, guest_base + parent_tid_addr, 4);
                std::memcpy(guest_base + parent_tid_addr, &tid, 4);
            }
            if (child_settid) {
                std::memcpy(&old_child_word, guest_base + child_tid_addr, 4);
                std::memcpy(guest_base + child_tid_addr, &tid, 4);
            }
        }
    }
    if (!child) {
        log_printf("clone refused: %s", refusal);
        return -L_EAGAIN;
    }

    auto* block = new (std::nothrow) CloneStartBlock{
        std::move(child),
        tid,
        parent.regs(),
        parent.jit->ExtRegs(),
        parent.jit->Cpsr(),
        parent.jit->Fpscr(),
        child_stack,
        (flags & L_CLONE_SETTLS) ? tls_arg : parent.tls_ro,
        (flags & L_CLONE_CHILD_CLEARTID) ? child_tid_addr : 0,
    };
    clone_started();
    if (block == nullptr || !host::start_detached_thread(run_clone, block)) {
        // No child will ever run: give the processor and the words back and
        // let the guest see what Linux answers when it is out of threads.
        Thread::retire(block ? std::move(block->thread) : std::move(child));
        delete block;
        clone_ended();
        const auto utid = static_cast<std::uint32_t>(tid);
        if (child_settid) restore_word(child_tid_addr, utid, old_child_word);
        if (parent_settid) restore_word(parent_tid_addr, utid, old_parent_word);
        log_printf("clone refused: the host cannot start another thread");
        return -L_EAGAIN;
    }
    return tid;
}

void clone_thread_main(CloneStartBlock* block) {
    std::unique_ptr<CloneStartBlock> owned(block);
    std::unique_ptr<Thread> thread = std::move(block->thread);
    // A new JIT is made and registered before the child translates anything;
    // a pooled one has stayed registered all along.
    JitFailure failure;
    if (!thread->make_jit(clone_code_cache_mib, failure)) {
        log_printf("guest thread %d waits for a recompiler: the host cannot make one (%s)", block->tid,
                   failure.text);
        thread = Thread::wait_for_jit(std::move(thread), clone_code_cache_mib);
    }
    thread->tid = block->tid;
    thread->jit->Regs() = block->regs;
    thread->jit->ExtRegs() = block->ext_regs;
    thread->jit->SetCpsr(block->cpsr);
    thread->jit->SetFpscr(block->fpscr);
    thread->regs()[0] = 0;  // the child's result of clone
    if (block->child_stack != 0) thread->regs()[13] = block->child_stack;
    thread->tls_ro = block->tls;
    clear_child_tid_word = block->clear_child_tid;
    owned.reset();

    clear_after_thread_end = true;
    thread->run();
    Thread::retire(std::move(thread));
    clear_and_wake(clear_child_tid_word);
    clone_ended();
}

// exit: the calling thread ends; it has no result and no trace line.
void exit_row(Thread& thread, const cpu::Entry&) {
    if (!clear_after_thread_end) clear_and_wake(clear_child_tid_word);
    thread.exited = true;
}

std::int64_t sys_exit_group(std::int32_t code) { exit_game(code); }

std::int64_t sys_set_tid_address(Thread& t, std::uint32_t word) {
    clear_child_tid_word = word;
    return t.tid;
}
std::int64_t sys_gettid(Thread& t) { return t.tid; }

std::int64_t sys_set_tls(Thread& t, std::uint32_t value) {
    t.tls_ro = value;
    return 0;
}
std::int64_t sys_get_tls(Thread& t) { return t.tls_ro; }

std::int64_t sys_sched_yield() {
    host::yield_thread();
    return 0;
}

// Scheduler parameters, priorities, affinity and the robust list: accepted
// with no effect.
std::int64_t no_effect() { return 0; }
// Probes answered -38 without a report.
std::int64_t silent_enosys() { return -L_ENOSYS; }

constexpr cpu::Entry rows[] = {
    {1, "exit", exit_row},
    {120, "clone", syscall<sys_clone>},
    {154, "sched_setparam", syscall<no_effect>},
    {155, "sched_getparam", syscall<no_effect>},
    {156, "sched_setscheduler", syscall<no_effect>},
    {157, "sched_getscheduler", syscall<no_effect>},
    {158, "sched_yield", syscall<sys_sched_yield>},
    {159, "sched_get_priority_max", syscall<no_effect>},
    {160, "sched_get_priority_min", syscall<no_effect>},
    {224, "gettid", syscall<sys_gettid>},
    {241, "sched_setaffinity", syscall<no_effect>},
    {248, "exit_group", syscall<sys_exit_group>},
    {256, "set_tid_address", syscall<sys_set_tid_address>},
    {338, "set_robust_list", syscall<no_effect>},
    {389, "membarrier", syscall<silent_enosys>},
    {398, "rseq", syscall<silent_enosys>},
    {435, "clone3", syscall<silent_enosys>},
    {0xF0005, "set_tls", syscall<sys_set_tls>},
    {0xF0006, "get_tls", syscall<sys_get_tls>},
};

}  // namespace

constinit const std::span<const cpu::Entry> thread_rows{rows};

std::uint32_t clear_child_tid() { return clear_child_tid_word; }
void wait_for_clones() {
    std::unique_lock lock(clones_mutex);
    clones_ended.wait(lock, [] { return live_clones == 0; });
}
void set_clear_child_tid(std::uint32_t address) { clear_child_tid_word = address; }

}  // namespace linux
