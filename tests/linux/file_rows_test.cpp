// File rows that write records or read vectors in guest memory: the bytes at
// their offsets, and -14 before anything is done when a range is not wholly
// mapped.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gfs/gfs.h"
#include "host/files.h"
#include "linux/stat_records.h"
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
constexpr std::uint32_t nr_open = 5, nr_lseek = 19, nr_fcntl = 55, nr_fsync = 118, nr_fdatasync = 148,
                        nr_getcwd = 183, nr_ftruncate64 = 194, nr_lstat64 = 196, nr_fstat64 = 197,
                        nr_fstatat64 = 327, nr_faccessat = 334, nr_chdir = 12;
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

// ---- Whole stat records ----------------------------------------------------

// What a status record says of a file; every other field is fixed.
struct StatFields {
    std::uint32_t mode;
    std::uint64_t size, blocks, ino;
    std::int64_t mtime;
};

template <typename T, std::size_t N>
void put(std::array<std::uint8_t, N>& record, std::size_t offset, T value) {
    std::memcpy(record.data() + offset, &value, sizeof value);
}

// struct stat64 of the ARM EABI, 104 bytes: device 8:3, one link, user and
// group 1000, the low 32 bits of the inode and the times, every other byte 0.
std::array<std::uint8_t, 104> expected_stat64(const StatFields& f) {
    std::array<std::uint8_t, 104> r{};
    put<std::uint64_t>(r, 0, 0x803);
    put<std::uint32_t>(r, 12, static_cast<std::uint32_t>(f.ino));
    put<std::uint32_t>(r, 16, f.mode);
    put<std::uint32_t>(r, 20, 1);
    put<std::uint32_t>(r, 24, 1000);
    put<std::uint32_t>(r, 28, 1000);
    put<std::int64_t>(r, 48, static_cast<std::int64_t>(f.size));
    put<std::uint32_t>(r, 56, 4096);
    put<std::uint64_t>(r, 64, f.blocks);
    for (std::size_t time : {72, 80, 88}) put<std::uint32_t>(r, time, static_cast<std::uint32_t>(f.mtime));
    put<std::uint64_t>(r, 96, f.ino);
    return r;
}

// struct statx, 256 bytes: the basic-statistics mask, the whole inode and
// times (the birth time too), device 8:3, every other byte 0.
std::array<std::uint8_t, 256> expected_statx(const StatFields& f) {
    std::array<std::uint8_t, 256> r{};
    put<std::uint32_t>(r, 0, 0x7FF);
    put<std::uint32_t>(r, 4, 4096);
    put<std::uint32_t>(r, 16, 1);
    put<std::uint32_t>(r, 20, 1000);
    put<std::uint32_t>(r, 24, 1000);
    put<std::uint16_t>(r, 28, static_cast<std::uint16_t>(f.mode));
    put<std::uint64_t>(r, 32, f.ino);
    put<std::uint64_t>(r, 40, f.size);
    put<std::uint64_t>(r, 48, f.blocks);
    for (std::size_t time : {64, 80, 96, 112}) put<std::int64_t>(r, time, f.mtime);
    put<std::uint32_t>(r, 136, 8);
    put<std::uint32_t>(r, 140, 3);
    return r;
}

// The bytes that differ, as "offset: actual (expected)" lines.
template <std::size_t N>
std::string differences(const std::uint8_t* actual, const std::array<std::uint8_t, N>& expected) {
    std::ostringstream out;
    for (std::size_t i = 0; i < N; ++i)
        if (actual[i] != expected[i])
            out << "byte " << i << ": " << int{actual[i]} << " (expected " << int{expected[i]} << ")\n";
    return out.str();
}

struct StatCase {
    const char* name;
    const char* path;       // a guest path
    std::int64_t size;      // a host file of that many bytes; -1: a host folder; -2: a device
    std::int64_t mtime;     // set on the host file or folder
    std::uint32_t mode;
    std::uint64_t blocks;
};
void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class WholeStatRecord : public FileRows, public ::testing::WithParamInterface<StatCase> {};

