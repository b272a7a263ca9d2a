// The guest file system: the game's Linux file tree laid over three host
// folders (the guest root, /home for the saves, /tmp), with a descriptor
// table, emulated device files and folder listings.
//
// Operations return a count, a descriptor, a position or 0, or a negated
// Linux errno. Paths and buffers are guest addresses (0 is a null pointer);
// a path whose bytes run into unmapped guest memory and a buffer that is not
// mapped over its whole length give -14 (EFAULT) before anything is done.
// Every path argument is then read as Linux reads one (see resolve): an
// empty path names nothing, a relative one needs an open folder descriptor
// (or at_fdcwd), and the way the text ends can ask for a folder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"

namespace gfs {

inline constexpr int at_fdcwd = -100;
// Linux's limits: a path text of path_max bytes or more, or one name in it
// longer than name_max bytes, is too long.
inline constexpr std::size_t path_max = 4096, name_max = 255;
// renameat2's flags (RENAME_NOREPLACE, RENAME_EXCHANGE).
inline constexpr std::uint32_t rename_noreplace = 1, rename_exchange = 2;

// One listing entry of a folder opened as a descriptor.
struct DirEntry {
    std::string name;  // UTF-8
    bool is_dir = false;
    std::uint64_t ino = 0;
};

// The status record that the stat operations fill.
struct Stat {
    std::uint8_t is_dir = 0;
    std::uint8_t is_char_device = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    std::int64_t mtime = 0;  // whole seconds since 1970-01-01 00:00 UTC
};

// One open file description, shared by every descriptor that refers to it.
// Everything but the listing position is fixed once it is in the table.
class File {
public:
    enum class Kind : std::int32_t { Host = 0, Directory = 1, Null = 2, Random = 3, Stdout = 4, Stderr = 5, Stdin = 6 };

    File(Kind kind, int host_fd, std::string path, std::int32_t flags, std::vector<DirEntry> entries = {});
    ~File();  // closes host_fd
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const Kind kind;
    const int host_fd;            // -1 for every kind but Host
    const std::string path;       // the resolved guest path; empty for 0, 1 and 2
    const std::int32_t flags;     // the guest's open flags as it passed them
    const std::vector<DirEntry> entries;  // Directory only: taken at open

    // Directory only: index of the next listing entry, under listing_mutex.
    std::uint64_t pos = 0;
    std::mutex listing_mutex;
};

// ---- Set-up, current folder, paths ---------------------------------------

// Stores the three host folders, creates home and tmp (with their parents;
// failures are ignored) and opens descriptors 0, 1 and 2. Called once before
// any guest thread runs.
void init(const host::Path& root, const host::Path& home, const host::Path& tmp);

std::string getcwd();
int chdir(std::uint32_t path);
int chdir(std::string_view path);  // a host text, for start-up

// A path argument resolved, and how its text ended. Linux reads a text that
// ends in '/' after a name, in "." or "..", or that is "/" alone, as naming a
// folder: such a path must be one, and no file is created through it.
struct ResolvedPath {
    enum class Last { name, name_slash, dot, dot_dot, root };
    std::string path;  // absolute and lexical, as lexical_path makes it
    Last last = Last::name;
    bool must_be_folder() const { return last != Last::name; }
};

// Resolves `text` from the folder of dirfd (at_fdcwd: the current folder),
// lexically: nothing is looked up on the host and no link is followed. An
// absolute text ignores dirfd. 0, or in Linux's order: -36 (ENAMETOOLONG)
// for a text of path_max bytes or more, -2 (ENOENT) for an empty text,
// -9 (EBADF) for a relative text with a descriptor that is not open, -20
// (ENOTDIR) with one that is not a folder, -36 for a name over name_max.
int resolve(int dirfd, std::string_view text, ResolvedPath& out);
// True when path is prefix or begins with prefix and '/'; then `rest` gets
// what follows that '/'.
bool starts_with_dir(std::string_view path, std::string_view prefix, std::string& rest);
// The host path of an absolute guest path. The path is read as if the guest
// tree were a chroot: ".." never climbs out of the folder it lands in. Empty
// when the path holds a name the host cannot keep inside its folder.
host::Path host_path(std::string_view guest_path);

// FNV-1a 64 of the path's bytes, its two halves XORed into 32 bits, then
// OR 1: odd, never 0, and small enough for a 32-bit ino_t.
std::uint64_t inode_of(std::string_view path);
// The kind of an emulated device path, nullopt for any other path.
std::optional<File::Kind> special_kind(std::string_view path);
// Linux errno of a host error number (see host/files.h).
int host_errno(int host_error);

// ---- Descriptors ----------------------------------------------------------

int openat(int dirfd, std::uint32_t path, std::int32_t flags);
int close(int fd);
bool is_open(int fd);
// Puts the file at the lowest free descriptor not below max(min_fd, 0).
int install(std::shared_ptr<File> file, int min_fd);
int dup(int fd, int min_fd);
int dup2(int old_fd, int new_fd);
std::int64_t get_flags(int fd);

// ---- Reading, writing, status ---------------------------------------------

std::int64_t read(int fd, std::uint32_t buffer, std::uint32_t count);
std::int64_t write(int fd, std::uint32_t buffer, std::uint32_t count);
// Reads at offset; the descriptor's position is the same afterwards.
std::int64_t pread(int fd, std::uint32_t buffer, std::uint32_t count, std::uint64_t offset);
std::int64_t lseek(int fd, std::int64_t offset, int whence);
std::int64_t getdents64(int fd, std::uint32_t buffer, std::uint32_t size);
int fstat(int fd, Stat& out);
int fstatat(int dirfd, std::uint32_t path, Stat& out, bool empty_path);
int faccessat(int dirfd, std::uint32_t path);
int ftruncate(int fd, std::uint64_t length);
int fsync(int fd);

// ---- Changing the tree ----------------------------------------------------

int mkdirat(int dirfd, std::uint32_t path);
int unlinkat(int dirfd, std::uint32_t path, bool remove_dir);
// flags: 0, rename_noreplace or rename_exchange; anything else gives -22.
int renameat(int old_dirfd, std::uint32_t old_path, int new_dirfd, std::uint32_t new_path, std::uint32_t flags = 0);
std::int64_t readlinkat(int dirfd, std::uint32_t path, std::uint32_t buffer, std::uint32_t size);

}  // namespace gfs
