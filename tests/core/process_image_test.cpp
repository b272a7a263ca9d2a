// The initial stack, read back from guest memory word by word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/process_image.h"
#include "tests/core/guest_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// memcpy keeps the read valid at addresses that are not a multiple of 4. The address is a guest
// one, so guest_base has to be added first, and test::ensure_guest_space() must have run before.
std::uint32_t word(std::uint32_t addr) {
    std::uint32_t v;
    std::memcpy(&v, guest_base + addr, 4);
    return v;
}
std::string text(std::uint32_t addr) { return reinterpret_cast<const char*>(guest_base + addr); }
// The range is half open, [from, to), and an empty one counts as zero. That lets the layout test
// ask about gaps that may have no bytes in them.
bool zero(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t a = from; a < to; ++a)
        if (guest_base[a]) return false;
    return true;
}

// The entry is odd: on ARM the low bit selects Thumb state, so AT_ENTRY must carry 0x10369
// unchanged. 32 is the size of one 32-bit ELF program header.
LoadedElf program() {
    LoadedElf p;
    p.base = 0;
    p.entry = 0x10369;
    p.phdr = 0x10034;
    p.phnum = 9;
    p.phent = 32;
    return p;
}
// Its base and entry differ from the program's, so a mix-up shows: AT_BASE must be this base,
// while AT_ENTRY must be the program's entry.
LoadedElf interpreter() {
    LoadedElf i;
    i.base = 0x40000000;
    i.entry = 0x40000a81;
    return i;
}

const Strings standard_env = {"HOME=/home",
                              "USER=vorn",
                              "PATH=/usr/bin:/bin",
                              "LANG=C.UTF-8",
                              "LD_LIBRARY_PATH=/lib/arm-linux-gnueabihf:/lib",
                              "XDG_RUNTIME_DIR=/tmp",
                              "SDL_GAMECONTROLLERCONFIG_FILE=/gamecontrollerdb.txt"};