TEST_P(WholeStatRecord, ByteForByte) {
    const StatCase& c = GetParam();
    if (c.size != -2) {
        const auto host = base / "root" / (c.path + 1);
        if (c.size == -1)
            std::filesystem::create_directories(host / "inner");
        else
            std::ofstream(host, std::ios::binary) << std::string(static_cast<std::size_t>(c.size), 'x');
        const host::FileTime at{host::FileTime::Set::to, c.mtime, 0};
        ASSERT_EQ(host::set_times_beneath(base / "root", c.path + 1, {at, at}), 0);
    }
    const std::uint32_t path = scratch + 0x40;
    std::strcpy(reinterpret_cast<char*>(guest_base + path), c.path);
    const StatFields fields{c.mode, c.size < 0 ? (c.size == -1 ? 4096u : 0u) : static_cast<std::uint64_t>(c.size),
                            c.blocks, gfs::inode_of(c.path), c.size == -2 ? 0 : c.mtime};

    // The records land in bytes that held other values; the byte after each stays.
    ASSERT_EQ(syscall(nr_stat64, {path, record}), 0);
    EXPECT_EQ(differences(guest_base + record, expected_stat64(fields)), "") << "stat64";
    EXPECT_TRUE(untouched(record + 104, 4));
    ASSERT_EQ(syscall(nr_statx, {at_fdcwd, path, 0, 0x7FF, record + 0x100}), 0);
    EXPECT_EQ(differences(guest_base + record + 0x100, expected_statx(fields)), "") << "statx";
    EXPECT_TRUE(untouched(record + 0x200, 4));
}

constexpr std::int64_t in_2009 = 1234567890, after_2106 = (std::int64_t{1} << 32) + 1000;

