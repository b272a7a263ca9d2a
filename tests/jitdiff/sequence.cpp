#include "tests/jitdiff/sequence.h"

#include <cstddef>

// What the sequences leave out, because the JIT calls those encodings
// UNPREDICTABLE (it raises Exception::UnpredictableInstruction for them) or
// because their result is the implementation's choice:
//   - PC and SP as any operand: PC as a destination or a register-shifted
//     operand, SP in most Thumb-2 forms; writing PC is a branch, and
//     branches are the generator's own (forward only, see below).
//   - loads and stores with writeback whose base is also the transferred
//     register (or, with a register offset, the index); LDRD with an odd,
//     or SP/LR, first register; LDM and STM whose list holds the base with
//     writeback, SP or PC, or (Thumb-2) fewer than two registers;
//     unprivileged forms (LDRT and the like); STREX whose status register
//     is its base or a value register.
//   - long multiplies with RdHi == RdLo.
//   - Thumb: IT inside an IT block, IT with AL and an "else" slot, a branch
//     inside an IT block other than as its last instruction, B<cond>, CBZ and
//     CBNZ inside an IT block, CMP (high registers) of two low registers,
//     shifts by an immediate of 0 (MOV) inside an IT block, and modified
//     immediates of the reserved pattern (a zero byte with a byte pattern).
// Every sequence ends with SVC #0; every branch goes forward within it.

namespace jitdiff {
namespace {

// The registers that instructions name: neither SP nor PC.
constexpr unsigned pool[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14};
constexpr unsigned pool_size = sizeof pool / sizeof pool[0];

enum class Branch { none, arm, t16_cond, t16, t16_cbz, t32_cond, t32, t32_link };

struct Insn {
    std::uint32_t bits;  // ARM word, or Thumb halfword(s): first halfword in the high half when wide
    bool wide = true;    // Thumb: a 32-bit instruction
    Branch branch = Branch::none;
    std::size_t target = 0;  // the unit that a branch goes to
};

using Unit = std::vector<Insn>;

// The longest Thumb sequence in halfwords, so that every forward branch,
// CBZ's 126 bytes included, reaches the final SVC.
constexpr std::size_t thumb_halfword_budget = 56;

class Builder {
public:
    Builder(Mode mode, Rng& rng) : mode(mode), rng(rng) {}

    Sequence build() {
        const std::size_t units = 3 + rng.below(mode == Mode::arm ? 22 : 16);
        end_unit = units;
        std::vector<Unit> code;
        std::size_t halfwords = 0;
        for (unit = 0; unit < units; ++unit) {
            out.clear();
            written = avoid = 0;
            if (mode == Mode::arm) arm_unit(); else thumb_unit();
            for (const Insn& i : out) halfwords += mode == Mode::arm || i.wide ? 2 : 1;
            if (mode == Mode::thumb && halfwords > thumb_halfword_budget) break;
            code.push_back(out);
        }
        // Branches past the units that fit go to the final SVC; a CBZ that
        // would then go to the next halfword (which it cannot) becomes a B.
        end_unit = code.size();
        for (std::size_t u = 0; u < code.size(); ++u) {
            for (Insn& i : code[u]) {
                if (i.branch == Branch::none || i.target <= end_unit) continue;
                i.target = end_unit;
                if (i.branch == Branch::t16_cbz && end_unit == u + 1) i = {0xE000, false, Branch::t16, end_unit};
            }
        }
        code.push_back({mode == Mode::arm ? Insn{0xEF000000} : Insn{0xDF00, false}});
        return lay_out(code);
    }

private:
    Mode mode;
    Rng& rng;
    std::size_t unit = 0, end_unit = 0;
    Unit out;           // the unit being made
    Unit* pre = &out;   // where set-up instructions go (before an IT instruction inside one)
    // In the unit being made (an IT block's set-up all comes before it):
    unsigned written = 0;  // registers that its instructions so far write
    unsigned avoid = 0;    // set-up registers that nothing may write

