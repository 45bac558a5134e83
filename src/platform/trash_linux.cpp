#include "platform/trash.hpp"

#include <cerrno>
#include <memory>
#include <system_error>

#include <gio/gio.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace lumora::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::platform::trash";

struct ErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
struct ObjectUnref {
  void operator()(GFile* f) const {
    if (f != nullptr) g_object_unref(f);
  }
};

// Absolute, with the folder part canonical; the last component is kept as it
// is so that a link is trashed, not what it points to.
fs::path resolved(const fs::path& path) {
  fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
  fs::path folder = absolute.parent_path();
  return fs::canonical(folder) / absolute.filename();
}

// None when the item went to the trash, else why not.
std::optional<std::string> trash_one(const fs::path& path) {
  fs::path target;
  try {
    target = resolved(path);
  } catch (const fs::filesystem_error& e) {
    return e.code().message();
  }
  std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(target.c_str()));
  GError* raw = nullptr;
  if (g_file_trash(file.get(), nullptr, &raw)) return std::nullopt;
  std::unique_ptr<GError, ErrorFree> err(raw);
  return std::string(err && err->message ? err->message : "the trash refused it");
}

} // namespace

std::optional<std::string> trash_paths(const std::vector<fs::path>& paths) {
  std::optional<std::string> first_error;
  std::size_t refused = 0;
  for (const fs::path& path : paths) {
    std::optional<std::string> error = trash_one(path);
    if (!error) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue; // already gone
    if (refused++ == 0) {
      log::warn(kTarget, "trash: direct move refused {}: {}", path.string(), *error);
      first_error = fmt::format("{}: {}", path.string(), *error);
    }
  }
  if (refused > 1) *first_error += fmt::format(" (and {} more)", refused - 1);
  return first_error;
}

} // namespace lumora::platform
