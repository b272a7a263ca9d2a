// Shared set-up for the guest file system tests: three fresh host folders
// (plus one outside them that no guest path may reach), guest memory for
// paths and buffers, and small helpers over the guest-address interface.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "gfs/gfs.h"
#include "tests/core/guest_fixture.h"

namespace test {

namespace fs = std::filesystem;

// Guest flags (Linux ARM).
inline constexpr std::int32_t o_wronly = 1, o_rdwr = 2, o_creat = 0x40, o_excl = 0x80, o_noctty = 0x100,
                              o_trunc = 0x200, o_append = 0x400, o_nonblock = 0x800, o_directory = 0x4000,
                              o_nofollow = 0x8000, o_largefile = 0x20000, o_cloexec = 0x80000;

inline constexpr std::uint32_t scratch_addr = 0x100000;   // 64 KiB for texts and buffers
inline constexpr std::uint32_t scratch_size = 0x10000;
inline constexpr std::uint32_t edge_page = 0x200000;      // mapped; the page after it is not

// The parent folders are made first, so a test can name a nested path such as root / "d" / "ab"
// directly. An existing file is replaced, and the temporary stream closes at the end of its
// statement, so the content can be read back at once.
inline void write_host_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_host_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// SetUp rebuilds the host folders and resets the scratch allocator for each test. The guest pages
// stay mapped afterwards, since TearDown removes only the host folders.
class GfsTest : public ::testing::Test {
protected:
    fs::path base, root, home, tmp, outside;

    void SetUp() override {
        ensure_guest_space();
        ASSERT_EQ(map_pages(scratch_addr, scratch_size, true, false), scratch_addr);
        ASSERT_EQ(map_pages(edge_page, page_size, true, false), edge_page);
        // Unmaps the page after the edge page, so that a text or buffer crossing the end of
        // edge_page meets unmapped memory.
        unmap_pages(edge_page + page_size, page_size);
        // Clears what an earlier test in the same process left in the scratch pages.
        std::memset(guest_base + scratch_addr, 0, scratch_size);
        next_scratch = scratch_addr;

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite name, test name and process id together keep tests that run at the same time in
        // separate folders. A slash, as in the names of parameterised tests, would split the name
        // into nested folders.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        base = fs::path(::testing::TempDir()) / ("vorn12-gfs-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(base);
        root = base / "root";
        home = base / "data" / "home";
        tmp = base / "temp" / "vorn12-tmp";
        outside = base / "outside";
        // Only root and outside are made here. home and tmp are left to gfs::init, which
        // InitCreatesHomeAndTmp relies on.
        fs::create_directories(root);
        fs::create_directories(outside);
        gfs::init(root, home, tmp);
    }

    void TearDown() override {
        std::error_code ec;
        // The error_code form reports a failed removal through ec instead of throwing out of
        // TearDown.
        fs::remove_all(base, ec);
    }

    // Guest copies of texts and buffers in the scratch pages.
    std::uint32_t next_scratch = scratch_addr;
    // Hands out scratch memory in order and frees nothing until the next SetUp. Sizes round up to
    // 16 bytes, so 17 takes 32, and a size of 0 returns the address the next call will return too.
    // Running out is reported as a test failure, but the address is still returned.
    std::uint32_t guest_alloc(std::uint32_t size) {
        std::uint32_t at = next_scratch;
        next_scratch += (size + 15) & ~15u;
        EXPECT_LE(next_scratch, scratch_addr + scratch_size);
        return at;
    }
    // Copies by length and adds a NUL, so a NUL inside the text is kept. An empty text gives the
    // address of a NUL byte, which is not the same argument as the null address 0.
    std::uint32_t g(std::string_view text) {
        std::uint32_t at = guest_alloc(static_cast<std::uint32_t>(text.size()) + 1);
        std::memcpy(guest_base + at, text.data(), text.size());
        guest_base[at + text.size()] = 0;
        return at;
    }
    std::string guest_bytes(std::uint32_t at, std::size_t n) {
        return std::string(reinterpret_cast<const char*>(guest_base + at), n);
    }

    int open(std::string_view path, std::int32_t flags = 0) { return gfs::openat(gfs::at_fdcwd, g(path), flags); }
    int open_at(int dirfd, std::string_view path, std::int32_t flags = 0) { return gfs::openat(dirfd, g(path), flags); }

    // Everything a descriptor reads from its position on.
    std::string read_all(int fd) {
        // Each call takes 4096 of the 65536 scratch bytes, so a test has room for fewer than 16
        // calls once it has placed other texts.
        std::uint32_t buf = guest_alloc(4096);
        std::string out;
        for (;;) {
            std::int64_t n = gfs::read(fd, buf, 4096);
            // An error ends the loop just as the end of the file does, so a failed first read
            // gives an empty string.
            if (n <= 0) break;
            out += guest_bytes(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    std::string read_n(int fd, std::uint32_t n) {
        std::uint32_t buf = guest_alloc(n);
        std::int64_t got = gfs::read(fd, buf, n);
        // A failure comes back as text such as "<-9>", so a comparison with the expected content
        // fails and shows the code.
        return got < 0 ? "<" + std::to_string(got) + ">" : guest_bytes(buf, static_cast<std::size_t>(got));
    }
    std::int64_t write(int fd, std::string_view text) {
        return gfs::write(fd, g(text), static_cast<std::uint32_t>(text.size()));
    }

    int stat(std::string_view path, gfs::Stat& st) { return gfs::fstatat(gfs::at_fdcwd, g(path), st, false); }
    int mkdir(std::string_view path) { return gfs::mkdirat(gfs::at_fdcwd, g(path)); }
    int unlink(std::string_view path, bool remove_dir = false) {
        return gfs::unlinkat(gfs::at_fdcwd, g(path), remove_dir);
    }
    int rename(std::string_view from, std::string_view to) {
        return gfs::renameat(gfs::at_fdcwd, g(from), gfs::at_fdcwd, g(to));
    }
};

}  // namespace test