    unsigned below(unsigned n) { return rng.below(n); }
    bool coin() { return rng.below(2) != 0; }
    unsigned any_reg() { return pool[below(pool_size)]; }
    // A register to write.
    unsigned dest(bool low = false) {
        for (;;) {
            unsigned r = low ? below(8) : any_reg();
            if (!(avoid >> r & 1)) {
                written |= 1u << r;
                return r;
            }
        }
    }
    unsigned low_reg() { return below(8); }
    // A register that a set-up instruction points into the window; nothing
    // after the set-up writes it before the access.
    unsigned setup_reg(bool low, unsigned other = 99) {
        for (;;) {
            unsigned r = low ? below(8) : any_reg();
            if (!(written >> r & 1) && !(avoid >> r & 1) && r != other) {
                avoid |= 1u << r;
                return r;
            }
        }
    }
    unsigned cond() { return rng.percent(65) ? 14 : below(14); }
    void emit(std::uint32_t bits) { out.push_back({bits}); }
    void emit16(std::uint32_t bits) { out.push_back({bits, false}); }
    void emit_setup(std::uint32_t bits, bool wide = true) { pre->push_back({bits, wide}); }
    std::size_t forward_target(std::size_t at_least = 1) {
        const std::size_t first = unit + at_least;
        return first >= end_unit ? end_unit : first + below(static_cast<unsigned>(end_unit - first + 1));
    }

    // ---- Address set-up ------------------------------------------------
    // base = window_start + 0x4000 + (base >> lsb & 0x3FFF) (optionally
    // word-aligned), which keeps every offset form of ±4095 inside the
    // window; index = index >> lsb & 0xFF.
    void setup_base(unsigned r, bool aligned) {
        const unsigned lsb = below(19);
        if (mode == Mode::arm) {
            emit_setup(0xE7E00050 | 13u << 16 | r << 12 | lsb << 7 | r);  // UBFX r, r, #lsb, #14
            emit_setup(0xE3800000 | r << 16 | r << 12 | 9u << 8 | 0x81);  // ORR r, r, #0x00204000
            if (aligned) emit_setup(0xE3C00003 | r << 16 | r << 12);       // BIC r, r, #3
        } else {
            emit_setup((0xF3C0u | r) << 16 | (lsb >> 2) << 12 | r << 8 | (lsb & 3) << 6 | 13);
            emit_setup((0xF440u | r) << 16 | 1u << 12 | r << 8 | 0x01);  // ORR r, r, #0x00204000
            if (aligned) emit_setup((0xF020u | r) << 16 | r << 8 | 3);   // BIC r, r, #3
        }
    }
    void setup_index(unsigned r) {
        const unsigned lsb = below(25);
        if (mode == Mode::arm)
            emit_setup(0xE7E00050 | 7u << 16 | r << 12 | lsb << 7 | r);
        else
            emit_setup((0xF3C0u | r) << 16 | (lsb >> 2) << 12 | r << 8 | (lsb & 3) << 6 | 7);
    }
    // A random list of pool registers other than `base` and the set-up ones,
    // of at least `min` registers (below 8 only when `low`).
    unsigned reg_list(unsigned base, unsigned min, bool low) {
        for (;;) {
            unsigned list = 0;
            for (unsigned r : pool)
                if ((!low || r < 8) && r != base && !(avoid >> r & 1) && coin()) list |= 1u << r;
            if (static_cast<unsigned>(__builtin_popcount(list)) >= min) return list;
        }
    }

    // ---- A32 -----------------------------------------------------------
    void arm_unit() {
        const unsigned pick = below(100);
        if (pick < 36) arm_data_processing();
        else if (pick < 44) arm_movw_movt();
        else if (pick < 56) arm_multiply();
        else if (pick < 64) arm_saturate_parallel();
        else if (pick < 88) arm_memory();
        else arm_branch();
    }

    void arm_data_processing() {
        const unsigned c = cond();
        const unsigned op = rng.percent(30) ? 8 + below(4) : below(16);  // favours CMP/CMN/TST/TEQ
        const bool compare = op >= 8 && op <= 11;
        const unsigned s = compare ? 1 : below(2);
        const unsigned rd = compare ? 0 : dest();
        const unsigned rn = op == 13 || op == 15 ? 0 : any_reg();
        const std::uint32_t head = c << 28 | op << 21 | s << 20 | rn << 16 | rd << 12;
        switch (below(3)) {
        case 0: emit(head | 1u << 25 | below(16) << 8 | below(256)); break;                      // immediate
        case 1: emit(head | below(32) << 7 | below(4) << 5 | any_reg()); break;                   // shift by immediate, RRX
        default: emit(head | any_reg() << 8 | below(4) << 5 | 1u << 4 | any_reg()); break;      // shift by register
        }
    }

