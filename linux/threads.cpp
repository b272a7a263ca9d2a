// Guest threads: the thread-exit call.
#include "core/cpu_thread.h"
#include "core/guest_memory.h"
#include "core/host_services.h"

namespace cpu {

void Thread::sys_exit() {
    if (clear_child_tid != 0 && is_mapped(clear_child_tid, 4)) {
        auto* word = guest_ptr<std::uint32_t>(clear_child_tid);
        __atomic_exchange_n(word, 0u, __ATOMIC_SEQ_CST);
        wake_address(word, 0x7FFFFFFF);
    }
    exited = true;
}

}  // namespace cpu
