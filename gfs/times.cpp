// File times: utimensat on guest paths and descriptors.
#include "core/guest_text.h"
#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

namespace {

constexpr std::int32_t at_symlink_nofollow = 0x100, at_empty_path = 0x1000;

bool valid(const GuestTime& t) {
    return t.nsec == utime_now || t.nsec == utime_omit || (t.nsec >= 0 && t.nsec <= 999999999);
}

host::FileTime host_time(const GuestTime& t) {
    if (t.nsec == utime_now) return {host::FileTime::Set::now};
    if (t.nsec == utime_omit) return {host::FileTime::Set::keep};
    return {host::FileTime::Set::to, t.sec, static_cast<std::uint32_t>(t.nsec)};
}

// The times to set, or nullopt when one of them is no time: Linux refuses
// that with -22 only once the file is found.
std::optional<host::FileTimes> wanted_times(const GuestTime* times) {
    if (!times) return host::FileTimes{};  // both now
    if (!valid(times[0]) || !valid(times[1])) return std::nullopt;
    return host::FileTimes{host_time(times[0]), host_time(times[1])};
}

int host_result(int r) { return r < 0 ? -host_errno(-r) : 0; }

// A folder has no host descriptor: its times are set through its path.
int set_times(const File& file, const std::optional<host::FileTimes>& times) {
    if (!times) return -L_EINVAL;
    switch (file.kind) {
        case File::Kind::Host: return host_result(host::set_file_times(file.host_fd, *times));
        case File::Kind::Directory:
            if (auto where = host_location(file.path))
                return host_result(host::set_times_beneath(where->folder, where->below, *times));
            return 0;
        default: return 0;  // devices and the standard descriptors keep no times
    }
}

int set_times(const std::string& path, const std::optional<host::FileTimes>& times) {
    if (special_kind(path)) return times ? 0 : -L_EINVAL;
    if (in_kernel_tree(path)) return -L_ENOENT;
    auto where = host_location(path);
    if (!where) return -L_ENOENT;
    // With both times kept the host call only looks the path up.
    constexpr host::FileTime keep{host::FileTime::Set::keep};
    const host::FileTimes set = times.value_or(host::FileTimes{keep, keep});
    if (int r = host_result(host::set_times_beneath(where->folder, where->below, set))) return r;
    return times ? 0 : -L_EINVAL;
}

}  // namespace

int utimensat(int dirfd, std::uint32_t path, const GuestTime* times, std::int32_t flags) {
    // Both times left alone: nothing to do, and the path is not even looked
    // up.
    if (times && times[0].nsec == utime_omit && times[1].nsec == utime_omit) return 0;
    const auto wanted = wanted_times(times);
    // No path: the descriptor itself (futimens).
    if (path == 0 && dirfd != at_fdcwd) {
        if (flags != 0) return -L_EINVAL;
        auto file = lookup(dirfd);
        return file ? set_times(*file, wanted) : -L_EBADF;
    }
    if (flags & ~(at_symlink_nofollow | at_empty_path)) return -L_EINVAL;
    auto text = guest_text_copy(path);
    if (!text) return -L_EFAULT;
    if (text->empty()) {
        if (!(flags & at_empty_path)) return -L_ENOENT;
        if (dirfd != at_fdcwd) {
            auto file = lookup(dirfd);
            return file ? set_times(*file, wanted) : -L_EBADF;
        }
    }
    std::string p;
    if (int r = resolve_checked(dirfd, *text, p)) return r;
    return set_times(p, wanted);
}

}  // namespace gfs
