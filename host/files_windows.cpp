// Host files on Windows.
//
// Paths beneath a folder: Windows has no resolution confined to a folder, so
// the path is walked one component at a time, each opened relative to the
// handle of the folder before it (NtCreateFile with a root handle), without
// following reparse points. A symbolic link met on the way is read and its
// target spliced into the rest of the path, as if the folder were the root;
// a link or junction whose target lies outside the folder leaves nothing to
// be found. Every handle is opened with FILE_SHARE_DELETE, so that an open
// file can be removed or renamed, as guest programs expect of Linux.
//
// wine shows a Unix symbolic link as the file it points to, never as a
// reparse point, and follows it in every open. There the name of each handle
// opened on the way (which wine gives as the target's own path) is checked
// against its folder's name and the name asked for: a handle that lies
// elsewhere came through such a link, which is followed only when its target
// lies inside the root folder, as an absolute link inside is. What such a
// link names itself cannot be reached: a link is never removed or renamed
// (its target would be), one whose target is missing counts as missing, and
// a file is created only where nothing at all is in the way.
//
// Descriptors are the C runtime's, made from such a handle with
// _open_osfhandle and used with its low-level calls. A read at an offset
// saves and restores the position under a lock that every position-using
// call of this file takes for that descriptor, and appending writes go to
// the end under the same lock, so both can be switched after the open.
#include "host/files.h"
#include "host/handle_windows.h"

#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwctype>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc, PVOID apc_context,
                                               PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, int information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING mask, BOOLEAN restart);

namespace host {

namespace {

// NT status values that the classic numbers tell apart more finely than the
// Win32 codes they convert to.
constexpr NTSTATUS status_file_is_a_directory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS status_not_a_directory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS status_delete_pending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS status_object_name_invalid = static_cast<NTSTATUS>(0xC0000033);

// Information classes of NtSetInformationFile, by their documented values.
// The native call is used because it takes a new name relative to a folder
// handle as it is, where the Windows layer would make it a path of its own.
constexpr auto file_rename_information = static_cast<FILE_INFORMATION_CLASS>(10),
               file_disposition_information = static_cast<FILE_INFORMATION_CLASS>(13),
               file_disposition_information_ex = static_cast<FILE_INFORMATION_CLASS>(64),
               file_rename_information_ex = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr NTSTATUS status_invalid_parameter = static_cast<NTSTATUS>(0xC000000D),
                   status_not_implemented = static_cast<NTSTATUS>(0xC0000002),
                   status_invalid_info_class = static_cast<NTSTATUS>(0xC0000003),
                   status_not_supported = static_cast<NTSTATUS>(0xC00000BB);
bool unsupported(NTSTATUS s) {
    return s == status_invalid_parameter || s == status_not_implemented || s == status_invalid_info_class ||
           s == status_not_supported;
}
constexpr DWORD disposition_delete = 0x1, disposition_posix_semantics = 0x2, disposition_ignore_readonly = 0x10;
constexpr DWORD rename_replace_if_exists = 0x1, rename_posix_semantics = 0x2;

// The record of a rename: its first word is the flags of the newer form,
// or a byte that asks to replace an existing target in the older one.
struct RenameRecord {
    DWORD flags;
    HANDLE root_directory;
    DWORD name_length;
    wchar_t name[1];
};

// The folder-listing record that NtQueryDirectoryFile fills: the layout of
// FILE_FULL_DIR_INFO.
constexpr int file_full_directory_information = 2;

constexpr int max_links = 40;  // as many links in one resolution as Linux follows

constexpr NTSTATUS status_object_name_not_found = static_cast<NTSTATUS>(0xC0000034),
                   status_object_name_collision = static_cast<NTSTATUS>(0xC0000035);

// True under wine, whose ntdll names itself; there links are hidden (above).
bool links_hidden() {
    static const bool hidden = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return hidden;
}

int classic_of_win32(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_CANT_RESOLVE_FILENAME: return file_error::not_found;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CANT_ACCESS_FILE: return file_error::access;
        case ERROR_INVALID_HANDLE: return file_error::bad_descriptor;
        case ERROR_TOO_MANY_OPEN_FILES: return file_error::too_many_open;
        case ERROR_NOT_SAME_DEVICE: return file_error::cross_device;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL: return file_error::no_space;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return file_error::exists;
        case ERROR_INVALID_PARAMETER:
        case ERROR_NOT_A_REPARSE_POINT: return file_error::invalid;
        case ERROR_DIR_NOT_EMPTY: return file_error::not_empty;
        case ERROR_FILENAME_EXCED_RANGE: return file_error::name_too_long;
        case ERROR_DIRECTORY: return file_error::not_folder;
        case ERROR_NOACCESS:
        case ERROR_INVALID_USER_BUFFER: return file_error::bad_address;
        default: return file_error::io;
    }
}

int classic_of_status(NTSTATUS status) {
    switch (status) {
        case status_file_is_a_directory: return file_error::is_folder;
        case status_not_a_directory: return file_error::not_folder;
        case status_delete_pending:
        case status_object_name_invalid: return file_error::not_found;
        default: return classic_of_win32(RtlNtStatusToDosError(status));
    }
}

int last_error() { return -classic_of_win32(GetLastError()); }

// The C runtime's error numbers are the classic ones.
int classic_of_errno(int e) { return e >= 1 && e <= 34 ? e : file_error::io; }

std::deque<std::wstring> split_components(std::wstring_view path) {
    std::deque<std::wstring> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(L"/\\", start);
        if (end == std::wstring_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `name` (one component) in folder `dir` without following a reparse
// point; the status of the open.
NTSTATUS open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                       Handle& out) {
    UNICODE_STRING us;
    us.Buffer = const_cast<PWSTR>(name.c_str());
    us.Length = us.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    NTSTATUS status = NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share_all,
                                   disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
                                   nullptr, 0);
    if (status >= 0) out = Handle(h);
    return status;
}

struct Attributes {
    bool is_folder = false, is_link = false;
};

bool attributes_of(HANDLE h, Attributes& a) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
    a.is_folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Name surrogates are the reparse points that stand for another file:
    // symbolic links and junctions. Others (such as placeholders of files
    // kept elsewhere) are the file itself.
    a.is_link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
    return true;
}

