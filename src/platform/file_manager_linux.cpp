#include "platform/file_manager.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <gio/gio.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "logging/log.hpp"

namespace lumora::platform {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::platform::file_manager";
// Long enough for a file manager that D-Bus has to start first.
constexpr int kShowItemsTimeoutMs = 10'000;

template <class T, void (*Free)(T*)> struct Deleter {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
using ErrorPtr = std::unique_ptr<GError, Deleter<GError, g_error_free>>;
using VariantPtr = std::unique_ptr<GVariant, Deleter<GVariant, g_variant_unref>>;
using CharPtr = std::unique_ptr<char, Deleter<void, g_free>>;

template <class T> struct ObjectDeleter {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T> using ObjectPtr = std::unique_ptr<T, ObjectDeleter<T>>;

// True when the file manager took the request.
bool show_items(const char* uri) {
  GError* raw = nullptr;
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr err(raw);
  if (!bus) {
    log::debug(kTarget, "no session bus: {}", err ? err->message : "unknown error");
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &raw));
  err.reset(raw);
  if (reply) return true;
  // A slow file manager still has the request; opening the folder as well would
  // show it twice.
  if (g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return true;
  log::debug(kTarget, "ShowItems refused: {}", err ? err->message : "unknown error");
  return false;
}

} // namespace

void reveal_in_file_manager(const std::filesystem::path& path) {
  // A relative path would be read against our working folder, and a NUL would
  // cut it short: either names a file the caller did not.
  if (path.native().find('\0') != std::string::npos)
    throw std::runtime_error("the path holds a NUL character");
  if (!path.is_absolute())
    throw std::runtime_error(fmt::format("{} is not an absolute path", path_text(path)));
  ObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  CharPtr uri(g_file_get_uri(file.get()));
  if (show_items(uri.get())) return;

  // Only a folder is handed to its default application: a file's default
  // application may run it.
  ObjectPtr<GFile> parent(g_file_get_parent(file.get()));
  GFile* folder = parent ? parent.get() : file.get();
  CharPtr folder_path(g_file_get_path(folder));
  struct stat st {};
  if (!folder_path || ::stat(folder_path.get(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::runtime_error(fmt::format("{} is not in a folder", path_text(path)));
  CharPtr folder_uri(g_file_get_uri(folder));
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &raw)) {
    ErrorPtr err(raw);
    throw std::runtime_error(err ? err->message : "couldn't open the folder");
  }
}

} // namespace lumora::platform
