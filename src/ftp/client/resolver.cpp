#include "ftp/client/resolver.hpp"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <netdb.h>
#include <signal.h>

#include "ftp/client/ftp_error.hpp"

namespace lumora::ftp {
namespace {

// One request to getaddrinfo_a. The C library holds a pointer to it until it
// calls back, so the request keeps itself alive (self) until then; the caller
// may have given up long before.
struct Lookup {
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb request{};
  sigevent notify{};
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::shared_ptr<Lookup> self;

  ~Lookup() {
    if (request.ar_result) freeaddrinfo(request.ar_result);
  }
};

void on_answer(sigval value) {
  auto* lookup = static_cast<Lookup*>(value.sival_ptr);
  std::shared_ptr<Lookup> keep;
  {
    std::lock_guard lock(lookup->mutex);
    lookup->done = true;
    keep = std::move(lookup->self);
  }
  lookup->answered.notify_all();
  // keep is the last owner when the caller has gone: the late answer is freed here.
}

std::string resolver_text(int code) {
  if (code == EAI_SYSTEM) return std::generic_category().message(errno);
  return gai_strerror(code);
}

} // namespace

std::vector<PeerAddress> resolve_addresses(const std::string& host, std::uint16_t port,
                                           std::chrono::steady_clock::time_point deadline) {
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->service = std::to_string(port);
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  lookup->notify.sigev_notify = SIGEV_THREAD;
  lookup->notify.sigev_notify_function = on_answer;
  lookup->notify.sigev_value.sival_ptr = lookup.get();
  lookup->self = lookup;

  gaicb* list[] = {&lookup->request};
  const int submitted = getaddrinfo_a(GAI_NOWAIT, list, 1, &lookup->notify);
  if (submitted != 0) {
    lookup->self.reset();
    throw std::runtime_error(resolver_text(submitted));
  }

  std::unique_lock lock(lookup->mutex);
  for (;;) {
    // The deadline is looked at first: an answer that comes just as the time
    // runs out counts as too late, the same every time.
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // A request still queued is withdrawn and will never call back; one
      // already running calls back later and frees itself then.
      if (gai_cancel(&lookup->request) == EAI_CANCELED) {
        std::lock_guard relock(lookup->mutex);
        lookup->self.reset();
      }
      throw TimeoutError("name lookup timed out");
    }
    if (lookup->done) break;
    lookup->answered.wait_until(lock, deadline);
  }
  lock.unlock();

  const int result = gai_error(&lookup->request);
  if (result != 0) throw std::runtime_error(resolver_text(result));
  std::vector<PeerAddress> addresses;
  for (const addrinfo* ai = lookup->request.ar_result; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    PeerAddress address;
    std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
    address.length = ai->ai_addrlen;
    addresses.push_back(address);
  }
  if (addresses.empty()) throw std::runtime_error("no addresses for host");
  return addresses;
}

} // namespace lumora::ftp
