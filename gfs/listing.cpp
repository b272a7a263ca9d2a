// Folder listings: taken once at open, handed out as linux_dirent64 records.
#include "gfs/listing.h"

#include <cstring>

#include "core/guest_access.h"
#include "host/files.h"

namespace gfs {

std::vector<DirEntry> take_listing(const std::string& path, const HostLocation& where) {
    std::vector<DirEntry> entries;
    entries.push_back({".", true, inode_of(path)});
    entries.push_back({"..", true, inode_of(path + "/..")});
    const std::string prefix = path == "/" ? "/" : path + "/";
    if (auto host_entries = host::list_folder_beneath(where.folder, where.below)) {
        for (auto& e : *host_entries) {
            std::uint64_t ino = inode_of(prefix + e.name);
            entries.push_back({std::move(e.name), e.is_folder, ino});
        }
    }
    return entries;
}

void rewind_listing(File& file) {
    std::lock_guard lock(file.listing_mutex);
    file.pos = 0;
}

namespace {

constexpr std::uint8_t dt_dir = 4, dt_reg = 8;

// 19 header bytes, the name and its NUL, up to a multiple of 8.
std::uint64_t record_length(const DirEntry& e) { return (e.name.size() + 27) & ~std::uint64_t{7}; }

template <typename T>
void put(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);  // the host is little-endian like the guest
}

void write_record(std::uint8_t* out, const DirEntry& e, std::uint64_t next_pos, std::uint16_t length) {
    std::memset(out, 0, length);
    put<std::uint64_t>(out, e.ino);
    put<std::int64_t>(out + 8, static_cast<std::int64_t>(next_pos));
    put<std::uint16_t>(out + 16, length);
    out[18] = e.is_dir ? dt_dir : dt_reg;
    std::memcpy(out + 19, e.name.data(), e.name.size());
}

}  // namespace

std::int64_t getdents64(int fd, std::uint32_t buffer, std::uint32_t size) {
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    if (file->kind != File::Kind::Directory) return -L_ENOTDIR;
    if (!cpu::guest_range_mapped(buffer, size)) return -L_EFAULT;
    // Serialises listing reads and rewinds of one description across threads.
    std::lock_guard lock(file->listing_mutex);
    const auto& entries = file->entries;
    // The records are made on the host, then copied; the position moves on
    // only once they are in guest memory.
    std::vector<std::uint8_t> records;
    std::uint64_t pos = file->pos;
    while (pos < entries.size()) {
        const DirEntry& e = entries[pos];
        std::uint64_t length = record_length(e);
        if (records.size() + length > size) break;
        records.resize(records.size() + length);
        write_record(records.data() + records.size() - length, e, pos + 1, static_cast<std::uint16_t>(length));
        ++pos;
    }
    if (records.empty() && pos < entries.size()) return -L_EINVAL;
    const auto written = static_cast<std::uint32_t>(records.size());
    if (!cpu::copy_to_guest(buffer, records.data(), written)) return -L_EFAULT;
    file->pos = pos;
    return written;
}

}  // namespace gfs
