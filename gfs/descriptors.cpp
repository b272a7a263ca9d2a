// The descriptor table: set-up, numbering, the descriptor limit, closing,
// duplication and the descriptor and status flags.
#include "core/guest_access.h"
#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

host::Path root_dir, home_dir, tmp_dir;
std::recursive_mutex fs_mutex;
DescriptorTable fd_table;
std::string cwd = "/";

namespace {

DescriptorLimit limit;  // under fs_mutex

constexpr DescriptorLimit initial_limit{};

// The first number that the limit leaves no room for.
int limit_end() { return limit.current > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(limit.current); }

}  // namespace

File::File(Kind kind, int host_fd, std::string path, std::int32_t flags, std::vector<DirEntry> entries)
    : kind(kind),
      host_fd(host_fd),
      path(std::move(path)),
      flags(flags),
      entries(std::move(entries)),
      status(flags & l_status_flags) {}

File::~File() {
    if (host_fd >= 0) host::close_file(host_fd);
}

// ---- The table ------------------------------------------------------------

void DescriptorTable::clear() {
    slots_.clear();
    free_.clear();
}

Descriptor* DescriptorTable::open_at(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size() || !slots_[fd].file) return nullptr;
    return &slots_[fd];
}

bool DescriptorTable::reserved_at(int fd) const {
    return fd >= 0 && static_cast<std::size_t>(fd) < slots_.size() && slots_[fd].reserved;
}

void DescriptorTable::take(int fd) {
    const auto size = static_cast<int>(slots_.size());
    if (fd < size) {
        free_.erase(fd);
        return;
    }
    for (int n = size; n < fd; ++n) free_.emplace_hint(free_.end(), n);
    slots_.resize(static_cast<std::size_t>(fd) + 1);
}

int DescriptorTable::reserve(int from, int limit) {
    auto it = free_.lower_bound(from);
    const int fd = it != free_.end() ? *it : std::max(from, static_cast<int>(slots_.size()));
    if (fd >= limit) return -1;
    take(fd);
    slots_[fd].reserved = true;
    return fd;
}

void DescriptorTable::put(int fd, std::shared_ptr<File> file, bool close_on_exec) {
    if (!reserved_at(fd)) take(fd);
    slots_[fd] = Descriptor{std::move(file), false, close_on_exec};
}

std::shared_ptr<File> DescriptorTable::release(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size()) return nullptr;
    Descriptor& slot = slots_[fd];
    if (!slot.file && !slot.reserved) return nullptr;
    auto file = std::move(slot.file);
    slot = Descriptor{};
    free_.insert(fd);
    return file;
}

// ---- Set-up and look-up ---------------------------------------------------

void init(const host::Path& root, const host::Path& home, const host::Path& tmp) {
    root_dir = root;
    home_dir = home;
    tmp_dir = tmp;
    host::make_folders(home_dir);
    host::make_folders(tmp_dir);
    // A fresh start: only the standard descriptors, at the guest's root.
    fd_table.clear();
    limit = initial_limit;
    cwd.assign(1, '/');
    fd_table.put(0, std::make_shared<File>(File::Kind::Stdin, -1, "", 0), false);
    fd_table.put(1, std::make_shared<File>(File::Kind::Stdout, -1, "", 1), false);  // O_WRONLY
    fd_table.put(2, std::make_shared<File>(File::Kind::Stderr, -1, "", 1), false);
}

std::string getcwd() {
    std::lock_guard lock(fs_mutex);
    return cwd;
}

DescriptorLimit descriptor_limit() {
    std::lock_guard lock(fs_mutex);
    return limit;
}

int set_descriptor_limit(const DescriptorLimit& wanted) {
    if (wanted.current > wanted.maximum) return -L_EINVAL;
    std::lock_guard lock(fs_mutex);
    // The guest's user may lower the hard limit but never raise it again.
    if (wanted.maximum > limit.maximum) return -L_EPERM;
    limit = wanted;
    return 0;
}

int install(std::shared_ptr<File> file, int min_fd, bool close_on_exec) {
    std::lock_guard lock(fs_mutex);
    int fd = fd_table.reserve(std::max(min_fd, 0), limit_end());
    if (fd < 0) return -L_EMFILE;
    fd_table.put(fd, std::move(file), close_on_exec);
    return fd;
}

int reserve_descriptor() {
    std::lock_guard lock(fs_mutex);
    int fd = fd_table.reserve(0, limit_end());
    return fd < 0 ? -L_EMFILE : fd;
}

int fill_descriptor(int fd, std::shared_ptr<File> file, bool close_on_exec) {
    std::lock_guard lock(fs_mutex);
    fd_table.put(fd, std::move(file), close_on_exec);
    return fd;
}

void cancel_descriptor(int fd) {
    std::lock_guard lock(fs_mutex);
    if (fd_table.reserved_at(fd)) fd_table.release(fd);
}

std::shared_ptr<File> erase(int fd) {
    if (!fd_table.open_at(fd)) return nullptr;
    return fd_table.release(fd);
}

std::shared_ptr<File> lookup(int fd) {
    std::lock_guard lock(fs_mutex);
    Descriptor* d = fd_table.open_at(fd);
    return d ? d->file : nullptr;
}

