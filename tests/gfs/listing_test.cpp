// Folder descriptors: the listing taken at open, the linux_dirent64 records
// and the listing position.
#include "tests/gfs/gfs_fixture.h"

namespace {

using test::GfsTest;

// One decoded listing record. padding_clear is true when the bytes from the end of the name to the
// end of the record are zero.
struct Record {
    std::uint64_t ino;
    std::int64_t off;
    std::uint16_t reclen;
    std::uint8_t type;
    std::string name;
    bool padding_clear;
};

// Steps from record to record by reclen until n bytes are used. An n of 0 or a negative error
// gives an empty list, so a failed call shows up as a wrong record count.
std::vector<Record> parse(std::uint32_t buf, std::int64_t n) {
    std::vector<Record> out;
    for (std::int64_t at = 0; at < n;) {
        const std::uint8_t* r = guest_base + buf + at;
        Record rec;
        // The fixed part is 19 bytes: ino at 0, off at 8, reclen at 16, type at 18, then the name.
        // memcpy reads the wider fields without needing an aligned address.
        std::memcpy(&rec.ino, r, 8);
        std::memcpy(&rec.off, r + 8, 8);
        std::memcpy(&rec.reclen, r + 16, 2);
        rec.type = r[18];
        rec.name = reinterpret_cast<const char*>(r + 19);
        rec.padding_clear = true;
        // Starts at the name's NUL. For "ab" in a 24-byte record this checks bytes 21 to 23.
        for (std::size_t i = 19 + rec.name.size(); i < rec.reclen; ++i) rec.padding_clear &= r[i] == 0;
        out.push_back(rec);
        // A length of 0 would never advance. The record is already stored, so the test still sees
        // it.
        if (rec.reclen == 0) break;
        at += rec.reclen;
    }
    return out;
}

TEST_F(GfsTest, RecordLayout) {
    test::write_host_file(root / "d" / "ab", "");
    test::write_host_file(root / "d" / "abcde", "");
    test::fs::create_directories(root / "d" / "sub");
    int fd = open("/d");
    ASSERT_GE(fd, 3);
    std::uint32_t buf = guest_alloc(1024);
    // The non-zero fill makes padding that was never written, and bytes changed past the last
    // record, visible.
    std::memset(guest_base + buf, 0xAA, 1024);
    std::int64_t n = gfs::getdents64(fd, buf, 1024);
    auto records = parse(buf, n);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].name, ".");
    EXPECT_EQ(records[0].ino, gfs::inode_of("/d"));
    EXPECT_EQ(records[1].name, "..");
    EXPECT_EQ(records[1].ino, gfs::inode_of("/d/.."));
    std::int64_t total = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        EXPECT_EQ(r.off, static_cast<std::int64_t>(i + 1)) << r.name;
        // 19 fixed bytes, the name and its NUL, rounded up to a multiple of 8. "ab" needs 22 and
        // takes 24, "abcde" needs 25 and takes 32.
        EXPECT_EQ(r.reclen, (r.name.size() + 27) & ~std::size_t{7}) << r.name;
        EXPECT_TRUE(r.padding_clear) << r.name;
        bool dir = r.name == "." || r.name == ".." || r.name == "sub";
        // Type 4 is a folder and 8 a regular file.
        EXPECT_EQ(r.type, dir ? 4 : 8) << r.name;
        // Only "." and ".." have fixed places. The host decides the order of the rest, so they are
        // checked by name.
        if (i >= 2) EXPECT_EQ(r.ino, gfs::inode_of("/d/" + r.name));
        if (r.name == "ab") EXPECT_EQ(r.reclen, 24);
        if (r.name == "abcde") EXPECT_EQ(r.reclen, 32);
        total += r.reclen;
    }
    EXPECT_EQ(n, total);
    EXPECT_EQ(guest_base[buf + n], 0xAA);  // nothing written past the records
    EXPECT_EQ(gfs::getdents64(fd, buf, 1024), 0);
}

TEST_F(GfsTest, ListingPosition) {
    test::write_host_file(root / "d" / "f1", "");
    test::write_host_file(root / "d" / "f2", "");
    int fd = open("/d");
    std::uint32_t buf = guest_alloc(256);
    EXPECT_EQ(gfs::getdents64(fd, buf, 23), -22);  // smaller than the "." record
    EXPECT_EQ(gfs::getdents64(fd, buf, 24), 24);   // exactly "."
    EXPECT_EQ(parse(buf, 24)[0].name, ".");
    // Each of the four names here takes 24 bytes, so two records need 48 and a buffer of 47 holds
    // one. The record that did not fit is kept for the next call.
    EXPECT_EQ(gfs::getdents64(fd, buf, 47), 24);   // ".." fits, f1 does not
    EXPECT_EQ(parse(buf, 24)[0].name, "..");
    EXPECT_EQ(gfs::getdents64(fd, buf, 256), 48);
    EXPECT_EQ(gfs::getdents64(fd, buf, 256), 0);
    // Going back to the start is the one seek that succeeds here. Asking for the current position
    // and seeking to another offset are both refused.
    EXPECT_EQ(gfs::lseek(fd, 0, 1), -22);
    EXPECT_EQ(gfs::lseek(fd, 5, 0), -22);
    EXPECT_EQ(gfs::lseek(fd, 0, 0), 0);
    auto again = parse(buf, gfs::getdents64(fd, buf, 256));
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[0].name, ".");
    // Taken at open: later changes are not seen, a dup shares the position.
    test::write_host_file(root / "d" / "f3", "");
    EXPECT_EQ(gfs::lseek(fd, 0, 0), 0);
    int copy = gfs::dup(fd, 0);
    EXPECT_EQ(gfs::getdents64(copy, buf, 24), 24);
    // The copy has already taken ".", so the original continues with "..", f1 and f2. The fresh
    // open on the next line also lists f3, which makes five.
    EXPECT_EQ(parse(buf, gfs::getdents64(fd, buf, 256)).size(), 3u);
    EXPECT_EQ(parse(buf, gfs::getdents64(open("/d"), buf, 256)).size(), 5u);
}

TEST_F(GfsTest, RootListing) {
    test::write_host_file(root / "a", "");
    int fd = open("/");
    std::uint32_t buf = guest_alloc(256);
    auto records = parse(buf, gfs::getdents64(fd, buf, 256));
    ASSERT_EQ(records.size(), 3u);  // home and tmp are not in the root folder
    EXPECT_EQ(records[0].ino, 0x29622bb3ull);  // the inode of "/"
    // The inode of ".." comes from the folder's path with "/.." appended and not simplified, so
    // the root folder gives "//..".
    EXPECT_EQ(records[1].ino, gfs::inode_of("//.."));
    EXPECT_EQ(records[2].name, "a");
    gfs::Stat st;
    ASSERT_EQ(stat("/a", st), 0);
    EXPECT_EQ(records[2].ino, st.ino);
    EXPECT_EQ(records[2].ino, gfs::inode_of("/a"));
}

TEST_F(GfsTest, NotADirectory) {
    test::write_host_file(root / "f", "");
    std::uint32_t buf = guest_alloc(256);
    EXPECT_EQ(gfs::getdents64(open("/f"), buf, 256), -20);
    EXPECT_EQ(gfs::getdents64(1, buf, 256), -20);
    EXPECT_EQ(gfs::getdents64(open("/dev/null"), buf, 256), -20);
    // A number that is not open gives -9, while an open descriptor that is not a folder gives -20.
    EXPECT_EQ(gfs::getdents64(99, buf, 256), -9);
}

}  // namespace
