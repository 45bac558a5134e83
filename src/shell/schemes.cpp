// The web view's two URI schemes: the app scheme serves the built front end
// with its content-security policy; the local-file scheme serves media files
// by path, only inside the scope, and never the application's own files. Its
// path checks and opens run off the main thread: a path on a hung mount must
// not freeze the window.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include "core/user_file.hpp"
#include "db/derivative_store.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "shell/config.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/local_file.hpp"

namespace lumora::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kShellTarget = "lumora_local_lib::shell";

// An answer to one scheme request, made on any thread and sent on the main one.
struct Response {
  int status = 404;
  const char* reason = "Not Found";
  std::string mime = "text/plain; charset=utf-8";
  GInputStream* body = nullptr; // owned
  gint64 size = 0;
  std::vector<std::pair<std::string, std::string>> headers;

  Response() = default;
  Response(int s, const char* r) : status(s), reason(r) {}
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response() {
    if (body != nullptr) g_object_unref(body);
  }
};

// A stream that ends after a number of bytes of another: the body of a 206
// answer, which must stop at the range's last byte, not at the file's end.
struct RangeStream {
  GInputStream parent;
  GInputStream* base;
  guint64 left;
};
struct RangeStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(RangeStream, range_stream, G_TYPE_INPUT_STREAM)

gssize range_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                         GError** error) {
  auto* self = reinterpret_cast<RangeStream*>(stream);
  const gsize n = static_cast<gsize>(std::min<guint64>(count, self->left));
  if (n == 0) return 0;
  const gssize got = g_input_stream_read(self->base, buffer, n, cancellable, error);
  if (got > 0) self->left -= static_cast<guint64>(got);
  return got;
}

gboolean range_stream_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  return g_input_stream_close(reinterpret_cast<RangeStream*>(stream)->base, cancellable, error);
}

void range_stream_finalize(GObject* object) {
  g_object_unref(reinterpret_cast<RangeStream*>(object)->base);
  G_OBJECT_CLASS(range_stream_parent_class)->finalize(object);
}

void range_stream_class_init(RangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = range_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = range_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = range_stream_close;
}

void range_stream_init(RangeStream* self) {
  self->base = nullptr;
  self->left = 0;
}

GInputStream* range_stream_new(GInputStream* base, guint64 length) {
  auto* self = static_cast<RangeStream*>(g_object_new(range_stream_get_type(), nullptr));
  self->base = base;
  self->left = length;
  return G_INPUT_STREAM(self);
}

