// Readiness of descriptors: what each kind reports, the wait when nothing is
// ready, and host FIFOs as the host sees them.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/gfs/gfs_fixture.h"

namespace {

using test::GfsTest;

constexpr std::int16_t in = 0x1, out = 0x4, hup = 0x10, nval = 0x20, rdnorm = 0x40, wrnorm = 0x100;

struct Entry {
    std::int32_t fd;
    std::int16_t events, revents;
};

class Poll : public GfsTest {
protected:
    // Puts the entries in guest memory with revents 0x7777, so that every
    // one written back shows.
    std::uint32_t entries_at(std::vector<Entry> entries) {
        for (auto& e : entries) e.revents = 0x7777;
        const auto bytes = static_cast<std::uint32_t>(entries.size() * sizeof(Entry));
        std::uint32_t at = guest_alloc(bytes);
        std::memcpy(guest_base + at, entries.data(), bytes);
        return at;
    }
    std::int16_t revents(std::uint32_t at, std::size_t i) {
        Entry e;
        std::memcpy(&e, guest_base + at + i * sizeof(Entry), sizeof e);
        return e.revents;
    }
    // The revents of one entry polled on its own without waiting; -1 when
    // the result is not the count of entries with revents.
    std::int16_t poll_one(int fd, std::int16_t events) {
        std::uint32_t at = entries_at({{fd, events, 0}});
        std::int64_t n = gfs::poll(at, 1, 0);
        return n == (revents(at, 0) != 0) ? revents(at, 0) : -1;
    }
};

TEST_F(Poll, EachKindIsReadyForWhatItCanDo) {
    test::write_host_file(root / "file", "data");
    const int file = open("/file"), folder = open("/"), null = open("/dev/null"), random = open("/dev/urandom");
    const int closed = open("/file");
    ASSERT_EQ(gfs::close(closed), 0);
    struct Case {
        const char* what;
        int fd;
        std::int16_t events, revents;
    };
    const Case cases[] = {
        // A regular file is ready both ways whatever its access mode, as on Linux.
        {"file", file, in | out, in | out},
        {"file, normal data", file, in | rdnorm | out | wrnorm, in | rdnorm | out | wrnorm},
        {"file, nothing asked", file, 0, 0},
        {"folder", folder, in | out, in | out},
        {"/dev/null", null, in | out, in | out},
        {"/dev/urandom", random, in, in},
        {"standard input, at its end", 0, in | out, in},
        {"standard output", 1, in | out, out},
        {"standard error", 2, out | wrnorm, out | wrnorm},
        {"standard output, read", 1, in, 0},
        {"closed", closed, 0, nval},
        {"never open", 99, in, nval},
        {"negative", -1, in | out, 0},
    };
    std::vector<Entry> entries;
    int ready = 0;
    for (const auto& c : cases) {
        entries.push_back({c.fd, c.events, 0});
        ready += c.revents != 0;
        EXPECT_EQ(poll_one(c.fd, c.events), c.revents) << c.what;
    }
    // All at once: the same answers, and their count.
    std::uint32_t at = entries_at(entries);
    EXPECT_EQ(gfs::poll(at, static_cast<std::uint32_t>(entries.size()), 0), ready);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(revents(at, i), cases[i].revents) << cases[i].what;
}

// With nothing ready the whole timeout is slept, also with no entries at all
// (no busy loop); anything ready ends the call at once.
TEST_F(Poll, NothingReadyWaitsTheTimeout) {
    using std::chrono::steady_clock;
    auto start = steady_clock::now();
    EXPECT_EQ(gfs::poll(0, 0, 50000000), 0);
    EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(50));
    std::uint32_t at = entries_at({{1, in, 0}, {-1, in, 0}});
    start = steady_clock::now();
    std::int64_t remaining = -2;
    EXPECT_EQ(gfs::poll(at, 2, 30000000, &remaining), 0);
    EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(revents(at, 0), 0);
    EXPECT_EQ(revents(at, 1), 0);
    at = entries_at({{1, in, 0}, {2, out, 0}});
    EXPECT_EQ(gfs::poll(at, 2, 600ll * 1000000000, &remaining), 1);
    EXPECT_GT(remaining, 0) << "the call did not wait";
    EXPECT_EQ(revents(at, 1), out);
}

// A FIFO is ready as the host says, and a wait without end lasts until the
// host reports data.
TEST_F(Poll, FifosAreReadyAsTheHostSays) {
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    int reader = open("/tmp/fifo", test::o_nonblock);
    ASSERT_GE(reader, 3);
    EXPECT_EQ(poll_one(reader, in), 0);
    int writer = open("/tmp/fifo", test::o_wronly | test::o_nonblock);
    ASSERT_GE(writer, 3);
    EXPECT_EQ(poll_one(writer, in | out), out);
    EXPECT_EQ(poll_one(reader, in), 0);
    std::uint32_t data = g("x");
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gfs::write(writer, data, 1);
    });
    std::uint32_t at = entries_at({{1, in, 0}, {reader, in, 0}});
    EXPECT_EQ(gfs::poll(at, 2, -1), 1);
    later.join();
    EXPECT_EQ(revents(at, 1), in);
    EXPECT_EQ(read_n(reader, 4), "x");
    // With the writer gone the reader hears the hang-up, asked or not.
    EXPECT_EQ(gfs::close(writer), 0);
    EXPECT_EQ(poll_one(reader, 0), hup);
}

}  // namespace
