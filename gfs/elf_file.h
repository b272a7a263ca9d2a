// Loading the game's program or its interpreter from a guest path.
#pragma once

#include <string>

#include "core/elf_loader.h"

namespace gfs {

// Loads the file at guest path `path` into guest memory. On failure returns
// false with a complete message in `error` (left alone on success).
bool load_elf(const std::string& path, LoadedElf& out, std::string& error);

}  // namespace gfs
