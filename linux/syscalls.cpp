// The system-call entry: the index of every family's rows by number, the
// trace line and the report of unserved numbers.
#include "linux/syscalls.h"

#include <array>
#include <mutex>
#include <set>

#include "core/cpu_thread.h"
#include "core/log.h"
#include "linux/syscall_rows.h"

namespace linux {

namespace {

// Numbers 1..439 and the ARM private calls 0xF0000..0xF00FF.
constexpr std::uint32_t table_size = 440;
constexpr std::uint32_t arm_private_base = 0xF0000, arm_private_count = 0x100;

// A null pointer in either array marks a number that no row serves.
struct Index {
    std::array<const cpu::Entry*, table_size> rows{};
    std::array<const cpu::Entry*, arm_private_count> arm_rows{};

    // For filling only: a number outside both ranges would index past arm_rows, so make_index
    // checks the range first. 0xF0005 lands in arm_rows[5].
    const cpu::Entry*& slot(std::uint32_t nr) {
        return nr < table_size ? rows[nr] : arm_rows[nr - arm_private_base];
    }
    const cpu::Entry* find(std::uint32_t nr) const {
        if (nr < table_size) return rows[nr];
        // The unsigned subtraction wraps for numbers below the base, so one comparison tests both
        // ends: 440 becomes a huge value and is refused.
        if (nr - arm_private_base < arm_private_count) return arm_rows[nr - arm_private_base];
        return nullptr;
    }
};

Index make_index() {
    Index index;
    for (auto family : {file_rows, time_rows, info_rows, signal_rows, memory_rows, thread_rows, futex_rows}) {
        for (const cpu::Entry& row : family) {
            // Number 0 is refused here, so rows[0] stays null and find(0) reports it as unserved.
            const bool in_range = (row.number >= 1 && row.number < table_size) ||
                                  row.number - arm_private_base < arm_private_count;
            if (!in_range) fatal_error("system call %s has number %u outside the table", row.name, row.number);
            const cpu::Entry*& slot = index.slot(row.number);
            if (slot) fatal_error("system calls %s and %s share number %u", slot->name, row.name, row.number);
            // Only the address is kept, so the rows must live as long as the index.
            slot = &row;
        }
    }
    return index;
}

const Index& index() {
    // Built on the first call; guest threads arriving together wait until the one build is
    // complete.
    static const Index built = make_index();
    return built;
}

std::mutex unimplemented_mutex;
std::set<std::uint32_t> unimplemented_syscalls;

}  // namespace

void report_unimplemented_syscall(std::uint32_t number) {
    std::lock_guard lock(unimplemented_mutex);
    // The insertion succeeds only for a number not yet in the set, so a guest that retries a call
    // logs it once until reset.
    if (unimplemented_syscalls.insert(number).second)
        log_printf("unimplemented syscall %u (%#x)", number, number);
}

void reset() {
    std::lock_guard lock(unimplemented_mutex);
    unimplemented_syscalls.clear();
}

void finish_syscall(cpu::Thread& thread, const cpu::Entry& entry, const std::uint32_t (&args)[4],
                    std::int64_t result) {
    if (verbose_level != 0)
        log_printf("[%d] syscall %u(%x, %x, %x, %x) = %lld", thread.tid, entry.number, args[0], args[1], args[2],
                   args[3], static_cast<long long>(result));
    // An error keeps its two's complement form: -38 becomes 0xFFFFFFDA.
    thread.regs()[0] = static_cast<std::uint32_t>(result);
}

bool serve(cpu::Thread& thread, std::uint32_t) {
    const std::uint32_t nr = thread.regs()[7];
    if (const cpu::Entry* row = index().find(nr)) {
        // The handler stores any result in r0 itself; exit_row leaves r0 alone.
        row->handler(thread, *row);
    } else {
        report_unimplemented_syscall(nr);
        // A temporary row that gives finish_syscall a number to trace; its null handler is never
        // called.
        const cpu::Entry unserved{nr, "unserved", nullptr};
        const auto& r = thread.regs();
        finish_syscall(thread, unserved, {r[0], r[1], r[2], r[3]}, -L_ENOSYS);
    }
    return true;
}

}  // namespace linux
