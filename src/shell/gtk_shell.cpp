#include "shell/gtk_shell.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gio/gio.h>

#include "commands/catalog_sync/catalog_sync.hpp"
#include "commands/register_all.hpp"
#include "core/error.hpp"
#include "core/focus_run_state.hpp"
#include "core/text.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "lib/setup.hpp"
#include "lib/shell_state.hpp"
#include "logging/log.hpp"
#include "menu/menu_host.hpp"
#include "platform/desktop_notification.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "processing/core_setup.hpp"
#include "shell/config.hpp"
#include "shell/local_file.hpp"
#include "shell/menu_bar.hpp"

namespace lumora::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLib = log::target::kLib;
constexpr std::string_view kShellTarget = "lumora_local_lib::shell";

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (g_ascii_tolower(text[i]) != g_ascii_tolower(prefix[i])) return false;
  return true;
}

bool is_app_page(std::string_view uri) {
  return starts_with_icase(uri, std::string(kAppScheme) + "://" + std::string(kAppHost) + "/");
}

// Links the page may hand to the default browser or mail program.
bool is_external_link(std::string_view uri) {
  return starts_with_icase(uri, "https:") || starts_with_icase(uri, "http:") ||
         starts_with_icase(uri, "mailto:");
}

// The view never leaves the app scheme: a frame may only show the front end
// (or a blank document its own page made), so no other page ever reaches the
// script-message handler. External links go to the default browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  const std::string uri = raw != nullptr ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_page(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (is_external_link(uri) && webkit_navigation_action_is_user_gesture(nav)) {
    try {
      platform::open_uri(uri);
    } catch (const std::exception& e) {
      log::warn(kShellTarget, "could not open {} in the browser: {}", uri, e.what());
    }
  } else {
    log::warn(kShellTarget, "navigation to {} refused", uri);
  }
  return TRUE;
}

// The close is always cancelled: the guard hides the window or asks the page.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.on_close_requested) shell.on_close_requested();
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  log::error(kShellTarget, "the web view's process ended ({}); reloading the front end",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  webkit_web_view_load_uri(view, start_url().c_str());
}

// A new page numbers its menu contexts from the start again, and holds no
// preview or ingest: the old page can no longer release what it took.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (auto host = menu::menu_host()) host->reset_order();
  focus_run::reset_page_holds();
}

std::vector<std::string> default_spell_languages() {
  // The user's languages that have a dictionary installed, else English.
  std::vector<std::string> out;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string lang = *name;
    if (lang.find_first_of(".@") != std::string::npos || lang == "C" || lang == "POSIX") continue;
    if (!fs::exists(fs::path("/usr/share/hunspell") / (lang + ".dic"))) continue;
    if (std::find(out.begin(), out.end(), lang) == out.end()) out.push_back(lang);
  }
  if (out.empty()) out.emplace_back("en_US");
  return out;
}

// The page asks for nothing the browser grants: desktop notifications go
// through the shell (shell_notify), and camera, location and the rest are refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void build_window(Shell& shell) {
  auto data = platform::data_dir();
  auto cache = platform::cache_dir();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data ? (*data / "webview").c_str() : nullptr, "base-cache-directory",
      cache ? (*cache / "webview").c_str() : nullptr, nullptr);
  shell.context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  register_schemes(shell);
  if (shell.automation) enable_automation(shell);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  shell.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "user-content-manager", content,
      "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_ref_sink(shell.view); // kept for the whole run, past the window's teardown

  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (shell.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  forward_file_drops(shell);
  mend_file_drags(shell);

  shell.window = GTK_WINDOW(gtk_application_window_new(shell.app));
  gtk_window_set_title(shell.window, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(shell.window, kWindowWidth, kWindowHeight);
  GdkGeometry min{};
  min.min_width = kMinWindowWidth;
  min.min_height = kMinWindowHeight;
  gtk_window_set_geometry_hints(shell.window, nullptr, &min, GDK_HINT_MIN_SIZE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(shell.window), box);
  install_window_menu(shell, GTK_BOX(box));
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(shell.view), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(shell.view));
  gtk_widget_show(box);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view)); // keys go to the page first
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete_event), &shell);
  shell.events->attach(shell.view);
}

