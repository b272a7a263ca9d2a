// File rows that write records or read vectors in guest memory: the bytes at
// their offsets, and -14 before anything is done when a range is not wholly
// mapped.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "gfs/gfs.h"
#include "tests/linux/syscall_fixture.h"

namespace {

using test::guest_value;
using test::put_guest_value;
using test::scratch;
using test::scratch_end;
using test::syscall;
using test::untouched;

constexpr std::int32_t enoent = -2, efault = -14;
constexpr std::uint32_t nr_rename = 38, nr_renameat = 329, nr_renameat2 = 382;
constexpr std::uint32_t nr_llseek = 140, nr_readv = 145, nr_writev = 146, nr_stat64 = 195, nr_statx = 397;
constexpr std::uint32_t at_fdcwd = static_cast<std::uint32_t>(gfs::at_fdcwd);
constexpr std::uint32_t seek_set = 0, seek_cur = 1;
// The areas share one scratch block: record has 0x300 bytes before iov begins, and iov has 0x100,
// room for 32 entries of 8 bytes.
constexpr std::uint32_t file_path = scratch, missing_path = scratch + 0x20, record = scratch + 0x100,
                        iov = scratch + 0x400, data = scratch + 0x500;

class FileRows : public ::testing::Test {
protected:
    std::filesystem::path base;

