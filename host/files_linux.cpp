// Host files on Linux. A path beneath a folder is opened with openat2 and
// RESOLVE_IN_ROOT, so that the kernel keeps every step of the resolution,
// links included, inside the folder as in a chroot. Kernels without openat2
// get the same resolution walked one component at a time.
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdint>
#include <cstdio>  // renameat2
#include <deque>
#include <string>
#include <system_error>
#include <utility>

namespace host {

namespace {

std::atomic<bool> openat2_missing{false};
std::atomic<bool> fallback_forced{false};

constexpr int max_links = 40;  // the kernel's own limit on links in one resolution

// Linux numbers 1..34 mean what the classic numbers mean. A link that could
// not be followed inside the folder (ELOOP) leaves nothing to be found.
int classic_error(int linux_errno) {
    if (linux_errno >= 1 && linux_errno <= 34) return linux_errno;
    switch (linux_errno) {
        case ELOOP: return file_error::not_found;
        case ENAMETOOLONG: return file_error::name_too_long;
        case ENOTEMPTY: return file_error::not_empty;
        default: return file_error::io;
    }
}

// Negative classic error of a failed call (result -errno).
int failure(int negative_errno) { return -classic_error(-negative_errno); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::deque<std::string> split_components(std::string_view path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The target of the link `name` in folder `dir`, or -errno.
int read_link(int dir, const std::string& name, std::string& target) {
    char buf[4096];
    ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
    if (n < 0) return -errno;
    if (static_cast<std::size_t>(n) == sizeof buf) return -ENAMETOOLONG;
    target.assign(buf, static_cast<std::size_t>(n));
    return 0;
}

// RESOLVE_IN_ROOT done by hand: every component is looked at without
// following it; a link's target is spliced into the remaining path, an
// absolute one restarting at the root, and ".." never climbs above the root.
// Returns the opened descriptor or -errno.
int walk_in_root(int root, std::string_view below, int flags, mode_t mode) {
    std::vector<Fd> folders;  // the folders walked into; empty: at the root
    auto here = [&] { return folders.empty() ? root : folders.back().get(); };
    std::deque<std::string> todo = split_components(below);
    int links = 0;
    for (;;) {
        while (!todo.empty() && (todo.front() == "." || todo.front() == "..")) {
            if (todo.front() == ".." && !folders.empty()) folders.pop_back();
            todo.pop_front();
        }
        if (todo.empty()) {
            int fd = ::openat(here(), ".", flags | O_CLOEXEC, mode);
            return fd >= 0 ? fd : -errno;
        }
        std::string name = std::move(todo.front());
        todo.pop_front();
        bool last = todo.empty();
        struct stat st;
        if (::fstatat(here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int e = errno;
            if (!(last && e == ENOENT && (flags & O_CREAT))) return -e;
        } else if (S_ISLNK(st.st_mode) && !(last && (flags & O_NOFOLLOW))) {
            if (++links > max_links) return -ELOOP;
            if (last && (flags & O_CREAT) && (flags & O_EXCL)) return -EEXIST;
            std::string target;
            if (int r = read_link(here(), name, target); r < 0) return r;
            if (!target.empty() && target[0] == '/') folders.clear();
            auto parts = split_components(target);
            todo.insert(todo.begin(), parts.begin(), parts.end());
            continue;
        }
        if (last) {
            // O_NOFOLLOW: a component swapped for a link meanwhile is refused.
            int fd = ::openat(here(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            return fd >= 0 ? fd : -errno;
        }
        int fd = ::openat(here(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -errno;
        folders.emplace_back(fd);
    }
}

// Opens `below` inside `folder` with open(2) flags; the descriptor or -errno.
int open_in_root(const Path& folder, const Path& below, int flags, mode_t mode = 0) {
    Fd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return -errno;
    if (!fallback_forced.load() && !openat2_missing.load()) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        const char* rel = below.empty() ? "." : below.c_str();
        // EAGAIN reports a rename or mount that raced with the resolution.
        for (int attempt = 0; attempt < 16; ++attempt) {
            long fd = ::syscall(SYS_openat2, root.get(), rel, &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            if (errno == ENOSYS) break;
            if (errno != EAGAIN) return -errno;
        }
        if (errno != ENOSYS) return -EAGAIN;
        openat2_missing.store(true);
    }
    return walk_in_root(root.get(), below.native(), flags, mode);
}

FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.is_folder = S_ISDIR(st.st_mode);
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // The kernel keeps tv_nsec non-negative, so times before 1970 round down.
    std::int64_t seconds = st.st_mtim.tv_sec;
    if (seconds < 0 && st.st_mtim.tv_nsec > 0) ++seconds;
    info.mtime = seconds;
    return info;
}

// The folder holding the last component of `below`, opened for *at() calls,
// and that component. -errno when it cannot be opened.
int open_parent(const Path& folder, const Path& below, std::string& name) {
    name = below.filename().native();
    if (name.empty() || name == "." || name == "..") return -EINVAL;
    return open_in_root(folder, below.parent_path(), O_PATH | O_DIRECTORY);
}

}  // namespace

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool make_folders(const Path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec && std::filesystem::is_directory(path, ec);
}

bool path_exists(const Path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

PrivateFolder make_private_folder(const Path& path) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return PrivateFolder::failed;
    // Whether just made or found, what is there now is examined through one
    // descriptor that did not follow a link, and its mode is set through it.
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return PrivateFolder::failed;
        if (S_ISLNK(st.st_mode)) return PrivateFolder::link;
        if (!S_ISDIR(st.st_mode)) return PrivateFolder::not_folder;
        return st.st_uid != ::geteuid() ? PrivateFolder::other_owner : PrivateFolder::failed;
    }
    struct stat st;
    if (::fstat(dir.get(), &st) != 0) return PrivateFolder::failed;
    if (st.st_uid != ::geteuid()) return PrivateFolder::other_owner;
    if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) return PrivateFolder::failed;
    return PrivateFolder::ready;
}

std::FILE* open_text_for_writing(const Path& path) { return std::fopen(path.c_str(), "w"); }

int open_beneath(const Path& folder, const Path& below, const OpenMode& mode) {
    static constexpr int access_flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int flags = access_flags[static_cast<int>(mode.access)] | O_NOCTTY;
    if (mode.create) flags |= O_CREAT;
    if (mode.create && mode.exclusive) flags |= O_EXCL;
    if (mode.truncate) flags |= O_TRUNC;
    if (mode.append) flags |= O_APPEND;
    // Opened without blocking, so that a FIFO in the folder cannot stall the
    // caller here; reads and writes block as usual afterwards unless the
    // caller asked for them not to.
    int fd = open_in_root(folder, below, flags | O_NONBLOCK, 0600);
    if (fd < 0) return failure(fd);
    Fd file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return failure(-errno);
    if (S_ISDIR(st.st_mode)) return -file_error::is_folder;
    if (mode.nonblocking) return file.release();
    int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) return failure(-errno);
    return file.release();
}

int path_info_beneath(const Path& folder, const Path& below, FileInfo& info, bool follow_last) {
    // O_PATH with O_NOFOLLOW opens a link in the last place itself.
    int fd = open_in_root(folder, below, O_PATH | (follow_last ? 0 : O_NOFOLLOW));
    if (fd < 0) return failure(fd);
    Fd file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return failure(-errno);
    info = info_of(st);
    return 0;
}

std::optional<std::vector<FolderEntry>> list_folder_beneath(const Path& folder, const Path& below) {
    int fd = open_in_root(folder, below, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    // A read error ends the listing with the entries read so far.
    while (const dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        bool is_folder = d->d_type == DT_DIR;
        bool is_link = d->d_type == DT_LNK;
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                is_folder = S_ISDIR(st.st_mode);
                is_link = S_ISLNK(st.st_mode);
            }
        }
        if (is_link) {
            // Followed inside the folder, never through the host's own root.
            FileInfo target;
            is_folder = path_info_beneath(folder, below / name, target) == 0 && target.is_folder;
        }
        entries.push_back({std::move(name), is_folder});
    }
    ::closedir(dir);
    return entries;
}

int make_folder_beneath(const Path& folder, const Path& below) {
    std::string name;
    int parent = open_parent(folder, below, name);
    if (parent < 0) return failure(parent);
    Fd dir(parent);
    return ::mkdirat(parent, name.c_str(), 0777) == 0 ? 0 : failure(-errno);
}

int remove_beneath(const Path& folder, const Path& below, bool is_folder) {
    std::string name;
    int parent = open_parent(folder, below, name);
    if (parent < 0) return failure(parent);
    Fd dir(parent);
    return ::unlinkat(parent, name.c_str(), is_folder ? AT_REMOVEDIR : 0) == 0 ? 0 : failure(-errno);
}

int rename_beneath(const Path& from_folder, const Path& from_below, const Path& to_folder, const Path& to_below,
                   RenameMode mode) {
    std::string from_name, to_name;
    int from = open_parent(from_folder, from_below, from_name);
    if (from < 0) return failure(from);
    Fd from_dir(from);
    int to = open_parent(to_folder, to_below, to_name);
    if (to < 0) return failure(to);
    Fd to_dir(to);
    if (mode == RenameMode::replace)
        return ::renameat(from, from_name.c_str(), to, to_name.c_str()) == 0 ? 0 : failure(-errno);
    // The kernel decides and renames in one step. A kernel without renameat2
    // cannot do either mode safely, and a file system without the mode
    // answers EINVAL itself.
    unsigned flags = mode == RenameMode::no_replace ? RENAME_NOREPLACE : RENAME_EXCHANGE;
    if (::renameat2(from, from_name.c_str(), to, to_name.c_str(), flags) == 0) return 0;
    return errno == ENOSYS ? -file_error::invalid : failure(-errno);
}

std::int64_t read_file(int fd, void* buffer, std::uint32_t count) {
    ssize_t n;
    do n = ::read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n >= 0 ? n : failure(-errno);
}

std::int64_t write_file(int fd, const void* buffer, std::uint32_t count) {
    ssize_t n;
    do n = ::write(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n >= 0 ? n : failure(-errno);
}

std::int64_t read_file_at(int fd, void* buffer, std::uint32_t count, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return -file_error::invalid;
    ssize_t n;
    do n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n >= 0 ? n : failure(-errno);
}

std::int64_t seek_file(int fd, std::int64_t offset, int whence) {
    static constexpr int host_whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) return -file_error::invalid;
    off_t pos = ::lseek(fd, static_cast<off_t>(offset), host_whence[whence]);
    return pos >= 0 ? pos : failure(-errno);
}

std::optional<FileInfo> file_info(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return info_of(st);
}

int set_file_size(int fd, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(INT64_MAX)) return -file_error::invalid;
    int r;
    do r = ::ftruncate(fd, static_cast<off_t>(size));
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : failure(-errno);
}

int flush_file(int fd) { return ::fsync(fd) == 0 ? 0 : failure(-errno); }

int set_file_status(int fd, bool append, bool nonblocking) {
    int status = ::fcntl(fd, F_GETFL);
    if (status == -1) return failure(-errno);
    status = (status & ~(O_APPEND | O_NONBLOCK)) | (append ? O_APPEND : 0) | (nonblocking ? O_NONBLOCK : 0);
    return ::fcntl(fd, F_SETFL, status) == 0 ? 0 : failure(-errno);
}

namespace {

timespec host_time(const FileTime& t) {
    switch (t.set) {
        case FileTime::Set::now: return {0, UTIME_NOW};
        case FileTime::Set::keep: return {0, UTIME_OMIT};
        case FileTime::Set::to: break;
    }
    return {static_cast<time_t>(t.seconds), static_cast<long>(t.nanoseconds)};
}

}  // namespace

int set_file_times(int fd, const FileTimes& times) {
    const timespec ts[2] = {host_time(times.access), host_time(times.modification)};
    return ::futimens(fd, ts) == 0 ? 0 : failure(-errno);
}

int set_times_beneath(const Path& folder, const Path& below, const FileTimes& times) {
    // Resolved inside the folder like every other path, then set through the
    // descriptor, so that a link swapped in afterwards cannot redirect it.
    int fd = open_in_root(folder, below, O_PATH);
    if (fd < 0) return failure(fd);
    Fd file(fd);
    const timespec ts[2] = {host_time(times.access), host_time(times.modification)};
    if (::utimensat(fd, "", ts, AT_EMPTY_PATH) == 0) return 0;
    if (errno != EINVAL) return failure(-errno);
    // Kernels before 5.8 take no empty path here; the descriptor's own entry
    // in /proc names the same file.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::utimensat(AT_FDCWD, self.c_str(), ts, 0) == 0 ? 0 : failure(-errno);
}

namespace {

std::int64_t monotonic_now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

bool query_readiness(std::vector<ReadinessQuery>& queries, std::int64_t timeout_ns) {
    std::vector<pollfd> fds(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        fds[i].fd = queries[i].fd;
        fds[i].events = static_cast<short>((queries[i].read ? POLLIN : 0) | (queries[i].write ? POLLOUT : 0));
    }
    const std::int64_t start = timeout_ns > 0 ? monotonic_now_ns() : 0;
    if (timeout_ns > INT64_MAX - start) timeout_ns = -1;  // ends beyond the clock's range: no end
    for (;;) {
        // A wait cut short by a host signal goes on for the time that is left.
        std::int64_t rest = timeout_ns > 0 ? std::max<std::int64_t>(start + timeout_ns - monotonic_now_ns(), 0) : 0;
        timespec left{static_cast<time_t>(rest / 1000000000), static_cast<long>(rest % 1000000000)};
        if (::ppoll(fds.data(), fds.size(), timeout_ns < 0 ? nullptr : &left, nullptr) >= 0) break;
        if (errno != EINTR) return false;
    }
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const short r = fds[i].revents;
        queries[i].ready.readable = (r & POLLIN) != 0;
        queries[i].ready.writable = (r & POLLOUT) != 0;
        queries[i].ready.error = (r & (POLLERR | POLLNVAL)) != 0;
        queries[i].ready.hung_up = (r & POLLHUP) != 0;
    }
    return true;
}

void close_file(int fd) { ::close(fd); }

void force_fallback_resolution(bool on) { fallback_forced.store(on); }

}  // namespace host
