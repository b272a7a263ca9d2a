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

#include <atomic>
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

// One open file description, shared by every descriptor that refers to it
// (dup and its kin give the same File, as they give the same description on
// Linux). Everything but the listing position and the status flags is fixed
// once it is in the table.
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

    // O_APPEND and O_NONBLOCK as they stand: from the open flags, then as
    // F_SETFL and FIONBIO set them. Changed under status_mutex, together
    // with the host descriptor's own.
    std::atomic<std::int32_t> status;
    std::mutex status_mutex;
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
//
// Numbers are below the descriptor limit, and each new descriptor gets the
// lowest free one (at or above a given number for F_DUPFD). FD_CLOEXEC
// belongs to the descriptor; the status flags to the File that duplicates
// share. No program is ever executed, so FD_CLOEXEC is only kept.

// RLIMIT_NOFILE as the guest sees it: 1024, at most 4096, after init.
struct DescriptorLimit {
    std::uint64_t current = 1024, maximum = 4096;
};
DescriptorLimit descriptor_limit();
// -22 when current exceeds maximum, -1 (EPERM) when maximum would rise;
// descriptors already open at or above the new limit stay open.
int set_descriptor_limit(const DescriptorLimit& limit);

int openat(int dirfd, std::uint32_t path, std::int32_t flags);
int close(int fd);
bool is_open(int fd);
// Puts the file at the lowest free descriptor at or above min_fd (0 or
// more), -24 (EMFILE) when every one below the limit is taken.
int install(std::shared_ptr<File> file, int min_fd, bool close_on_exec = false);
// F_DUPFD: -22 for a min_fd below 0 or at the limit or above.
int dup(int fd, int min_fd, bool close_on_exec = false);
// The new descriptor has FD_CLOEXEC clear; -9 for new_fd below 0 or at the
// limit or above.
int dup2(int old_fd, int new_fd);
// As dup2, but old_fd equal to new_fd and flags other than O_CLOEXEC give
// -22, and O_CLOEXEC sets FD_CLOEXEC.
int dup3(int old_fd, int new_fd, std::int32_t flags);
// F_GETFL: the access mode, the status flags as they stand and the other
// open flags that Linux keeps (all but O_CREAT, O_EXCL, O_NOCTTY, O_TRUNC and
// O_CLOEXEC).
std::int64_t get_flags(int fd);
// fcntl: F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL and F_SETFL
// (which changes O_APPEND and O_NONBLOCK only). Other commands (locks,
// owners, signals, leases) give 0 and keep nothing: there is no other
// process. -9 for a descriptor that is not open, whatever the command.
std::int64_t fcntl(int fd, std::int32_t command, std::uint32_t arg);
// ioctl: FIONBIO (the int at arg), FIOCLEX and FIONCLEX; every other request
// gives -25 (ENOTTY): no descriptor is a terminal. -9 when fd is not open.
int ioctl(int fd, std::uint32_t request, std::uint32_t arg);

// poll over `count` entries of the Linux pollfd layout at `fds` (fd i32,
// events i16, revents i16). Regular files, folders and devices are ready
// for reading and writing, descriptor 0 for reading and 1 and 2 for writing;
// host files are as the host reports them where it can tell. A descriptor
// that is not open gives POLLNVAL, a negative one nothing. With nothing
// ready, waits up to timeout_ns (negative: without end; 0: not at all).
// Gives the number of entries with non-zero revents, -22 for a count above
// the descriptor limit, -14 for an array that is not wholly mapped. When
// `remaining_ns` is given it receives what is left of the timeout.
std::int64_t poll(std::uint32_t fds, std::uint32_t count, std::int64_t timeout_ns,
                  std::int64_t* remaining_ns = nullptr);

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

// A time as utimensat takes it: nsec may be utime_now or utime_omit.
struct GuestTime {
    std::int64_t sec = 0, nsec = 0;
};
inline constexpr std::int64_t utime_now = (1 << 30) - 1, utime_omit = (1 << 30) - 2;
// utimensat: access and modification times (null: both now) of the path, or
// of dirfd itself when path is 0. Path and descriptor look-ups fail as for
// the other path calls (-2, -9, -20); a device or standard descriptor
// succeeds without effect. Flags: AT_SYMLINK_NOFOLLOW (links are resolved
// inside the folders anyway) and AT_EMPTY_PATH; others give -22.
int utimensat(int dirfd, std::uint32_t path, const GuestTime* times, std::int32_t flags);

// ---- Changing the tree ----------------------------------------------------

int mkdirat(int dirfd, std::uint32_t path);
int unlinkat(int dirfd, std::uint32_t path, bool remove_dir);
// flags: 0, rename_noreplace or rename_exchange; anything else gives -22.
int renameat(int old_dirfd, std::uint32_t old_path, int new_dirfd, std::uint32_t new_path, std::uint32_t flags = 0);
std::int64_t readlinkat(int dirfd, std::uint32_t path, std::uint32_t buffer, std::uint32_t size);

}  // namespace gfs
