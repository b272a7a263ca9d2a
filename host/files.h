// Host files for the guest file system: descriptors, and paths that always
// stay beneath a given folder.
//
// Every call that takes a path takes it as a folder and a relative path below
// it (empty: the folder itself). Resolution never leaves the folder: a ".."
// stops at the folder, and a symbolic link is followed as if the folder were
// the file system's root, so an absolute or escaping link still lands inside.
//
// Failures are negative error numbers in the C runtime's classic numbering,
// which every host maps its own codes onto: 1 not permitted, 2 no such entry,
// 5 input/output error, 9 bad descriptor, 11 would block, 13 access denied,
// 14 bad address (a buffer the host could not reach), 17 already exists,
// 18 not on the same device, 20 not a folder, 21 is a folder, 22 invalid
// argument, 24 too many open files, 28 no space left, 30 a read-only file
// system. The classic numbers
// have none for two that the guest must tell apart, so these two are numbers
// of our own: 36 a name too long, 39 a folder not empty. Other codes come as
// 5.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"

namespace host {

namespace file_error {
inline constexpr int not_permitted = 1, not_found = 2, io = 5, bad_descriptor = 9, would_block = 11, access = 13,
                     bad_address = 14, exists = 17, cross_device = 18, not_folder = 20, is_folder = 21, invalid = 22,
                     too_many_open = 24, no_space = 28, read_only = 30;
inline constexpr int name_too_long = 36, not_empty = 39;
}

enum class FileAccess { read, write, read_write };

struct OpenMode {
    FileAccess access = FileAccess::read;
    bool create = false;     // create the file when it is missing
    bool exclusive = false;  // with create: fail when it exists
    bool truncate = false;
    bool append = false;
    bool nonblocking = false;  // reads and writes that would wait fail with 11 instead
};

// What a status query tells. mtime is in whole seconds since 1970-01-01 UTC,
// truncated toward zero; absent when the host cannot tell it.
struct FileInfo {
    bool is_folder = false;
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime;
};

// One of the two times of a file to set: the present time, the time the file
// has (left alone), or a given time since 1970-01-01 00:00 UTC.
struct FileTime {
    enum class Set { now, keep, to } set = Set::now;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // below 1,000,000,000
};

struct FileTimes {
    FileTime access, modification;
};

// What a descriptor can do without waiting.
struct Readiness {
    bool readable = false, writable = false, error = false, hung_up = false;
};

// One descriptor of a readiness query: what the caller waits for, and the
// answer.
struct ReadinessQuery {
    int fd = -1;
    bool read = false, write = false;
    Readiness ready;
};

struct FolderEntry {
    std::string name;  // UTF-8
    bool is_folder = false;
};

// True when the host reads `name` as one ordinary entry of a folder: not
// empty, not a reference to the folder or its parent, no separator, no drive
// or device name of the host's own.
bool is_plain_name(std::string_view name);

// Creates `path` and every missing folder above it; false when it fails.
bool make_folders(const Path& path);
// True when `path` is a folder, following links.
bool is_folder(const Path& path);
// Creates `path` and every missing folder above it, and checks that files
// can be made in it: one is made and removed. 0, or the error: not_folder
// when a file is in the way.
int make_writable_folder(const Path& path);
// True when something (a file, a folder, a link) is at `path`. A path that
// cannot be examined counts as absent.
bool path_exists(const Path& path);
// What make_private_folder found at its path.
enum class PrivateFolder { ready, link, not_folder, other_owner, failed };
// Makes `path` a folder that only this user may enter: mode 0700 on Linux;
// on Windows the user is its owner and the only one granted access (full
// control, inherited by its entries, none inherited from the folder above).
// A missing one is created, with any missing folders above it (those with
// the usual permissions). An existing one is taken only when it is a folder
// itself, not a link, and belongs to this user (on Windows, for an elevated
// process, also to the Administrators group); its access is then set as for
// a new one. Its entries are taken as they are. Anything else is refused and
// left alone.
PrivateFolder make_private_folder(const Path& path);
// Opens a text file for writing, truncated; null when it cannot be opened.
std::FILE* open_text_for_writing(const Path& path);

// ---- Paths beneath a folder ----------------------------------------------

// Opens a file (never a folder) and returns its descriptor. New files get
// read and write permission for their owner only. Descriptors are not
// inherited by child processes.
int open_beneath(const Path& folder, const Path& below, const OpenMode& mode);
// Status of what the path names, following links; with follow_last false a
// link in the last place is described itself. 0, or the error that stopped
// the look-up: not_found when nothing is there, not_folder when a component
// on the way is no folder, access when the host refuses to look.
int path_info_beneath(const Path& folder, const Path& below, FileInfo& info, bool follow_last = true);
// The entries of a folder in the host's own order, without "." and "..";
// is_folder follows links (and is false when it cannot be told). Nullopt
// when the folder cannot be read.
std::optional<std::vector<FolderEntry>> list_folder_beneath(const Path& folder, const Path& below);
// The last three act on the last component of `below` itself (a link is
// made, removed or renamed, not its target). `below` must not be empty.
int make_folder_beneath(const Path& folder, const Path& below);
// Removes a file, or with `is_folder` an empty folder.
int remove_beneath(const Path& folder, const Path& below, bool is_folder);
// replace: an existing target is replaced, as the host's rename does.
// no_replace: an existing target makes the rename fail with `exists`, decided
// by the host in the same step as the rename. exchange: the two, both of
// which must exist, swap places in one step. A mode that the host or its file
// system cannot carry out in one step fails with `invalid` (an exchange only
// once both names were found: a missing one gives its look-up error first).
enum class RenameMode { replace, no_replace, exchange };
int rename_beneath(const Path& from_folder, const Path& from_below, const Path& to_folder, const Path& to_below,
                   RenameMode mode = RenameMode::replace);
// Sets the times of what the path names, following links. A host that keeps
// no such times only checks that something is there.
int set_times_beneath(const Path& folder, const Path& below, const FileTimes& times);

// ---- Open descriptors -----------------------------------------------------

std::int64_t read_file(int fd, void* buffer, std::uint32_t count);
std::int64_t write_file(int fd, const void* buffer, std::uint32_t count);
// Reads at `offset` without using or moving the descriptor's position.
std::int64_t read_file_at(int fd, void* buffer, std::uint32_t count, std::uint64_t offset);
// whence: 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position.
std::int64_t seek_file(int fd, std::int64_t offset, int whence);
std::optional<FileInfo> file_info(int fd);
int set_file_size(int fd, std::uint64_t size);
int flush_file(int fd);
// Makes writes append (or not) and reads and writes that would wait fail
// with 11 (or wait).
int set_file_status(int fd, bool append, bool nonblocking);
// Sets the times of an open file, as set_times_beneath does.
int set_file_times(int fd, const FileTimes& times);
// Fills `ready` of every query and returns true; when none is ready for what
// it waits for (or has an error or a hang-up to report), first waits up to
// timeout_ns (negative: without a limit) for one to become so. False, with
// no wait, when the host cannot tell: the caller then takes every descriptor
// as ready.
bool query_readiness(std::vector<ReadinessQuery>& queries, std::int64_t timeout_ns);
void close_file(int fd);

// Tests only: resolve paths beneath folders with the fallback used where the
// host has no resolution confined to a folder of its own.
void force_fallback_resolution(bool on);

}  // namespace host
