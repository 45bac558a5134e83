#pragma once
// What usually explains a phone that cannot connect: the addresses in the
// pairing code, the token's state, the firewall, a VPN route, and what the
// server has received.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/catalog_sync/addresses.hpp"
#include "core/json.hpp"

namespace lumora {
struct AppState;
}
namespace lumora::db {
class DbPool;
}

namespace lumora::catalog_sync {

inline constexpr std::chrono::milliseconds kProbeLimit{3000};

// The program's trimmed standard output; nothing when it cannot start, exits
// other than 0, prints only white space, or runs past limit (then it is
// killed and the stop logged).
std::optional<std::string> run_probe(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit = kProbeLimit);

// The distribution's PRETTY_NAME from an /etc/os-release text; "linux" when
// there is none.
std::string os_version_text(std::optional<std::string_view> os_release);

// The default route's address when it leaves through none of the usable
// interfaces (a tunnel), else nothing.
std::optional<std::string> vpn_route(const AddressSources& sources);

json sync_diagnostics(db::DbPool& pool);

} // namespace lumora::catalog_sync
