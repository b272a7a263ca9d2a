// Operations on guest paths: status, access, folder changes, removal,
// renaming, the one readable link and the current folder.
#include <algorithm>

#include "core/guest_access.h"
#include "core/guest_text.h"
#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

namespace {

constexpr std::string_view program_path = "/quillon/Tarnwick";

// The host location of a guest path argument; `error` is set when the path
// cannot be read from guest memory.
std::optional<HostLocation> locate(int dirfd, std::uint32_t path, int& error) {
    auto text = guest_text_copy(path);
    if (!text) {
        error = -L_EFAULT;
        return std::nullopt;
    }
    error = 0;
    return host_location(resolve(dirfd, *text));
}

}  // namespace

int fstatat(int dirfd, std::uint32_t path, Stat& out, bool empty_path) {
    std::optional<std::string> text;
    if (path != 0 && !(text = guest_text_copy(path))) return -L_EFAULT;
    if (empty_path && (!text || text->empty())) return fstat(dirfd, out);
    if (!text) return -L_EFAULT;
    std::string p = resolve(dirfd, *text);
    out = Stat{};
    out.ino = inode_of(p);
    if (special_kind(p)) {
        out.is_char_device = 1;
        return 0;
    }
    if (in_kernel_tree(p)) return -L_ENOENT;
    return host_stat(host_location(p), out) ? 0 : -L_ENOENT;
}

int faccessat(int dirfd, std::uint32_t path) {
    Stat scratch;
    return fstatat(dirfd, path, scratch, false);
}

int mkdirat(int dirfd, std::uint32_t path) {
    int error;
    auto where = locate(dirfd, path, error);
    if (error) return error;
    if (!where) return -L_ENOENT;
    Stat st;
    if (host_stat(*where, st)) return -L_EEXIST;
    // A missing home or tmp folder itself is not recreated from the guest.
    if (where->below.empty()) return -L_ENOENT;
    Stat parent;
    if (!host_stat(HostLocation{where->folder, where->below.parent_path()}, parent)) return -L_ENOENT;
    return host::make_folder_beneath(where->folder, where->below) == 0 ? 0 : -L_EACCES;
}

int unlinkat(int dirfd, std::uint32_t path, bool remove_dir) {
    int error;
    auto where = locate(dirfd, path, error);
    if (error) return error;
    Stat st;
    if (!host_stat(where, st)) return -L_ENOENT;
    if (remove_dir != (st.is_dir != 0)) return remove_dir ? -L_ENOTDIR : -L_EISDIR;
    // The three folders themselves have no parent beneath them: the host
    // refuses their removal like any other failure.
    if (host::remove_beneath(where->folder, where->below, remove_dir) == 0) return 0;
    return remove_dir ? -L_ENOTEMPTY : -L_EACCES;
}

int renameat(int old_dirfd, std::uint32_t old_path, int new_dirfd, std::uint32_t new_path) {
    int error;
    auto from = locate(old_dirfd, old_path, error);
    if (error) return error;
    auto to = locate(new_dirfd, new_path, error);
    if (error) return error;
    Stat st;
    if (!host_stat(from, st)) return -L_ENOENT;
    if (!to) return -L_EACCES;
    return host::rename_beneath(from->folder, from->below, to->folder, to->below) == 0 ? 0 : -L_EACCES;
}

std::int64_t readlinkat(int dirfd, std::uint32_t path, std::uint32_t buffer, std::uint32_t size) {
    auto text = guest_text_copy(path);
    if (!text) return -L_EFAULT;
    if (resolve(dirfd, *text) != "/proc/self/exe") return -L_EINVAL;
    auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, program_path.size()));
    if (!cpu::copy_to_guest(buffer, program_path.data(), n)) return -L_EFAULT;
    return n;
}

int chdir(std::uint32_t path) {
    auto text = guest_text_copy(path);
    if (!text) return -L_EFAULT;
    return chdir(*text);
}

int chdir(std::string_view path) {
    std::string p = resolve(at_fdcwd, path);
    Stat st;
    if (!host_stat(host_location(p), st)) return -L_ENOENT;
    if (!st.is_dir) return -L_ENOTDIR;
    std::lock_guard lock(fs_mutex);
    cwd = std::move(p);
    return 0;
}

}  // namespace gfs
