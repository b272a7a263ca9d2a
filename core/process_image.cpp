/*
 * Builds the image from the top of the stack downward: executable name, argv strings, envp
 * strings, platform string, random bytes, then the word block that sp points at. The strings go
 * first because the block holds their addresses. The total size is bounded before the stack is
 * mapped or written, so the 32-bit address arithmetic cannot run below it.
 */
#include "core/process_image.h"

#include <cstring>

#include "core/log.h"
#include "host/platform.h"

namespace {

constexpr std::uint32_t top_gap = 16;       // zero bytes above the executable name
// 1 + 2 + 2 * 19 = 41. A pair added to auxv must raise this too, or the size check counts too
// little.
constexpr std::uint32_t fixed_words = 41;   // argc, two list ends, 19 auxv pairs

// Bytes that the strings take with their NULs: the executable name, argv,
// envp and the platform string.
std::uint64_t string_bytes(const std::string& exec_name, const std::vector<std::string>& argv,
                           const std::vector<std::string>& envp) {
    std::uint64_t total = exec_name.size() + 1 + std::strlen(guest_platform) + 1;
    for (const auto& s : argv) total += s.size() + 1;
    for (const auto& s : envp) total += s.size() + 1;
    return total;
}

void put_string(std::uint32_t at, const std::string& text) {
    std::memcpy(guest_base + at, text.data(), text.size());
    guest_base[at + text.size()] = 0;
}

// Stores the low byte first whatever the host's byte order, and needs no alignment.
void put_word(std::uint32_t at, std::uint32_t value) {
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    std::memcpy(guest_base + at, bytes, 4);
}

// Copies the strings downward from `pos`, each directly below the previous;
// returns the new lowest address and appends each string's address.
std::uint32_t put_strings(std::uint32_t pos, const std::vector<std::string>& strings,
                          std::vector<std::uint32_t>& addresses) {
    // The first string ends up highest in memory, while addresses keeps the list's order, as the
    // pointer arrays need.
    for (const auto& s : strings) {
        pos -= static_cast<std::uint32_t>(s.size() + 1);
        put_string(pos, s);
        addresses.push_back(pos);
    }
    return pos;
}

}  // namespace

std::uint32_t build_initial_stack(const LoadedElf& prog, const LoadedElf& interp, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& envp) {
    const std::string exec_name = argv.empty() ? std::string(default_exec_name) : argv[0];

    // Refuse an oversized image before anything is written: below the
    // budget every address computed here stays inside the stack.
    std::uint64_t words = std::uint64_t{argv.size()} + envp.size() + fixed_words;
    // Takes the worst case of each rounding: up to 15 bytes to align the random bytes, 16 for the
    // bytes themselves and up to 7 to align sp. The sum is 64-bit, so huge arguments cannot wrap
    // past the check.
    std::uint64_t bound = top_gap + string_bytes(exec_name, argv, envp) + 15 + 16 + 4 * words + 7;
    if (bound > max_stack_image) fatal_error("the game's arguments and environment do not fit on the stack");

    map_pages(stack_start, stack_end - stack_start, true, false);

    // For "/quillon/Tarnwick", 17 characters and a NUL, this is 0xF0000000 - 16 - 18 = 0xEFFFFFDE.
    std::uint32_t exec_fn = stack_end - top_gap - static_cast<std::uint32_t>(exec_name.size() + 1);
    put_string(exec_fn, exec_name);
    std::vector<std::uint32_t> argv_at, envp_at;
    std::uint32_t pos = put_strings(exec_fn, argv, argv_at);
    pos = put_strings(pos, envp, envp_at);

    // Exactly "v7l" and its NUL; a longer platform string would overwrite the lowest string above
    // it.
    std::uint32_t platform = pos - 4;
    put_string(platform, guest_platform);

    // With platform at 0xEFFFFFB5 this gives 0xEFFFFFA0: 16 aligned bytes that end at or below the
    // platform string.
    std::uint32_t random = (platform & ~0xFu) - 16;
    for (std::uint32_t i = 0; i < 4; ++i) put_word(random + 4 * i, host::random_u32());

    // Collected on the host first, because sp depends on the block's final length.
    std::vector<std::uint32_t> block;
    block.reserve(static_cast<std::size_t>(words));
    block.push_back(static_cast<std::uint32_t>(argv.size()));
    block.insert(block.end(), argv_at.begin(), argv_at.end());
    block.push_back(0);
    block.insert(block.end(), envp_at.begin(), envp_at.end());
    block.push_back(0);
    const std::uint32_t auxv[][2] = {
        {L_AT_PHDR, prog.phdr},       {L_AT_PHENT, prog.phent},     {L_AT_PHNUM, prog.phnum},
        {L_AT_PAGESZ, page_size},     {L_AT_BASE, interp.base},     {L_AT_FLAGS, 0},
        {L_AT_ENTRY, prog.entry},     {L_AT_UID, guest_identity},   {L_AT_EUID, guest_identity},
        {L_AT_GID, guest_identity},   {L_AT_EGID, guest_identity},  {L_AT_HWCAP, guest_hwcap},
        {L_AT_HWCAP2, 0},             {L_AT_CLKTCK, 100},           {L_AT_PLATFORM, platform},
        {L_AT_SECURE, 0},             {L_AT_RANDOM, random},        {L_AT_EXECFN, exec_fn},
        {L_AT_NULL, 0},
    };
    for (const auto& pair : auxv) block.insert(block.end(), {pair[0], pair[1]});

    // sp must be a multiple of 8 at entry. With random at 0xEFFFFFA0, 50 words give 0xEFFFFED8 as
    // it is; 51 give 0xEFFFFED4, rounded down to 0xEFFFFED0, which leaves 4 unused bytes above the
    // block.
    std::uint32_t sp = (random - 4 * static_cast<std::uint32_t>(block.size())) & ~7u;
    for (std::size_t i = 0; i < block.size(); ++i) put_word(sp + 4 * static_cast<std::uint32_t>(i), block[i]);
    return sp;
}
