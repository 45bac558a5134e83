#include "shell/menu_bar.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "core/error.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "menu/menu_host.hpp"
#include "platform/clipboard.hpp"
#include "platform/process.hpp"
#include "shell/config.hpp"
#include "shell/gtk_shell.hpp"

namespace lumora::shell {
namespace {

constexpr std::string_view kLib = log::target::kLib;
constexpr std::string_view kMenuTarget = "lumora_local_lib::menu";
constexpr auto kMainThreadWait = std::chrono::seconds(5);

struct Builder {
  Shell& shell;
  MenuBar& bar;
};

struct Activation {
  Shell* shell;
  std::string id;
  menu::StandardItem standard;
};

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

constexpr std::string_view kFieldScript =
    "(() => { const a = document.activeElement;"
    " return !!a && (a.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName)); })()";
constexpr std::string_view kFieldOrSelectionScript =
    "(() => { const a = document.activeElement;"
    " const field = !!a && (a.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName));"
    " return field || String(window.getSelection ? window.getSelection() : '').length > 0; })()";

// Runs done(shell, text) with the page's answer to script (is a text field
// focused, or text selected); when the page cannot say, as if it were.
void ask_text_focus(Shell& shell, std::string_view script, void (*done)(Shell&, bool)) {
  struct Ask {
    Shell* shell;
    void (*done)(Shell&, bool);
  };
  webkit_web_view_evaluate_javascript(
      shell.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool text = true; // the harmless choice
        if (value != nullptr) {
          text = jsc_value_to_boolean(value);
          g_object_unref(value);
        } else {
          log::warn(kMenuTarget, "the page did not say where the focus is: {}", error->message);
          g_error_free(error);
        }
        ask->done(*ask->shell, text);
      },
      new Ask{&shell, done});
}

// Undo and Redo edit text in a text field; elsewhere they are the screen's
// own (culling changes), which the page takes as a menu event.
void undo_or_redo(Shell& shell, bool undo) {
  if (shell.view == nullptr) return;
  auto text_undo = [](Shell& s, bool text) {
    if (text)
      webkit_web_view_execute_editing_command(s.view, WEBKIT_EDITING_COMMAND_UNDO);
    else
      on_menu_event(s, "edit_undo");
  };
  auto text_redo = [](Shell& s, bool text) {
    if (text)
      webkit_web_view_execute_editing_command(s.view, WEBKIT_EDITING_COMMAND_REDO);
    else
      on_menu_event(s, "edit_redo");
  };
  if (undo)
    ask_text_focus(shell, kFieldScript, text_undo);
  else
    ask_text_focus(shell, kFieldScript, text_redo);
}

void run_standard(Shell& shell, menu::StandardItem which) {
  using menu::StandardItem;
  auto editing = [&](const char* command) {
    if (shell.view != nullptr) webkit_web_view_execute_editing_command(shell.view, command);
  };
  switch (which) {
  case StandardItem::kAbout:
    gtk_show_about_dialog(shell.window, "program-name", std::string(kAppName).c_str(), "version",
                          LUMORA_VERSION, nullptr);
    break;
  case StandardItem::kUndo: undo_or_redo(shell, true); break;
  case StandardItem::kRedo: undo_or_redo(shell, false); break;
  case StandardItem::kCut: editing(WEBKIT_EDITING_COMMAND_CUT); break;
  case StandardItem::kCopy: editing(WEBKIT_EDITING_COMMAND_COPY); break;
  case StandardItem::kPaste: editing(WEBKIT_EDITING_COMMAND_PASTE); break;
  case StandardItem::kSelectAll: editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
  case StandardItem::kZoom:
    if (gtk_window_is_maximized(shell.window))
      gtk_window_unmaximize(shell.window);
    else
      gtk_window_maximize(shell.window);
    break;
  case StandardItem::kFullScreen: {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(shell.window));
    if (w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0)
      gtk_window_unfullscreen(shell.window);
    else
      gtk_window_fullscreen(shell.window);
    break;
  }
  }
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto& a = *static_cast<Activation*>(data);
  if (a.id.empty())
    run_standard(*a.shell, a.standard);
  else
    on_menu_event(*a.shell, a.id);
}

// The Edit menu's clipboard keys stay with the web view, which edits with
// them itself; their accelerators are only shown. Undo and Redo come back
// when the page left them (a text field takes its own).
bool routed(const menu::MenuEntry& entry) {
  if (entry.kind == menu::EntryKind::kItem) return true;
  if (entry.kind != menu::EntryKind::kStandard) return false;
  return entry.standard == menu::StandardItem::kFullScreen ||
         entry.standard == menu::StandardItem::kUndo || entry.standard == menu::StandardItem::kRedo;
}

