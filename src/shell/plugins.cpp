// The shell's own services, called from the page as "plugin:<area>.<name>":
// file and message dialogs, opening links and files with other applications,
// the process (exit, relaunch), the application version and data folder, and
// the automation entry points of the test mode.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/args.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "shell/gtk_shell.hpp"

namespace lumora::shell {
namespace {

constexpr std::string_view kShellTarget = "lumora_local_lib::shell";

// One entry of a dialog's "filters" argument. Both fields may be missing: the name is then empty
// and the filter gets no patterns. Anything but an object is refused.
struct Filter {
  std::string name;
  std::vector<std::string> extensions;
  static Filter from_arg(const json& v) {
    if (!v.is_object()) throw_invalid_type(v, "a filter {name, extensions}");
    Filter f;
    if (v.contains("name")) f.name = ArgReader<std::string>::read(v["name"]);
    if (v.contains("extensions"))
      f.extensions = ArgReader<std::vector<std::string>>::read(v["extensions"]);
    return f;
  }
};

enum class DialogKind { Open, Save };

// The shape follows multiple, not the number of paths: one path chosen with multiple set is still
// an array of one. No paths gives null, so a cancelled dialog and an empty choice look the same to
// the page.
json answer_json(const std::vector<std::string>& paths, bool multiple) {
  if (paths.empty()) return nullptr;
  if (!multiple) return paths.front();
  json out = json::array();
  for (const auto& p : paths)
    out.push_back(lossy_utf8(p));
  return out;
}

// What a file dialog needs once file_dialog has returned. Allocated there, handed over as the
// signal's data and freed by on_file_dialog_response.
struct FileDialogCall {
  Reply reply;
  bool multiple = false;
  DialogKind kind = DialogKind::Open;
  bool directory = false;
};

// An open dialog's answer is what the user chose: the page may read it. A save
// dialog names a target to write, which grants no reading.
void record_answer(DialogKind kind, bool directory, const std::vector<std::string>& paths) {
  if (kind != DialogKind::Open) return;
  const std::vector<std::filesystem::path> chosen(paths.begin(), paths.end());
  record_chosen_paths(chosen, directory ? ChosenAs::Folders : ChosenAs::Files);
}

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes over the call, so it is freed however this handler ends; the handler must therefore run
  // once for each dialog.
  std::unique_ptr<FileDialogCall> call(static_cast<FileDialogCall*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      // A chosen file without a local path, such as one on some remote locations, gives null here
      // and is left out.
      if (gchar* path = g_file_get_path(G_FILE(f->data))) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  // Recorded before the reply goes out, so the page can load the paths as soon as it learns them.
  record_answer(call->kind, call->directory, paths);
  call->reply.value(answer_json(paths, call->multiple).dump());
  // Drops the reference that gtk_file_chooser_native_new gave to file_dialog; showing the dialog
  // left it with us.
  g_object_unref(dialog);
}

// Answers at once from the automation queue, or shows a native dialog and leaves the answer to
// on_file_dialog_response. The arguments for the dialog are read before it is created, so a bad
// one throws with nothing to clean up.
void file_dialog(Shell& shell, DialogKind kind, const Args& args, Reply& reply) {
  const bool directory = args.optional<bool>("directory").value_or(false);
  // A save dialog names one target, so "multiple" is ignored there and the answer is a single path
  // or null.
  const bool multiple = kind == DialogKind::Open && args.optional<bool>("multiple").value_or(false);
  // Each call uses up one queued answer, oldest first. With the queue empty a real dialog opens,
  // even in automation mode.
  if (shell.automation && !shell.dialog_answers.empty()) {
    DialogAnswer answer = std::move(shell.dialog_answers.front());
    shell.dialog_answers.pop_front();
    if (answer) record_answer(kind, directory, *answer);
    reply.value(answer_json(answer.value_or(std::vector<std::string>{}), multiple).dump());
    return;
  }
  const auto title = args.optional<std::string>("title");
  const auto default_path = args.optional<std::filesystem::path>("defaultPath");
  const auto filters = args.optional<std::vector<Filter>>("filters");

  // Save wins over "directory": a save dialog asked for a folder is still a plain save dialog.
  GtkFileChooserAction action = kind == DialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory              ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title ? title->c_str() : nullptr, shell.window, action,
                                  kind == DialogKind::Save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (kind == DialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (default_path) {
    // The error_code form does not throw: a path that is missing or cannot be read counts as no
    // directory and is split below.
    std::error_code ec;
    if (std::filesystem::is_directory(*default_path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
    } else {
      // For "/photos/out.jpg" the dialog starts in "/photos", and a save dialog also proposes
      // "out.jpg". A bare "out.jpg" has no parent, so the starting folder is left to GTK.
      if (default_path->has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, default_path->parent_path().c_str());
      if (kind == DialogKind::Save)
        gtk_file_chooser_set_current_name(chooser, default_path->filename().c_str());
    }
  }
  for (const Filter& f : filters.value_or(std::vector<Filter>{})) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // "jpg" becomes "*.jpg", while "*" stays alone, since "*.*" would hide names without a dot.
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : fmt::format("*.{}", ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
  }
  // The reply is moved only now, after the last argument was read: until here a throw leaves it
  // with handle_plugin, which answers with the error.
  auto* call = new FileDialogCall{std::move(reply), multiple, kind, directory};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), call);
  // Modal blocks input to the main window, not this function: the show call returns at once and
  // the main loop goes on running.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// An absent kind equals neither string, so it falls through to the information icon, as an unknown
// kind does.
GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct MessageCall {
  Reply reply;
  bool confirm = false;
};

// Closing the dialog or pressing Escape also arrives here, with a response other than OK, so a
// confirm counts it as "false". A plain message has nothing to report and answers null whatever
// the response.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
  if (call->confirm)
    call->reply.value(response == GTK_RESPONSE_OK ? "true" : "false");
  else
    call->reply.value("null");
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_dialog(Shell& shell, bool confirm, const Args& args, Reply& reply) {
  const auto message = args.required<std::string>("message");
  const auto title = args.optional<std::string>("title");
  const auto kind = args.optional<std::string>("kind");
  // With a title, the title is the headline and the message the smaller text below it; without one
  // the message is the headline. The "%s" keeps a '%' in either from being read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(shell.window, GTK_DIALOG_MODAL, message_type(kind), GTK_BUTTONS_NONE,
                             "%s", title ? title->c_str() : message.c_str());
  if (title)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  if (confirm) {
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          args.optional<std::string>("cancelLabel").value_or("Cancel").c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog),
                        args.optional<std::string>("okLabel").value_or("OK").c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Owned by on_message_response from here on, as with the file dialog.
  auto* call = new MessageCall{std::move(reply), confirm};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), call);
  gtk_widget_show(dialog);
}