    void SetUp() override {
        test::fresh_scratch();
        base = std::filesystem::path(::testing::TempDir()) / ("vorn12-file-rows-" + std::to_string(getpid()));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base / "root");
        std::ofstream(base / "root" / "file") << "bytes";
        gfs::init(base / "root", base / "home", base / "tmp");
        std::strcpy(reinterpret_cast<char*>(guest_base + file_path), "/file");
        std::strcpy(reinterpret_cast<char*>(guest_base + missing_path), "/missing");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    // Reads the file on the host, past the guest file system, in binary so that no line ending is
    // translated. A file that does not exist gives an empty string.
    std::string host_file(const char* name = "file") {
        std::ifstream in(base / "root" / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // A 32-bit guest's iovec is two 4-byte words, address then length. Entry 2 therefore has its
    // address at iov + 16 and its length at iov + 20.
    static void put_iov(std::uint32_t index, std::uint32_t buffer, std::uint32_t length) {
        put_guest_value(iov + 8 * index, buffer);
        put_guest_value(iov + 8 * index + 4, length);
    }
};

TEST_F(FileRows, StatRecordsAtTheirOffsets) {
    ASSERT_EQ(syscall(nr_stat64, {file_path, record}), 0);
    // 0x81ED is 0x8000 for a regular file plus 0x1ED, which is octal 0755.
    EXPECT_EQ(guest_value<std::uint32_t>(record + 16), 0x81EDu);  // regular file, rwxr-xr-x
    EXPECT_EQ(guest_value<std::int64_t>(record + 48), 5);
    // Five bytes round up to one block.
    EXPECT_EQ(guest_value<std::uint64_t>(record + 64), 1u);  // 512-byte blocks
    EXPECT_EQ(guest_value<std::uint64_t>(record + 96), gfs::inode_of("/file"));
    // The inode at 96 is the last field and takes 8 bytes, so the record ends at 104 and nothing
    // may be written beyond it.
    EXPECT_TRUE(untouched(record + 104, 8));

    // 0x7FF asks for the basic fields; the first word of the record reports which ones were filled
    // in.
    ASSERT_EQ(syscall(nr_statx, {at_fdcwd, file_path, 0, 0x7FF, record + 0x100}), 0);
    EXPECT_EQ(guest_value<std::uint32_t>(record + 0x100), 0x7FFu);
    EXPECT_EQ(guest_value<std::uint16_t>(record + 0x100 + 28), 0x81EDu);
    EXPECT_EQ(guest_value<std::uint64_t>(record + 0x100 + 32), gfs::inode_of("/file"));
    EXPECT_EQ(guest_value<std::uint64_t>(record + 0x100 + 40), 5u);
    // The statx record is 0x100 bytes long and starts at record + 0x100, so this is the first byte
    // after it.
    EXPECT_TRUE(untouched(record + 0x200, 8));

    // Only 100 of the 104 bytes fit before the end of the mapping. The call must fail without
    // writing the part that would fit.
    EXPECT_EQ(syscall(nr_stat64, {file_path, scratch_end - 100}), efault);
    EXPECT_TRUE(untouched(scratch_end - 100, 100));
    EXPECT_EQ(syscall(nr_stat64, {missing_path, record + 0x300}), enoent);
    EXPECT_TRUE(untouched(record + 0x300, 104));
}

TEST_F(FileRows, VectorsInOrderAndTheLlseekResult) {
    const int fd = gfs::openat(gfs::at_fdcwd, file_path, 2);  // O_RDWR
    ASSERT_GE(fd, 3);
    const auto file = static_cast<std::uint32_t>(fd);
    std::memcpy(guest_base + data, "ABCDE", 5);
    put_iov(0, data, 2);
    put_iov(1, 0, 0);  // an empty entry is passed over
    // The lengths 2 + 0 + 3 make the 5 that writev returns, and the two pieces join up again as
    // ABCDE.
    put_iov(2, data + 2, 3);
    EXPECT_EQ(syscall(nr_writev, {file, iov, 3}), 5);
    // The descriptor is still open, so the written bytes must reach the host file without waiting
    // for close.
    EXPECT_EQ(host_file(), "ABCDE");

    const std::uint32_t result = record;
    // The offset comes as a high and a low word, here 0 and 2. The call itself returns 0 and
    // stores the new position as 64 bits at result.
    EXPECT_EQ(syscall(nr_llseek, {file, 0, 2, result, seek_set}), 0);
    EXPECT_EQ(guest_value<std::uint64_t>(result), 2u);
    put_iov(0, data + 0x10, 2);
    put_iov(1, data + 0x20, 5);  // only one byte is left for it
    // From position 2 three bytes are left: C and D fill the first entry, E goes to the second,
    // and the short total is no error.
    EXPECT_EQ(syscall(nr_readv, {file, iov, 2}), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(guest_base + data + 0x10), 2), "CD");
    EXPECT_EQ(guest_base[data + 0x20], 'E');

    // Refused ranges: no seek is made, nothing is read.
    EXPECT_EQ(syscall(nr_llseek, {file, 0, 0, scratch_end - 4, seek_set}), efault);
    // Two entries need 16 bytes, but the array has only 8 before the end of the mapping.
    EXPECT_EQ(syscall(nr_readv, {file, scratch_end - 8, 2}), efault);
    // Moving by 0 from the current position just reports it. It is still 5; had the refused seek
    // to 0 taken effect, it would be 0.
    EXPECT_EQ(syscall(nr_llseek, {file, 0, 0, result, seek_cur}), 0);
    EXPECT_EQ(guest_value<std::uint64_t>(result), 5u);
    gfs::close(fd);
}

// renameat2 hands its flags on; rename and renameat have none, whatever r4
// holds.
TEST_F(FileRows, RenameFlags) {
    const std::uint32_t a = scratch + 0x40, b = scratch + 0x60;
    std::strcpy(reinterpret_cast<char*>(guest_base + a), "/a");
    std::strcpy(reinterpret_cast<char*>(guest_base + b), "/b");
    std::ofstream(base / "root" / "a") << "A";
    std::ofstream(base / "root" / "b") << "B";
    constexpr std::uint32_t noreplace = 1, exchange = 2, whiteout = 4;
    // -17 is EEXIST: with noreplace an existing target stops the rename, and both files keep their
    // content.
    EXPECT_EQ(syscall(nr_renameat2, {at_fdcwd, a, at_fdcwd, b, noreplace}), -17);
    EXPECT_EQ(host_file("a"), "A");
    EXPECT_EQ(host_file("b"), "B");
    // -22 is EINVAL. Noreplace and exchange contradict each other, and 8 and the top bit are not
    // known flags.
    for (std::uint32_t refused : {whiteout, noreplace | exchange, 8u, 0x80000000u})
        EXPECT_EQ(syscall(nr_renameat2, {at_fdcwd, a, at_fdcwd, b, refused}), -22) << refused;
    // The null old path would otherwise be reported as a bad address.
    EXPECT_EQ(syscall(nr_renameat2, {at_fdcwd, 0, at_fdcwd, b, 8}), -22);  // the flags come first
#ifdef _WIN32
    // Windows cannot swap two names in one step: the guest hears EINVAL, as
    // from a Linux file system without the mode.
    EXPECT_EQ(syscall(nr_renameat2, {at_fdcwd, a, at_fdcwd, b, exchange}), -22);
    EXPECT_EQ(host_file("a"), "A");
    // A plain rename puts B in a and removes b; the next line writes b anew, so both branches go
    // on with B in a and A in b.
    ASSERT_EQ(syscall(nr_renameat2, {at_fdcwd, b, at_fdcwd, a, 0}), 0);  // now as if swapped: a holds B
    std::ofstream(base / "root" / "b") << "A";
#else
    ASSERT_EQ(syscall(nr_renameat2, {at_fdcwd, a, at_fdcwd, b, exchange}), 0);
    EXPECT_EQ(host_file("a"), "B");
    EXPECT_EQ(host_file("b"), "A");
#endif
    // A missing name is reported before a refused mode, on either host.
    EXPECT_EQ(syscall(nr_renameat2, {at_fdcwd, a, at_fdcwd, missing_path, exchange}), enoent);
    EXPECT_EQ(syscall(nr_renameat2, {at_fdcwd, missing_path, at_fdcwd, a, exchange}), enoent);
    // Here b exists, so the 1 in the fifth argument would give -17 if it were read as a flag.
    // Instead a replaces b, and a is gone.
    EXPECT_EQ(syscall(nr_renameat, {at_fdcwd, a, at_fdcwd, b, noreplace}), 0);
    EXPECT_EQ(host_file("b"), "B");
    // The rename call takes just two paths; the zeros only move the stray flag into the fifth
    // place, r4.
    EXPECT_EQ(syscall(nr_rename, {b, file_path, 0, 0, noreplace}), 0);
    EXPECT_EQ(host_file("file"), "B");
    // With no target in the way, noreplace lets the rename through.
    EXPECT_EQ(syscall(nr_renameat2, {at_fdcwd, file_path, at_fdcwd, missing_path, noreplace}), 0);
    EXPECT_EQ(host_file("missing"), "B");
}

}  // namespace