void add_route(MenuBar& bar, const menu::MenuEntry& entry, GtkWidget* widget) {
  if (entry.accelerator.empty()) return;
  const std::string name = menu::gtk_accelerator(entry.accelerator);
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(name.c_str(), &key, &mods);
  if (key == 0) throw std::runtime_error(fmt::format("GTK does not read the accelerator {}", name));
  // Shown next to the label only: the key itself is routed by us, after the page.
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
  if (!routed(entry)) return;
  bar.routes.push_back({key, mods, entry.id, entry.standard});
  // Ctrl+Y redoes too, as on other desktops.
  if (entry.kind == menu::EntryKind::kStandard && entry.standard == menu::StandardItem::kRedo)
    bar.routes.push_back({GDK_KEY_y, GDK_CONTROL_MASK, entry.id, entry.standard});
}

// Appends entries to shell, recording items and their enclosing submenus.
void build_entries(Builder& b, GtkMenuShell* shell_widget,
                   const std::vector<menu::MenuEntry>& model,
                   std::vector<menu::InstalledEntry>& installed,
                   const std::vector<GtkWidget*>& enclosing) {
  for (const menu::MenuEntry& entry : model) {
    GtkWidget* widget = entry.kind == menu::EntryKind::kSeparator
                            ? gtk_separator_menu_item_new()
                            : gtk_menu_item_new_with_label(entry.label.c_str());
    if (widget == nullptr)
      throw std::runtime_error(
          fmt::format("could not create {}", entry.id.empty() ? entry.label : entry.id));
    gtk_menu_shell_append(shell_widget, widget);

    menu::InstalledEntry node;
    node.kind = entry.kind;
    node.id = entry.id;
    if (entry.kind == menu::EntryKind::kItem || entry.kind == menu::EntryKind::kSubmenu)
      node.set_enabled = [widget](bool on) { gtk_widget_set_sensitive(widget, on ? TRUE : FALSE); };

    switch (entry.kind) {
    case menu::EntryKind::kSeparator: break;
    case menu::EntryKind::kSubmenu: {
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
      std::vector<GtkWidget*> inner{widget};
      inner.insert(inner.end(), enclosing.begin(), enclosing.end());
      build_entries(b, GTK_MENU_SHELL(sub), entry.children, node.children, inner);
      break;
    }
    case menu::EntryKind::kItem:
    case menu::EntryKind::kStandard: {
      auto* activation = new Activation{&b.shell, entry.id, entry.standard};
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), activation,
                            free_activation, GConnectFlags{});
      add_route(b.bar, entry, widget);
      if (entry.kind == menu::EntryKind::kItem)
        b.bar.items[entry.id] = MenuBar::Item{widget, enclosing};
      break;
    }
    }
    installed.push_back(std::move(node));
  }
}

bool item_enabled(const MenuBar::Item& item) {
  if (!gtk_widget_get_sensitive(item.widget)) return false;
  for (GtkWidget* sub : item.submenus)
    if (!gtk_widget_get_sensitive(sub)) return false;
  return true;
}

const MenuBar::Route* find_route(const Shell& shell, const GdkEventKey* event) {
  if (!shell.menu || event->type != GDK_KEY_PRESS) return nullptr;
  const guint key = gdk_keyval_to_lower(event->keyval);
  const auto mods =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  for (const MenuBar::Route& r : shell.menu->routes)
    if (r.key == key && r.mods == mods) return &r;
  return nullptr;
}

bool enabled_item(const Shell& shell, const std::string& id) {
  auto it = shell.menu->items.find(id);
  return it != shell.menu->items.end() && item_enabled(it->second);
}

// Ctrl+C: a copy where text can be copied (a text field, a text selection),
// "Copy to Folder…" everywhere else. Only the page knows which.
void copy_or_copy_to_folder(Shell& shell) {
  ask_text_focus(shell, kFieldOrSelectionScript, [](Shell& s, bool text) {
    if (text) {
      webkit_web_view_execute_editing_command(s.view, WEBKIT_EDITING_COMMAND_COPY);
      return;
    }
    if (enabled_item(s, "image_copy_to_folder")) on_menu_event(s, "image_copy_to_folder");
  });
}

// A key that nothing before took: the accelerator of an enabled item runs.
bool route_key(Shell& shell, const GdkEventKey* event) {
  const MenuBar::Route* r = find_route(shell, event);
  if (r == nullptr) return false;
  if (r->id.empty()) {
    run_standard(shell, r->standard);
    return true;
  }
  if (!enabled_item(shell, r->id)) return false;
  on_menu_event(shell, r->id);
  return true;
}

// The web view takes Ctrl+C as its copy key even with nothing to copy, so
// it never comes back unhandled: while "Copy to Folder…" is enabled the key
// is decided here, before the page sees it.
gboolean on_window_key_first(GtkWidget*, GdkEventKey* event, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const MenuBar::Route* r = find_route(shell, event);
  if (r == nullptr || r->id != "image_copy_to_folder" || shell.view == nullptr ||
      !enabled_item(shell, r->id))
    return FALSE;
  copy_or_copy_to_folder(shell);
  return TRUE;
}

// The web view stops every key on its way in and hands it to the page; a key
// the page leaves alone (no preventDefault, no default action) comes back
// through the window and the view lets it pass, which is when this runs.
gboolean on_view_key_unhandled(GtkWidget*, GdkEventKey* event, gpointer data) {
  return route_key(*static_cast<Shell*>(data), event) ? TRUE : FALSE;
}

