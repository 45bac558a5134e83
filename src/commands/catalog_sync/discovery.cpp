/*
 * Publishes the phone server over mDNS, or logs why it could not and gives back null.
 * advertise_catalog fetches the device id first, because both the host name and the TXT record
 * carry it, then fills one service description and hands it to the platform layer. The caller owns
 * the registration that comes back.
 */
#include "commands/catalog_sync/discovery.hpp"

#include <algorithm>

#include "commands/catalog_sync/addresses.hpp"
#include "commands/catalog_sync/log_target.hpp"
#include "commands/catalog_sync/server.hpp"
#include "commands/catalog_sync/token.hpp"
#include "logging/log.hpp"

namespace lumora::catalog_sync {

std::string instance_name(std::string_view computer_name) {
  std::string name(computer_name);
  // Dots separate the labels of a DNS name, so none is left inside the instance name.
  std::replace(name.begin(), name.end(), '.', ' ');
  return name;
}

std::string advertised_host_name(std::string_view device_id) {
  // An id shorter than 12 characters is used whole: substr only shortens the count.
  return "vyncatalog-" + std::string(device_id.substr(0, 12)) + ".local.";
}

std::unique_ptr<platform::MdnsRegistration>
advertise_catalog(const std::vector<std::string>& addresses) {
  std::string device_id;
  try {
    device_id = catalog_sync_device_id();
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "catalog sync: mDNS service info failed ({}) — discovery off", e.what());
    return nullptr;
  }
  platform::MdnsService service;
  service.instance_name = instance_name(computer_name());
  // The responder takes names without the root's final dot.
  service.type =
      std::string(kServiceType.substr(0, kServiceType.size() - std::string_view(".local.").size()));
  // The final dot goes here too: "vyncatalog-0123456789ab.local." is handed over as
  // "vyncatalog-0123456789ab.local".
  std::string host = advertised_host_name(device_id);
  service.host_name = host.substr(0, host.size() - 1);
  service.port = kSyncPort;
  service.txt = {{"id", device_id}};
  service.ipv4_addresses = addresses;
  try {
    auto registration = platform::mdns_publish(service);
    log::info(kLogTarget, "catalog sync: advertising {} (id {})", kServiceType, device_id);
    return registration;
  } catch (const platform::MdnsError& e) {
    // The stage chooses only the wording of the warning; the result is null for each of them.
    switch (e.stage()) {
    case platform::MdnsError::Stage::Daemon:
      log::warn(kLogTarget,
                "catalog sync: mDNS daemon failed ({}) — discovery off, QR pairing unaffected",
                e.what());
      break;
    case platform::MdnsError::Stage::ServiceInfo:
      log::warn(kLogTarget, "catalog sync: mDNS service info failed ({}) — discovery off",
                e.what());
      break;
    case platform::MdnsError::Stage::Register:
      log::warn(kLogTarget, "catalog sync: mDNS register failed ({}) — discovery off", e.what());
      break;
    }
  }
  return nullptr;
}

} // namespace lumora::catalog_sync
