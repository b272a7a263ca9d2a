// load_elf: the guest file behind a guest path, read whole and handed to the
// image loader. The file is opened beneath its guest folder, so links in the
// guest root (the dynamic linker's path is an absolute one) resolve inside it.
#include "gfs/elf_file.h"

#include "core/elf_loader.h"
#include "gfs/gfs.h"
#include "gfs/state.h"
#include "host/files.h"

namespace gfs {

namespace {

// The whole file, or false when it cannot be opened (a folder never opens)
// or a read fails.
bool read_whole_file(const HostLocation& where, std::vector<std::uint8_t>& bytes) {
    int fd = host::open_beneath(where.folder, where.below, host::OpenMode{});
    if (fd < 0) return false;
    constexpr std::uint32_t chunk = 1 << 20;
    bool ok = true;
    for (;;) {
        std::size_t used = bytes.size();
        bytes.resize(used + chunk);
        std::int64_t got = host::read_file(fd, bytes.data() + used, chunk);
        bytes.resize(used + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got <= 0) {
            ok = got == 0;
            break;
        }
    }
    host::close_file(fd);
    return ok;
}

}  // namespace

bool load_elf(const std::string& path, LoadedElf& out, std::string& error) {
    std::optional<HostLocation> where = host_location(path);
    std::vector<std::uint8_t> bytes;
    if (!where || !read_whole_file(*where, bytes)) {
        // A path with no host counterpart is named as the guest gave it.
        host::Path file = host_path(path);
        error = "cannot open " + (file.empty() ? path : host::path_to_utf8(file));
        return false;
    }
    return load_elf_image(bytes, path, out, error);
}

}  // namespace gfs
