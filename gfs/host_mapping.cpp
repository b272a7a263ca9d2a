// From guest paths to host paths beneath the three folders, the status of a
// host path, and host error numbers as Linux ones.
#include <array>

#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

std::optional<HostLocation> host_location(std::string_view guest_path) {
    // Read as a chroot: a ".." can only climb within the guest tree, so the
    // folder chosen below is the one the path really lies in.
    std::string path = lexical_path(guest_path);
    std::string rest;
    HostLocation where;
    if (starts_with_dir(path, "/home", rest)) {
        where.folder = home_dir;
    } else if (starts_with_dir(path, "/tmp", rest)) {
        where.folder = tmp_dir;
    } else {
        where.folder = root_dir;
        rest = path.substr(1);
    }
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t end = std::min(rest.find('/', start), rest.size());
        std::string_view name = std::string_view(rest).substr(start, end - start);
        if (!host::is_plain_name(name)) return std::nullopt;
        where.below /= host::path_from_utf8(name);
        start = end + 1;
    }
    return where;
}

host::Path host_path(std::string_view guest_path) {
    auto where = host_location(guest_path);
    if (!where) return {};
    return where->below.empty() ? where->folder : where->folder / where->below;
}

int host_status(const std::optional<HostLocation>& where, Stat& st, bool follow_last) {
    if (!where) return -L_ENOENT;
    host::FileInfo info;
    if (int r = host::path_info_beneath(where->folder, where->below, info, follow_last); r < 0) {
        // The reasons a Linux look-up gives too; any other failure means
        // that nothing can be found there.
        switch (-r) {
            case host::file_error::not_folder: return -L_ENOTDIR;
            case host::file_error::access: return -L_EACCES;
            case host::file_error::name_too_long: return -L_ENAMETOOLONG;
            case host::file_error::too_many_open: return -L_EMFILE;
            default: return -L_ENOENT;
        }
    }
    st.is_dir = info.is_folder;
    st.size = info.is_folder ? 4096 : info.size;
    if (info.mtime) st.mtime = *info.mtime;
    return 0;
}

int host_status(const ResolvedPath& path, const std::optional<HostLocation>& where, Stat& st, bool follow_last) {
    if (int r = host_status(where, st, follow_last)) return r;
    return path.must_be_folder() && !st.is_dir ? -L_ENOTDIR : 0;
}

int parent_status(const std::string& path, Stat& st) {
    std::string parent = path.substr(0, path.rfind('/'));
    return host_status(host_location(parent.empty() ? "/" : parent), st);
}

int host_errno(int host_error) {
    // Host numbers 1..28 and the two of host/files.h's own; everything else
    // is an input/output error. A host call that could not reach a guest
    // buffer (14) is the guest's EFAULT: another thread unmapped the buffer
    // after it was checked.
    if (host_error == host::file_error::name_too_long) return L_ENAMETOOLONG;
    if (host_error == host::file_error::not_empty) return L_ENOTEMPTY;
    static constexpr std::array<std::uint8_t, 28> linux_of = {
        1,                    // 1 not permitted
        2,                    // 2 no such entry
        5, 5, 5, 5, 5, 5, 5,  // 3..9
        5,                    // 10
        11,                   // 11 would block
        5,                    // 12
        13,                   // 13 access denied
        14,                   // 14 bad address
        5, 5,                 // 15, 16
        17,                   // 17 exists
        18,                   // 18 not on the same device
        5,                    // 19
        20, 21, 22,           // 20 not a folder, 21 a folder, 22 invalid
        5,                    // 23
        24,                   // 24 too many open files
        5, 5, 5,              // 25..27
        28,                   // 28 no space left
    };
    if (host_error < 1 || host_error > 28) return 5;
    return linux_of[host_error - 1];
}

}  // namespace gfs
