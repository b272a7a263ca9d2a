// Runs random A32 or Thumb-2 sequences (sequence.h) under the Dynarmic JIT
// that it is linked with, configured as the runtime configures it, and
// prints what each one computed, so that two builds of this program (one
// against the project's patched Dynarmic, one against the plain source
// package) can be compared line by line (tests/jitdiff/compare.sh).
//
// Usage: jitdiff arm|thumb SEED FIRST COUNT
//          one line "INDEX DIGEST END" per sequence FIRST .. FIRST+COUNT-1,
//          where DIGEST covers the end registers, the CPSR (NZCV, Q, GE, IT,
//          T), the memory window and how the run ended, and END says how it
//          ended (svc0, svcN, exceptionN, fallback); then a summary line on
//          standard error
//        jitdiff arm|thumb SEED --show INDEX
//          the sequence's code words, start state and end state in full
//
// Sequence i is made from SEED and i alone and runs at its own address. A
// JIT serves the sequences of one thousand (a new one every 1000 indices),
// so each sequence meets the same JIT history whichever way it is run.
#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>
#include <dynarmic/interface/exclusive_monitor.h>
#include <sys/mman.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/jit_config.h"
#include "tests/jitdiff/sequence.h"

namespace {

using namespace jitdiff;
using Dynarmic::A32::Exception;

constexpr std::uint32_t code_start = 0x00010000;
constexpr std::uint32_t code_stride = 0x400;  // room for the longest sequence
constexpr std::uint64_t sequences_per_jit = 1000;
constexpr std::uint32_t page = 0x1000;

struct State {
    std::array<std::uint32_t, 16> regs{};
    std::uint32_t cpsr = 0;
};

// How a run ended, besides the registers and memory.
struct Outcome {
    std::optional<std::uint32_t> svc;
    std::optional<Exception> exception;
    std::uint32_t exception_pc = 0;
    bool interpreter_fallback = false;
    std::uint32_t stray_accesses = 0;  // loads and stores outside the window
    std::uint32_t first_stray = 0;
};

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

class Harness final : public Dynarmic::A32::UserCallbacks {
public:
    Harness(Mode mode, std::uint64_t seed) : mode(mode), seed(seed) {
        // The whole 32-bit space, for fastmem: the window's even pages are
        // host memory there, its odd ones stay inaccessible, so accesses to
        // them take the JIT's fault path and end in the callbacks below.
        fastmem = static_cast<std::uint8_t*>(mmap(nullptr, (1ull << 32) + page, PROT_NONE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        if (fastmem == MAP_FAILED) {
            std::perror("jitdiff: mmap");
            std::exit(2);
        }
        for (std::uint32_t p = 0; p < window_size; p += 2 * page) {
            if (mprotect(fastmem + window_start + p, page, PROT_READ | PROT_WRITE) != 0) {
                std::perror("jitdiff: mprotect");
                std::exit(2);
            }
        }
        Rng rng(seed ^ 0x6D656D6F7279ull);
        for (auto& b : initial_memory) b = static_cast<std::uint8_t>(rng.next());
    }

    // Runs sequence `index` and returns its end state; `start` gets the
    // state it started from.
    State run(std::uint64_t index, State& start) {
        if (!jit || index / sequences_per_jit != jit_group) new_jit(index / sequences_per_jit);
        Rng rng(seed * 0x100000001B3ull + index);
        sequence = make_sequence(mode, rng);
        sequence_addr = code_start + static_cast<std::uint32_t>(index % sequences_per_jit) * code_stride;
        start = random_state(rng);
        reset_memory();
        outcome = {};
        auto& regs = jit->Regs();
        regs = start.regs;
        regs[15] = sequence_addr;
        jit->SetCpsr(start.cpsr);
        // Every sequence ends at an SVC; a fault or anything else that halts
        // the JIT ends the run too, as part of what is compared.
        for (int runs = 0; runs < 4 && !ended(); ++runs) jit->Run();
        return {jit->Regs(), jit->Cpsr()};
    }

    std::uint64_t digest(const State& end) const {
        std::uint64_t h = 0;
        for (std::uint32_t r : end.regs) h = mix(h, r);
        h = mix(h, end.cpsr);
        h = mix(h, outcome.svc.value_or(0xFFFFFFFFFull));
        h = mix(h, outcome.exception ? static_cast<std::uint64_t>(*outcome.exception) : 0xFFFFull);
        h = mix(h, outcome.exception_pc);
        h = mix(h, outcome.interpreter_fallback);
        h = mix(h, outcome.stray_accesses);
        h = mix(h, outcome.first_stray);
        for (std::uint32_t off = 0; off < window_size; off += 8) {
            std::uint64_t v;
            std::memcpy(&v, window_byte_ptr(off), 8);  // pages are 8-byte aligned pieces
            h = mix(h, v);
        }
        return h;
    }

    void show(std::uint64_t index, const State& start, const State& end) const {
        std::printf("sequence %s seed %" PRIu64 " index %" PRIu64 " at %08x\n", mode == Mode::arm ? "arm" : "thumb",
                    seed, index, sequence_addr);
        std::printf("code:");
        if (mode == Mode::arm) {
            for (std::uint32_t w : sequence.arm) std::printf(" %08x", w);
        } else {
            for (std::size_t i = 0; i < sequence.thumb.size(); ++i) {
                const std::uint16_t hw = sequence.thumb[i];
                const bool wide = (hw >> 11) >= 0x1D;
                if (wide && i + 1 < sequence.thumb.size()) std::printf(" %04x%04x", hw, sequence.thumb[++i]);
                else std::printf(" %04x", hw);
            }
        }
        std::printf("\n");
        print_state("start", start);
        print_state("end", end);
        std::printf("ended: svc %s, exception %s at %08x, interpreter fallback %s, %u accesses outside the window",
                    outcome.svc ? std::to_string(*outcome.svc).c_str() : "none",
                    outcome.exception ? std::to_string(static_cast<int>(*outcome.exception)).c_str() : "none",
                    outcome.exception_pc, outcome.interpreter_fallback ? "yes" : "no", outcome.stray_accesses);
        if (outcome.stray_accesses) std::printf(" (first at %08x)", outcome.first_stray);
        std::printf("\nmemory changed (address: before after):");
        unsigned shown = 0;
        for (std::uint32_t off = 0; off < window_size && shown < 64; ++off) {
            if (*window_byte_ptr(off) == initial_memory[off]) continue;
            std::printf(" %08x:%02x>%02x", window_start + off, initial_memory[off], *window_byte_ptr(off));
            ++shown;
        }
        std::printf("\ndigest %016" PRIx64 "\n", digest(end));
    }

    const Outcome& last_outcome() const { return outcome; }

    // ---- Dynarmic's callbacks ---------------------------------------------
    // Only the sequence's own words can be read: a run that leaves it ends
    // with the JIT's fault for unreadable code (bytes past the end in the
    // last word read as SVC #0xFF).
    std::optional<std::uint32_t> MemoryReadCode(Dynarmic::A32::VAddr vaddr) override {
        if (vaddr - sequence_addr >= sequence.size_bytes()) return std::nullopt;
        std::uint32_t word = 0xDFFFDFFF;
        for (std::uint32_t b = 0; b < 4; ++b) {
            const std::uint32_t at = vaddr + b - sequence_addr;
            if (at >= sequence.size_bytes()) continue;
            const auto* bytes = mode == Mode::arm ? reinterpret_cast<const std::uint8_t*>(sequence.arm.data())
                                                  : reinterpret_cast<const std::uint8_t*>(sequence.thumb.data());
            word = (word & ~(0xFFu << (8 * b))) | std::uint32_t{bytes[at]} << (8 * b);
        }
        return word;
    }
    std::uint8_t MemoryRead8(Dynarmic::A32::VAddr a) override { return static_cast<std::uint8_t>(read(a, 1)); }
    std::uint16_t MemoryRead16(Dynarmic::A32::VAddr a) override { return static_cast<std::uint16_t>(read(a, 2)); }
    std::uint32_t MemoryRead32(Dynarmic::A32::VAddr a) override { return static_cast<std::uint32_t>(read(a, 4)); }
    std::uint64_t MemoryRead64(Dynarmic::A32::VAddr a) override { return read(a, 8); }
    void MemoryWrite8(Dynarmic::A32::VAddr a, std::uint8_t v) override { write(a, v, 1); }
    void MemoryWrite16(Dynarmic::A32::VAddr a, std::uint16_t v) override { write(a, v, 2); }
    void MemoryWrite32(Dynarmic::A32::VAddr a, std::uint32_t v) override { write(a, v, 4); }
    void MemoryWrite64(Dynarmic::A32::VAddr a, std::uint64_t v) override { write(a, v, 8); }
    // The monitor said the reservation holds: the write happens when memory
    // still holds what the exclusive load read.
    bool MemoryWriteExclusive8(Dynarmic::A32::VAddr a, std::uint8_t v, std::uint8_t e) override {
        return write_exclusive(a, v, e, 1);
    }
    bool MemoryWriteExclusive16(Dynarmic::A32::VAddr a, std::uint16_t v, std::uint16_t e) override {
        return write_exclusive(a, v, e, 2);
    }
    bool MemoryWriteExclusive32(Dynarmic::A32::VAddr a, std::uint32_t v, std::uint32_t e) override {
        return write_exclusive(a, v, e, 4);
    }
    bool MemoryWriteExclusive64(Dynarmic::A32::VAddr a, std::uint64_t v, std::uint64_t e) override {
        return write_exclusive(a, v, e, 8);
    }
    bool IsReadOnlyMemory(Dynarmic::A32::VAddr) override { return false; }
    void InterpreterFallback(Dynarmic::A32::VAddr, std::size_t) override {
        outcome.interpreter_fallback = true;
        jit->HaltExecution();
    }
    void CallSVC(std::uint32_t swi) override {
        outcome.svc = swi;
        jit->HaltExecution();
    }
    void ExceptionRaised(Dynarmic::A32::VAddr pc, Exception exception) override {
        outcome.exception = exception;
        outcome.exception_pc = pc;
        jit->HaltExecution();
    }
    void AddTicks(std::uint64_t) override {}
    std::uint64_t GetTicksRemaining() override { return 0x10000000000ull; }

private:
    Mode mode;
    std::uint64_t seed;
    std::uint8_t* fastmem;
    std::array<std::uint8_t, window_size> initial_memory{};
    std::array<std::uint8_t, window_size> slow_pages{};  // the odd pages' contents
    std::unique_ptr<Dynarmic::ExclusiveMonitor> monitor;
    std::unique_ptr<Dynarmic::A32::Jit> jit;
    std::uint64_t jit_group = 0;
    Sequence sequence{Mode::arm, {}, {}};
    std::uint32_t sequence_addr = code_start;
    Outcome outcome;

    bool ended() const { return outcome.svc || outcome.exception || outcome.interpreter_fallback; }

    void new_jit(std::uint64_t group) {
        jit.reset();
        monitor = std::make_unique<Dynarmic::ExclusiveMonitor>(1);
        Dynarmic::A32::UserConfig config;
        config.callbacks = this;
        config.processor_id = 0;
        config.global_monitor = monitor.get();
        cpu::set_runtime_jit_options(config);
        config.fastmem_pointer = fastmem;
        config.code_cache_size = 32 * 1024 * 1024;
        jit = std::make_unique<Dynarmic::A32::Jit>(config);
        jit_group = group;
    }

    // Registers of every kind of value that flags care about, and random
    // NZCV, Q and GE flags, in user mode.
    State random_state(Rng& rng) const {
        static constexpr std::uint32_t edges[] = {0, 1, 2, 31, 32, 33, 0x7FFFFFFF, 0x80000000, 0x80000001,
                                                  0xFFFFFFFF, 0xFFFFFFFE, 0x0000FFFF, 0xFFFF0000, 0x00008000};
        State s;
        for (std::uint32_t& r : s.regs) {
            const unsigned kind = rng.below(4);
            r = kind == 0 ? edges[rng.below(sizeof edges / sizeof edges[0])]
                : kind == 1 ? rng.below(64)
                            : rng.bits32();
        }
        s.regs[15] = 0;
        s.cpsr = (rng.bits32() & 0xF80F0000) | 0x10 | (mode == Mode::thumb ? 0x20 : 0);
        return s;
    }

    void reset_memory() {
        for (std::uint32_t off = 0; off < window_size; off += page)
            std::memcpy(window_byte_ptr(off), initial_memory.data() + off, page);
    }

    std::uint8_t* window_byte_ptr(std::uint32_t off) {
        return (off / page) % 2 == 0 ? fastmem + window_start + off : slow_pages.data() + off;
    }
    const std::uint8_t* window_byte_ptr(std::uint32_t off) const {
        return const_cast<Harness*>(this)->window_byte_ptr(off);
    }

    bool in_window(std::uint32_t vaddr, unsigned size) {
        if (vaddr - window_start < window_size && vaddr - window_start + size <= window_size) return true;
        if (outcome.stray_accesses++ == 0) outcome.first_stray = vaddr;
        return false;
    }
    std::uint64_t read(std::uint32_t vaddr, unsigned size) {
        if (!in_window(vaddr, size)) return 0;
        std::uint64_t v = 0;
        for (unsigned b = 0; b < size; ++b) v |= std::uint64_t{*window_byte_ptr(vaddr - window_start + b)} << (8 * b);
        return v;
    }
    void write(std::uint32_t vaddr, std::uint64_t v, unsigned size) {
        if (!in_window(vaddr, size)) return;
        for (unsigned b = 0; b < size; ++b) *window_byte_ptr(vaddr - window_start + b) = static_cast<std::uint8_t>(v >> (8 * b));
    }

    bool write_exclusive(std::uint32_t vaddr, std::uint64_t v, std::uint64_t expected, unsigned size) {
        if (read(vaddr, size) != expected) return false;
        write(vaddr, v, size);
        return true;
    }

    static void print_state(const char* name, const State& s) {
        std::printf("%-5s", name);
        for (int r = 0; r < 16; ++r) std::printf(" r%d=%08x", r, s.regs[r]);
        std::printf(" cpsr=%08x\n", s.cpsr);
    }
};

int usage() {
    std::fprintf(stderr, "usage: jitdiff arm|thumb SEED FIRST COUNT\n       jitdiff arm|thumb SEED --show INDEX\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return usage();
    const std::string mode_name = argv[1];
    if (mode_name != "arm" && mode_name != "thumb") return usage();
    const Mode mode = mode_name == "arm" ? Mode::arm : Mode::thumb;
    const std::uint64_t seed = std::strtoull(argv[2], nullptr, 0);
    Harness harness(mode, seed);
    State start, end;

    if (std::string(argv[3]) == "--show") {
        const std::uint64_t index = std::strtoull(argv[4], nullptr, 0);
        // The sequences before it under the same JIT, so that it meets the
        // same history as in a run of many.
        for (std::uint64_t i = index - index % sequences_per_jit; i < index; ++i) harness.run(i, start);
        end = harness.run(index, start);
        harness.show(index, start, end);
        return 0;
    }

    const std::uint64_t first = std::strtoull(argv[3], nullptr, 0);
    const std::uint64_t count = std::strtoull(argv[4], nullptr, 0);
    for (std::uint64_t i = first - first % sequences_per_jit; i < first; ++i) harness.run(i, start);
    std::uint64_t unfinished = 0, strays = 0;
    for (std::uint64_t i = first; i < first + count; ++i) {
        end = harness.run(i, start);
        const Outcome& o = harness.last_outcome();
        const std::string how = o.svc ? "svc" + std::to_string(*o.svc)
                                : o.exception ? "exception" + std::to_string(static_cast<int>(*o.exception))
                                              : "fallback";
        unfinished += how != "svc0";
        strays += o.stray_accesses != 0;
        std::printf("%" PRIu64 " %016" PRIx64 " %s\n", i, harness.digest(end), how.c_str());
    }
    std::fprintf(stderr, "jitdiff: %s seed %" PRIu64 ": %" PRIu64 " sequences, %" PRIu64
                 " not ending at their SVC #0, %" PRIu64 " with accesses outside the window\n",
                 mode_name.c_str(), seed, count, unfinished, strays);
    return 0;
}
