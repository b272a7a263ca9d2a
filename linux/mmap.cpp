// mmap2, mremap and the other memory rows of the system-call table: brk,
// munmap and the ARM cacheflush call.
#include "linux/mmap.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/cpu_thread.h"
#include "core/guest_memory.h"
#include "gfs/gfs.h"
#include "linux/syscall_rows.h"

namespace linux {

using namespace cpu;

namespace {

// The largest page-rounded size a mapping can have: page 0 is never mapped.
constexpr std::uint64_t max_mapping = space_size - page_size;

// The runtime's own heap range holds data the runtime keeps for itself
// (interned strings, mirrors): the guest's mapping calls may not change it.
bool touches_runtime_heap(std::uint64_t address, std::uint64_t size) {
    return address < heap_end && address + size > heap_start;
}

// True when no page of [address, address + size) is mapped (pages past the
// top of the space count as not mapped).
bool range_unmapped(std::uint64_t address, std::uint64_t size) {
    for (std::uint64_t page = page_down(address); page < address + size && page < space_size; page += page_size)
        if (page_map[page >> 12] == PageMapped) return false;
    return true;
}

std::int64_t as_result(std::int32_t r) {
    // Results -4095..-1 are errors; every other value is an address.
    return r < 0 && r >= -4095 ? std::int64_t{r} : std::int64_t{static_cast<std::uint32_t>(r)};
}

}  // namespace

std::int32_t sys_mmap2(std::uint32_t address, std::uint32_t length, std::uint32_t flags, std::int32_t fd,
                       std::uint64_t offset) {
    if (length == 0) return -L_EINVAL;
    const bool fixed = flags & L_MAP_FIXED, no_replace = flags & L_MAP_FIXED_NOREPLACE;
    const bool anonymous = flags & L_MAP_ANONYMOUS;
    if (!anonymous && !gfs::is_open(fd)) return -L_EBADF;
    if ((fixed || no_replace) && touches_runtime_heap(address, page_up(length))) return -L_ENOMEM;
    // Held until the file's bytes are in, so that no other thread can unmap
    // the fresh pages while they are being filled.
    std::lock_guard lock(memory_mutex);
    const std::uint32_t a = map_pages(address, length, fixed, no_replace);
    // A no-replace request over free pages was refused for want of room.
    if (a == 0) return no_replace && !range_unmapped(address, page_up(length)) ? -L_EEXIST : -L_ENOMEM;
    if (!anonymous) {
        // A positional read: the descriptor's position does not move. Every
        // descriptor but a host file gives -29.
        const std::int64_t n = gfs::pread(fd, a, length, offset);
        if (n < 0) {
            unmap_pages(a, length);  // gives back what was just mapped: never refused
            return static_cast<std::int32_t>(n);
        }
        invalidate_code(a, length);
    }
    return static_cast<std::int32_t>(a);
}

std::int32_t sys_mremap(std::uint32_t old_address, std::uint32_t old_size, std::uint32_t new_size,
                        std::uint32_t flags) {
    if ((old_address & 0xFFF) || new_size == 0) return -L_EINVAL;
    const std::uint64_t old_len = page_up(old_size), new_len = page_up(new_size);
    if (new_len > max_mapping) return -L_ENOMEM;
    if (touches_runtime_heap(old_address, old_len)) return -L_EINVAL;
    // The whole call sees one state of the page map.
    std::lock_guard lock(memory_mutex);
    if (old_address + old_len > space_size || !is_mapped(old_address, static_cast<std::uint32_t>(old_len)))
        return -L_EFAULT;
    if (new_len < old_len) {
        // Cutting the tail off a mapping that another one follows splits a run.
        if (!unmap_pages(static_cast<std::uint32_t>(old_address + new_len),
                         static_cast<std::uint32_t>(old_len - new_len)))
            return -L_ENOMEM;
        return static_cast<std::int32_t>(old_address);
    }
    if (new_len == old_len) return static_cast<std::int32_t>(old_address);

    const std::uint64_t tail = old_address + old_len, added = new_len - old_len;
    if (range_free(tail, added) &&
        map_pages(static_cast<std::uint32_t>(tail), static_cast<std::uint32_t>(added), false, true))
        return static_cast<std::int32_t>(old_address);
    if (!(flags & L_MREMAP_MAYMOVE)) return -L_ENOMEM;
    const std::uint32_t moved = map_pages(0, static_cast<std::uint32_t>(new_len), false, false);
    if (moved == 0) return -L_ENOMEM;
    std::memcpy(guest_base + moved, guest_base + old_address, old_len);
    // Releasing the old range may split a run (it may be part of a larger
    // mapping); then the move is undone and the old mapping stays as it was.
    if (!unmap_pages(old_address, static_cast<std::uint32_t>(old_len))) {
        unmap_pages(moved, static_cast<std::uint32_t>(new_len));  // what was just mapped: never refused
        return -L_ENOMEM;
    }
    return static_cast<std::int32_t>(moved);
}

// ---- Rows of the system-call table ----------------------------------------

namespace {

// The break's window is withheld from placement, so only the guest's own
// fixed mappings can lie in it. As on Linux, the break does not grow into
// such a mapping nor to the page right below it (the heap keeps a page of
// distance); the request is refused with the break in force, and the guest's
// allocator goes on with mmap. A move within the same page always succeeds.
std::int64_t sys_brk(std::uint32_t requested) {
    std::lock_guard lock(memory_mutex);
    const std::uint64_t new_break = requested;
    if (brk_base != 0 && new_break >= brk_base && new_break <= std::uint64_t{brk_base} + brk_window) {
        const std::uint64_t old_top = page_up(brk_cur), new_top = page_up(new_break);
        if (new_top > old_top) {
            const std::uint64_t guarded = std::min(new_top + page_size, space_size);
            for (std::uint64_t page = old_top; page < guarded; page += page_size)
                if (page_map[page >> 12] == PageMapped) return brk_cur;
        }
    }
    return set_brk(requested);
}

// Unmapping pages that are not mapped is no error; an address inside a page
// is refused rather than widened down to release bytes before it, and so is
// a range over the runtime's own heap.
std::int64_t sys_munmap(std::uint32_t address, std::uint32_t length) {
    if (address & 0xFFF) return -L_EINVAL;
    if (touches_runtime_heap(address, page_up(std::uint64_t{address} + length) - address)) return -L_EINVAL;
    // A hole in the middle of a mapping splits it; past the mapping budget
    // that is refused, as Linux refuses it past its own limit.
    return unmap_pages(address, length) ? 0 : -L_ENOMEM;
}

// The protection is not used: guest memory has none.
std::int64_t mmap2_row(std::uint32_t address, std::uint32_t length, std::uint32_t, std::uint32_t flags,
                       std::int32_t fd, std::uint32_t page_offset) {
    return as_result(sys_mmap2(address, length, flags, fd, std::uint64_t{page_offset} * 4096));
}

std::int64_t mremap_row(std::uint32_t old_address, std::uint32_t old_size, std::uint32_t new_size,
                        std::uint32_t flags) {
    return as_result(sys_mremap(old_address, old_size, new_size, flags));
}

// Drops the translated code of every guest thread over [start, end); the
// flags are not used.
std::int64_t sys_cacheflush(std::uint32_t start, std::uint32_t end) {
    if (end < start) return -L_EINVAL;
    if (end > start) invalidate_code(start, end - start);
    return 0;
}

// Protections, locks and advice: guest memory has none of them.
std::int64_t no_effect() { return 0; }

constexpr cpu::Entry rows[] = {
    {45, "brk", syscall<sys_brk>},
    {91, "munmap", syscall<sys_munmap>},
    {125, "mprotect", syscall<no_effect>},
    {150, "mlock", syscall<no_effect>},
    {151, "munlock", syscall<no_effect>},
    {152, "mlockall", syscall<no_effect>},
    {153, "munlockall", syscall<no_effect>},
    {163, "mremap", syscall<mremap_row>},
    {192, "mmap2", syscall<mmap2_row>},
    {220, "madvise", syscall<no_effect>},
    {0xF0002, "cacheflush", syscall<sys_cacheflush>},
};

}  // namespace

constinit const std::span<const cpu::Entry> memory_rows{rows};

}  // namespace linux