bool web_or_mail_link(std::string_view url) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      c = g_ascii_tolower(c);
    return out;
  };
  const std::string l = lower(url.substr(0, 8));
  return l.starts_with("https://") || l.starts_with("http://") || l.starts_with("mailto:");
}

// Opens path with its default application when it lies inside the scope of
// the local-file scheme (any entry, not only media). The check runs off the
// main thread, since a hung mount must not freeze the window.
void open_path_in_scope(Shell& shell, std::filesystem::path path, Reply reply) {
  // Shared, because std::function needs callables that can be copied. The worker writes reach
  // before the main thread reads it, so the two steps need no lock.
  auto answer = std::make_shared<Reply>(std::move(reply));
  auto reach = std::make_shared<ScopeAnswer>();
  auto check = [&shell, path, reach] { *reach = reach_for_page(shell, path, ReachFor::Any); };
  auto open = [path, reach, answer] {
    if (reach->reach == Reach::Missing)
      return answer->error(fmt::format("{} does not exist", path_text(path)));
    if (reach->reach != Reach::Inside)
      return answer->error(
          fmt::format("{} is outside the folders the application may open", path_text(path)));
    // Caught here because this runs after handle_plugin has returned, so its handlers no longer
    // cover it. What is opened is the resolved path that the check judged, not the path as the
    // page sent it.
    try {
      platform::open_path(reach->real);
      answer->value("null");
    } catch (const std::exception& e) {
      answer->error(e.what());
    }
  };
  run_off_main(std::move(check), std::move(open));
}

