#pragma once
// The name lookup of a connection, bounded by a deadline. It runs on the C
// library's asynchronous resolver; a lookup still running at the deadline is
// cancelled or left to finish on its own, and its answer is dropped.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ftp/client/stream.hpp"

namespace lumora::ftp {

// The addresses of host in the resolver's order, each with port. Throws
// TimeoutError "name lookup timed out" when no answer came by the deadline,
// std::runtime_error with the resolver's text when it failed, and
// std::runtime_error "no addresses for host" when it found nothing.
std::vector<PeerAddress> resolve_addresses(const std::string& host, std::uint16_t port,
                                           std::chrono::steady_clock::time_point deadline);

} // namespace lumora::ftp
