#pragma once
// The self-test: this computer's own addresses asked, on the sync port, for
// the ping a phone sends, one after another.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/catalog_sync/addresses.hpp"
#include "core/json.hpp"

namespace lumora::catalog_sync {

inline constexpr std::chrono::milliseconds kSelftestConnectLimit{1200};
inline constexpr std::chrono::milliseconds kSelftestReceiveLimit{1500};

struct SelftestResult {
  std::string interface;
  std::string ip;
  bool ok = false;
  std::optional<std::uint16_t> status;
  std::string detail;
  std::uint64_t ms = 0;
};
json to_json(const SelftestResult& r); // keys interface, ip, ok, status, detail, ms

// One address: connect, send the ping with the token, read the first line.
SelftestResult selftest_address(const InterfaceAddress& address, const std::string& token,
                                std::uint16_t port);

// The verdict of an answer's bytes (its first line's second word).
SelftestResult answer_verdict(std::string_view answer);

// Refuses with the person's text when the server is off or no token is
// stored; every address problem is that address's verdict.
std::vector<SelftestResult> run_selftest();

} // namespace lumora::catalog_sync