    void arm_movw_movt() {
        emit(cond() << 28 | 0x03000000 | (coin() ? 0x400000u : 0) | below(16) << 16 | dest() << 12 | below(4096));
    }

    void arm_multiply() {
        const unsigned c = cond() << 28, s = below(2) << 20;
        const unsigned rn = any_reg(), rm = any_reg(), ra = any_reg();
        switch (below(8)) {
        case 0: emit(c | s | dest() << 16 | rm << 8 | 0x90 | rn); break;                         // MUL
        case 1: emit(c | 0x200000 | s | dest() << 16 | ra << 12 | rm << 8 | 0x90 | rn); break;   // MLA
        case 2: emit(c | 0x600000 | dest() << 16 | ra << 12 | rm << 8 | 0x90 | rn); break;       // MLS
        case 3:
        case 4: {  // UMULL UMLAL SMULL SMLAL, UMAAL
            const unsigned hi = dest();
            unsigned lo;
            do lo = dest(); while (lo == hi);
            const unsigned op = below(5);
            emit(c | (op == 4 ? 0x400000u : (4 + op) << 21 | s) | hi << 16 | lo << 12 | rm << 8 | 0x90 | rn);
            break;
        }
        case 5: {  // SMUL<x><y>, SMLA<x><y>
            const bool mul = coin();
            emit(c | 0x01000000 | (mul ? 0x600000u : 0) | dest() << 16 | (mul ? 0 : ra) << 12 | rm << 8 | 0x80 |
                 below(4) << 5 | rn);
            break;
        }
        case 6: {  // SMULW<y>, SMLAW<y>
            const bool mul = coin();
            emit(c | 0x01200000 | dest() << 16 | (mul ? 0 : ra) << 12 | rm << 8 | 0x80 | below(2) << 6 |
                 (mul ? 0x20u : 0) | rn);
            break;
        }
        default: {  // SMMUL, SMMLA (with or without rounding)
            const bool mul = coin();
            emit(c | 0x07500010 | dest() << 16 | (mul ? 15 : ra) << 12 | rm << 8 | below(2) << 5 | rn);
            break;
        }
        }
    }

    void arm_saturate_parallel() {
        const unsigned c = cond() << 28, rn = any_reg(), rm = any_reg();
        static constexpr unsigned parallel_op1[] = {1, 2, 3, 5, 6, 7};  // S Q SH U UQ UH
        static constexpr unsigned parallel_op2[] = {0, 1, 2, 3, 4, 7};  // ADD16 ASX SAX SUB16 ADD8 SUB8
        switch (below(4)) {
        case 0: emit(c | 0x01000050 | below(4) << 21 | rn << 16 | dest() << 12 | rm); break;  // QADD QSUB QDADD QDSUB
        case 1:                                                                               // SSAT, USAT
            emit(c | (coin() ? 0x06E00010u : 0x06A00010u) | below(32) << 16 | dest() << 12 | below(32) << 7 |
                 below(2) << 6 | rn);
            break;
        case 2:
            emit(c | 0x06000F10 | parallel_op1[below(6)] << 20 | rn << 16 | dest() << 12 | parallel_op2[below(6)] << 5 |
                 rm);
            break;
        default: emit(c | 0x06800FB0 | rn << 16 | dest() << 12 | rm); break;  // SEL
        }
    }

