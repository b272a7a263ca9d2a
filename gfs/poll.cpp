// Readiness of descriptors: poll and its timed forms.
#include <limits>

#include "core/guest_access.h"
#include "core/host_services.h"
#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

namespace {

// Linux poll bits.
constexpr std::int16_t pollin = 0x1, pollout = 0x4, pollerr = 0x8, pollhup = 0x10, pollnval = 0x20,
                       pollrdnorm = 0x40, pollwrnorm = 0x100;
constexpr std::int16_t readable = pollin | pollrdnorm, writable = pollout | pollwrnorm;

struct PollFd {
    std::int32_t fd;
    std::int16_t events, revents;
};
static_assert(sizeof(PollFd) == 8);

// A wait without end is served as sleeps of this length, one after another:
// no signal ever ends it.
constexpr std::int64_t endless_step_ns = 3600ll * 1000000000;

// What a description of a kind other than Host can do without waiting, as
// Linux reports it: files with no readiness of their own (folders, the null
// and random devices) are ready both ways, standard input (at its end) for
// reading and the log for writing.
std::int16_t ready_mask(File::Kind kind) {
    switch (kind) {
        case File::Kind::Stdin: return readable;
        case File::Kind::Stdout:
        case File::Kind::Stderr: return writable;
        default: return readable | writable;
    }
}

std::int16_t mask_of(const host::Readiness& r) {
    return static_cast<std::int16_t>((r.readable ? readable : 0) | (r.writable ? writable : 0) |
                                     (r.error ? pollerr : 0) | (r.hung_up ? pollhup : 0));
}

// The entries being polled, with their files held for the whole call, and
// the host descriptors among them.
class PollSet {
public:
    explicit PollSet(std::vector<PollFd>& entries) : entries_(entries), files_(entries.size()) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].fd < 0) continue;
            files_[i] = lookup(entries_[i].fd);
            if (files_[i] && files_[i]->kind == File::Kind::Host) {
                const std::int16_t events = entries_[i].events;
                queries_.push_back({files_[i]->host_fd, (events & readable) != 0, (events & writable) != 0, {}});
            }
        }
    }

    // Asks the host, waiting up to timeout_ns when nothing it holds is
    // ready; false when it cannot tell, which makes its files ready both
    // ways.
    bool ask_host(std::int64_t timeout_ns) {
        host_answered_ = !queries_.empty() && host::query_readiness(queries_, timeout_ns);
        return host_answered_;
    }

    // Sets every revents from what is known and gives the count of entries
    // with any bit set.
    std::int64_t settle() {
        std::int64_t ready = 0;
        std::size_t next_host = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            PollFd& e = entries_[i];
            std::int16_t mask = 0;
            if (e.fd < 0) {
                mask = 0;
            } else if (!files_[i]) {
                mask = pollnval;
            } else if (files_[i]->kind == File::Kind::Host) {
                const auto& q = queries_[next_host++];
                mask = host_answered_ ? mask_of(q.ready) : static_cast<std::int16_t>(readable | writable);
            } else {
                mask = ready_mask(files_[i]->kind);
            }
            // Errors, hang-ups and closed descriptors are reported whatever
            // was asked for.
            e.revents = static_cast<std::int16_t>(mask & (e.events | pollerr | pollhup | pollnval));
            if (e.revents != 0) ++ready;
        }
        return ready;
    }

private:
    std::vector<PollFd>& entries_;
    std::vector<std::shared_ptr<File>> files_;
    std::vector<host::ReadinessQuery> queries_;
    bool host_answered_ = false;
};

}  // namespace

std::int64_t poll(std::uint32_t fds, std::uint32_t count, std::int64_t timeout_ns, std::int64_t* remaining_ns) {
    if (count > descriptor_limit().current) return -L_EINVAL;
    const std::uint32_t bytes = count * static_cast<std::uint32_t>(sizeof(PollFd));
    std::vector<PollFd> entries(count);
    if (!cpu::copy_from_guest(entries.data(), fds, bytes)) return -L_EFAULT;

    const std::int64_t start = monotonic_ns();
    // A timeout that ends beyond the clock's range has no end.
    if (timeout_ns > std::numeric_limits<std::int64_t>::max() - start) timeout_ns = -1;
    auto left = [&] {
        if (timeout_ns < 0) return endless_step_ns;
        const std::int64_t rest = start + timeout_ns - monotonic_ns();
        return rest > 0 ? rest : 0;
    };

    PollSet set(entries);
    set.ask_host(0);
    std::int64_t ready = set.settle();
    while (ready == 0 && timeout_ns != 0) {
        const std::int64_t wait = left();
        if (wait == 0) break;
        // Only host files can become ready meanwhile: the host waits for
        // them; without any (or a host that cannot tell), the time is slept.
        if (!set.ask_host(timeout_ns < 0 ? -1 : wait)) sleep_ns(wait);
        ready = set.settle();
    }
    if (remaining_ns) *remaining_ns = timeout_ns < 0 ? -1 : left();

    // Only the revents fields are written back, as Linux does.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!cpu::write_guest(fds + i * 8 + 6, entries[i].revents)) return -L_EFAULT;
    return ready;
}

}  // namespace gfs
