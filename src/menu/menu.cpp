/*
 * Builds the menu bar as a tree of entries, decides which of them are enabled in a given context,
 * and translates shortcuts into GTK's notation. The ids tie the first two together: the builders
 * write them, some by pasting a name or number onto a prefix, and menu_item_enabled matches the
 * same strings and prefixes, so an id changed in one place must change in the other.
 * apply_menu_context walks the installed entries, asks menu_item_enabled about items and submenus,
 * and passes on the verdict. The tree is built once and does not depend on the context.
 */
#include "menu/menu.hpp"

#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace lumora::menu {
namespace {

MenuEntry item(std::string id, std::string label, std::string accelerator = {}) {
  MenuEntry e;
  e.kind = EntryKind::kItem;
  e.id = std::move(id);
  e.label = std::move(label);
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry submenu(std::string id, std::string label, std::vector<MenuEntry> children) {
  MenuEntry e;
  e.kind = EntryKind::kSubmenu;
  e.id = std::move(id);
  e.label = std::move(label);
  e.children = std::move(children);
  return e;
}

// Sets no id: apply_menu_context passes over standard entries, so menu_item_enabled is not asked
// about them.
MenuEntry standard(StandardItem which, std::string label, std::string accelerator = {}) {
  MenuEntry e;
  e.kind = EntryKind::kStandard;
  e.standard = which;
  e.label = std::move(label);
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry separator() {
  MenuEntry e;
  e.kind = EntryKind::kSeparator;
  return e;
}

struct Row {
  const char* id;
  const char* label;
  const char* accelerator;
};

// The View menu's navigation items.
constexpr std::array<Row, 8> kNavigation{{
    {"view_dashboard", "Dashboard", "CmdOrCtrl+Alt+1"},
    {"view_browse", "Browse", "CmdOrCtrl+Alt+2"},
    {"view_subjects", "Tagwise People", "CmdOrCtrl+Alt+3"},
    {"view_rosters", "Rosters", "CmdOrCtrl+Alt+4"},
    {"view_reports", "Reports", "CmdOrCtrl+Alt+5"},
    {"view_catalog", "Catalog", "CmdOrCtrl+Alt+6"},
    {"view_cloud", "Cloud", "CmdOrCtrl+Alt+7"},
    {"view_search", "Search…", "CmdOrCtrl+F"},
}};

// The name is pasted into ids: green gives view_filter_color_green in the View menu and
// image_color_green in the Image menu. The label is only shown.
struct Colour {
  const char* name;
  const char* label;
};

constexpr std::array<Colour, 8> kColours{{
    {"green", "Green"},
    {"red", "Red"},
    {"orange", "Orange"},
    {"yellow", "Yellow"},
    {"purple", "Purple"},
    {"cyan", "Cyan"},
    {"blue", "Blue"},
    {"trash", "Trash"},
}};

std::vector<MenuEntry> rows(const Row* begin, const Row* end) {
  std::vector<MenuEntry> out;
  for (const Row* r = begin; r != end; ++r)
    out.push_back(item(r->id, r->label, r->accelerator));
  return out;
}

MenuEntry ratings_filter() {
  std::vector<MenuEntry> children{item("view_filter_rating_all", "All Ratings")};
  // The ids run from view_filter_rating_0 to view_filter_rating_5; 0 reads "No rating", 1 "1 star"
  // and 3 "3 stars".
  for (int n = 0; n <= 5; ++n) {
    std::string label = n == 0 ? "No rating" : n == 1 ? "1 star" : fmt::format("{} stars", n);
    children.push_back(item(fmt::format("view_filter_rating_{}", n), std::move(label)));
  }
  // This id lacks the prefix view_filter_rating_ of its children, so menu_item_enabled has to list
  // it by itself.
  return submenu("view_filter_ratings", "Ratings", std::move(children));
}

MenuEntry colours_filter() {
  std::vector<MenuEntry> children{item("view_filter_color_all", "All Colors")};
  for (const Colour& c : kColours)
    children.push_back(item(fmt::format("view_filter_color_{}", c.name), c.label));
  children.push_back(item("view_filter_color_none", "No Color"));
  return submenu("view_filter_colors", "Color Classes", std::move(children));
}

MenuEntry set_rating() {
  std::vector<MenuEntry> children;
  // For n = 3 this gives the id image_rate_3, the label 3 and CmdOrCtrl+3; the navigation items
  // use their digits with Alt as well, so the two sets do not clash.
  for (int n = 0; n <= 5; ++n)
    children.push_back(item(fmt::format("image_rate_{}", n),
                            n == 0 ? std::string("No rating") : std::to_string(n),
                            fmt::format("CmdOrCtrl+{}", n)));
  return submenu("image_set_rating", "Set Rating", std::move(children));
}

MenuEntry set_colour() {
  std::vector<MenuEntry> children;
  for (const Colour& c : kColours)
    children.push_back(item(fmt::format("image_color_{}", c.name), c.label));
  children.push_back(item("image_color_none", "None"));
  return submenu("image_set_color", "Set Color Label", std::move(children));
}

std::vector<MenuEntry> build_bar() {
  std::vector<MenuEntry> app{
      standard(StandardItem::kAbout, "About Lumora Rizovaz"),
      separator(),
      item("open_settings", "Settings…", "CmdOrCtrl+,"),
      separator(),
      // Hide, Hide Others and Show All have no counterpart on a Linux desktop.
      item("app_quit", "Quit Lumora Rizovaz", "CmdOrCtrl+Q"),
  };
  // Open Folder, Ingest and Pair Phone have no rule in menu_item_enabled and keep their flag; the
  // other items here need a selection.
  std::vector<MenuEntry> file{
      item("file_open_folder", "Open Folder…", "CmdOrCtrl+O"),
      item("file_ingest", "Ingest from card…", "CmdOrCtrl+G"),
      item("file_rename", "Rename Files…", "CmdOrCtrl+Shift+R"),
      separator(),
      item("file_send_to_ftp", "Send to FTP…", "CmdOrCtrl+U"),
      item("file_send_to_cloud", "Send to Cloud…", "CmdOrCtrl+Alt+U"),
      item("file_export_zip", "Export to ZIP…", "CmdOrCtrl+Shift+U"),
      separator(),
      item("file_pair_phone", "Pair Phone…"),
  };
  std::vector<MenuEntry> edit{
      standard(StandardItem::kUndo, "Undo", "CmdOrCtrl+Z"),
      standard(StandardItem::kRedo, "Redo", "CmdOrCtrl+Shift+Z"),
      separator(),
      standard(StandardItem::kCut, "Cut", "CmdOrCtrl+X"),
      standard(StandardItem::kCopy, "Copy", "CmdOrCtrl+C"),
      standard(StandardItem::kPaste, "Paste", "CmdOrCtrl+V"),
      standard(StandardItem::kSelectAll, "Select All", "CmdOrCtrl+A"),
      separator(),
      item("edit_find_in_folder", "Find in This Folder…", "CmdOrCtrl+Alt+F"),
      item("edit_find_replace", "Find & Replace in Metadata…", "CmdOrCtrl+Alt+R"),
  };
  std::vector<MenuEntry> view = rows(kNavigation.data(), kNavigation.data() + kNavigation.size());
  // A named vector type, not a bare braced list, because the elements of an initializer list are
  // const and could only be copied; the temporary lives until the loop ends.
  for (MenuEntry& e : std::vector<MenuEntry>{
           separator(),
           item("view_filter_all", "View All", "F1"),
           item("view_filter_selected", "View Selected Only"),
           separator(),
           item("view_filter_protected", "Protected", "F3"),
           item("view_filter_unprotected", "Unprotected", "F4"),
           ratings_filter(),
           colours_filter(),
           item("view_filter_deselect", "Deselect All", "CmdOrCtrl+Shift+A"),
           separator(),
           item("view_toggle_separate_pairs", "Show RAW and JPG Separately", "CmdOrCtrl+J"),
           item("view_toggle_navigator", "Toggle Folder Navigator", "CmdOrCtrl+Shift+N"),
           item("view_toggle_tagwise", "Toggle Tagwise Panel", "CmdOrCtrl+Shift+M"),
       })
    view.push_back(std::move(e));
  std::vector<MenuEntry> image{
      item("image_preview", "Preview"),
      item("image_full_screen", "Full Screen", "Space"),
      separator(),
      item("image_edit_metadata", "Edit Metadata…", "CmdOrCtrl+I"),
      item("image_apply_metadata", "Apply Metadata", "CmdOrCtrl+Shift+I"),
      item("image_adjust_capture_time", "Adjust Capture Time…"),
      separator(),
      set_rating(),
      set_colour(),
      item("image_toggle_protect", "Protect / Unprotect"),
      separator(),
      item("image_rotate_left", "Rotate Left"),
      item("image_rotate_right", "Rotate Right"),
      item("image_rotate_180", "Rotate 180°"),
      separator(),
      item("image_copy_to_folder", "Copy to Folder…", "CmdOrCtrl+C"),
      item("image_save_as", "Save As…", "CmdOrCtrl+Shift+S"),
      item("image_move_to_folder", "Move to Folder…", "CmdOrCtrl+M"),
      item("image_send_to_subjects", "Send to Headshots…"),
      separator(),
      item("image_reveal_in_finder", "Reveal in File Manager", "CmdOrCtrl+R"),
  };
  std::vector<MenuEntry> window{
      item("window_close_tab", "Close Tab", "CmdOrCtrl+W"),
      item("window_prev_tab", "Previous Tab", "CmdOrCtrl+["),
      item("window_next_tab", "Next Tab", "CmdOrCtrl+]"),
      separator(),
      // Not the platform's own Minimize, so that Ctrl+M stays with "Move to Folder…".
      item("window_minimize", "Minimize"),
      standard(StandardItem::kZoom, "Zoom"),
      standard(StandardItem::kFullScreen, "Toggle Full Screen", "F11"),
  };
  std::vector<MenuEntry> help{
      item("help_open", "Lumora Help", "CmdOrCtrl+/"),
      item("help_shortcuts", "Keyboard Shortcuts"),
      separator(),
      item("help_diagnostics", "Diagnostic Report…"),
  };

  std::vector<std::pair<const char*, std::vector<MenuEntry>>> menus;
  menus.emplace_back("Lumora Rizovaz", std::move(app));
  menus.emplace_back("File", std::move(file));
  menus.emplace_back("Edit", std::move(edit));
  menus.emplace_back("View", std::move(view));
  menus.emplace_back("Image", std::move(image));
  menus.emplace_back("Window", std::move(window));
  menus.emplace_back("Help", std::move(help));
  std::vector<MenuEntry> bar;
  // Top-level ids follow the position: File is menu_bar_1, and putting another menu before it
  // would make it menu_bar_2. No enabling rule looks at these ids.
  for (std::size_t i = 0; i < menus.size(); ++i)
    bar.push_back(
        submenu(fmt::format("menu_bar_{}", i), menus[i].first, std::move(menus[i].second)));
  return bar;
}

Enablement when(bool enabled) { return enabled ? Enablement::kEnabled : Enablement::kDisabled; }

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

} // namespace

const std::vector<MenuEntry>& menu_bar() {
  // Initialised on the first call, also when threads race for it; the reference stays valid until
  // the program's static objects are destroyed.
  static const std::vector<MenuEntry> bar = build_bar();
  return bar;
}

// Rules run from exact ids to prefixes and the first that fits decides. The strings must be
// spelled as build_bar and its helpers write them: an id that fits none gets kNoOpinion, without
// an error.
Enablement menu_item_enabled(std::string_view id, const MenuContext& ctx) {
  const bool folder = ctx.browse && ctx.folder_open;
  // A selection counts only in browse with a folder open; sel therefore implies folder.
  const bool sel = folder && ctx.selection > 0;

  static constexpr std::array<std::string_view, 12> kNeedSelection{"file_rename",
                                                                   "file_send_to_ftp",
                                                                   "file_send_to_cloud",
                                                                   "file_export_zip",
                                                                   "image_set_rating",
                                                                   "image_set_color",
                                                                   "image_edit_metadata",
                                                                   "image_move_to_folder",
                                                                   "image_toggle_protect",
                                                                   "image_reveal_in_finder",
                                                                   "image_send_to_subjects",
                                                                   "image_adjust_capture_time"};
  static constexpr std::array<std::string_view, 11> kNeedFolder{
      "image_preview",        "image_full_screen",     "edit_find_in_folder",
      "edit_find_replace",    "view_filter_all",       "view_filter_selected",
      "view_filter_deselect", "view_filter_protected", "view_filter_unprotected",
      "view_filter_ratings",  "view_filter_colors"};
  auto in = [id](const auto& list) {
    for (std::string_view x : list)
      if (x == id) return true;
    return false;
  };

  if (in(kNeedSelection)) return when(sel);
  // A selection alone is not enough: with selection 2 and edit_rail_open set, both items are
  // disabled.
  if (id == "image_save_as" || id == "image_copy_to_folder")
    return when(sel && !ctx.edit_rail_open);
  if (id == "image_apply_metadata") return when(sel && !ctx.surface_open);
  // Either a selection or an open surface will do, but the folder is needed in both cases:
  // selection 0 with surface_open set still enables rotation.
  if (id == "image_rotate_left" || id == "image_rotate_right" || id == "image_rotate_180")
    return when(folder && (ctx.selection > 0 || ctx.surface_open));
  if (in(kNeedFolder)) return when(folder);
  if (id == "view_toggle_navigator" || id == "view_toggle_tagwise") return when(ctx.browse);
  if (id == "view_toggle_separate_pairs") return when(ctx.browse && !ctx.surface_open);
  // One tab can be closed, but stepping to another takes two: with tabs at 1, Close Tab is enabled
  // and the next pair is not.
  if (id == "window_close_tab") return when(ctx.tabs > 0);
  if (id == "window_prev_tab" || id == "window_next_tab")
    return when(ctx.tabs >= 2 && !ctx.surface_open);

  // Prefixes cover the ids made in loops, the none entries included, so a new colour in kColours
  // needs no change here.
  if (starts_with(id, "image_rate_") || starts_with(id, "image_color_")) return when(sel);
  if (starts_with(id, "view_filter_rating_") || starts_with(id, "view_filter_color_"))
    return when(folder);
  // For instance open_settings or help_open: the caller leaves the flag as it is.
  return Enablement::kNoOpinion;
}

void apply_menu_context(const std::vector<InstalledEntry>& entries, const MenuContext& ctx) {
  for (const InstalledEntry& e : entries) {
    if (e.kind != EntryKind::kItem && e.kind != EntryKind::kSubmenu) continue;
    const Enablement verdict = menu_item_enabled(e.id, ctx);
    if (verdict != Enablement::kNoOpinion && e.set_enabled) {
      try {
        e.set_enabled(verdict == Enablement::kEnabled);
      } catch (...) {
        // One item that cannot change keeps its flag; the walk goes on.
      }
    }
    // Children are visited whatever the submenu's own verdict was. The top-level menus get
    // kNoOpinion, so stopping there would leave every item below them untouched.
    if (e.kind == EntryKind::kSubmenu) apply_menu_context(e.children, ctx);
  }
}

// Splits at each plus sign, sorts the parts into modifiers and one key, and writes them in GTK's
// form: "CmdOrCtrl+Shift+R" and "Shift+CmdOrCtrl+R" give the same result, Control, Shift, then r.
// Throws std::invalid_argument on a part it does not know and on an empty text, so an entry
// without a shortcut must not be passed in.
std::string gtk_accelerator(std::string_view accelerator) {
  struct Name {
    std::string_view text;
    std::string_view gtk;
  };
  // Modifiers in the order GTK writes them; CmdOrCtrl is Ctrl on Linux.
  static constexpr std::array<Name, 3> kModifiers{{
      {"CmdOrCtrl", "<Control>"},
      {"Alt", "<Alt>"},
      {"Shift", "<Shift>"},
  }};
  static constexpr std::array<Name, 5> kKeys{{
      {",", "comma"},
      {"/", "slash"},
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"Space", "space"},
  }};
  // Does not return, which the parsing below counts on: after a call the loop never goes on with a
  // bad token.
  auto fail = [&](std::string_view why) {
    throw std::invalid_argument(fmt::format("accelerator \"{}\": {}", accelerator, why));
  };

  // Indexed like kModifiers: that exposes a repeated modifier and frees the output from the order
  // of input.
  std::array<bool, kModifiers.size()> held{};
  std::string key;
  std::size_t start = 0;
  // Including the position at the end makes a trailing plus visible: "F1+" leaves start at 3, the
  // size, and the last pass finds an empty token.
  while (start <= accelerator.size()) {
    std::size_t plus = accelerator.find('+', start);
    if (plus == std::string_view::npos) plus = accelerator.size();
    const std::string_view token = accelerator.substr(start, plus - start);
    start = plus + 1;
    if (token.empty()) fail("empty part");
    bool is_modifier = false;
    for (std::size_t i = 0; i < kModifiers.size(); ++i) {
      // Compared with case, so "ctrl" or "shift" ends as an unknown key.
      if (token != kModifiers[i].text) continue;
      if (held[i]) fail(fmt::format("{} given twice", token));
      held[i] = is_modifier = true;
    }
    if (is_modifier) continue;
    if (!key.empty()) fail("more than one key");
    if (token.size() == 1 &&
        ((token[0] >= 'A' && token[0] <= 'Z') || (token[0] >= 'a' && token[0] <= 'z'))) {
      // Setting bit 0x20 lowers an ASCII letter and leaves a lower-case one alone: 'R' is 0x52 and
      // becomes 0x72, 'r'.
      key = static_cast<char>(token[0] | 0x20);
    } else if (token.size() == 1 && token[0] >= '0' && token[0] <= '9') {
      key = token;
    } else if (token.size() >= 2 && token.size() <= 3 && token[0] == 'F') {
      // A lone F was taken as a letter above, so there is at least one more character; two digits
      // at most keep n below 100.
      int n = 0;
      for (char c : token.substr(1)) {
        if (c < '0' || c > '9') fail(fmt::format("unknown key {}", token));
        n = n * 10 + (c - '0');
      }
      // F1 to F12 pass. The test for a leading zero is for spellings such as F01, whose value 1 is
      // within the range.
      if (n < 1 || n > 12 || token[1] == '0') fail(fmt::format("unknown key {}", token));
      key = token;
    } else {
      for (const Name& k : kKeys)
        if (token == k.text) key = k.gtk;
      if (key.empty()) fail(fmt::format("unknown key {}", token));
    }
  }
  if (key.empty()) fail("no key");
  std::string out;
  for (std::size_t i = 0; i < kModifiers.size(); ++i)
    if (held[i]) out += kModifiers[i].gtk;
  return out + key;
}

} // namespace lumora::menu
