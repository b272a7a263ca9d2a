#include "core/elf_loader.h"

#include <algorithm>
#include <cstring>

#include "core/guest_memory.h"

namespace {

constexpr std::size_t file_header_size = 52;
constexpr std::size_t program_header_size = 32;
constexpr std::uint16_t et_dyn = 3;
constexpr std::uint16_t em_arm = 40;
constexpr std::uint32_t pt_load = 1;
constexpr std::uint32_t pt_interp = 3;
constexpr std::uint32_t pt_phdr = 6;

struct ProgramHeader {
    std::uint32_t type, offset, vaddr, filesz, memsz;
};

// Little-endian reads; callers have checked that the bytes lie in the file.
std::uint16_t read16(const std::vector<std::uint8_t>& f, std::size_t at) {
    return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8);
}
std::uint32_t read32(const std::vector<std::uint8_t>& f, std::size_t at) {
    return std::uint32_t{f[at]} | std::uint32_t{f[at + 1]} << 8 | std::uint32_t{f[at + 2]} << 16 |
           std::uint32_t{f[at + 3]} << 24;
}

// Whether [offset, offset + len) lies inside the file. Both operands are below
// 2^33, so the sum cannot wrap.
bool in_file(const std::vector<std::uint8_t>& f, std::uint64_t offset, std::uint64_t len) {
    return offset + len <= f.size();
}

// A PT_LOAD with no memory size covers nothing and is treated as absent.
bool occupies_memory(const ProgramHeader& ph) { return ph.type == pt_load && ph.memsz != 0; }

// The entries that the loader reads must lie in the file and each loadable
// segment's file bytes must fit in its memory size; anything else would read
// outside the file or write outside the segment's pages.
bool read_program_headers(const std::vector<std::uint8_t>& f, std::vector<ProgramHeader>& out) {
    std::uint32_t phoff = read32(f, 28);
    std::uint16_t phentsize = read16(f, 42), phnum = read16(f, 44);
    if (phentsize < program_header_size) return false;
    out.clear();
    for (std::uint32_t i = 0; i < phnum; ++i) {
        std::uint64_t at = std::uint64_t{phoff} + std::uint64_t{i} * phentsize;
        if (!in_file(f, at, program_header_size)) return false;
        std::size_t p = static_cast<std::size_t>(at);
        ProgramHeader ph{read32(f, p), read32(f, p + 4), read32(f, p + 8), read32(f, p + 16), read32(f, p + 20)};
        // With no file bytes the offset is never read, whatever it says.
        if ((ph.type == pt_load || ph.type == pt_interp) && ph.filesz != 0 && !in_file(f, ph.offset, ph.filesz))
            return false;
        if (ph.type == pt_load && ph.filesz > ph.memsz) return false;
        out.push_back(ph);
    }
    return true;
}

// Maps the pages of one image segment by segment. Segments of one image may
// share a page (the end of one and the start of the next); a page that an
// earlier segment mapped is kept as it is, so its bytes survive.
class ImagePages {
public:
    ImagePages() : mine_(page_count, false) {}

    // Maps the pages of [start, end) that this image has not mapped yet.
    bool map(std::uint64_t start, std::uint64_t end) {
        if (end > space_size) return false;
        std::uint64_t page = start >> 12, last = end >> 12;
        while (page < last) {
            if (mine_[page]) {
                ++page;
                continue;
            }
            std::uint64_t run_end = page;
            while (run_end < last && !mine_[run_end]) ++run_end;
            std::uint32_t addr = static_cast<std::uint32_t>(page << 12);
            std::uint32_t len = static_cast<std::uint32_t>((run_end - page) << 12);
            // map_pages answers 0 for a refusal, so page 0 can never be had.
            if (addr == 0 || map_pages(addr, len, true, false) != addr) return false;
            std::fill(mine_.begin() + static_cast<std::ptrdiff_t>(page),
                      mine_.begin() + static_cast<std::ptrdiff_t>(run_end), true);
            page = run_end;
        }
        return true;
    }

private:
    std::vector<bool> mine_;
};

}  // namespace

bool load_elf_image(const std::vector<std::uint8_t>& f, const std::string& path, LoadedElf& out,
                    std::string& error) {
    static constexpr std::uint8_t magic[4] = {0x7F, 'E', 'L', 'F'};
    if (f.size() < file_header_size || std::memcmp(f.data(), magic, 4) != 0 || f[4] != 1 || f[5] != 1) {
        error = path + ": not a 32-bit ELF";
        return false;
    }
    if (read16(f, 18) != em_arm) {
        error = path + ": not an ARM ELF";
        return false;
    }
    std::uint16_t e_type = read16(f, 16);
    std::uint32_t e_entry = read32(f, 24), e_phoff = read32(f, 28);
    std::uint16_t e_phentsize = read16(f, 42), e_phnum = read16(f, 44);
    if (e_phnum == 0) {
        error = path + ": no loadable segments";
        return false;
    }
    std::vector<ProgramHeader> headers;
    if (!read_program_headers(f, headers)) {
        error = path + ": truncated";
        return false;
    }

    // The image's page span in link addresses; 64 bits, since a segment may
    // claim to reach past the top of the address space.
    std::uint64_t lo = space_size, hi = 0;
    for (const ProgramHeader& ph : headers) {
        if (!occupies_memory(ph)) continue;
        lo = std::min(lo, page_down(ph.vaddr));
        hi = std::max(hi, page_up(std::uint64_t{ph.vaddr} + ph.memsz));
    }
    if (hi <= lo) {
        error = path + ": no loadable segments";
        return false;
    }
    // An image at its link addresses must end below the top of the space,
    // so that the program break after it is a real address.
    if (e_type != et_dyn && hi >= space_size) {
        error = "cannot map segment";
        return false;
    }

    std::uint32_t bias = 0;
    if (e_type == et_dyn) {
        std::uint64_t span = hi - lo;
        std::uint32_t start = span <= placement_end - placement_start
                                  ? find_free_range(static_cast<std::uint32_t>(span), placement_start, placement_end)
                                  : 0;
        if (start == 0) {
            error = "out of address space";
            return false;
        }
        bias = start - static_cast<std::uint32_t>(lo);
    }

    ImagePages pages;
    for (const ProgramHeader& ph : headers) {
        if (ph.type == pt_phdr) {
            out.phdr = bias + ph.vaddr;
        } else if (ph.type == pt_interp && ph.filesz != 0) {
            auto text = f.begin() + ph.offset;
            out.interp.assign(text, std::find(text, text + ph.filesz, 0));
        } else if (occupies_memory(ph)) {
            // Modulo 2^32 the bias moves the span into the placement window,
            // so for a placed image addr + memsz stays inside it.
            std::uint32_t addr = bias + ph.vaddr;
            std::uint64_t end = std::uint64_t{addr} + ph.memsz;
            if (!pages.map(page_down(addr), page_up(end))) {
                error = "cannot map segment";
                return false;
            }
            if (ph.filesz != 0) std::memcpy(guest_base + addr, f.data() + ph.offset, ph.filesz);
        }
    }

    if (out.phdr == 0) {
        // Without PT_PHDR the table is found through the segment that maps
        // the start of the file.
        for (const ProgramHeader& ph : headers)
            if (occupies_memory(ph) && ph.offset == 0) out.phdr = bias + e_phoff + ph.vaddr;
    }
    out.base = bias;
    out.entry = bias + e_entry;
    out.phnum = e_phnum;
    out.phent = e_phentsize;
    out.end = bias + static_cast<std::uint32_t>(hi);
    return true;
}
