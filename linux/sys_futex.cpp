// Futexes over the host's address waits. The host wake reports no count, so
// wakes answer 1 (0 for a count of 0), and the requeue operations wake every
// waiter instead of moving them; waiters accept a wake without a change of
// the word, as the futex contract allows.
#include "linux/sys_futex.h"

#include <limits>

#include "core/guest_access.h"
#include "core/guest_memory.h"
#include "core/host_services.h"
#include "core/log.h"
#include "linux/syscall_rows.h"

namespace linux {

using namespace cpu;

namespace {

enum FutexCommand : std::uint32_t {
    L_FUTEX_WAIT = 0,
    L_FUTEX_WAKE = 1,
    L_FUTEX_REQUEUE = 3,
    L_FUTEX_CMP_REQUEUE = 4,
    L_FUTEX_WAKE_OP = 5,
    L_FUTEX_WAIT_BITSET = 9,
    L_FUTEX_WAKE_BITSET = 10,
};
// The private flag (128) falls outside the mask: private and shared futexes
// are the same here.
constexpr std::uint32_t L_FUTEX_CMD_MASK = 0x7F;
constexpr std::uint32_t L_FUTEX_CLOCK_REALTIME = 256;
constexpr std::int32_t wake_everyone = 0x7FFFFFFF;

std::uint32_t* host_word(std::uint32_t addr) { return guest_ptr<std::uint32_t>(addr); }

constexpr std::uint32_t served_commands = 1u << L_FUTEX_WAIT | 1u << L_FUTEX_WAKE | 1u << L_FUTEX_REQUEUE |
                                         1u << L_FUTEX_CMP_REQUEUE | 1u << L_FUTEX_WAKE_OP |
                                         1u << L_FUTEX_WAIT_BITSET | 1u << L_FUTEX_WAKE_BITSET;

bool is_served(std::uint32_t command) { return command < 32 && ((served_commands >> command) & 1); }

// A futex word: mapped and 4-byte aligned. Misaligned words are refused as
// Linux refuses them; the host's atomics and waits need natural alignment.
std::int32_t check_word(std::uint32_t addr) {
    if (!is_mapped(addr, 4)) return -L_EFAULT;
    if (addr % 4 != 0) return -L_EINVAL;
    return 0;
}

std::int64_t saturate(__int128 v) {
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max(), lo = std::numeric_limits<std::int64_t>::min();
    return v > hi ? hi : v < lo ? lo : static_cast<std::int64_t>(v);
}

std::int64_t timespec_ns(std::int64_t seconds, std::int64_t nanoseconds) {
    return saturate(static_cast<__int128>(seconds) * 1000000000 + nanoseconds);
}

// Reads the guest timespec at addr as nanoseconds; false when it is not
// wholly mapped.
bool read_timespec(std::uint32_t addr, bool time64, std::int64_t& ns) {
    if (time64) {
        std::int64_t ts[2];
        if (!read_guest(addr, ts)) return false;
        ns = timespec_ns(ts[0], ts[1]);
    } else {
        std::int32_t ts[2];
        if (!read_guest(addr, ts)) return false;
        ns = timespec_ns(ts[0], ts[1]);
    }
    return true;
}

// FUTEX_WAIT (relative timeout) and FUTEX_WAIT_BITSET (absolute timeout on
// the monotonic clock, or the real-time clock with FUTEX_CLOCK_REALTIME).
// The bitset is not looked at.
std::int32_t futex_wait(std::uint32_t uaddr, std::uint32_t op, std::uint32_t val, std::uint32_t timeout_addr,
                        bool absolute, bool time64) {
    const bool limited = timeout_addr != 0;
    std::int64_t ns = -1;
    if (limited) {
        if (!read_timespec(timeout_addr, time64, ns)) return -L_EFAULT;
        if (absolute)
            ns = saturate(static_cast<__int128>(ns) -
                          ((op & L_FUTEX_CLOCK_REALTIME) ? realtime_ns() : monotonic_ns()));
    }
    std::uint32_t current;
    if (!read_guest(uaddr, current)) return -L_EFAULT;
    if (current != val) return -L_EAGAIN;
    if (limited && ns <= 0) return -L_ETIMEDOUT;
    // A limit beyond the host's longest wait ends as a timeout after that
    // wait (about 49 days), never as a wait without limit.
    return wait_on_address(host_word(uaddr), static_cast<std::int32_t>(val), limited ? ns : -1) ? 0 : -L_ETIMEDOUT;
}

std::int32_t futex_wake(std::uint32_t uaddr, std::uint32_t count) {
    wake_address(host_word(uaddr), static_cast<std::int32_t>(count));
    return count != 0 ? 1 : 0;
}

// No waiter is moved: those on both words are woken.
std::int32_t futex_requeue(std::uint32_t uaddr, std::uint32_t uaddr2) {
    wake_address(host_word(uaddr), wake_everyone);
    if (uaddr2 != 0 && is_mapped(uaddr2, 4)) wake_address(host_word(uaddr2), wake_everyone);
    return 1;
}

// The val3 word of FUTEX_WAKE_OP: bit 31 shift flag, 28-30 operation,
// 24-27 comparison, 12-23 oparg, 0-11 cmparg (both unsigned).
struct WakeOp {
    std::uint32_t operation, comparison, oparg, cmparg;
};

WakeOp decode_wake_op(std::uint32_t val3) {
    WakeOp w{(val3 >> 28) & 7, (val3 >> 24) & 0xF, (val3 >> 12) & 0xFFF, val3 & 0xFFF};
    if (val3 & 0x80000000u) w.oparg = 1u << (w.oparg & 31);
    return w;
}

std::uint32_t apply_operation(const WakeOp& w, std::uint32_t old) {
    switch (w.operation) {
        case 0: return w.oparg;               // SET
        case 1: return old + w.oparg;         // ADD
        case 2: return old | w.oparg;         // OR
        case 3: return old & ~w.oparg;        // ANDN
        default: return old ^ w.oparg;        // XOR (4 to 7)
    }
}

// The old value is compared as a signed number.
bool comparison_holds(const WakeOp& w, std::uint32_t old) {
    const auto a = static_cast<std::int32_t>(old), b = static_cast<std::int32_t>(w.cmparg);
    switch (w.comparison) {
        case 0: return a == b;
        case 1: return a != b;
        case 2: return a < b;
        case 3: return a <= b;
        case 4: return a > b;
        default: return a >= b;  // 5 to 15
    }
}

std::int32_t futex_wake_op(std::uint32_t uaddr, std::uint32_t count, std::uint32_t count2, std::uint32_t uaddr2,
                           std::uint32_t val3) {
    if (std::int32_t bad = check_word(uaddr2)) return bad;
    const WakeOp w = decode_wake_op(val3);
    std::uint32_t old = 0;
    bool done = with_guest_range(uaddr2, 4, [&](std::uint8_t* p) {
        auto* word = reinterpret_cast<std::uint32_t*>(p);
        old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
        while (!__atomic_compare_exchange_n(word, &old, apply_operation(w, old), false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_SEQ_CST)) {
        }
    });
    if (!done) return -L_EFAULT;  // unmapped by another thread since the check
    wake_address(host_word(uaddr), static_cast<std::int32_t>(count));
    if (comparison_holds(w, old)) wake_address(host_word(uaddr2), static_cast<std::int32_t>(count2));
    return 1;
}

}  // namespace

std::int32_t sys_futex(std::uint32_t uaddr, std::uint32_t op, std::uint32_t val, std::uint32_t timeout_or_val2,
                       std::uint32_t uaddr2, std::uint32_t val3, bool time64) {
    if (!is_mapped(uaddr, 4)) return -L_EFAULT;  // whatever the command
    const std::uint32_t command = op & L_FUTEX_CMD_MASK;
    if (!is_served(command)) {
        log_printf("futex op %u not supported", op);
        return -L_ENOSYS;
    }
    if (uaddr % 4 != 0) return -L_EINVAL;
    switch (command) {
        case L_FUTEX_WAIT: return futex_wait(uaddr, op, val, timeout_or_val2, false, time64);
        case L_FUTEX_WAIT_BITSET: return futex_wait(uaddr, op, val, timeout_or_val2, true, time64);
        case L_FUTEX_WAKE:
        case L_FUTEX_WAKE_BITSET: return futex_wake(uaddr, val);
        case L_FUTEX_CMP_REQUEUE: {
            std::uint32_t current;
            if (!read_guest(uaddr, current)) return -L_EFAULT;
            if (current != val3) return -L_EAGAIN;
            return futex_requeue(uaddr, uaddr2);
        }
        case L_FUTEX_REQUEUE: return futex_requeue(uaddr, uaddr2);
        case L_FUTEX_WAKE_OP: return futex_wake_op(uaddr, val, timeout_or_val2, uaddr2, val3);
        default: return -L_ENOSYS;  // not reached: every served command has its case
    }
}

namespace {

template <bool Time64>
std::int64_t futex_row(std::uint32_t uaddr, std::uint32_t op, std::uint32_t val, std::uint32_t timeout_or_val2,
                       std::uint32_t uaddr2, std::uint32_t val3) {
    return sys_futex(uaddr, op, val, timeout_or_val2, uaddr2, val3, Time64);
}

constexpr cpu::Entry rows[] = {
    {240, "futex", syscall<futex_row<false>>},
    {422, "futex_time64", syscall<futex_row<true>>},
};

}  // namespace

constinit const std::span<const cpu::Entry> futex_rows{rows};

}  // namespace linux