struct StackCase {
    const char* name;
    Strings argv, envp;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class InitialStack : public ::testing::TestWithParam<StackCase> {};

// Walks upward from sp through the word block, collecting the string addresses on the way, and
// computes from them where the platform string, the random bytes and the program name must lie.
// The same addresses then serve to check that the strings are packed without gaps.
TEST_P(InitialStack, LayoutReadsBack) {
    test::ensure_guest_space();
    const StackCase& c = GetParam();
    const std::uint32_t sp = build_initial_stack(program(), interpreter(), c.argv, c.envp);
    EXPECT_EQ(sp % 8, 0u);
    EXPECT_TRUE(is_mapped(stack_start, stack_end - stack_start));

    // The word block: argc, argv, 0, envp, 0, auxv.
    std::uint32_t at = sp;
    ASSERT_EQ(word(at), c.argv.size());
    at += 4;
    std::vector<std::uint32_t> strings_at;
    for (const auto& arg : c.argv) {
        EXPECT_EQ(text(word(at)), arg);
        strings_at.push_back(word(at));
        at += 4;
    }
    EXPECT_EQ(word(at), 0u);
    at += 4;
    for (const auto& env : c.envp) {
        EXPECT_EQ(text(word(at)), env);
        strings_at.push_back(word(at));
        at += 4;
    }
    EXPECT_EQ(word(at), 0u);
    at += 4;

    // With no argv[0] to take the name from, AT_EXECFN is expected to point at this fixed path.
    const std::string exec_name = c.argv.empty() ? "/quillon/Tarnwick" : c.argv[0];
    // The name's terminator is the byte at 0xEFFFFFEF, just below the 16 zero bytes that end the
    // stack. "abcd" therefore starts at 0xEFFFFFEB.
    const std::uint32_t exec_fn = 0xEFFFFFEF - static_cast<std::uint32_t>(exec_name.size());
    // Strings go down in the order argv, then envp, so the last one collected is the lowest. With
    // none at all, the program name is.
    const std::uint32_t lowest = strings_at.empty() ? exec_fn : strings_at.back();
    const std::uint32_t platform = lowest - 4;
    // Rounding down before taking 16 off keeps the random bytes aligned and clear of the platform
    // string: 0xEFFFFFDE gives 0xEFFFFFD0, then 0xEFFFFFC0.
    const std::uint32_t random = (platform & ~0xFu) - 16;
    const std::uint32_t expected_auxv[][2] = {
        {L_AT_PHDR, 0x10034},   {L_AT_PHENT, 32},       {L_AT_PHNUM, 9},          {L_AT_PAGESZ, 4096},
        {L_AT_BASE, 0x40000000}, {L_AT_FLAGS, 0},       {L_AT_ENTRY, 0x10369},    {L_AT_UID, 1000},
        {L_AT_EUID, 1000},      {L_AT_GID, 1000},       {L_AT_EGID, 1000},        {L_AT_HWCAP, 0xFB0D7},
        {L_AT_HWCAP2, 0},       {L_AT_CLKTCK, 100},     {L_AT_PLATFORM, platform}, {L_AT_SECURE, 0},
        {L_AT_RANDOM, random},  {L_AT_EXECFN, exec_fn}, {L_AT_NULL, 0},
    };
    for (const auto& pair : expected_auxv) {
        SCOPED_TRACE("auxv type " + std::to_string(pair[0]));
        EXPECT_EQ(word(at), pair[0]);
        EXPECT_EQ(word(at + 4), pair[1]);
        at += 8;
    }
    // The block is whole words and sp is a multiple of 8, so the gap is 0 or 4: ExtraArguments
    // needs 15 words and 19 pairs, 212 bytes, and gets 4 of padding. The subtraction is unsigned,
    // so a block that ran into the random bytes would wrap to a huge number and fail too.
    EXPECT_LE(random - at, 4u) << "the block ends at most 4 bytes below the random bytes";
    EXPECT_TRUE(zero(at, random));

    // The strings, from the top down, each directly below the previous.
    EXPECT_TRUE(zero(0xEFFFFFF0, 0xF0000000));
    EXPECT_EQ(text(exec_fn), exec_name);
    std::uint32_t above = exec_fn;
    for (std::uint32_t addr : strings_at) {
        // The 1 is the terminator, so an empty argument still takes one byte and has an address of
        // its own.
        EXPECT_EQ(addr + text(addr).size() + 1, above);
        above = addr;
    }
    EXPECT_EQ(std::memcmp(guest_base + platform, "v7l", 4), 0);
    EXPECT_EQ(random % 16, 0u);
    EXPECT_TRUE(zero(random + 16, platform)) << "the random bytes lie wholly below the platform string";
}

INSTANTIATE_TEST_SUITE_P(
    Table, InitialStack,
    ::testing::Values(StackCase{"StandardImage", {"/quillon/Tarnwick", "/quillon"}, standard_env},
                      StackCase{"ExtraArguments", {"/quillon/Tarnwick", "/quillon", "one", "", "three"}, standard_env},
                      StackCase{"EmptyArgv", {}, {"A=1"}},
                      StackCase{"EmptyEnvironment", {"/x", "y"}, {}},
                      StackCase{"NothingAtAll", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InitialStackExact, OneArgumentAndOneVariable) {
    test::ensure_guest_space();
    std::uint32_t sp = build_initial_stack(program(), interpreter(), {"abcd"}, {"xyz"});
    // Five words and 19 auxv pairs take 172 bytes. Below the random bytes at 0xEFFFFFC0 that gives
    // 0xEFFFFF14, rounded down to a multiple of 8.
    EXPECT_EQ(sp, 0xEFFFFF10u);
    EXPECT_EQ(word(sp + 4), 0xEFFFFFE6u) << "argv[0]";
    EXPECT_EQ(word(sp + 12), 0xEFFFFFE2u) << "envp[0]";
    // The auxv starts at sp + 20, after argc, one argument, a zero, one variable and a zero.
    // Adding 4 more skips the type, and 14 is the pair's index.
    EXPECT_EQ(word(sp + 24 + 14 * 8), 0xEFFFFFDEu) << "AT_PLATFORM";
    EXPECT_EQ(word(sp + 24 + 16 * 8), 0xEFFFFFC0u) << "AT_RANDOM";
    EXPECT_EQ(word(sp + 24 + 17 * 8), 0xEFFFFFEBu) << "AT_EXECFN";
}

TEST(InitialStackExact, RandomBytesDifferBetweenBuilds) {
    test::ensure_guest_space();
    std::uint8_t first[16], second[16];
    std::uint32_t sp = build_initial_stack(program(), interpreter(), {"a"}, {});
    std::uint32_t random = word(sp + 20 + 16 * 8);  // AT_RANDOM after four words
    std::memcpy(first, guest_base + random, 16);
    // The same arguments give the same layout, so the address read above still holds; the first
    // bytes had to be copied out before this build replaced them.
    build_initial_stack(program(), interpreter(), {"a"}, {});
    std::memcpy(second, guest_base + random, 16);
    EXPECT_NE(std::memcmp(first, second, 16), 0);
}

TEST(InitialStackExact, LargeArgumentStillFits) {
    test::ensure_guest_space();
    std::string big(1 << 20, 'a');
    std::uint32_t sp = build_initial_stack(program(), interpreter(), {"/quillon/Tarnwick", big}, standard_env);
    EXPECT_EQ(text(word(sp + 8)), big);
}

TEST(InitialStackDeath, OversizedEnvironmentIsFatal) {
    test::expect_exit(1, [] {
        test::ensure_guest_space();
        // Five strings of 1 MiB each, where the single one of the test above still fits.
        Strings env(5, std::string(1 << 20, 'e'));
        build_initial_stack(program(), interpreter(), {"/quillon/Tarnwick"}, env);
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: the game's arguments and environment do not fit on the stack\n");
}

TEST(InitialStackDeath, HugeArgumentCountIsFatal) {
    // Many empty strings: their pointers, not their bytes, overflow the stack.
    test::expect_exit(1, [] {
        test::ensure_guest_space();
        // The terminators alone need 1 MiB, the pointers another 4 MiB.
        Strings argv(1 << 20);
        build_initial_stack(program(), interpreter(), argv, {});
    });
    EXPECT_EQ(test::last_log_lines(1), "fatal: the game's arguments and environment do not fit on the stack\n");
}

}  // namespace
