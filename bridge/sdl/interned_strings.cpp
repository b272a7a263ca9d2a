// Host texts copied into guest memory once per distinct text.
#include <mutex>
#include <string>
#include <unordered_map>

#include "bridge/sdl/bridge.h"
#include "core/guest_heap.h"

namespace bridge {

namespace {
std::mutex interned_mutex;
std::unordered_map<std::string, std::uint32_t> interned_strings;
}  // namespace

std::uint32_t intern_string(const char* text) {
    if (!text) return 0;
    std::lock_guard lock(interned_mutex);
    auto [it, inserted] = interned_strings.try_emplace(text, 0);
    if (inserted) it->second = guest_strdup(text);
    return it->second;
}

void reset_interned_strings() {
    std::lock_guard lock(interned_mutex);
    interned_strings.clear();
}

}  // namespace bridge
