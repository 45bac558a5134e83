#include "platform/opener.hpp"

#include <stdexcept>

#include <gio/gio.h>

namespace lumora::platform {
namespace {

[[noreturn]] void throw_gerror(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  throw std::runtime_error(message);
}

} // namespace

void open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) throw_gerror(error);
}

void open_path(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
  if (uri == nullptr) throw_gerror(error);
  std::string text = uri;
  g_free(uri);
  open_uri(text);
}

} // namespace lumora::platform