// The reparse record of a link, as the file system keeps it.
struct ReparseRecord {
    ULONG tag;
    USHORT data_length, reserved;
    USHORT substitute_offset, substitute_length, print_offset, print_length;
    // Symbolic links have a flags word here; junctions start the names.
};
constexpr ULONG symlink_relative = 1;

// The target of the link open at `h`: a path relative to the link's folder,
// or (absolute) one naming a whole host path.
bool link_target(HANDLE h, std::wstring& target, bool& absolute) {
    alignas(8) static thread_local std::array<unsigned char, MAXIMUM_REPARSE_DATA_BUFFER_SIZE> buffer;
    DWORD got = 0;
    if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), buffer.size(), &got, nullptr))
        return false;
    if (got < sizeof(ReparseRecord)) return false;
    const auto* r = reinterpret_cast<const ReparseRecord*>(buffer.data());
    const unsigned char* names = buffer.data() + sizeof(ReparseRecord);
    if (r->tag == IO_REPARSE_TAG_SYMLINK) {
        ULONG flags;
        std::memcpy(&flags, names, sizeof flags);
        names += sizeof flags;
        absolute = (flags & symlink_relative) == 0;
    } else if (r->tag == IO_REPARSE_TAG_MOUNT_POINT) {
        absolute = true;
    } else {
        return false;  // a surrogate of a kind that names no path
    }
    if (names + r->substitute_offset + r->substitute_length > buffer.data() + got) return false;
    target.assign(reinterpret_cast<const wchar_t*>(names + r->substitute_offset), r->substitute_length / 2);
    return true;
}

