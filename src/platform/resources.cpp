#include "platform/resources.hpp"

#include <cstdlib>
#include <system_error>

// The installed layout below the prefix and the build-tree fallbacks come from
// CMake (cmake/install.cmake installs into the same folders).
#ifndef LUMORA_INSTALL_DATADIR
#define LUMORA_INSTALL_DATADIR "share/lumora-local"
#endif
#ifndef LUMORA_INSTALL_LIBEXECDIR
#define LUMORA_INSTALL_LIBEXECDIR "libexec/lumora-local"
#endif
#ifndef LUMORA_INSTALL_LIBDIR
#define LUMORA_INSTALL_LIBDIR "lib/lumora-local"
#endif
#ifndef LUMORA_BUILD_UI_DIR
#define LUMORA_BUILD_UI_DIR "ui/dist"
#endif
#ifndef LUMORA_BUILD_MODELS_DIR
#define LUMORA_BUILD_MODELS_DIR "models"
#endif
#ifndef LUMORA_BUILD_TEXTSIGHT
#define LUMORA_BUILD_TEXTSIGHT "tools/textsight/textsight"
#endif
#ifndef LUMORA_BUILD_ONNXRUNTIME
#define LUMORA_BUILD_ONNXRUNTIME "third_party/onnxruntime/lib/libonnxruntime.so.1"
#endif

namespace lumora::platform {
namespace fs = std::filesystem;
namespace {

struct Place {
  Resource resource;
  const char* env;
  const char* installed; // relative to the prefix
  bool folder;
  const char* build;
};

constexpr Place kPlaces[] = {
    {Resource::Ui, "LUMORA_UI_DIR", LUMORA_INSTALL_DATADIR "/ui", true, LUMORA_BUILD_UI_DIR},
    {Resource::Models, "LUMORA_MODELS_DIR", LUMORA_INSTALL_DATADIR "/models", true,
     LUMORA_BUILD_MODELS_DIR},
    {Resource::Textsight, "LUMORA_TEXTSIGHT", LUMORA_INSTALL_LIBEXECDIR "/textsight", false,
     LUMORA_BUILD_TEXTSIGHT},
    {Resource::OnnxRuntime, "LUMORA_ONNXRUNTIME", LUMORA_INSTALL_LIBDIR "/libonnxruntime.so.1",
     false, LUMORA_BUILD_ONNXRUNTIME},
};

const Place& place_of(Resource resource) {
  for (const Place& place : kPlaces)
    if (place.resource == resource) return place;
  std::abort(); // every enumerator has a row
}

// <prefix>/bin/<program> -> <prefix>; a relative path names no tree.
std::optional<fs::path> prefix_of(const fs::path& exe) {
  if (!exe.is_absolute()) return std::nullopt;
  return exe.parent_path().parent_path();
}

// A path that cannot even be looked at (no permission on the way) counts as
// missing: the next place in the order is then taken.
bool present(const fs::path& path, bool folder) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return folder ? fs::is_directory(status) : fs::is_regular_file(status);
}

} // namespace

std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<fs::path> resources_dir(const fs::path& exe) {
  auto prefix = prefix_of(exe);
  if (!prefix) return std::nullopt;
  fs::path dir = *prefix / LUMORA_INSTALL_DATADIR;
  if (!present(dir, true)) return std::nullopt;
  return dir;
}

std::optional<fs::path> resources_dir() {
  auto exe = running_executable();
  return exe ? resources_dir(*exe) : std::nullopt;
}

fs::path find_resource(Resource resource, const std::optional<fs::path>& exe) {
  const Place& place = place_of(resource);
  if (const char* v = std::getenv(place.env); v != nullptr && *v != '\0') return fs::path(v);
  if (auto prefix = exe ? prefix_of(*exe) : std::nullopt) {
    fs::path installed = *prefix / place.installed;
    if (present(installed, place.folder)) return installed;
  }
  return fs::path(place.build);
}

fs::path find_resource(Resource resource) { return find_resource(resource, running_executable()); }

} // namespace lumora::platform