int close(int fd) {
    std::shared_ptr<File> last;  // released after the lock: the host close runs outside it
    std::lock_guard lock(fs_mutex);
    last = erase(fd);
    return last ? 0 : -L_EBADF;
}

bool is_open(int fd) { return lookup(fd) != nullptr; }

// ---- Duplication ----------------------------------------------------------

int dup(int fd, int min_fd, bool close_on_exec) {
    std::lock_guard lock(fs_mutex);
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    if (min_fd < 0 || min_fd >= limit_end()) return -L_EINVAL;
    return install(std::move(file), min_fd, close_on_exec);
}

namespace {

int replace(int old_fd, int new_fd, bool close_on_exec) {
    std::shared_ptr<File> replaced;  // destroyed after the lock is released
    std::lock_guard lock(fs_mutex);
    // Held throughout, so no other thread can take the number between the
    // removal and the new entry, and old_fd cannot close in between.
    auto file = lookup(old_fd);
    if (!file) return -L_EBADF;
    if (new_fd < 0 || new_fd >= limit_end()) return -L_EBADF;
    // A number an open is still filling is not taken from under it.
    if (fd_table.reserved_at(new_fd)) return -L_EBUSY;
    replaced = erase(new_fd);
    fd_table.put(new_fd, std::move(file), close_on_exec);
    return new_fd;
}

}  // namespace

int dup2(int old_fd, int new_fd) {
    if (old_fd == new_fd) return is_open(old_fd) ? old_fd : -L_EBADF;
    return replace(old_fd, new_fd, false);
}

int dup3(int old_fd, int new_fd, std::int32_t flags) {
    if ((flags & ~l_o_cloexec) != 0 || old_fd == new_fd) return -L_EINVAL;
    return replace(old_fd, new_fd, (flags & l_o_cloexec) != 0);
}

// ---- Descriptor and status flags -------------------------------------------

namespace {

// Open flags that Linux does not keep in the description.
constexpr std::int32_t l_open_only = l_o_creat | l_o_excl | l_o_noctty | l_o_trunc | l_o_cloexec;

// Clears, then sets status flags of a description, and of its host
// descriptor when it has one, so that host writes append and host reads and
// writes do not wait as the guest asked.
int set_status(File& file, std::int32_t clear, std::int32_t set) {
    std::lock_guard lock(file.status_mutex);
    const std::int32_t wanted = ((file.status.load() & ~clear) | set) & l_status_flags;
    if (file.kind == File::Kind::Host) {
        int r = host::set_file_status(file.host_fd, (wanted & l_o_append) != 0, (wanted & l_o_nonblock) != 0);
        if (r < 0) return -host_errno(-r);
    }
    file.status.store(wanted);
    return 0;
}

constexpr std::int32_t f_dupfd = 0, f_getfd = 1, f_setfd = 2, f_getfl = 3, f_setfl = 4, f_dupfd_cloexec = 1030;
constexpr std::uint32_t fd_cloexec = 1;
constexpr std::uint32_t fionbio = 0x5421, fioclex = 0x5451, fionclex = 0x5450;

// Sets or clears FD_CLOEXEC; false when fd is not open.
bool set_close_on_exec(int fd, bool on) {
    std::lock_guard lock(fs_mutex);
    Descriptor* d = fd_table.open_at(fd);
    if (!d) return false;
    d->close_on_exec = on;
    return true;
}

}  // namespace

std::int64_t get_flags(int fd) {
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    return (file->flags & ~(l_open_only | l_status_flags)) | file->status.load();
}

std::int64_t fcntl(int fd, std::int32_t command, std::uint32_t arg) {
    std::shared_ptr<File> file;
    bool close_on_exec;
    {
        std::lock_guard lock(fs_mutex);
        Descriptor* d = fd_table.open_at(fd);
        if (!d) return -L_EBADF;
        file = d->file;
        close_on_exec = d->close_on_exec;
    }
    switch (command) {
        case f_dupfd:
        case f_dupfd_cloexec: return dup(fd, static_cast<std::int32_t>(arg), command == f_dupfd_cloexec);
        case f_getfd: return close_on_exec ? fd_cloexec : 0;
        case f_setfd: return set_close_on_exec(fd, (arg & fd_cloexec) != 0) ? 0 : -L_EBADF;
        case f_getfl: return get_flags(fd);
        case f_setfl: return set_status(*file, l_status_flags, static_cast<std::int32_t>(arg));
        default: return 0;
    }
}

int ioctl(int fd, std::uint32_t request, std::uint32_t arg) {
    auto file = lookup(fd);
    if (!file) return -L_EBADF;
    switch (request) {
        case fionbio: {
            std::int32_t on;
            if (!cpu::read_guest(arg, on)) return -L_EFAULT;
            return set_status(*file, l_o_nonblock, on != 0 ? l_o_nonblock : 0);
        }
        case fioclex:
        case fionclex: return set_close_on_exec(fd, request == fioclex) ? 0 : -L_EBADF;
        default: return -L_ENOTTY;
    }
}

}  // namespace gfs