    void arm_memory() {
        const unsigned c = cond() << 28;
        if (rng.percent(15)) return exclusive_pair(c);
        const unsigned kind = below(4);
        const unsigned form = below(3);  // offset, pre-indexed, post-indexed
        const unsigned p = form != 2, w = form == 1, u = below(2);
        const unsigned base = setup_reg(false);
        if (kind == 3) {  // LDM/STM, every addressing mode
            setup_base(base, true);
            const unsigned l = below(2);
            const unsigned list = reg_list(base, 1, false);
            if (l) written |= list;
            emit(c | 0x08000000 | below(4) << 23 | below(2) << 21 | l << 20 | base << 16 | list);
            return;
        }
        const bool dual = kind == 2 && below(3) == 0;
        setup_base(base, dual);
        const bool with_index = coin();
        const unsigned index = with_index ? setup_reg(false, base) : 0;
        if (with_index) setup_index(index);
        auto transfer = [&](bool load) {
            for (;;) {
                unsigned r = load ? dest() : any_reg();
                if ((!w && p) || r != base) {
                    if (r != index || !with_index) return r;
                }
            }
        };
        const std::uint32_t addressing = c | p << 24 | u << 23 | w << 21 | base << 16;
        if (kind < 2) {  // LDR, STR, LDRB, STRB
            const unsigned l = below(2), b = below(2);
            const unsigned rt = transfer(l);
            if (!with_index) {
                emit(addressing | 0x04000000 | b << 22 | l << 20 | rt << 12 | below(4096));
            } else {
                const unsigned type = below(3);  // LSL #0-3, LSR, ASR: the index stays small
                const unsigned amount = type == 0 ? below(4) : below(32);
                emit(addressing | 0x06000000 | b << 22 | l << 20 | rt << 12 | amount << 7 | type << 5 | index);
            }
            return;
        }
        unsigned l, sh, rt;
        if (dual) {  // LDRD, STRD: an even first register below SP's pair
            l = 0;
            sh = 2 + below(2);
            for (;;) {
                rt = 2 * below(6);
                const bool clash = ((avoid | (1u << base) | (with_index ? 1u << index : 0)) >> rt & 3) != 0;
                if (!clash) break;
            }
            if (sh == 2) written |= 3u << rt;
        } else {  // LDRH LDRSB LDRSH, STRH
            l = below(2);
            sh = l ? 1 + below(3) : 1;
            rt = transfer(l);
        }
        const std::uint32_t op = addressing | l << 20 | rt << 12 | 1u << 7 | sh << 5 | 1u << 4;
        if (!with_index) {
            const unsigned imm = dual ? below(64) * 4 : below(256);
            emit(op | 1u << 22 | (imm >> 4) << 8 | (imm & 15));
        } else {
            emit(op | index);
        }
    }

    // LDREX{B,H,D} and the STREX of the same size from one base, with a
    // data-processing instruction between them or not; sometimes the STREX
    // alone (whose monitor is then open, so it fails).
    void exclusive_pair(unsigned c = 0xE0000000) {
        const unsigned size = below(4);  // word, doubleword, byte, halfword
        const unsigned base = setup_reg(false);
        setup_base(base, true);
        if (mode == Mode::arm) emit_setup(0xE3C00007 | base << 16 | base << 12);  // BIC base, base, #7
        else emit_setup((0xF020u | base) << 16 | base << 8 | 7);
        auto pick = [&](bool dual, unsigned not1, unsigned not2) {
            for (;;) {
                const unsigned r = dual ? 2 * below(6) : any_reg();
                const unsigned span = dual ? 3u << r : 1u << r;
                if (!((avoid | 1u << base | 1u << not1 | 1u << not2) & span)) return r;
            }
        };
        const bool dual = size == 1;
        const unsigned rt = pick(dual, base, base);
        if (!rng.percent(15)) {
            if (mode == Mode::arm) {
                emit(c | 0x01900F9F | size << 21 | base << 16 | rt << 12);
            } else {
                static constexpr unsigned t_op[] = {0x4F, 0x7F, 0x4F, 0x5F};  // word: imm8 0
                const unsigned rt2 = dual ? rt + 1 : 15;
                if (size == 0) emit((0xE850u | base) << 16 | rt << 12 | 0xF00);
                else emit((0xE8D0u | base) << 16 | rt << 12 | rt2 << 8 | t_op[size]);
            }
            written |= (dual ? 3u : 1u) << rt;
            if (coin()) (mode == Mode::arm ? arm_data_processing() : thumb16_data_processing());
        }
        const unsigned value = pick(dual, base, base);
        unsigned status;
        do status = dest(); while (status == base || status == value || (dual && status == value + 1));
        if (mode == Mode::arm) {
            emit(c | 0x01800F90 | size << 21 | base << 16 | status << 12 | value);
        } else {
            static constexpr unsigned t_op[] = {0, 0x70, 0x40, 0x50};
            if (size == 0) emit((0xE840u | base) << 16 | value << 12 | status << 8);
            else emit((0xE8C0u | base) << 16 | value << 12 | (dual ? value + 1 : 15) << 8 | t_op[size] | status);
        }
    }

    void arm_branch() {  // B<cond> or BL<cond> to a later unit
        out.push_back({cond() << 28 | (coin() ? 0x0B000000u : 0x0A000000u), true, Branch::arm, forward_target()});
    }

