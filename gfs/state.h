// The guest file system's own state and helpers: the process-wide state, the
// host side of guest paths and the reading of guest arguments. Beyond gfs,
// only code that must open guest files on the host directly (the ELF loader)
// uses host_location, so that it stays beneath the guest folders too.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/guest_errno.h"
#include "gfs/gfs.h"
#include "host/platform.h"

namespace gfs {

// Linux open flags that the guest file system looks at.
inline constexpr std::int32_t l_o_accmode = 3, l_o_creat = 0x40, l_o_excl = 0x80, l_o_noctty = 0x100,
                              l_o_trunc = 0x200, l_o_append = 0x400, l_o_nonblock = 0x800, l_o_directory = 0x4000,
                              l_o_cloexec = 0x80000;
// The status flags that F_SETFL and FIONBIO change.
inline constexpr std::int32_t l_status_flags = l_o_append | l_o_nonblock;

// One descriptor number of the table.
struct Descriptor {
    std::shared_ptr<File> file;  // null: free, or reserved while an open finishes
    bool reserved = false;
    bool close_on_exec = false;
};

// The descriptor table: numbers from 0 up, each free, reserved or open. The
// lowest free number at or above a given one is found in logarithmic time:
// the free numbers below the highest ever used are kept in order, and every
// number above it is free.
class DescriptorTable {
public:
    void clear();
    // The descriptor at fd when it is open; null when it is free or reserved.
    Descriptor* open_at(int fd);
    bool reserved_at(int fd) const;
    // The lowest free number at or above `from` and below `limit`, marked
    // reserved; -1 when there is none.
    int reserve(int from, int limit);
    // Opens fd, which is reserved or free, with the file.
    void put(int fd, std::shared_ptr<File> file, bool close_on_exec);
    // Frees fd and hands back its file (null when it was not open).
    std::shared_ptr<File> release(int fd);

private:
    void take(int fd);  // fd leaves the free numbers

    std::vector<Descriptor> slots_;
    std::set<int> free_;  // free numbers below slots_.size()
};

extern host::Path root_dir, home_dir, tmp_dir;
// fs_mutex guards fd_table, the descriptor limit and cwd, nothing else. It is
// recursive because the descriptor replacement holds it across calls that
// take it again.
extern std::recursive_mutex fs_mutex;
extern DescriptorTable fd_table;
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

// An open takes its number before it touches the host, so that a full table
// fails it with -24 before a file is created: reserve_descriptor gives the
// lowest free number (or -24), which no other open or dup2 takes until
// fill_descriptor opens it (and returns it) or cancel_descriptor frees it.
int reserve_descriptor();
int fill_descriptor(int fd, std::shared_ptr<File> file, bool close_on_exec);
void cancel_descriptor(int fd);

// Resolves a path argument as the Linux path calls do: -9 for a relative
// path from a descriptor that is not open, -20 from one that is no folder,
// else 0 and the resolved path in `out`.
int resolve_checked(int dirfd, std::string_view path, std::string& out);
// True for paths below /proc and /sys, which the guest file system does not
// serve.
bool in_kernel_tree(std::string_view path);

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
