// Loading a 32-bit little-endian ARM ELF image into guest memory: the game's
// program and its dynamic linker. Only the loadable segments are placed;
// symbols, relocations and libraries are the guest dynamic linker's work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoadedElf {
    std::uint32_t base = 0;   // load bias: 0 at link addresses, else placed minus linked
    std::uint32_t entry = 0;  // base + e_entry; bit 0 set for a Thumb entry
    std::uint32_t phdr = 0;   // guest address of the program header table, 0 if unknown
    std::uint32_t phnum = 0;
    std::uint32_t phent = 0;
    std::uint32_t end = 0;    // base + page-rounded end of the highest segment
    std::string interp;       // PT_INTERP path, empty when there is none
};

// Loads an image already read into memory; `path` only names it in messages
// (gfs::load_elf reads the file behind a guest path).
// Every offset and size in the file is checked against the file's size, so
// any byte sequence is safe to hand in.
bool load_elf_image(const std::vector<std::uint8_t>& file, const std::string& path, LoadedElf& out,
                    std::string& error);
