/*
 * Sends HTTP requests through libcurl and builds the backend's client from stored settings. A
 * request is filled in first, then send() turns it into one curl handle whose callbacks run inside
 * curl_easy_perform and report through the Collect and FileBody structs on send()'s stack. libcurl
 * sees only short counts and abort codes from them, so send() reads those structs afterwards to
 * decide which exception to throw. The handle lives for one send; what calls share is the
 * library's one-time initialisation and the CA file path guarded by its mutex.
 */
#include "api/client.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>

#include <stdexcept>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/settings.hpp"
#include "logging/log.hpp"
#include "secrets/secrets.hpp"

namespace lumora::api {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::api::client";

// curl_global_init must have succeeded before handles are made, so the HttpClient constructor
// calls this. The result is kept in a static: after one failure each later construction throws the
// same error, with no second attempt.
void global_init() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK)
    throw std::runtime_error(fmt::format("building HTTP client: {}", curl_easy_strerror(rc)));
}

std::mutex g_ca_mutex;
std::string g_ca_file; // empty: the system store

// What the callbacks leave behind for send(). sink points at the request's body_sink, and an empty
// function there means the body is collected in response. received never exceeds body_limit,
// because on_body refuses a piece before counting it.
struct Collect {
  HttpResponse* response;
  std::size_t body_limit;
  const std::function<void(std::string_view)>* sink;
  std::size_t received = 0;
  bool over_limit = false;
  std::exception_ptr sink_failure;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Collect*>(user);
  // Compares with the room left rather than adding first, so the sum cannot wrap. With a limit of
  // 10 and 8 received, a piece of 2 passes and a piece of 3 stops the transfer; none of that piece
  // is delivered.
  if (size * n > c->body_limit - c->received) {
    c->over_limit = true;
    return 0; // a short count makes libcurl abort the transfer
  }
  c->received += size * n;
  if (c->sink != nullptr && *c->sink) {
    try {
      (*c->sink)(std::string_view(data, size * n));
    } catch (...) {
      // An exception must not unwind through libcurl's C frames, so it is parked here and send()
      // throws it again once the handle is gone.
      c->sink_failure = std::current_exception();
      return 0;
    }
  } else {
    c->response->body.append(data, size * n);
  }
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Collect*>(user)->response;
  std::string_view line(data, size * n);
  line = trim_ascii_white_space(line);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue, say) starts the headers afresh.
    r->headers.clear();
    // The phrase is what follows the second space: "HTTP/1.1 404 Not Found" has spaces at 8 and
    // 12, giving "Not Found". "HTTP/2 200" has no second one and leaves reason empty.
    auto sp = line.find(' ');
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    r->reason = sp2 == std::string_view::npos ? std::string() : std::string(line.substr(sp2 + 1));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so a value with colons of its own, such as a time, stays whole.
    // Repeated names stay as separate entries in the order they came.
    r->headers.emplace_back(std::string(trim_ascii_white_space(line.substr(0, colon))),
                            std::string(trim_ascii_white_space(line.substr(colon + 1))));
  }
  return size * n;
}

// The streamed body's position is kept here, not in the descriptor. offset stays at or below size,
// so size - offset cannot wrap.
struct FileBody {
  int fd;
  std::uint64_t size;
  std::uint64_t offset = 0;
  int read_errno = 0;
};

size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* f = static_cast<FileBody*>(user);
  const std::uint64_t left = f->size - f->offset;
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, size * n));
  if (want == 0) return 0;
  for (;;) {
    // pread takes the offset explicitly and leaves the descriptor's own position alone, so each
    // send starts at byte 0. A short read is fine: offset moves by what arrived and libcurl asks
    // again.
    const ssize_t got = ::pread(f->fd, buffer, want, static_cast<off_t>(f->offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A file that shrank under us is as unreadable as one that fails.
      f->read_errno = got < 0 ? errno : EIO;
      return CURL_READFUNC_ABORT;
    }
    f->offset += static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  }
}

