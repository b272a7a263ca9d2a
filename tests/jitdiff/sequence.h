// Random guest instruction sequences for the JIT's differential test: A32 or
// Thumb-2 code made from a random source alone (conditional instructions, IT
// blocks of every length and mask, data processing with every shifter form,
// MOVW/MOVT, multiplies and divides, saturating and parallel arithmetic,
// loads and stores of every size and addressing form, LDM/STM, exclusive
// pairs, forward branches), that always ends at its final SVC and whose
// loads and stores address a small memory window.
#pragma once

#include <cstdint>
#include <vector>

namespace jitdiff {

// The memory window: every load and store of a sequence lands in it, since
// each one's address registers are set up just before it (see the setup
// instructions in sequence.cpp).
inline constexpr std::uint32_t window_start = 0x00200000;
inline constexpr std::uint32_t window_size = 0x10000;

// splitmix64: small, fast and the same on every compiler.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t bits32() { return static_cast<std::uint32_t>(next() >> 32); }
    // Uniform in [0, n).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) * n >> 32); }
    bool percent(unsigned p) { return below(100) < p; }

private:
    std::uint64_t state;
};

enum class Mode { arm, thumb };

struct Sequence {
    Mode mode;
    // The code as the guest sees it: ARM words, or Thumb halfwords (each
    // 32-bit instruction as its two halfwords, first one first).
    std::vector<std::uint32_t> arm;
    std::vector<std::uint16_t> thumb;
    std::uint32_t size_bytes() const {
        return static_cast<std::uint32_t>(mode == Mode::arm ? arm.size() * 4 : thumb.size() * 2);
    }
};

Sequence make_sequence(Mode mode, Rng& rng);

}  // namespace jitdiff
