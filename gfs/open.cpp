// Opening guest paths: emulated devices, folder listings and host files.
#include <memory>

#include "core/guest_text.h"
#include "gfs/listing.h"
#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

namespace {

constexpr std::int32_t l_o_creat = 0x40, l_o_excl = 0x80, l_o_trunc = 0x200, l_o_append = 0x400,
                       l_o_directory = 0x4000;

// The access modes 0..3; 3 opens for reading only.
constexpr host::FileAccess access_of[4] = {host::FileAccess::read, host::FileAccess::write,
                                           host::FileAccess::read_write, host::FileAccess::read};

struct FlagRow {
    std::int32_t guest;
    bool host::OpenMode::*host;
};
// No other guest flag reaches the host; all of them stay in File::flags.
// O_EXCL goes along so that two threads creating one path cannot both win.
constexpr FlagRow flag_rows[] = {
    {l_o_creat, &host::OpenMode::create},
    {l_o_excl, &host::OpenMode::exclusive},
    {l_o_trunc, &host::OpenMode::truncate},
    {l_o_append, &host::OpenMode::append},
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

}  // namespace

int openat(int dirfd, std::uint32_t path, std::int32_t flags) {
    auto text = guest_text_copy(path);
    if (!text) return -L_EFAULT;
    std::string p = resolve(dirfd, *text);
    if (auto kind = special_kind(p)) return install(std::make_shared<File>(*kind, -1, p, flags), 0);
    if (in_pseudo_tree(p)) return -L_ENOENT;

    auto where = host_location(p);
    Stat st;
    bool exists = host_stat(where, st);
    if (exists && st.is_dir) {
        if (flags & 3) return -L_EISDIR;
        auto listing = take_listing(p, *where);
        return install(std::make_shared<File>(File::Kind::Directory, -1, p, flags, std::move(listing)), 0);
    }
    if (flags & l_o_directory) return exists ? -L_ENOTDIR : -L_ENOENT;
    if (!exists && !(flags & l_o_creat)) return -L_ENOENT;
    if (exists && (flags & l_o_creat) && (flags & l_o_excl)) return -L_EEXIST;
    if (!where) return -L_ENOENT;
    int fd = host::open_beneath(where->folder, where->below, host_mode(flags));
    if (fd < 0) return -host_errno(-fd);
    return install(std::make_shared<File>(File::Kind::Host, fd, p, flags), 0);
}

}  // namespace gfs
