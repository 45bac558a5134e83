/*
 * Reads or writes one boolean per call and goes to the file each time, holding nothing in memory
 * between calls. Both public functions take the path from defaults_path and the parsed file from
 * load; the setter changes one key and saves the whole file back.
 */
#include "platform/user_defaults.hpp"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <glib.h>

#include "platform/paths.hpp"

namespace lumora::platform {
namespace {

constexpr const char* kGroup = "defaults";

struct KeyFileFree {
  void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::optional<std::filesystem::path> defaults_path() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "defaults.ini";
}

KeyFile load(const std::filesystem::path& path) {
  KeyFile file(g_key_file_new());
  // A missing or unreadable file reads as empty defaults.
  g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  return file;
}

} // namespace

std::optional<bool> user_default_bool(const std::string& key) {
  auto path = defaults_path();
  if (!path) return std::nullopt;
  KeyFile file = load(*path);
  GError* error = nullptr;
  gboolean value = g_key_file_get_boolean(file.get(), kGroup, key.c_str(), &error);
  // The call returns FALSE on failure too, so only the error tells a missing or unparsable value
  // from a stored false.
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return value != FALSE;
}

void set_user_default_bool(const std::string& key, bool value) {
  auto path = defaults_path();
  if (!path) throw std::runtime_error("no config folder");
  std::error_code ec;
  // The result is not checked here: without the folder the save below fails and throws.
  std::filesystem::create_directories(path->parent_path(), ec);
  KeyFile file = load(*path);
  g_key_file_set_boolean(file.get(), kGroup, key.c_str(), value ? TRUE : FALSE);
  GError* error = nullptr;
  if (!g_key_file_save_to_file(file.get(), path->c_str(), &error)) {
    // Copied first, because g_error_free frees the message as well.
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
}

} // namespace lumora::platform
