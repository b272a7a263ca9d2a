#include "bridge/sdl/handle_table.h"

namespace bridge {

HandleTable window_handles(0x10000);
HandleTable context_handles(0x20000);
HandleTable controller_handles(0x30000);
HandleTable stream_handles(0x40000);

std::uint32_t HandleTable::add(void* host) {
    if (!host) return 0;
    std::lock_guard guard(lock);
    if (auto it = by_host.find(host); it != by_host.end()) return it->second;
    next_id += 16;
    by_handle[next_id] = host;
    by_host[host] = next_id;
    return next_id;
}

void* HandleTable::find(std::uint32_t handle) {
    std::lock_guard guard(lock);
    auto it = by_handle.find(handle);
    return it == by_handle.end() ? nullptr : it->second;
}

void HandleTable::remove(std::uint32_t handle) {
    std::lock_guard guard(lock);
    auto it = by_handle.find(handle);
    if (it == by_handle.end()) return;
    by_host.erase(it->second);
    by_handle.erase(it);
}

void HandleTable::reset() {
    std::lock_guard guard(lock);
    by_handle.clear();
    by_host.clear();
    next_id = seed;
}

}  // namespace bridge
