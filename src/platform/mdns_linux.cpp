#include "platform/mdns.hpp"

#include <arpa/inet.h>

#include <mutex>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace lumora::platform {
namespace {

class AvahiRegistration final : public MdnsRegistration {
public:
  explicit AvahiRegistration(MdnsService service) : service_(std::move(service)) {}

  ~AvahiRegistration() override {
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) avahi_client_free(client_); // frees the group too
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  void start() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) throw MdnsError(MdnsError::Stage::Daemon, "out of memory");
    int error = 0;
    // The callback may run inside avahi_client_new, before client_ is set.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), on_client, this,
                               &error);
    if (client_ == nullptr) throw MdnsError(MdnsError::Stage::Daemon, avahi_strerror(error));
    // Publish at once so a refusal reaches the caller; later (re)publishing
    // after a daemon restart or a collision happens on the poll thread.
    if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) publish_or_throw();
    if (avahi_threaded_poll_start(poll_) < 0)
      throw MdnsError(MdnsError::Stage::Daemon, "could not start the responder's thread");
  }

  std::string instance_name() const override {
    std::lock_guard lock(name_lock_);
    return service_.instance_name;
  }

private:
  // The description and the commit, in that order; a failure names its stage.
  void publish_or_throw() {
    if (group_ == nullptr) {
      group_ = avahi_entry_group_new(client_, on_group, this);
      if (group_ == nullptr)
        throw MdnsError(MdnsError::Stage::ServiceInfo, avahi_strerror(avahi_client_errno(client_)));
    }
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : service_.txt)
      txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    std::string name = instance_name();
    int rc = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), name.c_str(),
        service_.type.c_str(), nullptr, service_.host_name.c_str(), service_.port, txt);
    avahi_string_list_free(txt);
    if (rc == AVAHI_ERR_COLLISION) {
      rename();
      avahi_entry_group_reset(group_);
      return publish_or_throw();
    }
    if (rc < 0) throw MdnsError(MdnsError::Stage::ServiceInfo, avahi_strerror(rc));
    // The daemon answers for its own host name only: a service on a host name
    // of its own brings that name's address records.
    for (const std::string& text : service_.ipv4_addresses) {
      AvahiAddress address{};
      address.proto = AVAHI_PROTO_INET;
      if (inet_pton(AF_INET, text.c_str(), &address.data.ipv4.address) != 1) continue;
      // No reverse record: the daemon already publishes one for the machine's addresses.
      rc = avahi_entry_group_add_address(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                         AVAHI_PUBLISH_NO_REVERSE, service_.host_name.c_str(),
                                         &address);
      if (rc < 0) throw MdnsError(MdnsError::Stage::ServiceInfo, avahi_strerror(rc));
    }
    rc = avahi_entry_group_commit(group_);
    if (rc < 0) throw MdnsError(MdnsError::Stage::Register, avahi_strerror(rc));
  }

  void rename() {
    std::lock_guard lock(name_lock_);
    char* next = avahi_alternative_service_name(service_.instance_name.c_str());
    service_.instance_name = next;
    avahi_free(next);
  }

  // On the poll thread: failures past the first publication can only be dropped.
  void publish_quietly() {
    try {
      publish_or_throw();
    } catch (const MdnsError&) {
    }
  }

  static void on_client(AvahiClient* client, AvahiClientState state, void* self_ptr) {
    auto* self = static_cast<AvahiRegistration*>(self_ptr);
    if (self->client_ == nullptr) return; // inside avahi_client_new: start() publishes
    (void)client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      if (self->group_ == nullptr || avahi_entry_group_is_empty(self->group_))
        self->publish_quietly();
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The daemon's own host name changes; publish again once it runs.
      if (self->group_ != nullptr) avahi_entry_group_reset(self->group_);
      break;
    default: break;
    }
  }

  static void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self_ptr) {
    auto* self = static_cast<AvahiRegistration*>(self_ptr);
    if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
    // Another machine holds this instance name: take the next alternative.
    self->rename();
    avahi_entry_group_reset(group);
    self->publish_quietly();
  }

  MdnsService service_;
  mutable std::mutex name_lock_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
};

} // namespace

std::unique_ptr<MdnsRegistration> mdns_publish(const MdnsService& service) {
  auto registration = std::make_unique<AvahiRegistration>(service);
  registration->start(); // a throw frees what was made
  return registration;
}

} // namespace lumora::platform
