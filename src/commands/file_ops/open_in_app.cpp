// Opening photos in the application the user chose for editing. The page
// names both the application and the files, so the core starts only an
// installed application, on existing photo files, and nothing else.
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"
#include "platform/app_launch.hpp"
#include "processing/folder_scan.hpp"

namespace lumora::file_ops {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEditorKey = "external_raw_editor";

std::mutex g_launcher_mutex;
AppLauncher g_launcher;

void launch(const std::string& desktop_id, const std::vector<fs::path>& files) {
  AppLauncher launcher;
  {
    std::lock_guard lock(g_launcher_mutex);
    launcher = g_launcher;
  }
  if (launcher)
    launcher(desktop_id, files);
  else
    platform::launch_installed_app(desktop_id, files);
}

// A path as an error names it; a NUL would end the text there.
std::string shown(const std::string& path) {
  std::string out;
  for (char c : lossy_utf8(path))
    out += c == '\0' ? std::string("\uFFFD") : std::string(1, c);
  return out;
}

bool is_photo_name(const fs::path& path) {
  const auto kind = browse::scan_kind_of_path(path.native());
  using browse::ScanKind;
  return kind == ScanKind::Direct || kind == ScanKind::Raw || kind == ScanKind::View;
}

// Why the path cannot be handed to another application, or none. Only an
// absolute path can never be read as an option; a link must lead to a photo
// file too, or the application would be given whatever it points at.
std::optional<std::string> file_problem(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "the path holds a NUL character";
  if (!fs::path(path).is_absolute()) return "it is not an absolute path";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "there is no such file";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec || !is_photo_name(path) || !is_photo_name(real)) return "it is not a photo file";
  return std::nullopt;
}

std::optional<std::string> chosen_editor(AppState& state) {
  if (!state.db) return std::nullopt;
  try {
    auto value = db::settings_get_value(*state.db, kEditorKey);
    if (!value || trim_unicode_white_space(*value).empty()) return std::nullopt;
    return platform::find_installed_app(std::string(trim_unicode_white_space(*value)));
  } catch (const std::exception&) {
    return std::nullopt; // an unreadable setting is a choice not made
  }
}

json files_open_in_app(AppState& state, const Args& args) {
  auto app_path = args.required<std::string>("appPath");
  auto paths = args.required<std::vector<std::string>>("paths");
  if (paths.empty()) return nullptr;
  std::vector<fs::path> files;
  for (const std::string& p : paths) {
    if (auto problem = file_problem(p))
      throw CommandError(fmt::format("Couldn't open {} in another app: {}", shown(p), *problem));
    files.emplace_back(p);
  }
  const std::string app_text = shown(app_path);
  const std::optional<std::string> app = platform::find_installed_app(app_path);
  if (!app)
    throw CommandError(fmt::format(
        "Couldn't open with {}: it is not an installed application that opens files", app_text));
  // The application chosen in the settings opens any photo; another one only
  // the types the system lists it for.
  if (chosen_editor(state) != app) {
    for (const fs::path& f : files)
      if (!platform::app_opens_type_of(*app, f))
        throw CommandError(fmt::format(
            "Couldn't open with {}: it is neither the editing app chosen in Settings nor an "
            "application for {}",
            app_text, lossy_utf8(f.filename().native())));
  }
  try {
    launch(*app, files);
  } catch (const std::runtime_error& e) {
    throw CommandError(fmt::format("Couldn't launch {}: {}", app_text, e.what()));
  }
  return nullptr;
}

} // namespace

void set_app_launcher_for_tests(AppLauncher launcher) {
  std::lock_guard lock(g_launcher_mutex);
  g_launcher = std::move(launcher);
}

void register_open_in_app(CommandTable& table) {
  table.add("files_open_in_app", files_open_in_app);
}

} // namespace lumora::file_ops
