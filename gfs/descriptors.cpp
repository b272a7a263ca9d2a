// The descriptor table: set-up, numbering, closing and duplication.
#include <climits>

#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

host::Path root_dir, home_dir, tmp_dir;
std::recursive_mutex fs_mutex;
std::map<int, std::shared_ptr<File>> fd_table;
std::string cwd = "/";

File::File(Kind kind, int host_fd, std::string path, std::int32_t flags, std::vector<DirEntry> entries)
    : kind(kind), host_fd(host_fd), path(std::move(path)), flags(flags), entries(std::move(entries)) {}

File::~File() {
    if (host_fd >= 0) host::close_file(host_fd);
}

void init(const host::Path& root, const host::Path& home, const host::Path& tmp) {
    root_dir = root;
    home_dir = home;
    tmp_dir = tmp;
    host::make_folders(home_dir);
    host::make_folders(tmp_dir);
    // A fresh start: only the standard descriptors, at the guest's root.
    fd_table.clear();
    cwd.assign(1, '/');
    fd_table[0] = std::make_shared<File>(File::Kind::Stdin, -1, "", 0);
    fd_table[1] = std::make_shared<File>(File::Kind::Stdout, -1, "", 0);
    fd_table[2] = std::make_shared<File>(File::Kind::Stderr, -1, "", 0);
}

std::string getcwd() {
    std::lock_guard lock(fs_mutex);
    return cwd;
}

int install(std::shared_ptr<File> file, int min_fd) {
    std::lock_guard lock(fs_mutex);
    int fd = std::max(min_fd, 0);
    for (auto it = fd_table.lower_bound(fd); it != fd_table.end() && it->first == fd; ++it) {
        if (fd == INT_MAX) return -L_EMFILE;
        ++fd;
    }
    fd_table.emplace(fd, std::move(file));
    return fd;
}

std::shared_ptr<File> erase(int fd) {
    auto it = fd_table.find(fd);
    if (it == fd_table.end()) return nullptr;
    auto file = std::move(it->second);
    fd_table.erase(it);
    return file;
}

std::shared_ptr<File> lookup(int fd) {
    std::lock_guard lock(fs_mutex);
    auto it = fd_table.find(fd);
    return it == fd_table.end() ? nullptr : it->second;
}

int close(int fd) {
    std::shared_ptr<File> last;  // released after the lock: the host close runs outside it
    std::lock_guard lock(fs_mutex);
    last = erase(fd);
    return last ? 0 : -L_EBADF;
}

bool is_open(int fd) {
    std::lock_guard lock(fs_mutex);
    return fd_table.count(fd) != 0;
}

std::int64_t get_flags(int fd) {
    auto file = lookup(fd);
    return file ? file->flags : -L_EBADF;
}

namespace {

// The description a new descriptor for `file` refers to: the same one, or
// for a host file a new one over a host duplicate. -errno in `error` when the
// host has no descriptor to give.
std::shared_ptr<File> duplicate(const std::shared_ptr<File>& file, int& error) {
    if (file->kind != File::Kind::Host) return file;
    int copy = host::duplicate_file(file->host_fd);
    if (copy < 0) {
        error = -host_errno(-copy);
        return nullptr;
    }
    return std::make_shared<File>(File::Kind::Host, copy, file->path, file->flags);
}

}  // namespace

int dup(int fd, int min_fd) {
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    int error = 0;
    auto copy = duplicate(file, error);
    return copy ? install(std::move(copy), min_fd) : error;
}

int dup2(int old_fd, int new_fd) {
    // A negative target would otherwise be moved to the lowest free number.
    if (new_fd < 0) return -L_EBADF;
    if (old_fd == new_fd) return is_open(old_fd) ? old_fd : -L_EBADF;
    std::shared_ptr<File> replaced;  // destroyed after the lock is released
    std::lock_guard lock(fs_mutex);
    // Held throughout, so no other thread can take the number between the
    // removal and the new entry, and old_fd cannot close in between.
    auto file = lookup(old_fd);
    if (!file) return -L_EBADF;
    int error = 0;
    auto copy = duplicate(file, error);
    if (!copy) return error;
    replaced = erase(new_fd);
    return install(std::move(copy), new_fd);
}

}  // namespace gfs
