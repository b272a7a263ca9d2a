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

namespace {

using Last = ResolvedPath::Last;

// How a non-empty text ends, read as Linux reads its last component.
Last last_of(std::string_view text) {
    std::size_t end = text.find_last_not_of('/');
    if (end == std::string_view::npos) return Last::root;
    std::size_t start = text.rfind('/', end);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view name = text.substr(start, end + 1 - start);
    if (name == ".") return Last::dot;
    if (name == "..") return Last::dot_dot;
    return end + 1 < text.size() ? Last::name_slash : Last::name;
}

bool has_long_name(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.find('/', start), text.size());
        if (end - start > name_max) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

int resolve(int dirfd, std::string_view text, ResolvedPath& out) {
    if (text.size() >= path_max) return -L_ENAMETOOLONG;
    if (text.empty()) return -L_ENOENT;
    // The base of a relative text: the current folder, or the folder open as
    // dirfd; no other kind of descriptor names a folder.
    std::string base;
    if (text[0] != '/') {
        std::lock_guard lock(fs_mutex);
        if (dirfd == at_fdcwd) {
            base = cwd;
        } else {
            auto file = lookup(dirfd);
            if (!file) return -L_EBADF;
            if (file->kind != File::Kind::Directory) return -L_ENOTDIR;
            base = file->path;
        }
    }
    if (has_long_name(text)) return -L_ENAMETOOLONG;
    base += '/';
    base += text;
    out.path = lexical_path(base);
    out.last = last_of(text);
    return 0;
}

int resolve_checked(int dirfd, std::string_view path, std::string& out) {
    // An empty text (AT_EMPTY_PATH) names the folder of dirfd itself.
    ResolvedPath rp;
    if (int r = resolve(dirfd, path.empty() ? std::string_view(".") : path, rp)) return r;
    out = std::move(rp.path);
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