std::wstring upper(std::wstring s) {
    if (!s.empty()) CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

// The host's own name of what `h` is open on, upper-cased for comparing
// (NT form, such as \??\Z:\A\B); empty when it cannot be had.
std::wstring name_of(HANDLE h) {
    alignas(8) static thread_local std::array<unsigned char, sizeof(UNICODE_STRING) + 65536> buffer;
    ULONG got = 0;
    if (NtQueryObject(h, static_cast<OBJECT_INFORMATION_CLASS>(1), buffer.data(), buffer.size(), &got) < 0) return {};
    const auto* us = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    return upper(std::wstring(us->Buffer, us->Length / sizeof(wchar_t)));
}

// Whether `h`, opened as `name` in the folder named `folder_name`, is that
// entry itself rather than what a hidden link points to.
bool is_entry_itself(const std::wstring& folder_name, const std::wstring& name, HANDLE h) {
    const std::wstring got = name_of(h);
    return !folder_name.empty() && got == folder_name + L"\\" + upper(name);
}

// A host path without its NT or long-path prefix.
std::wstring plain_path(std::wstring p) {
    for (const wchar_t* prefix : {L"\\??\\", L"\\\\?\\"})
        if (p.rfind(prefix, 0) == 0) return p.substr(4);
    return p;
}

// What a walk opens at its end.
struct Request {
    ACCESS_MASK access = FILE_READ_ATTRIBUTES;
    ULONG disposition = FILE_OPEN;  // FILE_OPEN, FILE_OPEN_IF or FILE_CREATE
    ULONG options = 0;              // FILE_DIRECTORY_FILE for a new folder
    bool follow_last = true;
};

class Walk {
public:
    // `folder` is the path the root was opened by.
    Walk(HANDLE root, const Path& folder) : root_(root), folder_(folder) {}

    // Opens `below` under the root as the request says; 0 or -error.
    int open(std::wstring_view below, const Request& req, Handle& out) {
        if (!links_hidden()) return open(below, req, out, Check::none);
        // Most paths hold no link: checked only at their end (and at the
        // folder a file is made in, before it is made), and walked again
        // with every step checked when a link shows.
        int r = open(below, req, out, Check::at_end);
        if (r != link_met) return r;
        have_root_name_ = false;
        checked_ = true;  // the root's name is asked for again, in case the folder moved
        return open(below, req, out, Check::every_step);
    }

private:
    // How hidden links are looked for: not at all (where the host shows
    // every link), by the name of what the walk ends at, or at every step.
    enum class Check { none, at_end, every_step };
    static constexpr int link_met = 1;  // a result of an at_end walk: walk again

    HANDLE root_;
    const Path& folder_;
    std::wstring root_path_, root_name_;
    bool have_root_path_ = false, have_root_name_ = false, checked_ = false;

    int open(std::wstring_view below, const Request& req, Handle& out, Check check) {
        std::deque<std::wstring> todo = split_components(below);
        std::vector<Handle> folders;  // the folders walked into; empty: at the root
        // With a check: the host's name of each of them (as name_of gives it),
        // checked or expected.
        std::vector<std::wstring> names;
        auto here = [&] { return folders.empty() ? root_ : folders.back().get(); };
        auto here_name = [&]() -> const std::wstring& { return names.empty() ? root_name() : names.back(); };
        int links = 0;
        for (;;) {
            while (!todo.empty() && (todo.front() == L"." || todo.front() == L"..")) {
                if (todo.front() == L".." && !folders.empty()) {
                    folders.pop_back();
                    if (!names.empty()) names.pop_back();
                }
                todo.pop_front();
            }
            if (todo.empty()) {
                // The path names a folder that is open already.
                if (req.disposition == FILE_CREATE) return -file_error::exists;
                if (check == Check::at_end && !names.empty() && name_of(here()) != here_name()) return link_met;
                HANDLE h = ReOpenFile(here(), req.access | SYNCHRONIZE, share_all, FILE_FLAG_BACKUP_SEMANTICS);
                if (h == INVALID_HANDLE_VALUE) return last_error();
                out = Handle(h);
                return 0;
            }
            std::wstring name = std::move(todo.front());
            todo.pop_front();
            const bool last = todo.empty();
            if (check == Check::at_end && last && req.disposition != FILE_OPEN && !names.empty() &&
                name_of(here()) != here_name())
                return link_met;
            Handle h;
            NTSTATUS status = last ? open_last(here(), name, req, h)
                                   : open_relative(here(), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h);
            if (status < 0) return -classic_of_status(status);
            std::wstring expected;
            if (check != Check::none) expected = here_name() + L"\\" + upper(name);
            if (check == Check::at_end && last && name_of(h.get()) != expected) return link_met;
            if (check == Check::every_step && name_of(h.get()) != expected) {
                // Through a hidden link: followed from the root by the
                // target's path when that lies inside.
                if (++links > max_links) return -file_error::not_found;
                std::wstring target;
                if (!inside_root(name_of(h.get()), target)) return -file_error::not_found;
                auto parts = split_components(target);
                todo.insert(todo.begin(), parts.begin(), parts.end());
                folders.clear();
                names.clear();
                continue;
            }
            Attributes a;
            if (!attributes_of(h.get(), a)) return last_error();
            if (a.is_link && (!last || req.follow_last)) {
                if (++links > max_links) return -file_error::not_found;
                std::wstring target;
                bool absolute = false;
                if (!link_target(h.get(), target, absolute)) return -file_error::not_found;
                if (absolute) {
                    // Only a target inside the root folder can be followed:
                    // from the root, by the rest of its path.
                    std::wstring root = root_path();
                    std::wstring t = upper(plain_path(target)), r = upper(root);
                    if (r.empty() || t.rfind(r, 0) != 0 || (t.size() > r.size() && t[r.size()] != L'\\'))
                        return -file_error::not_found;
                    target = plain_path(target).substr(root.size());
                    folders.clear();
                    names.clear();
                } else if (!target.empty() && (target[0] == L'\\' || target[0] == L'/')) {
                    return -file_error::not_found;  // the root of a drive
                }
                auto parts = split_components(target);
                todo.insert(todo.begin(), parts.begin(), parts.end());
                continue;
            }
            if (last) {
                out = std::move(h);
                return 0;
            }
            if (!a.is_folder) return -file_error::not_folder;
            if (check != Check::none) names.push_back(std::move(expected));
            folders.push_back(std::move(h));
        }
    }

    // The host's name of the root folder, as name_of gives it. A walk that
    // checks only its end takes it as it was when a walk from that folder
    // asked last: were the folder moved since, a path inside would not
    // match it, and the walk that checks every step asks again.
    const std::wstring& root_name() {
        static std::mutex lock;
        static std::map<std::wstring, std::wstring> known;  // by the folder's path
        if (!have_root_name_) {
            have_root_name_ = true;
            std::lock_guard guard(lock);
            auto it = known.find(folder_.native());
            if (it != known.end() && !checked_) {
                root_name_ = it->second;
            } else {
                root_name_ = name_of(root_);
                known[folder_.native()] = root_name_;
            }
        }
        return root_name_;
    }

    // Opens the last component. With links hidden, a file is created only
    // where the name is free, which the host decides without following a
    // link: what is there is opened first, and a name that neither opens nor
    // can be made is a link to nothing.
    static NTSTATUS open_last(HANDLE dir, const std::wstring& name, const Request& req, Handle& out) {
        if (!links_hidden() || req.disposition != FILE_OPEN_IF)
            return open_relative(dir, name, req.access, req.disposition, req.options, out);
        NTSTATUS status = open_relative(dir, name, req.access, FILE_OPEN, req.options, out);
        if (status != status_object_name_not_found) return status;
        status = open_relative(dir, name, req.access, FILE_CREATE, req.options, out);
        if (status != status_object_name_collision) return status;
        status = open_relative(dir, name, req.access, FILE_OPEN, req.options, out);  // made meanwhile
        return status == status_object_name_not_found ? status_object_name_not_found : status;
    }

    // The path below the root of a name that name_of gave, when it lies
    // inside the root (empty for the root itself).
    bool inside_root(const std::wstring& name, std::wstring& below) {
        const std::wstring& root = root_name();
        if (root.empty() || name.rfind(root, 0) != 0) return false;
        if (name.size() == root.size()) {
            below.clear();
            return true;
        }
        if (name[root.size()] != L'\\') return false;
        below = name.substr(root.size() + 1);
        return true;
    }

    std::wstring root_path() {
        if (!have_root_path_) {
            have_root_path_ = true;
            std::wstring buf(1024, L'\0');
            DWORD n = GetFinalPathNameByHandleW(root_, buf.data(), static_cast<DWORD>(buf.size()), VOLUME_NAME_DOS);
            if (n >= buf.size()) {
                buf.resize(n + 1);
                n = GetFinalPathNameByHandleW(root_, buf.data(), static_cast<DWORD>(buf.size()), VOLUME_NAME_DOS);
            }
            if (n > 0 && n < buf.size()) root_path_ = plain_path(buf.substr(0, n));
            while (!root_path_.empty() && root_path_.back() == L'\\') root_path_.pop_back();
        }
        return root_path_;
    }
};

int open_root(const Path& folder, Handle& root) {
    HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                           share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    root = Handle(h);
    return 0;
}

int open_in_root(const Path& folder, const Path& below, const Request& req, Handle& out) {
    Handle root;
    if (int r = open_root(folder, root); r < 0) return r;
    return Walk(root.get(), folder).open(below.native(), req, out);
}

// The folder holding the last component of `below`, and that component.
int open_parent(const Path& folder, const Path& below, std::wstring& name, Handle& parent) {
    std::deque<std::wstring> parts = split_components(below.native());
    if (parts.empty()) return -file_error::invalid;
    name = parts.back();
    if (name == L"." || name == L"..") return -file_error::invalid;
    std::wstring rest;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) rest += parts[i] + L"\\";
    Request req;
    req.access = FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE;
    if (int r = open_in_root(folder, Path(rest), req, parent); r < 0) return r;
    Attributes a;
    if (!attributes_of(parent.get(), a)) return last_error();
    return a.is_folder ? 0 : -file_error::not_folder;
}

