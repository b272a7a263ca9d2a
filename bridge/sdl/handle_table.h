// Host objects named to the guest by 32-bit handles.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace bridge {

class HandleTable {
public:
    explicit HandleTable(std::uint32_t seed) : seed(seed), next_id(seed) {}

    // The handle of `host`, made on first registration; 0 for null.
    std::uint32_t add(void* host);
    // The object of a handle; null for 0 and for unknown or removed handles.
    void* find(std::uint32_t handle);
    void remove(std::uint32_t handle);
    // For an object re-created under the same handle: forget_object drops
    // the object's side of the pair while the handle still stands (the
    // object is being destroyed), rebind names the new object by the handle.
    void forget_object(std::uint32_t handle);
    void rebind(std::uint32_t handle, void* host);
    // Forgets every handle and starts the counter at its seed again.
    void reset();

private:
    std::mutex lock;
    std::unordered_map<std::uint32_t, void*> by_handle;
    std::unordered_map<void*, std::uint32_t> by_host;
    const std::uint32_t seed;
    std::uint32_t next_id;
};

extern HandleTable window_handles;
extern HandleTable context_handles;
extern HandleTable controller_handles;
extern HandleTable stream_handles;

}  // namespace bridge
