#include "core/code_fetch.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "core/guest_access.h"

namespace cpu {

namespace {

// 1011 1111 cccc mmmm with a mask other than 0 is IT (with mask 0 it is a
// hint such as NOP).
bool may_be_it(std::uint32_t half) { return (half & 0xFF00) == 0xBF00 && (half & 0xF) != 0; }

// The host's floating-point control word for a guest FPSCR, as the JIT makes
// it: rounding mode, and flush-to-zero with denormals-are-zero for FZ; all
// exceptions masked, no flag raised.
std::uint32_t host_fp_control(std::uint32_t fpscr) {
    static constexpr std::uint32_t rounding[4] = {0x0000, 0x4000, 0x2000, 0x6000};
    std::uint32_t control = 0x1F80 | rounding[(fpscr >> 22) & 3];
    if (fpscr & (1u << 24)) control |= 0x8040;
    return control;
}

}  // namespace

std::optional<std::uint32_t> CodeFetch::read(std::uint32_t vaddr) {
    // The translator reads the words of a block in order; the same word comes
    // twice for the two halves of a word of Thumb code. A read anywhere else
    // begins a new run.
    const bool in_a_row = run_ > 0 && (vaddr == last_read_ + 4 || vaddr == last_read_);
    std::uint32_t word = 0;
    const bool readable = read_guest(vaddr, word);
    run_ = in_a_row ? run_ + 1 : 1;
    repeats_ = in_a_row && word == last_word_ ? repeats_ + 1 : 1;
    const bool conditional = !thumb_ && (word >> 28) < 0xE;  // neither AL nor the unconditional space
    conditional_ = conditional ? (in_a_row ? conditional_ + 1 : 1) : 0;
    if (!in_a_row) it_block_end_ = 0;
    // A block is ended only at the first read of a word: a second one is for
    // the other halfword of Thumb code, or for a block that begins where the
    // last one stopped, before its first instruction. Nor is it ended inside
    // an IT block (see resume()).
    const bool may_end_here = vaddr != last_read_ && vaddr >= it_block_end_;
    // An IT block holds at most four instructions of at most 4 bytes after
    // the IT halfword: every word up to 16 bytes on may be in it.
    if (thumb_ && (may_be_it(word & 0xFFFF) || may_be_it(word >> 16))) it_block_end_ = std::uint64_t{vaddr} + 20;
    last_read_ = vaddr;
    last_word_ = word;
    const bool too_long = run_ > block_limit || repeats_ > repeat_limit || conditional_ > condition_limit;
    if (!readable || (too_long && may_end_here)) {
        run_ = 0;  // the block ends here; the next read begins another
        return std::nullopt;
    }
    return word;
}

std::optional<std::uint32_t> CodeFetch::unreadable_word(std::uint32_t pc) {
    const std::uint32_t first = pc & ~3u;
    std::uint32_t word;
    if (!read_guest(first, word)) return first;
    // A halfword from 0xE800 up begins a 32-bit Thumb instruction, whose
    // second half lies in the next word when the first is the upper half. In
    // ARM state pc is aligned, and the word holds the whole instruction.
    const std::uint32_t half = pc & 2 ? word >> 16 : word & 0xFFFF;
    const std::uint32_t second = (pc + 2) & ~3u;
    if (half >= 0xE800 && second != first && !is_mapped(second, 4)) return second;
    return std::nullopt;
}

void CodeFetch::resume(Dynarmic::A32::Jit& jit, std::uint32_t pc) {
    // The JIT left r15 and the IT state after the instruction at pc, as for a
    // fault that is to be passed over. Blocks are never ended inside an IT
    // block, where that state would differ from the one at pc; r15 goes back.
    std::array<std::uint32_t, 16>& regs = jit.Regs();
    // A block that began at pc, while a run of reads went on from the block
    // before it, holds nothing but the fault and would come back here at
    // once, for ever: seen twice with nothing changed, it is dropped and
    // translated afresh (the run begins anew after an early end).
    const EarlyEnd now{pc, jit.Cpsr(), regs};
    const bool again = last_early_end_ && last_early_end_->pc == pc && last_early_end_->cpsr == now.cpsr &&
                       last_early_end_->regs == regs;
    if (again) {
        jit.InvalidateCacheRange(pc, 4);
        last_early_end_.reset();
    } else {
        last_early_end_ = now;
    }
    regs[15] = pc;
    // The JIT enters the fault callback with the host's floating-point mode
    // and, when it counts no cycles, does not load the guest's again after
    // it: guest code would go on in the host's rounding and flush-to-zero
    // mode, which would be kept as the guest's when the JIT exits. The
    // guest's mode is loaded here, in the form that SetFpscr gives the JIT's
    // own copy (cumulative flags are kept in the FPSCR).
    const std::uint32_t fpscr = jit.Fpscr();
    jit.SetFpscr(fpscr);
#if defined(__x86_64__) || defined(_M_X64)
    _mm_setcsr(host_fp_control(fpscr));
#endif
}

}  // namespace cpu
