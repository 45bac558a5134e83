#pragma once
// What the GTK parts of the shell share. Included only by src/shell/*.cpp.
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "lib/events.hpp"
#include "shell/app.hpp"
#include "shell/local_file.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::shell {

// Runs fn on the main thread at default priority, never inline, from any thread.
void post_to_main(std::function<void()> fn);

// Runs work on GLib's worker pool, then then_on_main on the main thread. For
// short blocking steps of the shell itself (path checks that may meet a hung
// mount); from the main thread only. A failure of work is logged.
void run_off_main(std::function<void()> work, std::function<void()> then_on_main);

// Delivers core events to the page: window.__lumora_emit(name, payload).
class GtkEventSink final : public EventSink {
public:
  void emit(std::string_view name, const json& payload) override;
  void attach(WebKitWebView* view); // main thread, once the view exists

private:
  WebKitWebView* view_ = nullptr; // lives for the whole run
};

struct MenuBar;

// One queued answer of a file dialog in automation mode: the chosen paths,
// or nothing for a cancelled dialog.
using DialogAnswer = std::optional<std::vector<std::string>>;

struct Shell {
  AppOptions options;
  std::string argv0;
  std::vector<std::string> relaunch_options; // the declared options this run was given
  bool automation = false;
  // Automation mode only: one loopback origin the page may also reach, or empty.
  std::string extra_origin;
  bool unique = true; // owns the application's bus name

  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool failed = false; // a fatal start-up stop; activate and open do nothing

  std::shared_ptr<GtkEventSink> events = std::make_shared<GtkEventSink>();
  std::unique_ptr<AppState> state;
  // Held shared by work of run_off_main that reads state, exclusively while state goes.
  std::shared_mutex state_mutex;
  std::unique_ptr<Dispatcher> dispatcher;

  std::shared_ptr<MenuBar> menu; // null when the menu could not be built or installed
  std::atomic<bool> loop_ended{false};

  // Filled by the menu and close-guard code (menu_bar.cpp).
  std::function<void(std::string_view id)> activate_menu_item; // throws CommandError
  std::function<bool()> on_close_requested; // true: the close is handled (cancelled)

  std::deque<DialogAnswer> dialog_answers; // automation mode only

  void present();
  // Evaluates script in the page's main world; main thread only.
  void run_script(const std::string& script);
  // Starts the application anew and ends this process; returns only when the
  // new process could not be started, throwing CommandError.
  void relaunch();
};

// The two URI schemes of the web view (app scheme: ui/dist; local files).
void register_schemes(Shell& shell);
// Whether the page may reach path: as a media file through the local-file
// scheme, or as any entry (for opening it). The scope is the default one with
// the catalog's preview store where it is now. May block on a hung mount, so
// never called on the main thread.
enum class ReachFor { Media, Any };
ScopeAnswer reach_for_page(Shell& shell, const std::filesystem::path& path, ReachFor what);
// Automation: holds every local-file check before it starts, and counts the
// ones waiting, so a test can see the window answer while checks wait.
void hold_local_file_checks(bool hold);
std::size_t held_local_file_checks();
// The script-message handler: calls from the page to the dispatcher or plugins.
void install_bridge(Shell& shell);
// Reports files dragged onto the view from outside as window-drag-drop events.
void forward_file_drops(Shell& shell);
// Hands the files of a drag out of the view to the drop target as a proper uri-list.
void mend_file_drags(Shell& shell);
// As a drop of these files from outside, for the test mode (WebDriver cannot drag).
// A drop of these files at the view point (x, y), or at no point when negative.
void drop_files_for_automation(Shell& shell, std::vector<std::filesystem::path> paths, int x = -1,
                               int y = -1);
// "plugin:" calls. Answers through reply, on the main thread or later.
void handle_plugin(Shell& shell, const std::string& name, const json& args, Reply reply);
// WebDriver support: automation allowed on the context, sessions get the main view.
void enable_automation(Shell& shell);
// Mirrors the desktop's light or dark preference into GTK (and so into the
// page's prefers-color-scheme) and follows its changes. Main thread.
void follow_color_scheme(Shell& shell);
// Automation: "dark", "light" or "default" as if the desktop had changed.
void set_color_scheme(std::string_view scheme);

} // namespace lumora::shell