// 100 ns units between 1601-01-01 (the host's epoch) and 1970-01-01.
constexpr std::int64_t epoch_offset_100ns = 116444736000000000;

std::int64_t seconds_since_1970(LARGE_INTEGER t) {
    return (t.QuadPart - epoch_offset_100ns) / 10000000;  // truncated toward zero
}

FileInfo info_of(HANDLE h, bool& ok) {
    FileInfo info;
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    ok = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
         GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
    if (!ok) return info;
    info.is_folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = info.is_folder || standard.EndOfFile.QuadPart < 0 ? 0 : static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    info.mtime = seconds_since_1970(basic.LastWriteTime);
    return info;
}

// ---- Descriptor state -----------------------------------------------------

// The C runtime numbers descriptors from 0 up to 2048.
constexpr int max_descriptors = 8192;
std::array<std::atomic<bool>, max_descriptors> appending{};
std::array<std::mutex, 64> position_locks;

std::mutex& position_lock(int fd) { return position_locks[static_cast<unsigned>(fd) % position_locks.size()]; }

bool known_descriptor(int fd) { return fd >= 0 && fd < max_descriptors && _get_osfhandle(fd) != -1; }

// True when every byte of [p, p + n) lies in committed memory that allows
// the access, as the host checks before it reads into or writes from it.
bool accessible(const void* p, std::size_t n, bool for_writing) {
    auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = at + n;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) != sizeof info) return false;
        if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD))) return false;
        const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (for_writing && !(info.Protect & writable)) return false;
        at = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

