// Opening guest paths: emulated devices, folder listings and host files.
#include <memory>

#include "gfs/listing.h"
#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

namespace {

// The access modes 0..3; 3 opens for reading only.
constexpr host::FileAccess access_of[4] = {host::FileAccess::read, host::FileAccess::write,
                                           host::FileAccess::read_write, host::FileAccess::read};

struct FlagRow {
    std::int32_t guest;
    bool host::OpenMode::*host;
};
// No other guest flag reaches the host; all of them stay in File::flags.
// O_EXCL goes along so that two threads creating one path cannot both win;
// O_NONBLOCK so that a FIFO answers as the guest asked.
constexpr FlagRow flag_rows[] = {
    {l_o_creat, &host::OpenMode::create},
    {l_o_excl, &host::OpenMode::exclusive},
    {l_o_trunc, &host::OpenMode::truncate},
    {l_o_append, &host::OpenMode::append},
    {l_o_nonblock, &host::OpenMode::nonblocking},
};

host::OpenMode host_mode(std::int32_t flags) {
    host::OpenMode mode;
    mode.access = access_of[flags & 3];
    for (const auto& row : flag_rows) mode.*row.host = (flags & row.guest) != 0;
    return mode;
}

bool in_pseudo_tree(std::string_view path) {
    for (std::string_view prefix : {"/proc/", "/sys/", "/dev/"})
        if (path.substr(0, prefix.size()) == prefix) return true;
    return false;
}

// Linux's open with O_CREAT of a text that asks for a folder: nothing is
// created. A trailing '/' after a name gives -21 once the folder above it is
// found; "." or ".." (or "/") name a folder that must exist.
int create_through_folder_name(const ResolvedPath& rp, std::int32_t flags) {
    Stat st;
    if (rp.last != ResolvedPath::Last::name_slash) {
        if (int r = host_status(rp, host_location(rp.path), st)) return r;
        return (flags & l_o_excl) ? -L_EEXIST : -L_EISDIR;
    }
    if (int r = parent_status(rp.path, st)) return r;
    return st.is_dir ? -L_EISDIR : -L_ENOTDIR;
}

// The open itself, made once a descriptor number is reserved for it: the
// new File, or null with the error in `error`.
std::shared_ptr<File> open_file(const ResolvedPath& rp, std::int32_t flags, int& error) {
    const std::string& p = rp.path;
    if (auto kind = special_kind(p)) {
        if (rp.must_be_folder()) {
            error = -L_ENOTDIR;
            return nullptr;
        }
        return std::make_shared<File>(*kind, -1, p, flags);
    }
    error = -L_ENOENT;
    if (in_pseudo_tree(p)) return nullptr;

    const bool create = (flags & l_o_creat) != 0;
    if (create && rp.must_be_folder()) {
        error = create_through_folder_name(rp, flags);
        return nullptr;
    }
    auto where = host_location(p);
    Stat st;
    if (int found = host_status(rp, where, st); found == 0) {
        if (create && (flags & l_o_excl)) {
            error = -L_EEXIST;
            return nullptr;
        }
        if (st.is_dir) {
            // A folder opens for reading only, and never with O_CREAT.
            if (create || (flags & l_o_accmode)) {
                error = -L_EISDIR;
                return nullptr;
            }
            auto listing = take_listing(p, *where);
            return std::make_shared<File>(File::Kind::Directory, -1, p, flags, std::move(listing));
        }
        if (flags & l_o_directory) {
            error = -L_ENOTDIR;
            return nullptr;
        }
    } else if (found != -L_ENOENT || !create || (flags & l_o_directory)) {
        error = found;
        return nullptr;
    }
    if (!where) return nullptr;
    int host_fd = host::open_beneath(where->folder, where->below, host_mode(flags));
    if (host_fd < 0) {
        error = -host_errno(-host_fd);
        return nullptr;
    }
    return std::make_shared<File>(File::Kind::Host, host_fd, p, flags);
}

}  // namespace

int openat(int dirfd, std::uint32_t path, std::int32_t flags) {
    ResolvedPath rp;
    if (int error = read_path(dirfd, path, rp)) return error;
    int fd = reserve_descriptor();
    if (fd < 0) return fd;
    int error = 0;
    auto file = open_file(rp, flags, error);
    if (!file) {
        cancel_descriptor(fd);
        return error;
    }
    return fill_descriptor(fd, std::move(file), (flags & l_o_cloexec) != 0);
}

}  // namespace gfs