// The dictionaries load on the main thread, 50 ms warm and 200 ms or more
// from a cold disk, and nothing needs them before the person types: they
// load once the window is shown and the page has begun loading in its own
// process, at low priority so the window's first drawing goes first.
gboolean apply_spell_checking(gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  std::vector<std::string> langs = shell.options.spell_languages.empty()
                                       ? default_spell_languages()
                                       : shell.options.spell_languages;
  std::vector<const gchar*> lang_ptrs;
  for (const auto& l : langs)
    lang_ptrs.push_back(l.c_str());
  lang_ptrs.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(shell.context, lang_ptrs.data());
  webkit_web_context_set_spell_checking_enabled(shell.context, shell.options.spell_checking);
  std::string names;
  for (const auto& l : langs)
    names += (names.empty() ? "" : ", ") + l;
  log::info(kShellTarget, "spell checking {} ({})", shell.options.spell_checking ? "on" : "off",
            names);
  return G_SOURCE_REMOVE;
}

gint on_handle_local_options(GApplication* app, GVariantDict* options, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  shell.automation = g_variant_dict_contains(options, "automation");
  const char* test_home = std::getenv("LUMORA_HOME");
  const bool isolated = shell.automation || (test_home != nullptr && *test_home != '\0');
  // A test must never hand its files to a person's running application.
  if (shell.automation) shell.relaunch_options.emplace_back("--automation");
  if (g_variant_dict_contains(options, "single-instance"))
    shell.relaunch_options.emplace_back("--single-instance");
  const std::string origin_option(kExtraOriginOption);
  if (const char* origin = nullptr;
      g_variant_dict_lookup(options, origin_option.c_str(), "&s", &origin)) {
    // A wider page policy is for tests with fake hosts, never for a person's run.
    auto accepted = shell.automation ? loopback_origin(origin) : std::nullopt;
    if (!accepted) {
      log::error(kLib, "--{} {} refused: {}", origin_option, origin,
                 shell.automation ? "only http://127.0.0.1:PORT or http://localhost:PORT"
                                  : "only with --automation");
      return 1;
    }
    shell.extra_origin = *accepted;
    shell.relaunch_options.push_back(fmt::format("--{}={}", origin_option, *accepted));
  }
  if (isolated && !g_variant_dict_contains(options, "single-instance")) {
    g_application_set_flags(app, static_cast<GApplicationFlags>(g_application_get_flags(app) |
                                                                G_APPLICATION_NON_UNIQUE));
    shell.unique = false;
  }
  return -1; // go on with the default handling
}

// A start that cannot go on tells the person why and where their data is,
// since the process otherwise ends with no window at all. Tests (automation)
// read the log instead of a dialog nobody would close.
void show_start_failure(const std::string& reason) {
  auto data = platform::data_dir();
  const std::string body =
      fmt::format("{}\n\nData folder: {}", reason,
                  data ? path_text(*data) : std::string("(it could not be named)"));
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                             fmt::format("{} could not start", kAppName).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kAppName).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// A problem start-up got past (the window opens on the data it could keep),
// said once over the window. Automation reads the log instead.
void show_start_notice(Shell& shell, const std::string& text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(shell.window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                             GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kAppName).c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void on_startup(GApplication* app, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  std::function<void()> after_window;
  try {
    SetupHooks hooks;
    fill_core_hooks(hooks);
    hooks.build_menu = [&shell] { build_menu_bar(shell); };
    hooks.finish_interrupted_sends = true;
    hooks.start_catalog_sync = autostart_catalog_sync; // the window's run serves phones
    hooks.after_window = [&after_window](std::function<void()> start) {
      after_window = std::move(start);
    };
    shell.state = setup_app(shell.events, hooks);
  } catch (const SetupError& e) {
    log::error(kLib, "{}", e.what());
    shell.failed = true;
    if (!shell.automation) show_start_failure(e.what());
    g_application_quit(app);
    return;
  }
  CommandTable table;
  register_all_commands(table);
  shell.dispatcher = std::make_unique<Dispatcher>(*shell.state, std::move(table));
  build_window(shell);
  platform::set_notification_application(app);
  install_bridge(shell);
  follow_color_scheme(shell);
  webkit_web_view_load_uri(shell.view, start_url().c_str());
  if (after_window) after_window(); // the secrets store opens on the task pool
  g_idle_add_full(G_PRIORITY_LOW, apply_spell_checking, &shell, nullptr);
}

// A launch with no files, first or later (a later one arrives from the second
// process): show the window.
void on_activate(GApplication*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (!shell.failed) shell.present();
}

// Files opened with the application. Unlike a desktop with a dock, nothing
// else brings a hidden window back here, so opening files always shows it.
void on_open(GApplication*, GFile** files, gint n_files, const gchar*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.failed) return;
  std::vector<fs::path> paths;
  for (gint i = 0; i < n_files; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    if (uri == nullptr) continue;
    if (auto path = file_url_to_path(uri)) paths.push_back(std::move(*path));
    g_free(uri);
  }
  log::info(kLib, "Opened — {} url(s), {} path(s)", n_files, paths.size());
  if (!paths.empty()) {
    // Chosen in the file manager: the page may read them as it reads a drop.
    record_chosen_paths(paths, ChosenAs::Dropped);
    shell.state->pending_open.append(paths);
    shell.state->emit("open-paths", opened_path_list(paths));
  }
  shell.present();
}

} // namespace