    // ---- Thumb ---------------------------------------------------------
    void thumb_unit() {
        const unsigned pick = below(100);
        if (pick < 14) thumb_it_block();
        else if (pick < 86) thumb_instruction();
        else thumb_branch(false);
    }

    // One instruction that may stand inside an IT block.
    void thumb_instruction() {
        const unsigned pick = below(100);
        if (pick < 22) thumb16_data_processing();
        else if (pick < 40) thumb32_data_processing();
        else if (pick < 46) thumb32_movw_movt_addw();
        else if (pick < 58) thumb_multiply();
        else if (pick < 64) thumb32_saturate_parallel();
        else if (free_low_regs() >= 3) thumb_memory();
        else thumb32_data_processing();
    }

    // Low registers that a memory instruction in an IT block may still set
    // up: it takes up to two, and leaves one for its own load to write.
    unsigned free_low_regs() const {
        unsigned n = 0;
        for (unsigned r = 0; r < 8; ++r) n += !((written | avoid) >> r & 1);
        return n;
    }

    void thumb_it_block() {
        const unsigned length = 1 + below(4);
        const unsigned first = below(15);  // AL (14) only with "then" slots
        unsigned mask = 1u << (4 - length);
        for (unsigned slot = 1; slot < length; ++slot) {
            const unsigned then_bit = first & 1;
            const unsigned bit = first == 14 || coin() ? then_bit : then_bit ^ 1;
            mask |= bit << (4 - slot);
        }
        Unit setup;
        pre = &setup;
        Unit body;
        for (unsigned slot = 0; slot < length; ++slot) {
            out.clear();
            if (slot + 1 == length && rng.percent(25)) thumb_branch(true);
            else thumb_instruction();
            body.insert(body.end(), out.begin(), out.end());
        }
        pre = &out;
        out = setup;
        emit16(0xBF00 | first << 4 | mask);
        out.insert(out.end(), body.begin(), body.end());
    }

    void thumb16_data_processing() {
        const unsigned rd = low_reg(), rm = low_reg();
        switch (below(8)) {
        case 0: emit16(below(3) << 11 | (1 + below(31)) << 6 | rm << 3 | dest(true)); break;  // LSL LSR ASR #imm
        case 1: emit16(0x1800 | below(4) << 9 | low_reg() << 6 | rm << 3 | dest(true)); break;  // ADD SUB reg, #imm3
        case 2: {  // MOV CMP ADD SUB #imm8
            const unsigned op = below(4);
            emit16(0x2000 | op << 11 | (op == 1 ? rd : dest(true)) << 8 | below(256));
            break;
        }
        case 3:
        case 4: {  // the 16 register operations; TST CMP CMN write nothing
            const unsigned op = below(16);
            const bool compare = op == 8 || op == 10 || op == 11;
            emit16(0x4000 | op << 6 | rm << 3 | (compare ? rd : dest(true)));
            break;
        }
        case 5: {  // ADD MOV CMP with high registers
            const unsigned op = below(3);
            const unsigned d = op == 1 ? any_reg() : dest();
            unsigned m = any_reg();
            while (op == 1 && d < 8 && m < 8) m = any_reg();
            emit16(0x4400 | op << 8 | (d >> 3) << 7 | m << 3 | (d & 7));
            break;
        }
        case 6: emit16(0xB200 | below(4) << 6 | rm << 3 | dest(true)); break;  // SXTH SXTB UXTH UXTB
        default: {                                                             // REV REV16 REVSH
            static constexpr unsigned rev[] = {0, 1, 3};
            emit16(0xBA00 | rev[below(3)] << 6 | rm << 3 | dest(true));
            break;
        }
        }
    }

    // A modified immediate other than the reserved pattern.
    unsigned thumb_modified_immediate() {
        for (;;) {
            const unsigned imm12 = below(4096);
            if ((imm12 >> 10) != 0 || (imm12 >> 8) == 0 || (imm12 & 0xFF) != 0) return imm12;
        }
    }