// The C runtime reports a buffer the host could not reach as an invalid
// argument; the caller gets the bad address that it is.
std::int64_t io_failure(const void* buffer, std::uint32_t count, bool into_buffer) {
    int e = errno;
    if (e == EINVAL && !accessible(buffer, count, into_buffer)) return -file_error::bad_address;
    return -classic_of_errno(e);
}

unsigned io_count(std::uint32_t count) { return std::min<std::uint32_t>(count, INT_MAX); }

FILETIME filetime_of(const FileTime& t, const FILETIME& now) {
    if (t.set == FileTime::Set::now) return now;
    std::int64_t units = t.seconds * 10000000 + t.nanoseconds / 100 + epoch_offset_100ns;
    if (units < 0) units = 0;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(units);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(units) >> 32);
    return ft;
}

int set_handle_times(HANDLE h, const FileTimes& times) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    FILETIME access = filetime_of(times.access, now), modification = filetime_of(times.modification, now);
    // A null time is left as it is.
    if (!SetFileTime(h, nullptr, times.access.set == FileTime::Set::keep ? nullptr : &access,
                     times.modification.set == FileTime::Set::keep ? nullptr : &modification))
        return last_error();
    return 0;
}

}  // namespace

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    // Windows drops a final dot or space, so such a name is another's.
    if (name.back() == '.' || name.back() == ' ') return false;
    // Device names, with or without an extension, name no file.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static constexpr std::string_view devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view d : devices)
        if (stem == d) return false;
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '0' &&
        stem[3] <= '9')
        return false;
    return true;
}

