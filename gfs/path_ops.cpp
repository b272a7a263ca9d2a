// Operations on guest paths: status, access, folder changes, removal,
// renaming, the one readable link and the current folder.
#include <algorithm>

#include "core/guest_access.h"
#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

namespace {

using Last = ResolvedPath::Last;

constexpr std::string_view program_path = "/quillon/Tarnwick";

// The status of a resolved path: the emulated devices, nothing under /proc/
// and /sys/, and the host for every other path.
int path_status(const ResolvedPath& rp, Stat& out, bool follow_last = true) {
    out = Stat{};
    out.ino = inode_of(rp.path);
    if (special_kind(rp.path)) {
        if (rp.must_be_folder()) return -L_ENOTDIR;
        out.is_char_device = 1;
        return 0;
    }
    if (in_kernel_tree(rp.path)) return -L_ENOENT;
    return host_status(rp, host_location(rp.path), out, follow_last);
}

}  // namespace

int fstatat(int dirfd, std::uint32_t path, Stat& out, bool empty_path) {
    std::string text;
    if (path != 0 || !empty_path) {
        if (int error = read_path_text(path, text)) return error;
    }
    if (empty_path && text.empty()) {
        // AT_EMPTY_PATH: the folder or file of dirfd itself.
        if (dirfd != at_fdcwd) return fstat(dirfd, out);
        return path_status(ResolvedPath{getcwd(), Last::name}, out);
    }
    ResolvedPath rp;
    if (int error = resolve(dirfd, text, rp)) return error;
    return path_status(rp, out);
}

int faccessat(int dirfd, std::uint32_t path) {
    Stat scratch;
    return fstatat(dirfd, path, scratch, false);
}

int mkdirat(int dirfd, std::uint32_t path) {
    ResolvedPath rp;
    if (int error = read_path(dirfd, path, rp)) return error;
    if (special_kind(rp.path)) return -L_EEXIST;
    auto where = host_location(rp.path);
    if (!where) return -L_ENOENT;
    Stat st;
    int found = host_status(where, st);
    if (found == 0) return -L_EEXIST;
    // "." and ".." name folders that exist or the reason they cannot.
    if (found != -L_ENOENT || rp.last == Last::dot || rp.last == Last::dot_dot) return found;
    // A missing home or tmp folder itself is not recreated from the guest.
    if (where->below.empty()) return -L_ENOENT;
    Stat parent;
    if (int r = parent_status(rp.path, parent)) return r;
    if (!parent.is_dir) return -L_ENOTDIR;
    int r = host::make_folder_beneath(where->folder, where->below);
    return r == 0 ? 0 : -host_errno(-r);
}

int unlinkat(int dirfd, std::uint32_t path, bool remove_dir) {
    ResolvedPath rp;
    if (int error = read_path(dirfd, path, rp)) return error;
    auto where = host_location(rp.path);
    Stat st;
    if (int found = host_status(rp, where, st)) return found;
    // A text ending in ".", ".." or "/" alone names no entry of a folder
    // that could be removed: Linux's answers for each.
    switch (rp.last) {
        case Last::dot: return remove_dir ? -L_EINVAL : -L_EISDIR;
        case Last::dot_dot: return remove_dir ? -L_ENOTEMPTY : -L_EISDIR;
        case Last::root: return remove_dir ? -L_EBUSY : -L_EISDIR;
        default: break;
    }
    if (remove_dir != (st.is_dir != 0)) return remove_dir ? -L_ENOTDIR : -L_EISDIR;
    // The three folders themselves have no parent beneath them: the host
    // refuses their removal like any other failure.
    if (host::remove_beneath(where->folder, where->below, remove_dir) == 0) return 0;
    return remove_dir ? -L_ENOTEMPTY : -L_EACCES;
}

int renameat(int old_dirfd, std::uint32_t old_path, int new_dirfd, std::uint32_t new_path, std::uint32_t flags) {
    // The flags are looked at before the paths, as Linux does.
    if (flags != 0 && flags != rename_noreplace && flags != rename_exchange) return -L_EINVAL;
    ResolvedPath from_rp, to_rp;
    if (int error = read_path(old_dirfd, old_path, from_rp)) return error;
    if (int error = read_path(new_dirfd, new_path, to_rp)) return error;
    auto from = host_location(from_rp.path);
    auto to = host_location(to_rp.path);
    Stat st;
    if (int found = host_status(from_rp, from, st)) return found;
    // ".", ".." and "/" name no entry that could move or be replaced.
    auto names_entry = [](Last last) { return last == Last::name || last == Last::name_slash; };
    if (!names_entry(from_rp.last)) return -L_EBUSY;
    if (!names_entry(to_rp.last)) return flags == rename_noreplace ? -L_EEXIST : -L_EBUSY;
    if (to_rp.must_be_folder() && !st.is_dir) return -L_ENOTDIR;
    if (!to) return -L_ENOENT;
    // The three folders are the guest's mount points: they never move.
    if (from->below.empty() || to->below.empty()) return -L_EBUSY;
    const host::RenameMode mode = flags == rename_noreplace  ? host::RenameMode::no_replace
                                  : flags == rename_exchange ? host::RenameMode::exchange
                                                             : host::RenameMode::replace;
    int r = host::rename_beneath(from->folder, from->below, to->folder, to->below, mode);
    return r == 0 ? 0 : -host_errno(-r);
}

std::int64_t readlinkat(int dirfd, std::uint32_t path, std::uint32_t buffer, std::uint32_t size) {
    ResolvedPath rp;
    if (int error = read_path(dirfd, path, rp)) return error;
    if (rp.path == "/proc/self/exe" && rp.last == Last::name) {
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, program_path.size()));
        if (!cpu::copy_to_guest(buffer, program_path.data(), n)) return -L_EFAULT;
        return n;
    }
    // The guest file system shows no other link: what is there is no link
    // (-22), what is not there gives the reason.
    Stat st;
    int found = path_status(rp, st, false);
    return found != 0 ? found : -L_EINVAL;
}

namespace {

int change_folder(const ResolvedPath& rp) {
    Stat st;
    if (int found = path_status(rp, st)) return found;
    if (!st.is_dir) return -L_ENOTDIR;
    std::lock_guard lock(fs_mutex);
    cwd = rp.path;
    return 0;
}

}  // namespace

int chdir(std::uint32_t path) {
    ResolvedPath rp;
    if (int error = read_path(at_fdcwd, path, rp)) return error;
    return change_folder(rp);
}

int chdir(std::string_view path) {
    ResolvedPath rp;
    if (int error = resolve(at_fdcwd, path, rp)) return error;
    return change_folder(rp);
}

}  // namespace gfs