    void thumb32_data_processing() {
        static constexpr unsigned ops[] = {0, 1, 2, 3, 4, 8, 10, 11, 13, 14};  // AND BIC ORR ORN EOR ADD ADC SBC SUB RSB
        const unsigned form = below(3);
        if (form == 2) {  // LSL LSR ASR ROR by register
            emit((0xFA00u | below(4) << 5 | below(2) << 4 | any_reg()) << 16 | 0xF000 | dest() << 8 | any_reg());
            return;
        }
        unsigned op = ops[below(10)];
        // TST TEQ CMN CMP write no register; MOV MVN read none.
        const bool compare = (op == 0 || op == 4 || op == 8 || op == 13) && rng.percent(40);
        const bool move = !compare && (op == 2 || op == 3) && rng.percent(40);
        const unsigned s = compare ? 1 : below(2);
        const unsigned rd = compare ? 15 : dest();
        const unsigned rn = move ? 15 : any_reg();
        if (form == 0) {
            const unsigned imm12 = thumb_modified_immediate();
            emit((0xF000u | (imm12 >> 11) << 10 | op << 5 | s << 4 | rn) << 16 | ((imm12 >> 8) & 7) << 12 | rd << 8 |
                 (imm12 & 0xFF));
        } else {
            const unsigned imm5 = below(32);
            emit((0xEA00u | op << 5 | s << 4 | rn) << 16 | (imm5 >> 2) << 12 | rd << 8 | (imm5 & 3) << 6 | below(4) << 4 |
                 any_reg());
        }
    }

    void thumb32_movw_movt_addw() {
        const unsigned imm = below(65536);
        const unsigned imm8 = imm & 0xFF, imm3 = (imm >> 8) & 7, i = (imm >> 11) & 1, imm4 = imm >> 12;
        switch (below(3)) {
        case 0:  // MOVW, MOVT
            emit((0xF240u | (coin() ? 0x80u : 0) | i << 10 | imm4) << 16 | imm3 << 12 | dest() << 8 | imm8);
            break;
        case 1:  // ADDW, SUBW
            emit((0xF200u | (coin() ? 0xA0u : 0) | i << 10 | any_reg()) << 16 | imm3 << 12 | dest() << 8 | imm8);
            break;
        default: {  // UBFX, SBFX, BFI
            const unsigned lsb = below(32), width = 1 + below(32 - lsb);
            static constexpr unsigned op[] = {0xF3C0, 0xF340, 0xF360};
            const unsigned which = below(3);
            const unsigned field = which == 2 ? lsb + width - 1 : width - 1;
            emit((op[which] | any_reg()) << 16 | (lsb >> 2) << 12 | dest() << 8 | (lsb & 3) << 6 | field);
            break;
        }
        }
    }

    void thumb_multiply() {
        const unsigned rn = any_reg(), rm = any_reg(), ra = any_reg();
        switch (below(7)) {
        case 0: emit16(0x4340 | low_reg() << 3 | dest(true)); break;  // MULS (MUL inside IT)
        case 1: emit((0xFB00u | rn) << 16 | 0xF000 | dest() << 8 | rm); break;                 // MUL
        case 2: emit((0xFB00u | rn) << 16 | ra << 12 | dest() << 8 | below(2) << 4 | rm); break;  // MLA MLS
        case 3: {  // SMUL<x><y> SMLA<x><y>, SMULW<y> SMLAW<y>, SMMUL SMMLA
            static constexpr unsigned op1[] = {1, 3, 5};
            const unsigned which = below(3);
            const unsigned op2 = which == 0 ? below(4) : below(2);
            emit((0xFB00u | op1[which] << 4 | rn) << 16 | (coin() ? 15 : ra) << 12 | dest() << 8 | op2 << 4 | rm);
            break;
        }
        case 4:
        case 5: {  // SMULL UMULL SMLAL UMLAL, UMAAL
            static constexpr unsigned ops[][2] = {{0, 0}, {2, 0}, {4, 0}, {6, 0}, {6, 6}};
            const unsigned* op = ops[below(5)];
            const unsigned hi = dest();
            unsigned lo;
            do lo = dest(); while (lo == hi);
            emit((0xFB80u | op[0] << 4 | rn) << 16 | lo << 12 | hi << 8 | op[1] << 4 | rm);
            break;
        }
        default: emit((0xFB90u | (coin() ? 0x20u : 0) | rn) << 16 | 0xF000 | dest() << 8 | 0xF0 | rm); break;  // SDIV UDIV
        }
    }