INSTANTIATE_TEST_SUITE_P(Table, WholeStatRecord,
                         ::testing::Values(StatCase{"EmptyFile", "/empty", 0, in_2009, 0x81ED, 0},
                                           StatCase{"OneBlock", "/512", 512, in_2009, 0x81ED, 1},
                                           StatCase{"OneByteMore", "/513", 513, in_2009, 0x81ED, 2},
                                           StatCase{"Folder", "/folder", -1, in_2009, 0x41ED, 8},
                                           StatCase{"DevNull", "/dev/null", -2, 0, 0x21B6, 0},
                                           StatCase{"TimeAfter2038", "/late", 5, after_2106, 0x81ED, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The guest file system folds its inode numbers to 32 bits, so a wider one
// reaches the records only from their builder: stat64 keeps the low word in
// __st_ino and the whole number in st_ino, statx the whole number.
TEST(StatRecords, InodeNumberAbove32Bits) {
    gfs::Stat st;
    st.size = 1;
    st.ino = 0x123456789ull;
    st.mtime = after_2106;
    const StatFields fields{0x81ED, 1, 1, st.ino, st.mtime};
    EXPECT_EQ(differences(linux::stat64_record(st).data(), expected_stat64(fields)), "");
    EXPECT_EQ(differences(linux::statx_record(st).data(), expected_statx(fields)), "");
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

// getcwd needs room for the text and its NUL: one byte less gives -34 and
// leaves the buffer as it was.
TEST_F(FileRows, GetcwdWithExactlyTheNeededSizeAndOneByteLess) {
    std::filesystem::create_directories(base / "root" / "quillon");
    const std::uint32_t path = scratch + 0x40, buffer = scratch + 0x80;
    std::strcpy(reinterpret_cast<char*>(guest_base + path), "/quillon");
    ASSERT_EQ(syscall(nr_chdir, {path}), 0);
    EXPECT_EQ(syscall(nr_getcwd, {buffer, 8}), -34);
    EXPECT_TRUE(untouched(buffer, 16));
    EXPECT_EQ(syscall(nr_getcwd, {buffer, 9}), 9);
    EXPECT_EQ(std::memcmp(guest_base + buffer, "/quillon", 9), 0);
    EXPECT_TRUE(untouched(buffer + 9, 7));
}

// A transfer that fails after another gave bytes ends the call with the
// count so far; one that fails first gives its error.
TEST_F(FileRows, VectorsStopAtAnErrorAfterAPartialTransfer) {
    const int fd = gfs::openat(gfs::at_fdcwd, file_path, 2);  // O_RDWR
    ASSERT_GE(fd, 3);
    const auto file = static_cast<std::uint32_t>(fd);
    const std::uint32_t beyond = scratch_end;  // the unmapped page
    put_iov(0, data, 2);
    put_iov(1, beyond, 2);
    put_iov(2, data + 0x10, 2);
    EXPECT_EQ(syscall(nr_readv, {file, iov, 3}), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(guest_base + data), 2), "by");
    EXPECT_TRUE(untouched(data + 0x10, 2)) << "no entry after the failed one is read";
    std::memcpy(guest_base + data, "XY", 2);
    EXPECT_EQ(syscall(nr_writev, {file, iov, 3}), 2);
    EXPECT_EQ(host_file(), "byXYs");
    put_iov(0, beyond, 2);
    EXPECT_EQ(syscall(nr_readv, {file, iov, 3}), efault);
    EXPECT_EQ(syscall(nr_writev, {file, iov, 3}), efault);
    EXPECT_EQ(syscall(nr_lseek, {file, 0, seek_cur}), 4) << "nothing moved the position";
    gfs::close(fd);
}

// Each entry is a write of its own: "abc" is one line, and the lone
// newline leaves nothing to log.
TEST(StandardOutput, WritevLogsEachEntry) {
    test::expect_exit(0, [] {
        test::fresh_scratch();
        test::open_standard_descriptors();
        std::memcpy(guest_base + data, "abc\n", 4);
        put_guest_value(iov, std::array<std::uint32_t, 4>{data, 3, data + 3, 1});
        std::exit(syscall(nr_writev, {1, iov, 2}) == 4 ? 0 : 2);
    });
    EXPECT_EQ(test::log_lines(), std::vector<std::string>{"abc"});
}

// One valid call of each descriptor row: open, a seek back from the end by a
// negative 32-bit offset, the stored flags, the two flushes, and a length in
// r2 (low) and r3 (high) with r1 unused (a high word of 0x80000000 makes a
// length that no file can have, refused and leaving the file as it was).
TEST_F(FileRows, DescriptorRows) {
    const int fd = syscall(nr_open, {file_path, 2, 0});  // O_RDWR
    ASSERT_GE(fd, 3);
    const auto file = static_cast<std::uint32_t>(fd);
    EXPECT_EQ(syscall(nr_lseek, {file, static_cast<std::uint32_t>(-2), 2}), 3);  // SEEK_END
    ASSERT_EQ(syscall(nr_llseek, {file, 0, 0, record, seek_cur}), 0);
    EXPECT_EQ(guest_value<std::uint64_t>(record), 3u) << "the whole 64-bit position";
    EXPECT_EQ(syscall(nr_lseek, {file, static_cast<std::uint32_t>(-1), seek_set}), -22);
    EXPECT_EQ(syscall(nr_lseek, {file, static_cast<std::uint32_t>(-1), seek_cur}), 2);
    EXPECT_EQ(syscall(nr_fcntl, {file, 3}), 2) << "F_GETFL";
    EXPECT_EQ(syscall(nr_fcntl, {file, 1}), 0) << "F_GETFD";
    EXPECT_EQ(syscall(nr_fcntl, {99, 1}), -9) << "F_GETFD of a closed descriptor";
    EXPECT_EQ(syscall(nr_fcntl, {file, 0, 10}), 10) << "F_DUPFD";
    EXPECT_EQ(syscall(nr_fsync, {file}), 0);
    EXPECT_EQ(syscall(nr_fdatasync, {10}), 0);
    EXPECT_EQ(syscall(nr_ftruncate64, {file, 0x11, 3, 0}), 0);
    EXPECT_EQ(host_file(), "byt");
    EXPECT_LT(syscall(nr_ftruncate64, {file, 0, 7, 0x80000000}), 0) << "r3 is the high word: past any file size";
    EXPECT_EQ(host_file(), "byt");
    EXPECT_EQ(syscall(nr_ftruncate64, {10, 0, 7, 0}), 0);
    EXPECT_EQ(host_file(), std::string("byt\0\0\0\0", 7));
    gfs::close(10);
    gfs::close(fd);
    EXPECT_EQ(syscall(nr_open, {missing_path, 0, 0}), enoent);
}

// lstat64, fstat64 and fstatat64 (by path, and of the descriptor itself with
// AT_EMPTY_PATH) write the record that stat64 writes; faccessat tests that
// the path exists.
TEST_F(FileRows, StatRowsAgree) {
    ASSERT_EQ(syscall(nr_stat64, {file_path, record}), 0);
    const int fd = gfs::openat(gfs::at_fdcwd, file_path, 0);
    ASSERT_GE(fd, 3);
    const auto file = static_cast<std::uint32_t>(fd);
    const std::uint32_t empty = scratch + 0x60;
    guest_base[empty] = 0;
    struct Call {
        const char* name;
        std::uint32_t nr;
        std::array<std::uint32_t, 6> r;
    };
    const std::uint32_t other = record + 0x100;
    for (const Call& c : {Call{"lstat64", nr_lstat64, {file_path, other}}, Call{"fstat64", nr_fstat64, {file, other}},
                          Call{"fstatat64", nr_fstatat64, {at_fdcwd, file_path, other, 0}},
                          Call{"fstatat64 of the descriptor", nr_fstatat64, {file, empty, other, 0x1000}}}) {
        std::memset(guest_base + other, 0xAA, 104);
        ASSERT_EQ(syscall(c.nr, c.r), 0) << c.name;
        EXPECT_EQ(std::memcmp(guest_base + other, guest_base + record, 104), 0) << c.name;
    }
    std::memset(guest_base + other, 0xAA, 104);
    EXPECT_EQ(syscall(nr_fstatat64, {file, empty, other, 0}), enoent) << "an empty path without AT_EMPTY_PATH";
    EXPECT_TRUE(untouched(other, 104));
    EXPECT_EQ(syscall(nr_faccessat, {at_fdcwd, file_path, 4, 0}), 0);
    EXPECT_EQ(syscall(nr_faccessat, {at_fdcwd, missing_path, 0, 0}), enoent);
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