// The automation entry points: only in the test mode, unknown otherwise.
bool automation_call(Shell& shell, std::string_view what, const Args& args, Reply& reply) {
  // False is returned only for a name not listed here, with reply unused, so that handle_plugin
  // can still answer. A known call answers itself or throws.
  if (what == "queue_dialog_answers") {
    // Each answer: a list of paths, or null for a cancelled dialog.
    for (auto& answer :
         args.required<std::vector<std::optional<std::vector<std::string>>>>("answers"))
      shell.dialog_answers.push_back(std::move(answer));
    reply.value("null");
  } else if (what == "drop_files") {
    std::vector<std::filesystem::path> paths;
    for (auto& p : args.required<std::vector<std::string>>("paths")) {
      // The whole list is checked before anything is dropped, so one relative path refuses the
      // call.
      if (!std::filesystem::path(p).is_absolute())
        throw CommandError(fmt::format("not an absolute path: {}", p));
      paths.emplace_back(std::move(p));
    }
    const auto x = args.optional<int>("x");
    const auto y = args.optional<int>("y");
    drop_files_for_automation(shell, std::move(paths), x.value_or(-1), y.value_or(-1));
    reply.value("null");
  } else if (what == "activate_menu_item") {
    // As a click on the item: a disabled item refuses.
    const auto id = args.required<std::string>("id");
    // The function is empty until install_window_menu sets it; calling it then would throw
    // std::bad_function_call instead of this message.
    if (!shell.activate_menu_item) throw CommandError("the application has no menu");
    shell.activate_menu_item(id);
    reply.value("null");
  } else if (what == "set_color_scheme") {
    const auto scheme = args.required<std::string>("scheme");
    if (scheme != "dark" && scheme != "light" && scheme != "default")
      throw CommandError(fmt::format("unknown colour scheme {}", scheme));
    set_color_scheme(scheme);
    reply.value("null");
  } else if (what == "close_window") {
    // As the window manager's close button: the close guard decides.
    gtk_window_close(shell.window);
    // Says only that the close was requested, not what the guard decided.
    reply.value("null");
  } else if (what == "hide_window") {
    gtk_widget_hide(GTK_WIDGET(shell.window));
    reply.value("null");
  } else if (what == "hold_local_file_checks") {
    hold_local_file_checks(args.required<bool>("hold"));
    reply.value("null");
  } else if (what == "held_local_file_checks") {
    reply.value(json(held_local_file_checks()).dump());
  } else {
    return false;
  }
  return true;
}

} // namespace

// Picks the service by the part of name after "plugin:", which name must already carry. Dialogs
// and open_path answer later through the reply they take over; the other calls answer before
// returning, except exit and a successful relaunch, which end the process. Exceptions thrown by a
// service in the try block become error replies.
void handle_plugin(Shell& shell, const std::string& name, const json& json_args, Reply reply) {
  const std::string_view what = std::string_view(name).substr(std::string_view("plugin:").size());
  try {
    Args args(name, ArgsBody::from_json(json_args));
    if (what == "dialog.open") {
      file_dialog(shell, DialogKind::Open, args, reply);
    } else if (what == "dialog.save") {
      file_dialog(shell, DialogKind::Save, args, reply);
    } else if (what == "dialog.message") {
      message_dialog(shell, false, args, reply);
    } else if (what == "dialog.confirm") {
      message_dialog(shell, true, args, reply);
    } else if (what == "opener.open_url") {
      const auto url = args.required<std::string>("url");
      // Checked before the system's opener sees it, so that "file:" and other schemes do not start
      // an application from here.
      if (!web_or_mail_link(url))
        throw CommandError(fmt::format("not a web or mail link: {}", url));
      platform::open_uri(url);
      reply.value("null");
    } else if (what == "opener.open_path") {
      open_path_in_scope(shell, args.required<std::filesystem::path>("path"), std::move(reply));
    } else if (what == "process.exit") {
      platform::exit_now(args.optional<int>("code").value_or(0));
    } else if (what == "process.relaunch") {
      // Comes back only by throwing, when the new process could not be started; the handler below
      // turns that into the answer.
      shell.relaunch();
    } else if (what == "app.version") {
      reply.value(json(LUMORA_VERSION).dump());
    } else if (what == "path.data_dir") {
      auto dir = platform::data_dir();
      if (!dir) throw CommandError("could not resolve app data dir");
      reply.value(json(path_text(*dir)).dump());
    } else if (!(what.starts_with("automation.") && shell.automation &&
                 automation_call(shell, what.substr(std::string_view("automation.").size()), args,
                                 reply))) {
      // Outside the test mode an automation name gets the same answer as one that does not exist,
      // since shell.automation is tested before automation_call runs.
      reply.error(command_not_found_text(name));
    }
  } catch (const CommandError& e) {
    reply.error(e.what());
  } catch (const std::exception& e) {
    // Other exceptions have their text reworked first; should nothing be left of it, the page
    // still gets a message naming the call.
    std::string text = json_exception_text(e);
    reply.error(text.empty() ? fmt::format("{} failed", name) : text);
  }
}

} // namespace lumora::shell