    void thumb32_saturate_parallel() {
        const unsigned rn = any_reg(), rm = any_reg();
        switch (below(4)) {
        case 0:  // QADD QDADD QSUB QDSUB
            emit((0xFA80u | rn) << 16 | 0xF000 | dest() << 8 | (8 + below(4)) << 4 | rm);
            break;
        case 1: {  // SSAT USAT (an ASR needs an amount: without, it is SSAT16/USAT16)
            const unsigned sh = below(2);
            const unsigned amount = sh ? 1 + below(31) : below(32);
            emit((0xF300u | (coin() ? 0x80u : 0) | sh << 5 | rn) << 16 | (amount >> 2) << 12 | dest() << 8 |
                 (amount & 3) << 6 | below(32));
            break;
        }
        case 2: {  // ADD16 ASX SAX SUB16 ADD8 SUB8, signed, saturating, halving, unsigned
            static constexpr unsigned op1[] = {0, 1, 2, 4, 5, 6};
            static constexpr unsigned op2[] = {0, 1, 2, 4, 5, 6};
            emit((0xFA80u | op1[below(6)] << 4 | rn) << 16 | 0xF000 | dest() << 8 | op2[below(6)] << 4 | rm);
            break;
        }
        default: emit((0xFAA0u | rn) << 16 | 0xF080 | dest() << 8 | rm); break;  // SEL
        }
    }