// libcurl rewinds the body when it must send it again (an authentication
// round, a redirect it does not follow); only the start is ever asked for.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* f = static_cast<FileBody*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > f->size)
    return CURL_SEEKFUNC_CANTSEEK;
  f->offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // send() installs this callback only when request.stop is set, so the function called here is
  // never empty.
  const auto* stop = static_cast<const std::function<bool()>*>(user);
  return (*stop)() ? 1 : 0; // non-zero drops the transfer
}

HttpFailureKind failure_kind(CURLcode rc) {
  switch (rc) {
  case CURLE_OPERATION_TIMEDOUT: return HttpFailureKind::TimedOut;
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailureKind::Lookup;
  case CURLE_COULDNT_CONNECT: return HttpFailureKind::Connect;
  default: return HttpFailureKind::Other;
  }
}

} // namespace

HttpClient::HttpClient(std::string user_agent, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds connect_timeout)
    : user_agent_(std::move(user_agent)), timeout_(timeout), connect_timeout_(connect_timeout) {
  global_init();
}

HttpRequest HttpClient::request(std::string method, std::string url) const {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

std::string body_limit_text(std::size_t limit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // 8388608 gives "8 MB" and 1500000 gives "1500000 bytes". Zero divides evenly too, so the first
  // test keeps it from reading "0 MB".
  if (limit >= kMiB && limit % kMiB == 0)
    return fmt::format("The server sent more than {} MB; stopped.", limit / kMiB);
  return fmt::format("The server sent more than {} bytes; stopped.", limit);
}

void add_header(HttpRequest& request, std::string_view name, std::string_view value) {
  if (request.construction_error) return;
  for (char c : value) {
    // As a signed char, a byte above 127 would be negative and count as a control character: 0xC3
    // would compare as -61 instead of 195, and non-ASCII text would be refused.
    auto b = static_cast<unsigned char>(c);
    if ((b < 32 && b != '\t') || b == 127) {
      // The value is a credential at times: the error never repeats it.
      request.construction_error = fmt::format("builder error: invalid value for header {}", name);
      return;
    }
  }
  request.headers.emplace_back(std::string(name), std::string(value));
}

HttpResponse HttpClient::send(const HttpRequest& request) const {
  if (request.construction_error)
    throw HttpSendError(*request.construction_error, HttpFailureKind::Other);
  CURL* curl = curl_easy_init();
  if (curl == nullptr)
    throw HttpSendError("building HTTP client: curl_easy_init failed", HttpFailureKind::Other);
  HttpResponse response;
  Collect collect{&response, request.body_limit, &request.body_sink, 0, false, nullptr};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) {
    headers = curl_slist_append(headers, fmt::format("{}: {}", k, v).c_str());
  }
  // A streamed body goes at once: waiting for "100 Continue" costs a second
  // with every server that does not send it.
  if (request.body_file >= 0) headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  char detail[CURL_ERROR_SIZE] = "";
  // libcurl keeps this pointer, not a copy, so the buffer has to exist until the handle is cleaned
  // up.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  std::string ca_file;
  {
    // Copied out so the lock is not held during the transfer.
    std::lock_guard lock(g_ca_mutex);
    ca_file = g_ca_file;
  }
  if (!ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    // Clears the built-in certificate directory as well; otherwise its authorities would be
    // accepted beside those in the file.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collect);
  // An answer that declares more than the limit is refused before its body.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collect);
  FileBody file_body{request.body_file, request.body_file_size};
  if (request.stop) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request.stop);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.body_file >= 0) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // CURLOPT_UPLOAD alone would send PUT; this replaces just the method word, so a streamed POST
    // works as well.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &file_body);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_seek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &file_body);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.body_file_size));
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // POST and PUT send a body even when it is empty, so the server sees a length of 0; another
    // method with an empty body sends none.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
      // libcurl does not copy these bytes: request.body must stay unchanged until the transfer
      // ends. The explicit size lets it hold NUL bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }
  }
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Comes first because an aborted sink shows up in rc as a plain write error, and the caller is
  // owed its own exception.
  if (collect.sink_failure) std::rethrow_exception(collect.sink_failure);
  // Before the stop: a read abort gives the same code as a stop would.
  if (file_body.read_errno != 0) {
    throw HttpSendError(fmt::format("reading the request body: {}",
                                    std::generic_category().message(file_body.read_errno)),
                        HttpFailureKind::BodyRead);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && request.stop)
    throw HttpSendError("the transfer was stopped", HttpFailureKind::Stopped);
  // Two routes to one message: on_body counted past the limit, or the server declared a larger
  // length up front.
  if (collect.over_limit || rc == CURLE_FILESIZE_EXCEEDED)
    throw HttpSendError(body_limit_text(request.body_limit), HttpFailureKind::Other);
  // A refused certificate is no transport failure of the usual kind: the server
  // was reached, and the person has to know it is the certificate that stopped it.
  if (rc == CURLE_PEER_FAILED_VERIFICATION)
    throw HttpSendError(detail[0] != '\0'
                            ? fmt::format("{}: {}", kCertificateNotTrusted, lossy_utf8(detail))
                            : std::string(kCertificateNotTrusted),
                        HttpFailureKind::Other);
  if (rc != CURLE_OK) {
    throw HttpSendError(fmt::format("error sending request: {}", curl_easy_strerror(rc)),
                        failure_kind(rc));
  }
  return response;
}

