#pragma once
// The context every request to the application's own backend starts from: the
// base URL from the settings, the API key from the secrets store, and an HTTP
// client with fixed settings. The requests themselves belong to their callers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/pool.hpp"

namespace lumora::api {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The most a JSON answer or feed may hold; a server that sends more is cut off.
inline constexpr std::size_t kJsonBodyLimit = std::size_t{8} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The answer's body is read up to this many bytes; past it the transfer
  // stops and send() fails with body_limit_text(body_limit).
  std::size_t body_limit = kJsonBodyLimit;
  // When set, the answer's body goes here piece by piece as it arrives and
  // HttpResponse::body stays empty (the limit still holds). A sink that throws
  // stops the transfer, and send() throws that exception.
  std::function<void(std::string_view)> body_sink;
  // When set (an open, readable descriptor the caller keeps), the body is
  // body_file_size bytes read from it at offset 0 as the transfer goes, in
  // place of `body`: a large file is never held in memory, and each send reads
  // it afresh.
  int body_file = -1;
  std::uint64_t body_file_size = 0;
  // Asked while the transfer runs (a few times a second); true drops it at once
  // and send() throws HttpSendError of kind Stopped.
  std::function<bool()> stop;
  // Set while the request is built (e.g. a header value that is not valid); the
  // request then fails when sent, before anything reaches the network.
  std::optional<std::string> construction_error;
};

struct HttpResponse {
  long status = 0;
  std::string reason; // from the status line
  Headers headers;
  std::string body;
};

// Why a request got no answer, as far as a caller needs to tell: the network
// being down looks like a time-out or a lookup or connection that failed.
// BodyRead: the streamed request body could not be read from its file.
enum class HttpFailureKind { TimedOut, Lookup, Connect, Stopped, BodyRead, Other };

class HttpSendError : public std::runtime_error {
public:
  HttpSendError(const std::string& text, HttpFailureKind kind)
      : std::runtime_error(text), kind_(kind) {}
  HttpFailureKind kind() const noexcept { return kind_; }

private:
  HttpFailureKind kind_;
};

class HttpClient {
public:
  HttpClient(std::string user_agent, std::chrono::milliseconds timeout,
             std::chrono::milliseconds connect_timeout);
  HttpRequest request(std::string method, std::string url) const;
  // Throws on a construction error or a transport failure (HttpSendError);
  // any status is an answer.
  HttpResponse send(const HttpRequest& request) const;

private:
  std::string user_agent_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds connect_timeout_;
};

// The headline of a request whose server's certificate was refused; the
// library's reason follows it after ": " when it gives one.
inline constexpr std::string_view kCertificateNotTrusted =
    "the server's certificate is not trusted";

// "The server sent more than 8 MB; stopped." for a limit of 8 MiB.
std::string body_limit_text(std::size_t limit);

// Adds a header, or records a construction error when the value holds a
// control character other than tab (so it can neither split the header nor be
// sent half-way).
void add_header(HttpRequest& request, std::string_view name, std::string_view value);

inline constexpr std::string_view kUserAgent = "Lumora-Local/0.1";
// The product's own services (cloud, sign-in, team sharing) know the
// application by this one name.
inline constexpr std::string_view kProductUserAgent = "Lumora-Rizovaz/1.0.235";
inline constexpr std::string_view kDefaultBackendUrl = "https://api.lumora.example";
inline constexpr std::string_view kApiKeySecret = "vps_api_key";

struct BackendClient {
  std::string base_url; // trimmed, without trailing "/"
  std::string api_key;  // trimmed
  HttpClient client;
};

// Trims white space and every trailing "/".
std::string normalise_base_url(std::string_view url);
// https, or http to a loopback host (localhost, 127.0.0.1, [::1]) that ends
// right there (":", "/" or the end) with no user-info.
bool base_url_allowed(std::string_view normalised);

BackendClient backend_client_from_settings(db::DbPool& pool);
void backend_auth_header(const BackendClient& client, HttpRequest& request);

namespace testing {
// Trusts only the certificates of this CA file, in place of the system store,
// for tests that serve https with a CA of their own; an empty path goes back
// to the system store. The program never calls it.
void set_ca_file(const std::filesystem::path& file);
} // namespace testing

} // namespace lumora::api