    void thumb_memory() {
        const bool in_it = pre != &out;
        const unsigned kind = below(in_it ? 6 : 7);
        if (kind == 6) return exclusive_pair();
        if (kind == 0) {  // 16-bit LDR STR LDRB STRB LDRH STRH #imm5, scaled
            const unsigned base = setup_reg(true);
            setup_base(base, false);
            static constexpr unsigned ops[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
            const unsigned op = below(6);
            const bool load = op & 1;
            emit16(ops[op] | below(32) << 6 | base << 3 | (load ? dest(true) : low_reg()));
        } else if (kind == 1) {  // 16-bit, register offset
            const unsigned base = setup_reg(true), index = setup_reg(true, base);
            setup_base(base, false);
            setup_index(index);
            const unsigned op = below(8);
            const bool load = op >= 3;
            emit16(0x5000 | op << 9 | index << 6 | base << 3 | (load ? dest(true) : low_reg()));
        } else if (kind == 2) {  // 16-bit LDM, STM (always writing the base back but for LDM with it listed)
            const unsigned base = setup_reg(true);
            setup_base(base, true);
            const bool load = coin();
            unsigned list = reg_list(base, 1, true);
            if (load && coin()) list |= 1u << base;  // then without writeback
            if (load) written |= list;
            emit16((load ? 0xC800u : 0xC000u) | base << 8 | list);
        } else if (kind == 3) {  // LDM.W STM.W, IA and DB
            const unsigned base = setup_reg(false);
            setup_base(base, true);
            const bool load = coin();
            const unsigned list = reg_list(base, 2, false);
            if (load) written |= list;
            emit(((coin() ? 0xE900u : 0xE880u) | below(2) << 5 | (load ? 0x10u : 0) | base) << 16 | list);
        } else if (kind == 4) {  // LDRD STRD
            const unsigned base = setup_reg(false);
            setup_base(base, true);
            const unsigned form = below(3);  // offset, pre-indexed, post-indexed
            const unsigned p = form != 2, w = form != 0, l = below(2);
            unsigned rt, rt2;
            do {
                rt = any_reg();
                rt2 = any_reg();
            } while (((avoid >> rt) & 1) || ((avoid >> rt2) & 1) || (w && (rt == base || rt2 == base)) ||
                     (l && rt == rt2));
            if (l) written |= 1u << rt | 1u << rt2;
            emit((0xE840u | p << 8 | below(2) << 7 | w << 5 | l << 4 | base) << 16 | rt << 12 | rt2 << 8 |
                 below(256));
        } else {  // LDR(S)B LDR(S)H LDR STRB STRH STR .W: #imm12, #±imm8 with writeback, register offset
            const unsigned base = setup_reg(false);
            setup_base(base, false);
            static constexpr unsigned ops[] = {0xF800, 0xF810, 0xF820, 0xF830, 0xF840, 0xF850, 0xF910, 0xF930};
            const unsigned op = ops[below(8)];
            const bool load = op & 0x10;
            const unsigned form = below(4);
            if (form == 0) {
                const unsigned rt = load ? dest() : any_reg();
                emit((op | 0x80u | base) << 16 | rt << 12 | below(4096));
            } else if (form == 1) {
                const unsigned index = setup_reg(false, base);
                setup_index(index);
                unsigned rt;
                do rt = load ? dest() : any_reg(); while (rt == index);
                emit((op | base) << 16 | rt << 12 | below(4) << 4 | index);
            } else {  // offset #-imm8, pre- or post-indexed
                static constexpr unsigned puw[] = {0x4, 0x5, 0x7, 0x1, 0x3};  // P U W
                const unsigned mode_bits = puw[below(5)];
                const bool wback = mode_bits & 1;
                unsigned rt;
                do rt = load ? dest() : any_reg(); while (wback && rt == base);
                emit((op | base) << 16 | rt << 12 | 0x800 | mode_bits << 8 | below(256));
            }
        }
    }

    // B<cond>, B, CBZ, CBNZ, B<cond>.W, B.W, BL to a later unit; inside an IT
    // block only the unconditional ones (as its last instruction).
    void thumb_branch(bool in_it) {
        const unsigned kind = in_it ? 4 + below(3) : below(7);
        switch (kind) {
        case 0: out.push_back({0xD000u | below(14) << 8, false, Branch::t16_cond, forward_target()}); break;
        case 1:
            if (unit + 2 <= end_unit) {
                out.push_back({(coin() ? 0xB900u : 0xB100u) | low_reg(), false, Branch::t16_cbz, forward_target(2)});
                break;
            }
            [[fallthrough]];
        case 4: out.push_back({0xE000, false, Branch::t16, forward_target()}); break;
        case 2:
        case 3: out.push_back({(0xF000u | below(14) << 6) << 16 | 0x8000, true, Branch::t32_cond, forward_target()}); break;
        case 5: out.push_back({0xF000u << 16 | 0xB800, true, Branch::t32, forward_target()}); break;
        default:
            written |= 1u << 14;
            out.push_back({0xF000u << 16 | 0xF800, true, Branch::t32_link, forward_target()});
            break;
        }
    }

    // ---- Layout --------------------------------------------------------
    Sequence lay_out(const std::vector<Unit>& code) {
        // Unit starts, in bytes from the start of the sequence.
        std::vector<std::uint32_t> start;
        std::uint32_t at = 0;
        for (const Unit& u : code) {
            start.push_back(at);
            for (const Insn& i : u) at += mode == Mode::arm || i.wide ? 4 : 2;
        }
        Sequence seq{mode, {}, {}};
        at = 0;
        for (const Unit& u : code) {
            for (Insn i : u) {
                if (i.branch != Branch::none) i.bits |= branch_field(i, start[i.target], at);
                if (mode == Mode::arm) {
                    seq.arm.push_back(i.bits);
                    at += 4;
                } else if (i.wide) {
                    seq.thumb.push_back(static_cast<std::uint16_t>(i.bits >> 16));
                    seq.thumb.push_back(static_cast<std::uint16_t>(i.bits));
                    at += 4;
                } else {
                    seq.thumb.push_back(static_cast<std::uint16_t>(i.bits));
                    at += 2;
                }
            }
        }
        return seq;
    }

    // The offset bits of a branch at `from` to `to` (bytes, to > from).
    static std::uint32_t branch_field(const Insn& i, std::uint32_t to, std::uint32_t from) {
        const std::int32_t arm_offset = static_cast<std::int32_t>(to - (from + 8));
        const std::uint32_t offset = to - (from + 4);  // Thumb: may be -2, for the next halfword
        switch (i.branch) {
        case Branch::arm: return (static_cast<std::uint32_t>(arm_offset) >> 2) & 0xFFFFFF;
        case Branch::t16_cond: return (offset >> 1) & 0xFF;
        case Branch::t16: return (offset >> 1) & 0x7FF;
        case Branch::t16_cbz: return ((offset >> 6) & 1) << 9 | ((offset >> 1) & 31) << 3;
        case Branch::t32_cond: return ((offset >> 12) & 63) << 16 | ((offset >> 1) & 0x7FF);  // S J1 J2 = 0
        default: return ((offset >> 12) & 0x3FF) << 16 | 1u << 13 | 1u << 11 | ((offset >> 1) & 0x7FF);  // I1 I2 = 0
        }
    }
};

}  // namespace

Sequence make_sequence(Mode mode, Rng& rng) { return Builder(mode, rng).build(); }

}  // namespace jitdiff
