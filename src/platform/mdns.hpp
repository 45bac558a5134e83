#pragma once
// Advertising one service over mDNS through the system's responder daemon.
// The service names its own host, so its address records are published with
// it; a name another machine holds is replaced by an alternative one.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumora::platform {

struct MdnsService {
  std::string instance_name; // shown to people browsing; may be changed on a collision
  std::string type;          // "_name._tcp"
  std::string host_name;     // "name.local"
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;
  std::vector<std::string> ipv4_addresses; // the host's A records, dotted decimal
};

class MdnsError : public std::runtime_error {
public:
  enum class Stage {
    Daemon,      // no responder to talk to
    ServiceInfo, // the responder refused the description
    Register,    // the registration could not be committed
  };
  MdnsError(Stage stage, const std::string& text) : std::runtime_error(text), stage_(stage) {}
  Stage stage() const { return stage_; }

private:
  Stage stage_;
};

// A published service; destroying it withdraws the service. May be destroyed
// from any thread.
class MdnsRegistration {
public:
  virtual ~MdnsRegistration() = default;
  // The instance name in use (another after a collision).
  virtual std::string instance_name() const = 0;
};

// Publishes the service. Throws MdnsError.
std::unique_ptr<MdnsRegistration> mdns_publish(const MdnsService& service);

} // namespace lumora::platform
