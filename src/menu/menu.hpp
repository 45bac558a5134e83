#pragma once
// The native menu bar as data: every entry with its id, label and accelerator,
// the rules that enable items from what the front end shows (MenuContext),
// and the converter from the menu's accelerator texts to GTK key names. None
// of it needs a display; the window shell builds its widgets from this.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace lumora::menu {

// What the front end shows, reported through menu_set_context.
struct MenuContext {
  bool browse = false;         // the Browse screen is showing
  bool folder_open = false;    // a folder is open in the active Browse tab
  std::uint32_t selection = 0; // photos selected in Browse
  std::uint32_t tabs = 0;      // tabs open in Browse
  bool surface_open = false;   // the loupe or the cull view is open
  bool edit_rail_open = false; // the photo edit rail is open
};

enum class EntryKind { kItem, kSubmenu, kStandard, kSeparator };

// Items whose action is the platform's own rather than the front end's.
enum class StandardItem {
  kAbout,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kZoom,
  kFullScreen
};

struct MenuEntry {
  EntryKind kind = EntryKind::kItem;
  std::string id; // custom items and submenus
  std::string label;
  std::string accelerator;                      // "CmdOrCtrl+Shift+R"; empty: none
  StandardItem standard = StandardItem::kAbout; // kStandard only
  std::vector<MenuEntry> children;              // kSubmenu only
};

// The seven top-level menus, left to right, each a submenu whose id is
// generated (no enablement rule matches it).
const std::vector<MenuEntry>& menu_bar();

enum class Enablement { kEnabled, kDisabled, kNoOpinion };

Enablement menu_item_enabled(std::string_view id, const MenuContext& ctx);

// One entry of the installed menu as the enablement walk sees it.
struct InstalledEntry {
  EntryKind kind = EntryKind::kItem;
  std::string id;
  std::function<void(bool)> set_enabled; // a throwing setter is ignored
  std::vector<InstalledEntry> children;
};

// Sets the enabled flag of every custom item and submenu that has a rule;
// standard items and separators are left alone.
void apply_menu_context(const std::vector<InstalledEntry>& entries, const MenuContext& ctx);

// "CmdOrCtrl+[" -> "<Control>bracketleft", "Space" -> "space": the text that
// gtk_accelerator_parse reads. Throws std::invalid_argument for a text
// outside the syntax (unknown modifier or key, no key, two keys, a repeated
// modifier).
std::string gtk_accelerator(std::string_view accelerator);

} // namespace lumora::menu
