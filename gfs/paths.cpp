// Guest paths: lexical resolution against a folder, and inode numbers.
#include "gfs/state.h"

namespace gfs {

std::string lexical_path(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) return "/";
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

std::string resolve(int dirfd, std::string_view path) {
    // An empty base is the root: absolute paths, descriptors that are not
    // open, and descriptors 0 to 2, whose path is empty.
    std::string base;
    if (path.empty() || path[0] != '/') {
        std::lock_guard lock(fs_mutex);
        if (dirfd == at_fdcwd) {
            base = cwd;
        } else if (auto file = lookup(dirfd)) {
            base = file->path;  // whatever the kind
        }
    }
    base += '/';
    base += path;
    return lexical_path(base);
}

int resolve_checked(int dirfd, std::string_view path, std::string& out) {
    if (dirfd != at_fdcwd && (path.empty() || path[0] != '/')) {
        auto file = lookup(dirfd);
        if (!file) return -L_EBADF;
        if (file->kind != File::Kind::Directory) return -L_ENOTDIR;
    }
    out = resolve(dirfd, path);
    return 0;
}

bool in_kernel_tree(std::string_view path) {
    return path.substr(0, 6) == "/proc/" || path.substr(0, 5) == "/sys/";
}

bool starts_with_dir(std::string_view path, std::string_view prefix, std::string& rest) {
    if (path.substr(0, prefix.size()) != prefix) return false;
    if (path.size() == prefix.size()) {
        rest.clear();
        return true;
    }
    if (path[prefix.size()] != '/') return false;
    rest = path.substr(prefix.size() + 1);
    return true;
}

// Folded to 32 bits: a 32-bit guest program built without large-file support
// (32-bit ino_t) gets EOVERFLOW from stat, fstat and readdir for any inode
// number that does not fit, so no path may have one.
std::uint64_t inode_of(std::string_view path) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return ((h ^ (h >> 32)) & 0xFFFFFFFFull) | 1;
}

}  // namespace gfs
