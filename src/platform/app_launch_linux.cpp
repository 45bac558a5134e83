#include "platform/app_launch.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "core/user_file.hpp"

namespace lumora::platform {
namespace fs = std::filesystem;
namespace {

// Application files are a few KiB; a cap keeps a stray huge file out.
constexpr std::uint64_t kMaxDesktopFile = std::uint64_t(1) << 20;

struct ErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};

[[noreturn]] void throw_gerror(GError* raw, const char* fallback) {
  std::unique_ptr<GError, ErrorFree> err(raw);
  throw std::runtime_error(err && err->message ? err->message : fallback);
}

void launch_desktop_file(const fs::path& app, const std::vector<fs::path>& files) {
  const std::string text = read_user_file(app, kMaxDesktopFile);
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> keys(g_key_file_new(), g_key_file_unref);
  GError* raw = nullptr;
  if (!g_key_file_load_from_data(keys.get(), text.data(), text.size(), G_KEY_FILE_NONE, &raw))
    throw_gerror(raw, "not an application file");
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
      g_desktop_app_info_new_from_keyfile(keys.get()), g_object_unref);
  if (!info) throw std::runtime_error("not an application file");
  GList* list = nullptr;
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    list = g_list_prepend(list, g_file_new_for_path(it->c_str()));
  const bool launched = g_app_info_launch(G_APP_INFO(info.get()), list, nullptr, &raw);
  g_list_free_full(list, g_object_unref);
  if (!launched) throw_gerror(raw, "the application did not start");
}

void launch_program(const fs::path& app, const std::vector<fs::path>& files) {
  std::vector<std::string> args{app.native()};
  for (const fs::path& f : files)
    args.push_back(f.native());
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* raw = nullptr;
  // Without DO_NOT_REAP_CHILD GLib starts the program through an intermediate
  // child, so it never becomes our zombie; descriptors of ours are closed in it.
  const auto flags = static_cast<GSpawnFlags>(
      G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &raw))
    throw_gerror(raw, "the program did not start");
}

} // namespace

void launch_application_with(const fs::path& app, const std::vector<fs::path>& files) {
  // A NUL would cut a path short and name some other file.
  bool cut = app.native().find('\0') != std::string::npos;
  for (const fs::path& f : files)
    cut = cut || f.native().find('\0') != std::string::npos;
  if (cut) throw std::runtime_error("a path holds a NUL character");
  if (app.extension() == ".desktop")
    launch_desktop_file(app, files);
  else
    launch_program(app, files);
}

} // namespace lumora::platform
