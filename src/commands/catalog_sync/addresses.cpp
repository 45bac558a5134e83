#include "commands/catalog_sync/addresses.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/text.hpp"

namespace lumora::catalog_sync {
namespace {

// The prefixes of the interfaces no phone reaches this machine through: the
// system's own tunnels, peer-to-peer links and bridges, and Linux's container,
// virtual-machine and VPN interfaces.
constexpr std::array kSkippedPrefixes = {"utun",   "awdl",    "llw",       "bridge", "ap",
                                         "vmenet", "anpi", // the system's list
                                         "docker", "veth",    "virbr",     "br-",    "tun",
                                         "tap",    "wg",      "tailscale", "zt", // Linux's
                                         "lxcbr",  "lxdbr",   "vboxnet",   "vmnet",  "podman",
                                         "cni",    "flannel", "cali",      "kube"};

bool skipped_interface(std::string_view name) {
  return std::any_of(kSkippedPrefixes.begin(), kSkippedPrefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool loopback(std::string_view address) { return address.starts_with("127."); }

// The watcher reads the tables on its own thread while a test swaps them.
std::mutex g_injected_lock;
std::function<AddressSources()> g_injected;

} // namespace

AddressSources system_address_sources() {
  std::function<AddressSources()> source;
  {
    std::lock_guard lock(g_injected_lock);
    source = g_injected;
  }
  if (source) return source();
  return {platform::interface_ipv4_addresses(), platform::read_route_table()};
}

std::vector<InterfaceAddress> interface_ipv4_list(const std::vector<InterfaceAddress>& all) {
  std::vector<InterfaceAddress> out;
  for (const auto& pair : all)
    if (!loopback(pair.address) && !skipped_interface(pair.name)) out.push_back(pair);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.address < b.address;
  });
  return out;
}

std::string lan_ipv4_address(const AddressSources& sources) {
  if (!sources.route_table) return "127.0.0.1";
  auto iface = platform::default_route_interface(*sources.route_table);
  if (!iface) return "127.0.0.1";
  for (const auto& pair : sources.interfaces)
    if (pair.name == *iface && !loopback(pair.address)) return pair.address;
  return "127.0.0.1";
}

std::vector<InterfaceAddress> local_address_list(const AddressSources& sources) {
  const auto pairs = interface_ipv4_list(sources.interfaces);
  const std::string lan = lan_ipv4_address(sources);
  std::vector<const InterfaceAddress*> candidates;
  // The Wi-Fi interface of the system this order was made for; Linux names
  // none so, and the rule then adds nothing.
  for (const auto& p : pairs)
    if (p.name == "en0") candidates.push_back(&p);
  for (const auto& p : pairs)
    if (p.address == lan) {
      candidates.push_back(&p);
      break;
    }
  for (const auto& p : pairs)
    candidates.push_back(&p);

  std::vector<InterfaceAddress> kept;
  for (const auto* c : candidates) {
    if (c->address == "127.0.0.1") continue;
    bool seen = std::any_of(kept.begin(), kept.end(),
                            [&](const auto& k) { return k.address == c->address; });
    if (!seen) kept.push_back(*c);
  }
  if (kept.empty()) kept.push_back({"default route", lan});
  return kept;
}

std::vector<InterfaceAddress> local_address_list() {
  return local_address_list(system_address_sources());
}

std::vector<std::string> address_texts(const std::vector<InterfaceAddress>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& p : list)
    out.push_back(p.address);
  return out;
}

std::string computer_name(std::string_view host_name) {
  std::string name = lossy_utf8(host_name);
  const auto first = name.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "Lumora Rizovaz";
  const auto last = name.find_last_not_of(" \t\r\n\v\f");
  return name.substr(first, last - first + 1);
}

std::string computer_name() { return computer_name(platform::host_name()); }

namespace testing {
void set_address_sources(std::function<AddressSources()> source) {
  std::lock_guard lock(g_injected_lock);
  g_injected.swap(source); // the old one goes after the lock, with the argument
}
} // namespace testing

} // namespace lumora::catalog_sync