std::string normalise_base_url(std::string_view url) {
  std::string_view s = trim_ascii_white_space(url);
  while (!s.empty() && s.back() == '/')
    s.remove_suffix(1);
  return std::string(s);
}

bool base_url_allowed(std::string_view normalised) {
  const std::string lower = ascii_lower(normalised);
  if (lower.starts_with("https://")) return true;
  if (!lower.starts_with("http://")) return false;
  const std::string_view rest = std::string_view(lower).substr(7);
  // User-info ("user@host") would let a loopback-looking prefix name another host.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    // Checks what follows the name as well: "localhost:8080" has ':' at index 9 and passes,
    // "localhost.example" has '.' there and does not.
    if (rest.starts_with(host) &&
        (rest.size() == host.size() || rest[host.size()] == ':' || rest[host.size()] == '/'))
      return true;
  }
  return false;
}

// Reads the settings and secrets afresh on each call and throws CommandError when the base URL or
// key is missing or the URL is refused. The key is settled before the URL check, so a leftover key
// is moved even if the URL is then refused.
BackendClient backend_client_from_settings(db::DbPool& pool) {
  const auto base = db::settings_value_pooled(pool, "vps_base_url");
  if (!base || trim_ascii_white_space(*base).empty())
    throw CommandError("VPS Base URL not configured — set it in Settings");

  std::optional<std::string> key = secrets::secret_get(kApiKeySecret);
  if (!key) {
    // A key left in the settings table by an older build moves to the secrets
    // store once; the row goes only after the secret is safely stored.
    auto leftover = db::settings_get_value(pool, kApiKeySecret);
    if (leftover && !leftover->empty()) {
      secrets::secret_set(kApiKeySecret, *leftover);
      pool.with_writer([](db::Connection& c) { db::settings_delete(c, kApiKeySecret); });
      log::info(kTarget, "moved the backend API key from the settings into the secrets store");
      key = leftover;
    }
  }
  if (!key || trim_ascii_white_space(*key).empty())
    throw CommandError(
        "VPS API key not configured — enter the backend API key in Settings › Roster feed");

  const std::string url = normalise_base_url(*base);
  if (!base_url_allowed(url)) {
    throw CommandError(fmt::format(
        "VPS Base URL must use https:// (got '{}'). Update it in Settings — it should be {}.", url,
        kDefaultBackendUrl));
  }
  // The key is trimmed because a stray line break at its end would make add_header refuse it.
  return BackendClient{
      url, std::string(trim_ascii_white_space(*key)),
      HttpClient(std::string(kUserAgent), std::chrono::seconds(120), std::chrono::seconds(10))};
}

// A key with a control character inside is not reported here: add_header records it and send()
// throws.
void backend_auth_header(const BackendClient& client, HttpRequest& request) {
  add_header(request, "X-API-Key", client.api_key);
}

namespace testing {
void set_ca_file(const std::filesystem::path& file) {
  std::lock_guard lock(g_ca_mutex);
  g_ca_file = file.string();
}
} // namespace testing

} // namespace lumora::api
