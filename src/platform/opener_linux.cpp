#include "platform/opener.hpp"

#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <gio/gio.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/text.hpp"

namespace lumora::platform {
namespace {

[[noreturn]] void throw_gerror(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  throw std::runtime_error(message);
}

struct CharFree {
  void operator()(char* p) const { g_free(p); }
};

// Some types' default applications run the file (a desktop entry, a Java
// archive, a script): only folders and the media the screens show are opened.
bool opens_safely(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode)) return false;
  std::unique_ptr<char, CharFree> type(
      g_content_type_guess(path.filename().c_str(), nullptr, 0, nullptr));
  std::unique_ptr<char, CharFree> mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
  if (!mime) return false;
  const std::string_view m(mime.get());
  return m.starts_with("image/") || m.starts_with("video/") || m.starts_with("audio/") ||
         m == "application/pdf";
}

} // namespace

void open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) throw_gerror(error);
}

void open_path(const std::filesystem::path& path) {
  // Judged by what a link leads to, which is what the application would get.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec || !opens_safely(real))
    throw std::runtime_error(
        fmt::format("{} is not a folder or a photo, video, audio or PDF file", path_text(path)));
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(real.c_str(), nullptr, &error);
  if (uri == nullptr) throw_gerror(error);
  std::string text = uri;
  g_free(uri);
  open_uri(text);
}

} // namespace lumora::platform
