/*
 * Turns a user's setting into a desktop id through GIO's list of installed applications, and
 * starts an application by such an id. The lookup goes by the shape of the text: one without a
 * slash is tried as an id, an absolute path is compared with the listed entries. Either way an
 * entry counts only if it accepts files or URIs. No state is kept between calls, so a launch looks
 * the id up again and can find it gone.
 */
#include "platform/app_launch.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace lumora::platform {
namespace fs = std::filesystem;
namespace {

struct ErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
struct CharFree {
  void operator()(char* p) const { g_free(p); }
};
using AppPtr = std::unique_ptr<GDesktopAppInfo, ObjectUnref>;

// Owns both the list cells and one reference on each element, which is how GIO hands these lists
// over. Copying is deleted because two owners would free the same list twice.
struct AppList {
  GList* list;
  explicit AppList(GList* l) : list(l) {}
  ~AppList() { g_list_free_full(list, g_object_unref); }
  AppList(const AppList&) = delete;
  AppList& operator=(const AppList&) = delete;
};

bool takes_files(GAppInfo* info) {
  return g_app_info_supports_files(info) || g_app_info_supports_uris(info);
}

// Resolves symbolic links, so the path must exist; the error_code overload turns a failure into
// none instead of an exception.
std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// The program an entry's Exec line starts, found as the launcher would find it.
std::optional<fs::path> entry_program(GAppInfo* info) {
  const char* exe = g_app_info_get_executable(info);
  if (exe == nullptr || *exe == '\0') return std::nullopt;
  std::unique_ptr<char, CharFree> found(g_find_program_in_path(exe));
  if (!found) return std::nullopt;
  return canonical_of(found.get());
}

std::optional<std::string> installed_by_id(const std::string& id) {
  if (!id.ends_with(".desktop")) return std::nullopt;
  AppPtr info(g_desktop_app_info_new(id.c_str()));
  if (!info || !takes_files(G_APP_INFO(info.get()))) return std::nullopt;
  return id;
}

// Entries of the system's list whose file, or whose program, is the given
// path; the first in desktop-id order wins where several run one program.
std::optional<std::string> installed_by_path(const fs::path& path, bool entry_file) {
  // Both sides are made canonical before they are compared, so a link in /usr/bin matches an entry
  // whose program is the link's target.
  const auto wanted = canonical_of(path);
  if (!wanted) return std::nullopt;
  AppList all(g_app_info_get_all());
  std::optional<std::string> best;
  for (GList* l = all.list; l != nullptr; l = l->next) {
    auto* info = static_cast<GAppInfo*>(l->data);
    if (!G_IS_DESKTOP_APP_INFO(info) || !takes_files(info)) continue;
    const char* id = g_app_info_get_id(info);
    if (id == nullptr) continue;
    std::optional<fs::path> have;
    if (entry_file) {
      const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
      if (file != nullptr) have = canonical_of(file);
    } else {
      have = entry_program(info);
    }
    // The scan goes on after a match, so the answer does not depend on the list's order: with
    // "b.desktop" met before "a.desktop", the result is still "a.desktop".
    if (have && *have == *wanted && (!best || std::string(id) < *best)) best = id;
  }
  return best;
}

} // namespace

std::optional<std::string> find_installed_app(const std::string& app) {
  // A NUL would cut the name short and name something else.
  if (app.empty() || app.find('\0') != std::string::npos) return std::nullopt;
  if (app.find('/') == std::string::npos) return installed_by_id(app);
  const fs::path path(app);
  if (!path.is_absolute()) return std::nullopt;
  return installed_by_path(path, path.extension() == ".desktop");
}

bool app_opens_type_of(const std::string& desktop_id, const fs::path& file) {
  // Without data to inspect, GIO guesses from the name alone; the file is not opened and need not
  // exist.
  std::unique_ptr<char, CharFree> type(
      g_content_type_guess(file.filename().c_str(), nullptr, 0, nullptr));
  if (!type) return false;
  AppList apps(g_app_info_get_all_for_type(type.get()));
  for (GList* l = apps.list; l != nullptr; l = l->next) {
    const char* id = g_app_info_get_id(static_cast<GAppInfo*>(l->data));
    if (id != nullptr && desktop_id == id) return true;
  }
  return false;
}

void launch_installed_app(const std::string& desktop_id, const std::vector<fs::path>& files) {
  AppPtr info(g_desktop_app_info_new(desktop_id.c_str()));
  if (!info) throw std::runtime_error("the application is no longer installed");
  GList* list = nullptr;
  // Walking backwards while prepending keeps the caller's order: for files a, b the list is first
  // (b), then (a, b). Appending would walk the list each time.
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    list = g_list_prepend(list, g_file_new_for_path(it->c_str()));
  GError* raw = nullptr;
  const bool launched = g_app_info_launch(G_APP_INFO(info.get()), list, nullptr, &raw);
  // The list is released before the throw below, since no owner object holds it.
  g_list_free_full(list, g_object_unref);
  std::unique_ptr<GError, ErrorFree> err(raw);
  if (!launched)
    throw std::runtime_error(err && err->message ? err->message : "the application did not start");
}

} // namespace lumora::platform
