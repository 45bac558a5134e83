#pragma once
// The desktop's own view of the internet connection: NetworkManager's
// connectivity state, read over the system bus.
#include <chrono>
#include <cstdint>
#include <optional>

namespace lumora::platform {

// NetworkManager's Connectivity value (0 unknown, 1 none, 2 portal, 3 limited,
// 4 full) within limit; none when NetworkManager does not run, there is no
// system bus, or no answer came in time. Blocks: never on the main thread.
std::optional<std::uint32_t> network_manager_connectivity(std::chrono::milliseconds limit);

} // namespace lumora::platform