bool make_folders(const Path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

bool path_exists(const Path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::FILE* open_text_for_writing(const Path& path) { return _wfopen(path.c_str(), L"w"); }

int open_beneath(const Path& folder, const Path& below, const OpenMode& mode) {
    static constexpr ACCESS_MASK access_of[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    Request req;
    req.access = access_of[static_cast<int>(mode.access)] | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    req.disposition = !mode.create ? FILE_OPEN : mode.exclusive ? FILE_CREATE : FILE_OPEN_IF;
    Handle h;
    int r = open_in_root(folder, below, req, h);
    if (r == -file_error::access) {
        // The times of a file may be closed to a user who may read it.
        req.access &= ~static_cast<ACCESS_MASK>(FILE_WRITE_ATTRIBUTES);
        r = open_in_root(folder, below, req, h);
    }
    if (r < 0) return r;
    Attributes a;
    if (!attributes_of(h.get(), a)) return last_error();
    if (a.is_folder) return -file_error::is_folder;
    if (mode.truncate && mode.access != FileAccess::read) {
        FILE_END_OF_FILE_INFO eof{};
        if (!SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &eof, sizeof eof)) return last_error();
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()),
                             _O_BINARY | (mode.access == FileAccess::read ? _O_RDONLY : 0));
    if (fd < 0) return -file_error::too_many_open;
    h.release();  // the descriptor owns the handle now
    if (fd >= max_descriptors) {
        _close(fd);
        return -file_error::too_many_open;
    }
    appending[fd].store(mode.append);
    return fd;
}

int path_info_beneath(const Path& folder, const Path& below, FileInfo& info, bool follow_last) {
    Request req;
    req.follow_last = follow_last;
    Handle h;
    if (int r = open_in_root(folder, below, req, h); r < 0) return r;
    bool ok = false;
    FileInfo got = info_of(h.get(), ok);
    if (!ok) return last_error();
    info = got;
    return 0;
}

std::optional<std::vector<FolderEntry>> list_folder_beneath(const Path& folder, const Path& below) {
    Request req;
    req.access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
    Handle h;
    if (open_in_root(folder, below, req, h) < 0) return std::nullopt;
    Attributes a;
    if (!attributes_of(h.get(), a) || !a.is_folder) return std::nullopt;
    std::vector<FolderEntry> entries;
    alignas(8) static thread_local std::array<unsigned char, 64 * 1024> buffer;
    // A read error ends the listing with the entries read so far.
    bool first = true;
    IO_STATUS_BLOCK io;
    while (NtQueryDirectoryFile(h.get(), nullptr, nullptr, nullptr, &io, buffer.data(), buffer.size(),
                                file_full_directory_information, FALSE, nullptr, first) == 0 &&
           io.Information > 0) {
        first = false;
        for (std::size_t at = 0;;) {
            const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
            std::wstring wname(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (wname != L"." && wname != L"..") {
                std::string name = path_to_utf8(Path(wname));
                bool is_folder = (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                // For a reparse point the EA size field holds its tag; wine
                // marks a Unix link to a folder so, with no tag.
                if ((e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    (e->EaSize == 0 || IsReparseTagNameSurrogate(e->EaSize))) {
                    // Followed inside the folder, never through the host's own paths.
                    FileInfo target;
                    is_folder = path_info_beneath(folder, below / wname, target) == 0 && target.is_folder;
                }
                entries.push_back({std::move(name), is_folder});
            }
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
    return entries;
}

int make_folder_beneath(const Path& folder, const Path& below) {
    std::wstring name;
    Handle parent;
    if (int r = open_parent(folder, below, name, parent); r < 0) return r;
    Handle made;
    NTSTATUS status = open_relative(parent.get(), name, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE, made);
    return status < 0 ? -classic_of_status(status) : 0;
}

namespace {

std::atomic<unsigned> removed_count{0};

// Removes the open file `h` of folder `dir` where the host removes a name
// only at the last close: the file is first renamed aside to a name of its
// own in the same folder, which goes with the file at that close.
bool rename_in(HANDLE dir, HANDLE h, const std::wstring& name) {
    std::vector<unsigned char> record(sizeof(RenameRecord) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<RenameRecord*>(record.data());
    info->flags = 0;
    info->root_directory = dir;
    info->name_length = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->name, name.data(), info->name_length);
    IO_STATUS_BLOCK io;
    return NtSetInformationFile(h, &io, info, static_cast<ULONG>(record.size()), file_rename_information) >= 0;
}

int remove_aside(HANDLE dir, HANDLE h, const std::wstring& name, bool is_folder) {
    std::wstring aside = L".vorn12-removed-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++removed_count);
    // A folder is removed only when empty, and then nothing holds it open.
    const bool moved = !is_folder && rename_in(dir, h, aside);
    BOOLEAN delete_it = TRUE;
    IO_STATUS_BLOCK io;
    NTSTATUS status = NtSetInformationFile(h, &io, &delete_it, sizeof delete_it, file_disposition_information);
    if (status >= 0) return 0;
    if (moved) rename_in(dir, h, name);  // not removed: the name comes back
    return -classic_of_status(status);
}

}  // namespace

int remove_beneath(const Path& folder, const Path& below, bool is_folder) {
    std::wstring name;
    Handle parent;
    if (int r = open_parent(folder, below, name, parent); r < 0) return r;
    Handle h;
    NTSTATUS status = open_relative(parent.get(), name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h);
    if (status < 0) return -classic_of_status(status);
    // A hidden link would take its target with it.
    if (links_hidden() && !is_entry_itself(name_of(parent.get()), name, h.get())) return -file_error::access;
    Attributes a;
    if (!attributes_of(h.get(), a)) return last_error();
    // A link is removed as a file, whatever it points to.
    const bool folder_here = a.is_folder && !a.is_link;
    if (is_folder && !folder_here) return -file_error::not_folder;
    if (!is_folder && folder_here) return -file_error::is_folder;
    // With POSIX semantics the name goes at once, even while the file is
    // open elsewhere; hosts without them remove it at its last close.
    DWORD flags = disposition_delete | disposition_posix_semantics | disposition_ignore_readonly;
    IO_STATUS_BLOCK io;
    status = NtSetInformationFile(h.get(), &io, &flags, sizeof flags, file_disposition_information_ex);
    if (status >= 0) return 0;
    if (!unsupported(status)) return -classic_of_status(status);
    return remove_aside(parent.get(), h.get(), name, folder_here);
}

int rename_beneath(const Path& from_folder, const Path& from_below, const Path& to_folder, const Path& to_below,
                   RenameMode mode) {
    if (mode == RenameMode::exchange) {
        // No step of this host swaps two names. The mode is refused once
        // both names are found, as a Linux file system without it refuses
        // it: a missing name is reported as missing.
        FileInfo info;
        if (int r = path_info_beneath(from_folder, from_below, info, false); r < 0) return r;
        if (int r = path_info_beneath(to_folder, to_below, info, false); r < 0) return r;
        return -file_error::invalid;
    }
    std::wstring from_name, to_name;
    Handle from_dir, to_dir;
    if (int r = open_parent(from_folder, from_below, from_name, from_dir); r < 0) return r;
    if (int r = open_parent(to_folder, to_below, to_name, to_dir); r < 0) return r;
    Handle h;
    NTSTATUS status = open_relative(from_dir.get(), from_name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h);
    if (status < 0) return -classic_of_status(status);
    // A hidden link would move its target.
    if (links_hidden() && !is_entry_itself(name_of(from_dir.get()), from_name, h.get())) return -file_error::access;
    // The new name is given relative to the target folder's handle.
    std::vector<unsigned char> record(sizeof(RenameRecord) + to_name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<RenameRecord*>(record.data());
    info->root_directory = to_dir.get();
    info->name_length = static_cast<DWORD>(to_name.size() * sizeof(wchar_t));
    std::memcpy(info->name, to_name.data(), info->name_length);
    const bool replace = mode == RenameMode::replace;
    // POSIX semantics replace a target that is open elsewhere, as Linux does.
    info->flags = (replace ? rename_replace_if_exists : 0) | rename_posix_semantics;
    IO_STATUS_BLOCK io;
    status = NtSetInformationFile(h.get(), &io, info, static_cast<ULONG>(record.size()), file_rename_information_ex);
    if (status >= 0) return 0;
    if (!unsupported(status)) return -classic_of_status(status);
    info->flags = replace ? 1 : 0;
    status = NtSetInformationFile(h.get(), &io, info, static_cast<ULONG>(record.size()), file_rename_information);
    if (status >= 0) return 0;
    int error = classic_of_status(status);
    if (!replace || error != file_error::access) return -error;
    // A target that is open elsewhere: removed aside first, then replaced.
    Handle target;
    if (open_relative(to_dir.get(), to_name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
                      target) < 0 ||
        (links_hidden() && !is_entry_itself(name_of(to_dir.get()), to_name, target.get())) ||
        remove_aside(to_dir.get(), target.get(), to_name, false) < 0)
        return -error;
    status = NtSetInformationFile(h.get(), &io, info, static_cast<ULONG>(record.size()), file_rename_information);
    return status >= 0 ? 0 : -classic_of_status(status);
}

int set_times_beneath(const Path& folder, const Path& below, const FileTimes& times) {
    Request req;
    req.access = FILE_WRITE_ATTRIBUTES;
    Handle h;
    if (int r = open_in_root(folder, below, req, h); r < 0) return r;
    return set_handle_times(h.get(), times);
}

std::int64_t read_file(int fd, void* buffer, std::uint32_t count) {
    std::lock_guard lock(position_lock(fd));
    int n = _read(fd, buffer, io_count(count));
    return n >= 0 ? n : io_failure(buffer, count, true);
}

std::int64_t write_file(int fd, const void* buffer, std::uint32_t count) {
    std::lock_guard lock(position_lock(fd));
    if (fd >= 0 && fd < max_descriptors && appending[fd].load() && _lseeki64(fd, 0, SEEK_END) < 0)
        return -classic_of_errno(errno);
    int n = _write(fd, buffer, io_count(count));
    return n >= 0 ? n : io_failure(buffer, count, false);
}

std::int64_t read_file_at(int fd, void* buffer, std::uint32_t count, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return -file_error::invalid;
    std::lock_guard lock(position_lock(fd));
    __int64 saved = _lseeki64(fd, 0, SEEK_CUR);
    if (saved < 0) return -classic_of_errno(errno);
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -classic_of_errno(errno);
    int n = _read(fd, buffer, io_count(count));
    std::int64_t result = n >= 0 ? n : io_failure(buffer, count, true);
    _lseeki64(fd, saved, SEEK_SET);
    return result;
}

std::int64_t seek_file(int fd, std::int64_t offset, int whence) {
    static constexpr int host_whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) return -file_error::invalid;
    std::lock_guard lock(position_lock(fd));
    __int64 pos = _lseeki64(fd, offset, host_whence[whence]);
    return pos >= 0 ? pos : -classic_of_errno(errno);
}

std::optional<FileInfo> file_info(int fd) {
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) return std::nullopt;
    FileInfo info;
    info.is_folder = (st.st_mode & _S_IFDIR) != 0;
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.mtime = st.st_mtime;
    return info;
}

int set_file_size(int fd, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(INT64_MAX)) return -file_error::invalid;
    errno_t e = _chsize_s(fd, static_cast<__int64>(size));
    return e == 0 ? 0 : -classic_of_errno(e);
}

int flush_file(int fd) { return _commit(fd) == 0 ? 0 : -classic_of_errno(errno); }

int set_file_status(int fd, bool append, bool nonblocking) {
    // Reads and writes of files never wait, so only appending is kept.
    if (!known_descriptor(fd)) return -file_error::bad_descriptor;
    appending[fd].store(append);
    return 0;
}

int set_file_times(int fd, const FileTimes& times) {
    intptr_t h = _get_osfhandle(fd);
    if (h == -1) return -file_error::bad_descriptor;
    return set_handle_times(reinterpret_cast<HANDLE>(h), times);
}

bool query_readiness(std::vector<ReadinessQuery>& queries, std::int64_t timeout_ns) {
    // Every host descriptor is a file, ready at once for what it may do.
    bool any = false;
    for (auto& q : queries) {
        q.ready = {};
        if (!known_descriptor(q.fd)) {
            q.ready.error = true;
            any = true;
            continue;
        }
        q.ready.readable = q.read;
        q.ready.writable = q.write;
        any = any || q.read || q.write;
    }
    if (any || timeout_ns == 0) return true;
    if (timeout_ns < 0) {
        for (;;) Sleep(INFINITE);
    }
    Sleep(static_cast<DWORD>(std::min<std::int64_t>((timeout_ns + 999999) / 1000000, INFINITE - 1)));
    return true;
}

void close_file(int fd) {
    if (fd >= 0 && fd < max_descriptors) appending[fd].store(false);
    _close(fd);
}

void force_fallback_resolution(bool) {
    // There is one resolution on this host: the walk.
}

}  // namespace host
