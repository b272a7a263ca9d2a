// The guest file system's own state and helpers: the process-wide state, the
// host side of guest paths and the reading of guest arguments. Beyond gfs,
// only code that must open guest files on the host directly (the ELF loader)
// uses host_location, so that it stays beneath the guest folders too.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guest_errno.h"
#include "gfs/gfs.h"
#include "host/platform.h"

namespace gfs {

extern host::Path root_dir, home_dir, tmp_dir;
// fs_mutex guards fd_table and cwd, nothing else. It is recursive because the
// descriptor replacement holds it across calls that take it again.
extern std::recursive_mutex fs_mutex;
extern std::map<int, std::shared_ptr<File>> fd_table;
extern std::string cwd;

// The lexical absolute form of a path: no empty, "." or ".." component, no
// trailing '/'; ".." at the top is dropped.
std::string lexical_path(std::string_view text);

// Removes fd from the table and hands back its file (null when fd was not
// open), so that the caller can let it go after releasing fs_mutex, which it
// holds for this call.
std::shared_ptr<File> erase(int fd);
// The file behind fd, taken under fs_mutex; null when fd is not open.
std::shared_ptr<File> lookup(int fd);

// Where a guest path lies on the host: one of the three folders and a
// relative path below it (empty: the folder itself).
struct HostLocation {
    host::Path folder;
    host::Path below;
};
// Nullopt when a name of the path cannot stay inside its folder on the host.
std::optional<HostLocation> host_location(std::string_view guest_path);
// 0 when something is there, filling is_dir, size (4096 for a folder) and
// mtime only; else -2 (nothing there, also when the host cannot tell), -20
// (a component on the way is no folder), -13 (the host refuses to look) or
// -36 (a name the host finds too long). With follow_last false a link in the
// last place counts itself.
int host_status(const std::optional<HostLocation>& where, Stat& st, bool follow_last = true);
// host_status of a resolved path, with the ending of its text read as Linux
// reads it: something that is not a folder where one is asked for gives -20.
int host_status(const ResolvedPath& path, const std::optional<HostLocation>& where, Stat& st,
                bool follow_last = true);
// host_status of the folder that holds the last name of an absolute guest
// path ("/" for a name at the top).
int parent_status(const std::string& path, Stat& st);

// The text of a guest path argument: 0, -14 (EFAULT) when it cannot be read,
// or -36 when no NUL comes within path_max bytes.
int read_path_text(std::uint32_t address, std::string& text);
// read_path_text, then resolve.
int read_path(int dirfd, std::uint32_t address, ResolvedPath& out);

// Host pointer of a guest buffer mapped over all its `length` bytes; null
// when any of its pages is not mapped. A length of 0 needs no mapping. Only
// for host read and write calls, which the host kernel refuses with EFAULT
// should another thread unmap the buffer meanwhile; the runtime's own copies
// go through core/guest_access.h.
std::uint8_t* guest_buffer(std::uint32_t address, std::uint32_t length);

}  // namespace gfs
