// The words of guest code that the JIT's translator reads, and where the
// blocks it translates end.
//
// The translator reads a block word by word until an instruction ends it; it
// sets no limit on a block's length, and two of its steps take time that
// grows with the square of a block's length: for a block whose instructions
// share one condition it looks over the whole block again before each new
// instruction, and a chain of instructions that each pass a register on to
// the next (`mov r0, r0`) is walked from its end at each link by the
// optimisation passes. Zero words are the one in ARM state (`andeq r0, r0,
// r0`) and the other in Thumb state (`movs r0, r0`): 64 KiB of them took
// 12 s to translate in ARM state, and 16 KiB 9 s in Thumb state.
//
// So a block is ended before it grows long in those ways: after repeat_limit
// reads of one same word, after condition_limit conditional ARM words in a
// row, and in any case after block_limit reads in a row. The next word is
// then reported unreadable, and the block ends before it with a fault that
// resume() turns into going on at that word, in a new block. Words that
// cannot be read end a block the same way, and are a guest fault once
// execution reaches them.
#pragma once

#include <dynarmic/interface/A32/a32.h>

#include <array>
#include <cstdint>
#include <optional>

namespace cpu {

class CodeFetch {
public:
    // Real code does not repeat one instruction, nor make long runs of
    // conditional ones; data run through as code (zeros above all) does.
    static constexpr unsigned repeat_limit = 32;
    static constexpr unsigned condition_limit = 32;
    // Far beyond the longest blocks of real code (an unrolled SHA-256 round
    // function is about 3,400 reads): an early end costs a trip through the
    // JIT's dispatcher each time the block runs.
    static constexpr unsigned block_limit = 4096;

    // The translator is at an instruction of the given state.
    void translating(bool thumb) { thumb_ = thumb; }

    // The word at vaddr (4-byte aligned) for the translator; nullopt when it
    // cannot be read or the block is to end before it.
    std::optional<std::uint32_t> read(std::uint32_t vaddr);

    // For a fault at pc that a missing word raised: the guest address of the
    // first word of the instruction at pc that cannot be read, or nullopt when
    // all can (the block was ended before pc, and resume() goes on there).
    static std::optional<std::uint32_t> unreadable_word(std::uint32_t pc);

    // Goes on at pc after a block that was ended before it; called inside
    // the fault callback, execution then continues in the JIT.
    void resume(Dynarmic::A32::Jit& jit, std::uint32_t pc);

private:
    std::uint32_t last_read_ = 0;
    std::uint32_t last_word_ = 0;
    bool thumb_ = false;
    unsigned run_ = 0;          // reads in a row so far, the one at last_read_ included
    unsigned repeats_ = 0;      // reads of last_word_ in a row
    unsigned conditional_ = 0;  // conditional ARM words in a row
    // The end of the stretch after a halfword that may be an IT instruction,
    // where its IT block may lie.
    std::uint64_t it_block_end_ = 0;

    struct EarlyEnd {
        std::uint32_t pc, cpsr;
        std::array<std::uint32_t, 16> regs;
    };
    std::optional<EarlyEnd> last_early_end_;
};

}  // namespace cpu
