/*
 * Answers from libc calls and /proc text, keeping no state between calls; a failed system read
 * gives an empty result, not an exception. read_route_table only fetches the text and
 * default_route_interface only parses it, so the parser works on any string handed to it. Rows it
 * cannot read are skipped.
 */
#include "platform/network.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <fstream>
#include <sstream>

#include "core/text.hpp"

namespace lumora::platform {

std::vector<InterfaceAddress> interface_ipv4_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface may be listed without an address, so the pointer is tested before the family is
    // read.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    out.push_back({lossy_utf8(it->ifa_name), text});
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<std::string> read_route_table() {
  std::ifstream in("/proc/net/route");
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

std::optional<unsigned long> hex_field(std::string_view s) {
  unsigned long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // The whole field must parse: "0003" gives 3, while "3x" or an empty field gives nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

} // namespace

std::optional<std::string> default_route_interface(std::string_view table) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
  std::optional<std::string> best;
  unsigned long best_metric = ULONG_MAX;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line); // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    auto d = hex_field(dest), f = hex_field(flags), m = hex_field(metric), k = hex_field(mask);
    if (!d || !f || !m || !k) continue;
    // Flags 0003 have the RTF_UP bit and pass; 0002 does not.
    if (*d != 0 || *k != 0 || (*f & RTF_UP) == 0) continue;
    // With metrics 600, 100, 100 the second row wins, since an equal metric does not replace it.
    if (!best || *m < best_metric) {
      best = iface;
      best_metric = *m;
    }
  }
  return best;
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back, so the zero-filled array stays terminated even if the name is cut.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

} // namespace lumora::platform
