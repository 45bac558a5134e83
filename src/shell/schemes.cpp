// The web view's two URI schemes: the app scheme serves the built front end
// with its content-security policy; the local-file scheme serves files by path,
// only inside the scope roots.
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "logging/log.hpp"
#include "shell/config.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/local_file.hpp"

namespace lumora::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kShellTarget = "lumora_local_lib::shell";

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

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, int status,
            const char* reason, const std::string& mime, bool app_page) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (app_page) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy().c_str());
  } else {
    // The front end may fetch local files (connect-src), which is a cross-origin request.
    const std::string origin = std::string(kAppScheme) + "://" + std::string(kAppHost);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* reason, bool app_page) {
  GInputStream* body = g_memory_input_stream_new_from_data(g_strdup(reason), -1, g_free);
  finish(request, body, static_cast<gint64>(std::strlen(reason)), status, reason,
         "text/plain; charset=utf-8", app_page);
  g_object_unref(body);
}

void serve_file(WebKitURISchemeRequest* request, const fs::path& path, bool app_page) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || !fs::is_regular_file(path, ec)) return finish_text(request, 404, "Not Found", app_page);
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (stream == nullptr) {
    log::warn(kShellTarget, "could not read {}: {}", path.string(), error->message);
    g_error_free(error);
    return finish_text(request, 404, "Not Found", app_page);
  }
  finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), 200, "OK", mime_for(path),
         app_page);
  g_object_unref(stream);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/";
  if (uri.compare(0, prefix.size(), prefix) != 0)
    return finish_text(request, 404, "Not Found", true);
  std::string rel = uri.substr(prefix.size());
  if (auto end = rel.find_first_of("?#"); end != std::string::npos) rel.resize(end);
  rel = percent_decode(rel);
  if (rel.empty()) rel = kStartPage;
  if (rel.find('\0') != std::string::npos) return finish_text(request, 404, "Not Found", true);

  const fs::path dist = ui_dist_dir();
  const fs::path roots[] = {dist};
  // The request path stays inside ui/dist, whatever ".." or links it holds.
  auto path = resolve_in_scope(dist / fs::path(rel).relative_path(), roots);
  if (!path) return finish_text(request, 404, "Not Found", true);
  serve_file(request, *path, true);
}

void on_file_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  auto path = url_to_local_path(uri, kFileScheme);
  if (!path) return finish_text(request, 404, "Not Found", false);
  const auto roots = default_scope_roots();
  auto real = resolve_in_scope(*path, roots);
  if (!real) {
    log::warn(kShellTarget, "local file outside the allowed folders refused: {}", path->string());
    return finish_text(request, 403, "Forbidden", false);
  }
  serve_file(request, *real, false);
}

} // namespace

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