void post_to_main(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          log::error(kShellTarget, "main-thread task failed: {}", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void run_off_main(std::function<void()> work, std::function<void()> then_on_main) {
  struct Steps {
    std::function<void()> work;
    std::function<void()> then;
  };
  auto* steps = new Steps{std::move(work), std::move(then_on_main)};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* done = static_cast<Steps*>(g_task_get_task_data(G_TASK(result)));
        try {
          done->then();
        } catch (const std::exception& e) {
          log::error(kShellTarget, "main-thread task failed: {}", e.what());
        }
        // What the steps hold goes here, on the main thread, whoever drops the task last.
        done->then = nullptr;
        done->work = nullptr;
      },
      nullptr);
  g_task_set_task_data(task, steps, [](gpointer data) { delete static_cast<Steps*>(data); });
  g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
    try {
      static_cast<Steps*>(data)->work();
    } catch (const std::exception& e) {
      log::error(kShellTarget, "worker task failed: {}", e.what());
    }
    g_task_return_boolean(running, TRUE);
  });
  g_object_unref(task);
}

void Shell::present() {
  if (window == nullptr) return;
  gtk_window_present(window);
  if (state && state->start_notice) {
    if (!automation) show_start_notice(*this, *state->start_notice);
    state->start_notice.reset();
  }
}

void Shell::run_script(const std::string& script) {
  if (view == nullptr) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Shell::relaunch() {
  // The new process must find the bus name free, or it would hand its start
  // to this one and both would end.
  if (unique) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app))) {
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", std::string(kAppId).c_str()), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (reply != nullptr) g_variant_unref(reply);
      if (error != nullptr) {
        log::warn(kShellTarget, "relaunch: could not release the bus name: {}", error->message);
        g_error_free(error);
      }
    }
  }
  std::vector<std::string> args{argv0};
  args.insert(args.end(), relaunch_options.begin(), relaunch_options.end());
  std::vector<gchar*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     &error)) {
    // This process keeps running rather than leaving the user with nothing.
    std::string message = fmt::format("relaunch failed: {}", error->message);
    g_error_free(error);
    log::error(kShellTarget, "{}", message);
    throw CommandError(message);
  }
  platform::exit_now(0);
}

int run_app(int argc, char** argv, const AppOptions& options) {
  // Worker threads may still post to the shell while the process ends, so it
  // is never destroyed.
  static Shell& shell = *new Shell();
  shell.options = options;
  if (gchar* self = g_file_read_link("/proc/self/exe", nullptr)) {
    shell.argv0 = self;
    g_free(self);
  } else {
    shell.argv0 = argv[0];
  }

  // Options of our own stay for GApplication; gtk_init_check leaves them alone.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    log::error(kLib, "the application could not be built: cannot open display {}",
               display != nullptr ? display : "(DISPLAY is not set)");
    return 1;
  }

  shell.app = gtk_application_new(std::string(kAppId).c_str(), G_APPLICATION_HANDLES_OPEN);
  g_application_add_main_option(G_APPLICATION(shell.app), "automation", 0, G_OPTION_FLAG_NONE,
                                G_OPTION_ARG_NONE, "Let WebDriver drive the window (tests only)",
                                nullptr);
  g_application_add_main_option(
      G_APPLICATION(shell.app), std::string(kExtraOriginOption).c_str(), 0, G_OPTION_FLAG_NONE,
      G_OPTION_ARG_STRING,
      "With --automation: one loopback origin (http://127.0.0.1:PORT) the page may also reach",
      "ORIGIN");
  g_application_add_main_option(
      G_APPLICATION(shell.app), "single-instance", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
      "Keep single-instance handling with --automation or LUMORA_HOME (private session bus only)",
      nullptr);
  g_signal_connect(shell.app, "handle-local-options", G_CALLBACK(on_handle_local_options), &shell);
  g_signal_connect(shell.app, "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
  g_signal_connect(shell.app, "open", G_CALLBACK(on_open), &shell);

  int status = g_application_run(G_APPLICATION(shell.app), argc, argv);
  shell.loop_ended.store(true);
  platform::set_notification_application(nullptr);
  if (shell.failed) status = 1;
  // Stop the command tasks and background threads before the process ends.
  shell.dispatcher.reset();
  {
    std::unique_lock lock(shell.state_mutex); // path checks still on GLib's pool read it
    shell.state.reset();
  }
  return status;
}

} // namespace lumora::shell
