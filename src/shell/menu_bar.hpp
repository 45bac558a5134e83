#pragma once
// The GTK menu bar built from the menu model, its key routing, the menu and
// close handlers and the window side of the menu commands. Included only by
// src/shell/*.cpp.
#include <string>
#include <unordered_map>
#include <vector>

#include <gtk/gtk.h>

#include "menu/menu.hpp"

namespace lumora::shell {

struct Shell;

struct MenuBar {
  struct Item {
    GtkWidget* widget = nullptr;
    std::vector<GtkWidget*> submenus; // the submenu items it sits in, innermost first
  };
  struct Route {
    guint key = 0;
    GdkModifierType mods{};
    std::string id;                // a custom item, or empty for a standard one
    menu::StandardItem standard{}; // when id is empty
  };

  GtkWidget* bar = nullptr; // a GtkMenuBar, held until it is installed
  std::vector<menu::InstalledEntry> entries;
  std::unordered_map<std::string, Item> items; // custom items by id
  std::vector<Route> routes;                   // accelerators, in menu order
};

// The setup sequence's build_menu step: builds the widgets and applies the
// all-empty context. Throws std::runtime_error naming the entry that failed.
void build_menu_bar(Shell& shell);

// Puts the menu bar (when one was built) above the view in box, routes keys
// to its accelerators once the page has passed on them, and installs the
// close guard, the menu host and the window clipboard. Main thread, once the
// window exists.
void install_window_menu(Shell& shell, GtkBox* box);

// What a choice of the menu does (also for its accelerators and automation).
void on_menu_event(Shell& shell, const std::string& id);

} // namespace lumora::shell