// Keys while the focus is not in the view (nothing focused yet).
gboolean on_window_key_unhandled(GtkWidget*, GdkEventKey* event, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (gtk_window_get_focus(shell.window) == GTK_WIDGET(shell.view)) return FALSE;
  return route_key(shell, event) ? TRUE : FALSE;
}

class ShellMenuHost final : public menu::MenuHost {
public:
  explicit ShellMenuHost(Shell& shell) : shell_(shell) {}

  void post_menu_context(const menu::MenuContext& ctx) override {
    if (shell_.loop_ended.load()) throw std::runtime_error("the event loop has ended");
    post_to_main([&shell = shell_, ctx] {
      if (shell.menu) menu::apply_menu_context(shell.menu->entries, ctx);
    });
  }

  void restart() override {
    if (shell_.loop_ended.load()) throw CommandError("restart: the event loop has ended");
    auto failure = std::make_shared<std::promise<std::string>>();
    auto answer = failure->get_future();
    post_to_main([&shell = shell_, failure] {
      try {
        shell.relaunch(); // ends this process when the new one started
      } catch (const std::exception& e) {
        failure->set_value(e.what());
      }
    });
    if (answer.wait_for(kMainThreadWait) != std::future_status::ready)
      throw CommandError("restart: the window did not answer");
    throw CommandError(answer.get());
  }

private:
  Shell& shell_;
};

void install_window_clipboard(Shell& shell) {
  platform::install_window_clipboard([&shell](const std::string& text) {
    if (shell.loop_ended.load()) throw std::runtime_error("the event loop has ended");
    auto done = std::make_shared<std::promise<void>>();
    auto taken = done->get_future();
    post_to_main([text, done] {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
      // Handed to the clipboard manager when the application ends, so a copy
      // made just before quitting is still there.
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      done->set_value();
    });
    if (taken.wait_for(kMainThreadWait) != std::future_status::ready)
      throw std::runtime_error("the window did not take the text in time");
  });
}

} // namespace

void build_menu_bar(Shell& shell) {
  auto bar = std::make_shared<MenuBar>();
  bar->bar = gtk_menu_bar_new();
  if (bar->bar == nullptr) throw std::runtime_error("could not create the menu bar");
  g_object_ref_sink(bar->bar);
  Builder b{shell, *bar};
  try {
    build_entries(b, GTK_MENU_SHELL(bar->bar), menu::menu_bar(), bar->entries, {});
  } catch (...) {
    g_object_unref(bar->bar);
    throw;
  }
  // Until the front end reports, the items with a rule are off.
  menu::apply_menu_context(bar->entries, menu::MenuContext{});
  shell.menu = std::move(bar);
}

void install_window_menu(Shell& shell, GtkBox* box) {
  if (shell.menu) {
    try {
      if (!GTK_IS_MENU_BAR(shell.menu->bar)) throw std::runtime_error("no menu bar widget");
      gtk_box_pack_start(box, shell.menu->bar, FALSE, FALSE, 0);
      gtk_widget_show_all(shell.menu->bar);
      g_object_unref(shell.menu->bar); // the box holds it now
    } catch (const std::exception& e) {
      log::warn(kLib, "failed to install menu: {}", e.what());
      shell.menu.reset();
    }
  }
  g_signal_connect(shell.window, "key-press-event", G_CALLBACK(on_window_key_first), &shell);
  g_signal_connect_after(shell.view, "key-press-event", G_CALLBACK(on_view_key_unhandled), &shell);
  g_signal_connect_after(shell.window, "key-press-event", G_CALLBACK(on_window_key_unhandled),
                         &shell);

  shell.activate_menu_item = [&shell](std::string_view id) {
    if (!shell.menu) throw CommandError("the application has no menu");
    auto it = shell.menu->items.find(std::string(id));
    if (it == shell.menu->items.end()) throw CommandError(fmt::format("no menu item {}", id));
    if (!item_enabled(it->second)) throw CommandError(fmt::format("menu item {} is disabled", id));
    on_menu_event(shell, std::string(id));
  };
  shell.on_close_requested = [&shell] {
    if (shell.state->tagwise_active.load())
      shell.state->emit("confirm-quit", nullptr);
    else
      gtk_widget_hide(GTK_WIDGET(shell.window)); // relaunching brings it back
    return true;
  };
  menu::install_menu_host(std::make_shared<ShellMenuHost>(shell));
  install_window_clipboard(shell);
}

void on_menu_event(Shell& shell, const std::string& id) {
  if (id == "window_minimize") {
    if (shell.window != nullptr) gtk_window_iconify(shell.window);
    return;
  }
  if (id == "app_quit") {
    if (!shell.state->tagwise_active.load()) {
      // Does nothing unless this process owns storable clipboard text and a
      // clipboard manager runs.
      gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      platform::exit_now(0);
    }
    shell.state->emit("confirm-quit", nullptr);
    return;
  }
  if (shell.window != nullptr && !gtk_widget_get_visible(GTK_WIDGET(shell.window))) shell.present();
  shell.state->emit("menu-event", id);
}

} // namespace lumora::shell
