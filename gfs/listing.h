// Internal to the guest file system: folder listings of Directory files.
#pragma once

#include <string>
#include <vector>

#include "gfs/state.h"

namespace gfs {

// "." and "..", then the host folder's entries in the host's order. A folder
// that cannot be read lists "." and ".." only.
std::vector<DirEntry> take_listing(const std::string& path, const HostLocation& where);
// Starts the listing again.
void rewind_listing(File& file);

}  // namespace gfs
