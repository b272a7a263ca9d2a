// Guest threads: clone, the host thread that runs each clone, and thread exit.
#include <array>
#include <atomic>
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
#include "linux/syscalls.h"

namespace cpu {

// The Linux clone flags the runtime looks at; the others are accepted as
// they come.
inline constexpr std::uint32_t L_CLONE_VM = 0x100, L_CLONE_THREAD = 0x10000, L_CLONE_SETTLS = 0x80000,
                               L_CLONE_PARENT_SETTID = 0x100000, L_CLONE_CHILD_CLEARTID = 0x200000,
                               L_CLONE_CHILD_SETTID = 0x1000000;

inline constexpr std::size_t clone_code_cache_mib = 32;

// Everything a clone's host thread needs to start the child: made by the
// parent, owned and freed by the child's host thread.
struct CloneStartBlock {
    std::atomic<std::uint8_t>* started;  // the parent's start flag; set to 1 once, by the child
    std::int32_t tid;
    std::array<std::uint32_t, 16> regs;
    std::array<std::uint32_t, 64> ext_regs;
    std::uint32_t cpsr;
    std::uint32_t fpscr;
    std::uint32_t child_stack;  // 0: the child keeps the parent's r13
    std::uint32_t tls;
    std::uint32_t clear_child_tid;
};

int clone_thread_main(CloneStartBlock* block);

namespace {

// Set on the host thread of every clone. There the clear-and-wake of the
// clear-child-tid word waits until the thread object is destroyed: a joiner
// released by the wake may clone at once and must find the slot of the
// thread it joined free again.
thread_local bool clear_after_thread_end = false;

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

void run_clone(void* block) { clone_thread_main(static_cast<CloneStartBlock*>(block)); }

}  // namespace

std::int32_t Thread::sys_clone() {
    const auto& r = jit->Regs();
    const std::uint32_t flags = r[0], child_stack = r[1], parent_tid_addr = r[2], tls_arg = r[3],
                        child_tid_addr = r[4];
    if ((flags & L_CLONE_VM) == 0 || (flags & L_CLONE_THREAD) == 0) {
        log_printf("clone without L_CLONE_VM|L_CLONE_THREAD (flags %08x) is not supported", flags);
        return -L_ENOSYS;
    }
    const bool parent_settid = flags & L_CLONE_PARENT_SETTID, child_settid = flags & L_CLONE_CHILD_SETTID;

    // The SETTID words are stored before the child exists, so it sees them.
    // Both are checked before either is stored; a refused one costs no tid.
    std::int32_t tid;
    std::uint32_t old_parent_word = 0, old_child_word = 0;
    {
        std::lock_guard lock(memory_mutex);
        if ((parent_settid && !is_mapped(parent_tid_addr, 4)) || (child_settid && !is_mapped(child_tid_addr, 4)))
            return -L_EFAULT;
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

    std::atomic<std::uint8_t> started{0};
    auto* block = new (std::nothrow) CloneStartBlock{
        &started,
        tid,
        r,
        jit->ExtRegs(),
        jit->Cpsr(),
        jit->Fpscr(),
        child_stack,
        (flags & L_CLONE_SETTLS) ? tls_arg : tls_ro,
        (flags & L_CLONE_CHILD_CLEARTID) ? child_tid_addr : 0,
    };
    if (block == nullptr || !host::start_detached_thread(run_clone, block)) {
        // No child will ever set the flag: give the words back and let the
        // guest see what Linux answers when it is out of threads.
        delete block;
        const auto utid = static_cast<std::uint32_t>(tid);
        if (child_settid) restore_word(child_tid_addr, utid, old_child_word);
        if (parent_settid) restore_word(parent_tid_addr, utid, old_parent_word);
        return -L_EAGAIN;
    }
    while (started.load(std::memory_order_acquire) == 0) host::yield_thread();
    return tid;
}

int clone_thread_main(CloneStartBlock* block) {
    std::unique_ptr<CloneStartBlock> owned(block);
    // Taking a processor slot and registering: from here on the thread
    // receives code invalidations. A 65th live thread ends the run here.
    auto thread = std::make_unique<Thread>(clone_code_cache_mib);
    thread->tid = block->tid;
    thread->jit->Regs() = block->regs;
    thread->jit->ExtRegs() = block->ext_regs;
    thread->jit->SetCpsr(block->cpsr);
    thread->jit->SetFpscr(block->fpscr);
    thread->regs()[0] = 0;  // the child's result of clone
    if (block->child_stack != 0) thread->regs()[13] = block->child_stack;
    thread->tls_ro = block->tls;
    thread->clear_child_tid = block->clear_child_tid;

    // The flag lives in the parent's clone call, which may return at once.
    block->started->exchange(1, std::memory_order_acq_rel);
    block->started = nullptr;

    clear_after_thread_end = true;
    thread->run();
    const std::uint32_t clear_child_tid = thread->clear_child_tid;
    thread.reset();
    clear_and_wake(clear_child_tid);
    return 0;
}

void Thread::sys_exit() {
    if (!clear_after_thread_end) clear_and_wake(clear_child_tid);
    exited = true;
}

}  // namespace cpu
