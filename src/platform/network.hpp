#pragma once
// This machine's IPv4 interface addresses, the interface of its default route
// and its host name, read from the system without sending anything: no socket
// is connected anywhere to find them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::platform {

struct InterfaceAddress {
  std::string name;    // as the system names the interface (invalid bytes replaced)
  std::string address; // dotted decimal
};

// Every IPv4 address of every interface (getifaddrs), in the system's order;
// empty when the list cannot be read.
std::vector<InterfaceAddress> interface_ipv4_addresses();

// The text of /proc/net/route; nothing when it cannot be read.
std::optional<std::string> read_route_table();

// The interface of the default IPv4 route in a /proc/net/route text: the up
// route to 0.0.0.0/0 with the lowest metric (the first of equals).
std::optional<std::string> default_route_interface(std::string_view route_table);

// gethostname's answer, empty when it fails.
std::string host_name();

} // namespace lumora::platform
