#include "api/client.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"

namespace lumora::api {
namespace {

using lumora::testing::FakeKeyring;
using lumora::testing::TempHome;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// A one-answer-per-connection HTTP server on 127.0.0.1 that records requests.
class LoopbackServer {
public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      const char answer[] =
          "HTTP/1.1 200 Fine Thanks\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      ::write(c, answer, sizeof answer - 1);
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

struct Backend {
  TempHome home;
  std::unique_ptr<db::DbPool> pool = db::DbPool::open(home / "data" / "lumora-local.db");
  Backend() {
    secrets::testing::reset();
    secrets::init(home / "data", std::make_shared<FakeKeyring>(), home / "key");
  }
  ~Backend() { secrets::testing::reset(); }
  void url(const std::optional<std::string>& u) {
    db::settings_set_value(*pool, "vps_base_url", u);
  }
};

TEST(BackendClient, BaseUrlRules) {
  const std::string https_error = "VPS Base URL must use https:// (got '{}'). Update it in "
                                  "Settings — it should be https://api.lumora.example.";
  struct Case {
    const char* configured;
    const char* base_url; // nullptr: refused, showing the normalised value
  } cases[] = {
      {"https://api.example.com/", "https://api.example.com"},
      {"https://api.example.com///", "https://api.example.com"},
      {"  https://api.example.com/v1/  ", "https://api.example.com/v1"},
      {"HTTP://LOCALHOST:8080", "HTTP://LOCALHOST:8080"},
      {"http://127.0.0.1/", "http://127.0.0.1"},
      {"http://[::1]:9000/api", "http://[::1]:9000/api"},
      {"http://localhost", "http://localhost"},
      {"http://api.example.com", nullptr},
      {"http://localhost.example.com", nullptr},
      {"http://localhost@evil.example/", nullptr},
      {"http://localhost:80@evil.example/", nullptr},
      {"http://user@localhost/", nullptr},
      {"http://127.0.0.1.nip.example", nullptr},
      {"ftp://localhost", nullptr},
      {"///", nullptr},
  };
  Backend b;
  secrets::secret_set("vps_api_key", "k");
  for (const auto& c : cases) {
    b.url(std::string(c.configured));
    if (c.base_url) {
      EXPECT_EQ(backend_client_from_settings(*b.pool).base_url, c.base_url) << c.configured;
    } else {
      std::string shown = normalise_base_url(c.configured);
      std::string expected = https_error;
      expected.replace(expected.find("{}"), 2, shown);
      EXPECT_EQ(error_of([&] { backend_client_from_settings(*b.pool); }), expected) << c.configured;
    }
  }
}

TEST(BackendClient, MissingUrlOrKey) {
  Backend b;
  for (std::optional<std::string> u :
       {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    b.url(u);
    EXPECT_EQ(error_of([&] { backend_client_from_settings(*b.pool); }),
              "VPS Base URL not configured — set it in Settings");
  }
  b.url(std::string("https://api.example.com"));
  EXPECT_EQ(error_of([&] { backend_client_from_settings(*b.pool); }),
            "VPS API key not configured — enter the backend API key in Settings");
  secrets::secret_set("vps_api_key", "   ");
  EXPECT_EQ(error_of([&] { backend_client_from_settings(*b.pool); }),
            "VPS API key not configured — enter the backend API key in Settings");
}

TEST(BackendClient, LeftoverKeyMovesOutOfTheSettingsOnFirstUse) {
  Backend b;
  b.url(std::string("https://api.example.com"));
  db::settings_set_value(*b.pool, "vps_api_key", std::string(" from-settings "));
  EXPECT_EQ(backend_client_from_settings(*b.pool).api_key, "from-settings");
  EXPECT_EQ(db::settings_get_value(*b.pool, "vps_api_key"), std::nullopt);
  EXPECT_EQ(secrets::secret_get("vps_api_key"), " from-settings ");
  EXPECT_EQ(backend_client_from_settings(*b.pool).api_key, "from-settings");
}

TEST(BackendClient, RequestCarriesTheTrimmedKeyAndAControlCharacterSendsNothing) {
  LoopbackServer server;
  Backend b;
  b.url(fmt::format("http://127.0.0.1:{}/", server.port()));
  secrets::secret_set("vps_api_key", "  key-123  ");
  auto client = backend_client_from_settings(*b.pool);
  auto req = client.client.request("GET", client.base_url + "/api/local/v1/health");
  backend_auth_header(client, req);
  auto answer = client.client.send(req);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.reason, "Fine Thanks");
  EXPECT_EQ(answer.body, "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string seen = server.requests()[0];
  EXPECT_EQ(seen.rfind("GET /api/local/v1/health HTTP/1.1\r\n", 0), 0u) << seen;
  EXPECT_NE(seen.find("X-API-Key: key-123\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("User-Agent: Lumora-Local/0.1\r\n"), std::string::npos) << seen;

  for (const char* bad : {"key\r\nX-Evil: 1", "key\x01", "key\x7f"}) {
    secrets::secret_set("vps_api_key", bad);
    auto c = backend_client_from_settings(*b.pool);
    auto r = c.client.request("GET", c.base_url + "/api/local/v1/health");
    backend_auth_header(c, r);
    std::string err = error_of([&] { c.client.send(r); });
    EXPECT_EQ(err, "builder error: invalid value for header X-API-Key");
    EXPECT_EQ(err.find(bad), std::string::npos); // the key never shows in an error
  }
  EXPECT_EQ(server.requests().size(), 1u);

  secrets::secret_set("vps_api_key", "tab\tis fine");
  auto c = backend_client_from_settings(*b.pool);
  auto r = c.client.request("GET", c.base_url + "/x");
  backend_auth_header(c, r);
  EXPECT_EQ(c.client.send(r).status, 200);
}

} // namespace
} // namespace lumora::api
