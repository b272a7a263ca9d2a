/*
 * Turns one gfs::Stat into either of two byte layouts for the guest. Both builders start from a
 * zeroed array and place values at byte offsets through put, so whatever no call covers stays
 * zero. They share mode_of and blocks_of, so both records agree on a file's type and block count.
 */
#include "linux/stat_records.h"

#include <cstring>

namespace linux {

namespace {

std::uint32_t mode_of(const gfs::Stat& st) {
    if (st.is_dir) return 0x41ED;          // directory, rwxr-xr-x
    if (st.is_char_device) return 0x21B6;  // character device, rw-rw-rw-
    return 0x81ED;                         // regular file, rwxr-xr-x
}

// Rounds up to 512-byte blocks: size 0 gives 0, 1 gives 512 >> 9 = 1, and 513 gives 1024 >> 9 = 2.
std::uint64_t blocks_of(const gfs::Stat& st) { return (st.size + 511) >> 9; }

// T decides how many bytes are written, so callers name it explicitly.
template <typename T>
void put(std::uint8_t* record, std::uint32_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

Stat64Record stat64_record(const gfs::Stat& st) {
    Stat64Record record{};
    std::uint8_t* r = record.data();
    const auto mtime = static_cast<std::uint32_t>(st.mtime);
    put<std::uint64_t>(r, 0, 0x803);  // device 8:3
    // Only the low 32 bits fit here; offset 96 carries the whole number.
    put<std::uint32_t>(r, 12, static_cast<std::uint32_t>(st.ino));
    put<std::uint32_t>(r, 16, mode_of(st));
    put<std::uint32_t>(r, 20, 1);
    put<std::uint32_t>(r, 24, 1000);
    put<std::uint32_t>(r, 28, 1000);
    put<std::int64_t>(r, 48, static_cast<std::int64_t>(st.size));
    put<std::uint32_t>(r, 56, 4096);
    put<std::uint64_t>(r, 64, blocks_of(st));
    put<std::uint32_t>(r, 72, mtime);
    put<std::uint32_t>(r, 80, mtime);
    put<std::uint32_t>(r, 88, mtime);
    put<std::uint64_t>(r, 96, st.ino);
    return record;
}

StatxRecord statx_record(const gfs::Stat& st) {
    StatxRecord record{};
    std::uint8_t* r = record.data();
    put<std::uint32_t>(r, 0, 0x7FF);  // the basic statistics
    put<std::uint32_t>(r, 4, 4096);
    put<std::uint32_t>(r, 16, 1);
    put<std::uint32_t>(r, 20, 1000);
    put<std::uint32_t>(r, 24, 1000);
    put<std::uint16_t>(r, 28, static_cast<std::uint16_t>(mode_of(st)));
    put<std::uint64_t>(r, 32, st.ino);
    put<std::uint64_t>(r, 40, st.size);
    put<std::uint64_t>(r, 48, blocks_of(st));
    // Only the seconds of each time are set.
    for (std::uint32_t time_field : {64u, 80u, 96u, 112u}) put<std::int64_t>(r, time_field, st.mtime);
    put<std::uint32_t>(r, 136, 8);
    put<std::uint32_t>(r, 140, 3);
    return record;
}

}  // namespace linux
