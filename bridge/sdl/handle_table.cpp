/*
 * Pairs host objects with 32-bit guest handles through two maps, one for each direction, which
 * each table guards with its own lock. To re-create an object under its old handle, call
 * forget_object and then rebind.
 */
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
    // Stepped before use, so the seed itself is not given out: the first window handle is 0x10010,
    // the next 0x10020.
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
    // The object's entry may be gone already (forget_object), and its
    // address may since name another object of another handle.
    if (auto back = by_host.find(it->second); back != by_host.end() && back->second == handle) by_host.erase(back);
    by_handle.erase(it);
}

void HandleTable::forget_object(std::uint32_t handle) {
    std::lock_guard guard(lock);
    auto it = by_handle.find(handle);
    if (it == by_handle.end()) return;
    // by_handle keeps the old pointer, so find still returns it until rebind replaces it.
    if (auto back = by_host.find(it->second); back != by_host.end() && back->second == handle) by_host.erase(back);
}

void HandleTable::rebind(std::uint32_t handle, void* host) {
    std::lock_guard guard(lock);
    by_handle[handle] = host;
    by_host[host] = handle;
}

void HandleTable::reset() {
    std::lock_guard guard(lock);
    by_handle.clear();
    by_host.clear();
    // Numbers given out before the reset are issued again afterwards.
    next_id = seed;
}

}  // namespace bridge
