#pragma once
// The phone server's mDNS advertisement. Discovery is optional: every failure
// is logged and answers nothing, and phones still pair by the QR code.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mdns.hpp"

namespace lumora::catalog_sync {

inline constexpr std::string_view kServiceType = "_vyncatalog._tcp.local.";

// "Studio.Mac" is advertised as "Studio Mac".
std::string instance_name(std::string_view computer_name);
// "vyncatalog-" + the id's first 12 characters + ".local.".
std::string advertised_host_name(std::string_view device_id);

// The service with its host's address records; nothing when discovery is off.
std::unique_ptr<platform::MdnsRegistration>
advertise_catalog(const std::vector<std::string>& addresses);

} // namespace lumora::catalog_sync
