#pragma once
// Which of this machine's IPv4 addresses a phone can reach it on, in the
// order the pairing code, the status and the advertisement offer them, and
// the name the desktop shows to phones.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.hpp"

namespace lumora::catalog_sync {

using platform::InterfaceAddress;

// What the address rules read; tests put tables of their own in.
struct AddressSources {
  std::vector<InterfaceAddress> interfaces; // every IPv4 address, the system's order
  std::optional<std::string> route_table;   // /proc/net/route text
};
AddressSources system_address_sources();

// The usable interface addresses: no 127.x, no tunnel, bridge, container or
// virtual-machine interfaces; sorted by name, then address text, byte by byte.
std::vector<InterfaceAddress> interface_ipv4_list(const std::vector<InterfaceAddress>& all);

// The first IPv4 address of the default route's interface, "127.0.0.1" when
// there is no default route or it has no usable address.
std::string lan_ipv4_address(const AddressSources& sources);

// The "en0" pairs, then the default-route pair, then every pair; no address
// twice, never 127.0.0.1; ("default route", lan address) when nothing is left.
std::vector<InterfaceAddress> local_address_list(const AddressSources& sources);
std::vector<InterfaceAddress> local_address_list();

// The addresses alone, in list order (what the address watcher compares).
std::vector<std::string> address_texts(const std::vector<InterfaceAddress>& list);

// The host name, trimmed, made valid UTF-8; "Lumora Rizovaz" when empty.
std::string computer_name(std::string_view host_name);
std::string computer_name();

namespace testing {
// Puts tables of the test's own in place of the system's for every reader of
// the address list (status, pairing code, diagnostics); empty restores them.
void set_address_sources(std::function<AddressSources()> source);
} // namespace testing

} // namespace lumora::catalog_sync