// A regular file through the shared open for paths from outside (never
// blocking on a FIFO or a device), or nothing. With a range header the answer
// is the asked bytes (206), or 416 when the file has none of them.
std::unique_ptr<Response> open_regular_file(const fs::path& path, std::string mime,
                                            const std::string& range = {}) {
  struct stat st {};
  UniqueFd fd;
  try {
    fd = open_user_file(path, &st);
  } catch (const UserFileError& e) {
    log::warn(kShellTarget, "could not read: {}", e.what());
    return nullptr;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const ByteRange asked = range.empty() ? ByteRange{} : parse_byte_range(range, size);
  if (asked.kind == ByteRange::Kind::Unsatisfiable) {
    auto refused = std::make_unique<Response>(416, "Range Not Satisfiable");
    refused->headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return refused;
  }
  if (asked.kind == ByteRange::Kind::Partial &&
      ::lseek(fd.get(), static_cast<off_t>(asked.first), SEEK_SET) < 0) {
    log::warn(kShellTarget, "could not seek in {}", path.string());
    return nullptr;
  }
  const bool partial = asked.kind == ByteRange::Kind::Partial;
  auto response = partial ? std::make_unique<Response>(206, "Partial Content")
                          : std::make_unique<Response>(200, "OK");
  response->mime = std::move(mime);
  GInputStream* file = g_unix_input_stream_new(fd.release(), TRUE);
  if (partial) {
    const std::uint64_t length = asked.last - asked.first + 1;
    response->body = range_stream_new(file, length);
    response->size = static_cast<gint64>(length);
    response->headers.emplace_back("Content-Range",
                                   fmt::format("bytes {}-{}/{}", asked.first, asked.last, size));
  } else {
    response->body = file;
    response->size = static_cast<gint64>(size);
  }
  return response;
}

std::string mime_for(const fs::path& path) {
  if (auto known = mime_type_for(path); !known.empty()) return std::string(known);
  std::string out = "application/octet-stream";
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  if (type != nullptr) {
    if (gchar* mime = g_content_type_get_mime_type(type)) {
      out = mime;
      g_free(mime);
    }
    g_free(type);
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, Response& answer, const std::string* policy) {
  if (answer.body == nullptr) {
    answer.body = g_memory_input_stream_new_from_data(g_strdup(answer.reason), -1, g_free);
    answer.size = static_cast<gint64>(std::strlen(answer.reason));
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(answer.body, answer.size);
  webkit_uri_scheme_response_set_status(response, answer.status, answer.reason);
  webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (policy != nullptr)
    soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  // The media server starts with the page, whose policy must name its origin.
  std::string media_origin;
  if (shell.state) {
    try {
      media_origin = shell.state->media.route().origin;
    } catch (const std::exception& e) {
      log::error(kShellTarget, "{}", e.what());
    }
  }
  const std::string policy = content_security_policy(shell.extra_origin, media_origin);
  auto answer = [&]() -> std::unique_ptr<Response> {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/";
    if (uri.compare(0, prefix.size(), prefix) != 0) return nullptr;
    std::string rel = uri.substr(prefix.size());
    if (auto end = rel.find_first_of("?#"); end != std::string::npos) rel.resize(end);
    rel = percent_decode(rel);
    if (rel.empty()) rel = kStartPage;
    if (rel.find('\0') != std::string::npos) return nullptr;
    const fs::path dist = ui_dist_dir();
    const fs::path roots[] = {dist};
    // The request path stays inside ui/dist, whatever ".." or links it holds.
    auto path = resolve_in_scope(dist / fs::path(rel).relative_path(), roots);
    if (!path) return nullptr;
    return open_regular_file(*path, mime_for(*path));
  }();
  if (!answer) answer = std::make_unique<Response>(404, "Not Found");
  finish(request, *answer, &policy);
}

// The automation mode's hold on local-file checks: a test holds them to see
// that the window keeps answering while one waits.
class CheckHold {
public:
  void set(bool hold) {
    {
      std::lock_guard lock(mutex_);
      held_ = hold;
    }
    changed_.notify_all();
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (!held_) return;
    ++waiting_;
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return !held_; });
    --waiting_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::size_t waiting_ = 0;
};

CheckHold& check_hold() {
  static CheckHold hold;
  return hold;
}

const char* refusal_text(Reach reach) {
  switch (reach) {
  case Reach::Outside: return "outside the allowed folders";
  case Reach::OwnFile: return "one of the application's own files";
  case Reach::NotMedia: return "not a media file the screens show";
  case Reach::Inside:
  case Reach::Missing: break;
  }
  return "missing";
}

// Local files are read by the page's canvases (video posters) and media
// elements: the app origin may read them, and may ask for byte ranges.
void add_local_file_headers(Response& answer) {
  answer.headers.emplace_back("Access-Control-Allow-Origin",
                              std::string(kAppScheme) + "://" + std::string(kAppHost));
  answer.headers.emplace_back("Accept-Ranges", "bytes");
}

std::unique_ptr<Response> local_file_response(Shell& shell, const std::string& uri,
                                              const std::string& range) {
  if (shell.automation) check_hold().pass();
  auto path = url_to_local_path(uri, kFileScheme);
  if (!path) return std::make_unique<Response>(404, "Not Found");
  const ScopeAnswer answer = reach_for_page(shell, *path, ReachFor::Media);
  if (answer.reach == Reach::Missing) return std::make_unique<Response>(404, "Not Found");
  if (answer.reach != Reach::Inside) {
    log::warn(kShellTarget, "local file refused ({}): {}", refusal_text(answer.reach),
              path->string());
    return std::make_unique<Response>(403, "Forbidden");
  }
  auto opened = open_regular_file(answer.real, std::string(local_media_type(answer.real)), range);
  if (!opened) return std::make_unique<Response>(404, "Not Found");
  add_local_file_headers(*opened);
  return opened;
}

struct RequestRef {
  WebKitURISchemeRequest* request;
  explicit RequestRef(WebKitURISchemeRequest* r)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  RequestRef(const RequestRef&) = delete;
  RequestRef& operator=(const RequestRef&) = delete;
  ~RequestRef() { g_object_unref(request); }
};

void on_file_request(WebKitURISchemeRequest* raw, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  auto request = std::make_shared<RequestRef>(raw);
  auto answer = std::make_shared<std::unique_ptr<Response>>();
  std::string range;
  if (SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(raw)) {
    if (const char* value = soup_message_headers_get_one(asked, "Range")) range = value;
  }
  run_off_main(
      [&shell, answer, range = std::move(range),
       uri = std::string(webkit_uri_scheme_request_get_uri(raw))] {
        try {
          *answer = local_file_response(shell, uri, range);
        } catch (const std::exception& e) {
          log::warn(kShellTarget, "local file not served: {}", e.what());
          *answer = std::make_unique<Response>(500, "Internal Server Error");
        }
      },
      [request, answer] { finish(request->request, **answer, nullptr); });
}

} // namespace

ScopeAnswer reach_for_page(Shell& shell, const fs::path& path, ReachFor what) {
  auto media = [what](ScopeAnswer answer) {
    if (what == ReachFor::Media && answer.reach == Reach::Inside &&
        local_media_type(answer.real).empty())
      answer.reach = Reach::NotMedia;
    return answer;
  };
  LocalFileScope scope = default_local_file_scope();
  ScopeAnswer answer = reach_page_scope(path, scope);
  if (answer.reach != Reach::OwnFile && answer.reach != Reach::Outside) return media(answer);
  // The catalog's preview store may have moved: its setting is read only for
  // paths the fixed folders refuse, so a grid of thumbnails reads no database.
  try {
    std::shared_lock lock(shell.state_mutex);
    if (!shell.state || !shell.state->db) return answer;
    fs::path store = db::derivative_store_dir(*shell.state->db);
    if (store == db::default_derivative_store_dir()) return answer;
    scope.derived.push_back(std::move(store));
  } catch (const std::exception& e) {
    log::warn(kShellTarget, "the catalog's preview store: {}", e.what());
    return answer;
  }
  return media(reach_in_scope(path, scope));
}

void hold_local_file_checks(bool hold) { check_hold().set(hold); }
std::size_t held_local_file_checks() { return check_hold().waiting(); }

void register_schemes(Shell& shell) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
  for (std::string_view scheme : {kAppScheme, kFileScheme}) {
    const std::string name(scheme);
    // Without these WebKit treats the schemes as insecure and may route some
    // loads (module scripts among them) past the handler.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(shell.context, std::string(kAppScheme).c_str(),
                                         on_app_request, &shell, nullptr);
  webkit_web_context_register_uri_scheme(shell.context, std::string(kFileScheme).c_str(),
                                         on_file_request, &shell, nullptr);
}

} // namespace lumora::shell
