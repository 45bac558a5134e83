/*
 * Checks the application menu from its model down to the commands that drive it. Some tests walk
 * the tree that menu_bar() returns, some ask menu_item_enabled() for single verdicts, and some run
 * apply_menu_context() over a fake installed menu whose callbacks write into a map. The command
 * tests follow a context from JSON text through the harness to a host that records what it is
 * given. That host is installed through a free function, outside the harness, so the fixture has
 * to remove it after each test. Accelerator strings are converted on their own, with none of this
 * state.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "commands/menu.hpp"
#include "core/error.hpp"
#include "menu/menu.hpp"
#include "menu/menu_host.hpp"

namespace lumora {
namespace {

using menu::Enablement;
using menu::EntryKind;
using menu::MenuContext;
using menu::MenuEntry;

// The installed menu as a map id -> enabled, built like the shell builds it.
struct FakeMenu {
  // Keyed by id and written by the callbacks in entries, so a test applies a context and then
  // reads the outcome here. Separators get no key.
  std::map<std::string, bool> enabled;
  std::vector<menu::InstalledEntry> entries;

  FakeMenu() { entries = install(menu::menu_bar()); }

  // Recurses depth first and mirrors the shape of the model. Entries that are neither items nor
  // submenus keep an empty set_enabled, so whatever walks the result must cope with a missing
  // callback.
  std::vector<menu::InstalledEntry> install(const std::vector<MenuEntry>& model) {
    std::vector<menu::InstalledEntry> out;
    for (const MenuEntry& e : model) {
      menu::InstalledEntry node{e.kind, e.id, {}, {}};
      if (e.kind == EntryKind::kItem || e.kind == EntryKind::kSubmenu) {
        enabled[e.id] = true; // built enabled
        // The callback holds the address of this FakeMenu, so the object must stay where it is and
        // outlive any copy of its entries. The id is copied because e refers to the model, not to
        // the installed node.
        node.set_enabled = [this, id = e.id](bool on) { enabled[id] = on; };
      }
      node.children = install(e.children);
      out.push_back(std::move(node));
    }
    return out;
  }
};

// Pre-order: a submenu comes before its children. The pointers aim into the vectors of the model
// itself, so they hold just as long as that model is neither changed nor destroyed.
void collect(const std::vector<MenuEntry>& model, std::vector<const MenuEntry*>& out) {
  for (const MenuEntry& e : model) {
    out.push_back(&e);
    collect(e.children, out);
  }
}

// The result outlives this call, which relies on menu_bar() handing out a reference to a lasting
// model; a menu bar returned by value would leave the pointers dangling.
std::vector<const MenuEntry*> all_entries() {
  std::vector<const MenuEntry*> out;
  collect(menu::menu_bar(), out);
  return out;
}

// Takes the first match in menu order, and null for an unknown id. Ids are unique by the
// EveryIdOnce test, so first and sole match are the same.
const MenuEntry* find(std::string_view id) {
  for (const MenuEntry* e : all_entries())
    if (e->id == id) return e;
  return nullptr;
}

// Fills the aggregate by position, so the parameters must keep the field order of MenuContext.
// Surface and rail default to closed, which lets most rule cases name four values.
MenuContext ctx(bool browse, bool folder, std::uint32_t selection, std::uint32_t tabs,
                bool surface = false, bool rail = false) {
  return MenuContext{browse, folder, selection, tabs, surface, rail};
}

TEST(MenuModel, TopLevelMenusInOrder) {
  std::vector<std::string> labels;
  std::set<std::string> ids;
  for (const MenuEntry& top : menu::menu_bar()) {
    EXPECT_EQ(top.kind, EntryKind::kSubmenu);
    labels.push_back(top.label);
    ids.insert(top.id);
    // Top-level menus carry no rule, so applying a context leaves them as they were built, even
    // with nothing open.
    EXPECT_EQ(menu::menu_item_enabled(top.id, MenuContext{}), Enablement::kNoOpinion) << top.id;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Lumora Rizovaz", "File", "Edit", "View", "Image",
                                              "Window", "Help"}));
  // Seven labels were matched above, so seven distinct ids mean that no two menus share one.
  EXPECT_EQ(ids.size(), 7u);
}

TEST(MenuModel, EveryIdOnceAndEveryAcceleratorConverts) {
  std::set<std::string> ids;
  int custom = 0;
  for (const MenuEntry* e : all_entries()) {
    // Entries with an empty id are passed over, since several of them would otherwise count as
    // repeats.
    if (!e->id.empty()) {
      EXPECT_TRUE(ids.insert(e->id).second) << "twice: " << e->id;
    }
    // Submenus and separators are not counted. The sum below runs menu by menu: 11 for the first
    // three, 33 for View, 29 for Image and 7 for the last two make 80. Adding an item anywhere
    // means changing it.
    if (e->kind == EntryKind::kItem) ++custom;
    if (!e->accelerator.empty()) {
      EXPECT_NO_THROW(menu::gtk_accelerator(e->accelerator)) << e->id;
    }
  }
  // 2 + 7 + 2 + (16 + 7 + 10) + (14 + 6 + 9) + 4 + 3
  EXPECT_EQ(custom, 80);
}

TEST(MenuModel, TheFileMenuReachesPairingAPhone) {
  // Position 1 is File, as TopLevelMenusInOrder fixes; at() throws if the bar is too short.
  const MenuEntry& file = menu::menu_bar().at(1);
  std::vector<std::string> items;
  // Flattening an entry to its id and label, or to a dash, lets one comparison cover order,
  // wording and the place of the separators.
  for (const MenuEntry& e : file.children)
    items.push_back(e.kind == EntryKind::kSeparator ? "-" : e.id + " " + e.label);
  EXPECT_EQ(items, (std::vector<std::string>{
                       "file_open_folder Open Folder…", "file_ingest Ingest from card…",
                       "file_rename Rename Files…", "-", "file_send_to_ftp Send to FTP…",
                       "file_send_to_cloud Send to Cloud…", "file_export_zip Export to ZIP…", "-",
                       "file_pair_phone Pair Phone…"}));
  EXPECT_EQ(find("file_pair_phone")->accelerator, "");
}

TEST(MenuModel, GeneratedSubmenusAndLinuxWording) {
  struct Case {
    const char* id;
    std::vector<std::string> child_labels;
  };
  // The two rating lists and the two color lists differ on purpose: the filters start with an
  // entry for everything and end the colors with "No Color", while the setters have no such first
  // entry and end with "None".
  const Case cases[] = {
      {"view_filter_ratings",
       {"All Ratings", "No rating", "1 star", "2 stars", "3 stars", "4 stars", "5 stars"}},
      {"view_filter_colors",
       {"All Colors", "Green", "Red", "Orange", "Yellow", "Purple", "Cyan", "Blue", "Trash",
        "No Color"}},
      {"image_set_rating", {"No rating", "1", "2", "3", "4", "5"}},
      {"image_set_color",
       {"Green", "Red", "Orange", "Yellow", "Purple", "Cyan", "Blue", "Trash", "None"}},
  };
  for (const Case& c : cases) {
    const MenuEntry* sub = find(c.id);
    // An assert, because the children are read through the pointer right after it.
    ASSERT_NE(sub, nullptr) << c.id;
    std::vector<std::string> labels;
    for (const MenuEntry& child : sub->children)
      labels.push_back(child.label);
    EXPECT_EQ(labels, c.child_labels) << c.id;
  }
  EXPECT_EQ(find("image_rate_4")->accelerator, "CmdOrCtrl+4");
  EXPECT_EQ(find("view_filter_color_none")->label, "No Color");
  // The id keeps its old word while the label is the Linux one. The loop at the end looks at
  // labels alone, so such ids do not trip it.
  EXPECT_EQ(find("image_reveal_in_finder")->label, "Reveal in File Manager");
  EXPECT_EQ(find("image_copy_to_folder")->accelerator, "CmdOrCtrl+C");
  EXPECT_EQ(find("view_filter_selected")->accelerator, "");
  for (const MenuEntry* e : all_entries())
    EXPECT_EQ(e->label.find("Finder"), std::string::npos) << e->label;
}

TEST(MenuEnablement, Rules) {
  const MenuContext none{};
  const MenuContext folder = ctx(true, true, 0, 1);
  // Browsing an open folder with a selection of 3 and two tabs. The contexts derived from it
  // change one condition at a time, so a differing verdict can be traced to that condition.
  const MenuContext sel = ctx(true, true, 3, 2);
  const MenuContext sel_no_browse = ctx(false, true, 3, 2);
  const MenuContext sel_surface = ctx(true, true, 3, 2, true);
  const MenuContext sel_rail = ctx(true, true, 3, 2, false, true);
  const MenuContext folder_surface = ctx(true, true, 0, 1, true);
  const MenuContext browse_only = ctx(true, false, 0, 0);
  const MenuContext two_tabs_surface = ctx(true, true, 0, 2, true);

  struct Case {
    const char* id;
    // A reference, so the named contexts are not copied. The one context built inside the table
    // lives as long as the table, because braces on an aggregate extend a temporary bound to a
    // member; a constructor on Case would end that.
    const MenuContext& c;
    Enablement want;
  };
  const auto on = Enablement::kEnabled;
  const auto off = Enablement::kDisabled;
  const auto keep = Enablement::kNoOpinion;
  // Conditions add up. With selection 3 but browse false, file_send_to_ftp is off. Rotation
  // accepts an open surface instead of a selection, yet a surface without browse and folder is not
  // enough. Closing a tab needs one tab, stepping between tabs needs two, and an open surface
  // blocks the stepping even then.
  const Case cases[] = {
      // selection-dependent
      {"file_rename", sel, on},
      {"file_rename", folder, off},
      {"file_send_to_ftp", sel_no_browse, off},
      {"image_reveal_in_finder", sel, on},
      {"image_adjust_capture_time", folder, off},
      {"image_set_rating", sel, on},
      {"image_set_color", folder, off},
      // save as and copy: not with the edit rail open
      {"image_save_as", sel, on},
      {"image_save_as", sel_rail, off},
      {"image_copy_to_folder", sel_rail, off},
      {"image_copy_to_folder", sel_surface, on},
      // apply metadata: not with a surface open
      {"image_apply_metadata", sel, on},
      {"image_apply_metadata", sel_surface, off},
      // rotation: a selection or a surface
      {"image_rotate_left", folder, off},
      {"image_rotate_right", folder_surface, on},
      {"image_rotate_180", sel, on},
      {"image_rotate_180", ctx(false, false, 0, 0, true), off},
      // folder-dependent
      {"image_preview", folder, on},
      {"image_full_screen", browse_only, off},
      {"edit_find_in_folder", folder, on},
      {"view_filter_all", folder, on},
      {"view_filter_ratings", browse_only, off},
      {"view_filter_colors", folder, on},
      // browse-dependent
      {"view_toggle_navigator", browse_only, on},
      {"view_toggle_tagwise", none, off},
      {"view_toggle_separate_pairs", browse_only, on},
      {"view_toggle_separate_pairs", sel_surface, off},
      // tabs
      {"window_close_tab", folder, on},
      {"window_close_tab", browse_only, off},
      {"window_prev_tab", folder, off},
      {"window_next_tab", sel, on},
      {"window_next_tab", two_tabs_surface, off},
      // prefixes
      {"image_rate_0", sel, on},
      {"image_rate_5", folder, off},
      {"image_color_none", sel, on},
      {"image_color_trash", sel_no_browse, off},
      {"view_filter_rating_3", folder, on},
      {"view_filter_color_all", browse_only, off},
      // no opinion, whatever the context
      {"view_dashboard", none, keep},
      {"view_search", sel, keep},
      {"open_settings", none, keep},
      {"app_quit", none, keep},
      {"file_open_folder", none, keep},
      {"file_ingest", none, keep},
      {"file_pair_phone", sel, keep},
      {"window_minimize", none, keep},
      {"help_open", none, keep},
      {"help_diagnostics", none, keep},
      {"image_rotate", sel, keep}, // no prefix rule without the underscore
      {"menu_bar_4", sel, keep},
  };
  for (const Case& c : cases)
    EXPECT_EQ(menu::menu_item_enabled(c.id, c.c), c.want) << c.id;
}

TEST(MenuEnablement, InitialStateIsTheAllEmptyContext) {
  FakeMenu m;
  menu::apply_menu_context(m.entries, MenuContext{});
  // The ids on which the rules have no opinion, so they stay as built. A new item without a rule
  // has to be listed here, or the loop below reports it as still enabled.
  const std::set<std::string> stay_on = {
      "view_dashboard",   "view_browse",     "view_subjects",   "view_rosters",    "view_reports",
      "view_catalog",     "view_cloud",      "view_search",     "open_settings",   "app_quit",
      "file_open_folder", "file_ingest",     "file_pair_phone", "window_minimize", "help_open",
      "help_shortcuts",   "help_diagnostics"};
  for (const auto& [id, on] : m.enabled) {
    if (id.starts_with("menu_bar_") || stay_on.count(id) != 0)
      EXPECT_TRUE(on) << id;
    else
      EXPECT_FALSE(on) << id;
  }
}

TEST(MenuEnablement, SubmenuSwitchesWithItsChildren) {
  FakeMenu m;
  // A folder without a selection separates the two kinds of submenu: the setters go off together
  // with their children, while the filters stay on.
  menu::apply_menu_context(m.entries, ctx(true, true, 0, 1));
  for (const char* id :
       {"image_set_rating", "image_rate_0", "image_rate_5", "image_set_color", "image_color_blue"})
    EXPECT_FALSE(m.enabled[id]) << id;
  EXPECT_TRUE(m.enabled["view_filter_ratings"]);
  EXPECT_TRUE(m.enabled["view_filter_rating_2"]);

  // Going from 0 to 1 selected must switch the same ids back on, so a disabled entry is not stuck.
  menu::apply_menu_context(m.entries, ctx(true, true, 1, 1));
  for (const char* id : {"image_set_rating", "image_rate_0", "image_rate_5", "image_set_color",
                         "image_color_blue", "file_rename"})
    EXPECT_TRUE(m.enabled[id]) << id;
  // The last context wins.
  menu::apply_menu_context(m.entries, ctx(false, false, 0, 0));
  EXPECT_FALSE(m.enabled["view_filter_rating_2"]);
  EXPECT_FALSE(m.enabled["image_rate_3"]);
}

TEST(MenuEnablement, FailingItemDoesNotStopTheWalk) {
  FakeMenu m;
  // Copying the entries copies their callbacks, which still write into m.enabled; that is why the
  // results can be read from m although the walk runs on the copy.
  std::vector<menu::InstalledEntry> entries = m.entries;
  // The File menu's first rule-bound item throws.
  for (auto& top : entries)
    for (auto& e : top.children)
      if (e.id == "file_rename") e.set_enabled = [](bool) { throw std::runtime_error("gone"); };
  menu::apply_menu_context(entries, MenuContext{});
  // Still true from construction: the throwing callback replaced the one that would have written
  // false. The next two ids come later, one in the same menu and one in another, so both show that
  // the walk went on.
  EXPECT_TRUE(m.enabled["file_rename"]);
  EXPECT_FALSE(m.enabled["file_send_to_ftp"]);
  EXPECT_FALSE(m.enabled["image_rate_1"]);
}

TEST(MenuContextDecoding, Cases) {
  struct Case {
    const char* text;
    const char* error; // nullptr: decodes
  };
  // The two open flags may be left out and then read as false, but an explicit null is refused.
  // Unknown fields are ignored. The number 4294967296 is one more than a u32 can hold, and -1 is
  // one below its range.
  const Case cases[] = {
      {R"({"browse":true,"folder_open":true,"selection":2,"tabs":1})", nullptr},
      {R"({"browse":false,"folder_open":false,"selection":0,"tabs":0,"surface_open":true,
           "edit_rail_open":false,"extra":1})",
       nullptr},
      {R"({"browse":true,"folder_open":true,"selection":2})", "missing field `tabs`"},
      {R"({"folder_open":true,"selection":2,"tabs":1})", "missing field `browse`"},
      {R"({"browse":"yes","folder_open":true,"selection":2,"tabs":1})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"browse":true,"folder_open":true,"selection":-1,"tabs":1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"browse":true,"folder_open":true,"selection":4294967296,"tabs":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"browse":true,"folder_open":true,"selection":1,"tabs":1,"surface_open":null})",
       "invalid type: null, expected a boolean"},
      {R"([true,true,1,1])", "expected struct MenuContext"},
  };
  for (const Case& c : cases) {
    const json v = json::parse(c.text);
    if (c.error == nullptr) {
      EXPECT_NO_THROW(menu_context_from_arg(v)) << c.text;
      continue;
    }
    // ArgTypeError is the one type caught here, so another exception fails the test. Reaching
    // ADD_FAILURE records the case and lets the rest of the table run.
    try {
      menu_context_from_arg(v);
      ADD_FAILURE() << "decoded: " << c.text;
    } catch (const ArgTypeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  const auto full = menu_context_from_arg(json::parse(
      R"({"browse":true,"folder_open":false,"selection":7,"tabs":3,"edit_rail_open":true})"));
  EXPECT_TRUE(full.browse);
  EXPECT_FALSE(full.folder_open);
  EXPECT_EQ(full.selection, 7u);
  EXPECT_EQ(full.tabs, 3u);
  EXPECT_FALSE(full.surface_open);
  EXPECT_TRUE(full.edit_rail_open);
}

class RecordingHost final : public menu::MenuHost {
public:
  void post_menu_context(const MenuContext& ctx) override {
    // Throws before recording, so a failed post leaves the list as it was.
    if (loop_gone) throw std::runtime_error("the event loop has ended");
    posted.push_back(ctx);
  }
  // A CommandError reaches the caller with its text unchanged, whereas the runtime_error above
  // comes back with "menu context: " in front of it.
  void restart() override { throw CommandError("relaunch failed: no such program"); }
  std::vector<MenuContext> posted;
  bool loop_gone = false;
};

class MenuCommands : public ::testing::Test {
protected:
  // Removing the host keeps it from leaking into the next test; WithoutWindow depends on finding
  // none.
  void TearDown() override { menu::install_menu_host(nullptr); }
  lumora::testing::Harness harness{register_menu};
};

TEST_F(MenuCommands, SetContextPostsToTheWindow) {
  auto host = std::make_shared<RecordingHost>();
  menu::install_menu_host(host);
  Answer a = harness.call("menu_set_context",
                          R"({"ctx":{"browse":false,"folder_open":false,"selection":0,"tabs":0}})");
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  ASSERT_EQ(host->posted.size(), 1u);
  EXPECT_FALSE(host->posted[0].browse);

  a = harness.call("menu_set_context",
                   R"({"ctx":{"browse":true,"folder_open":true,"selection":1}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "invalid args `ctx` for command `menu_set_context`: missing field `tabs`");
  // Decoding fails before the host is reached, so the count stays at one.
  EXPECT_EQ(host->posted.size(), 1u); // nothing changed

  host->loop_gone = true;
  a = harness.call("menu_set_context",
                   R"({"ctx":{"browse":true,"folder_open":true,"selection":1,"tabs":1}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "menu context: the event loop has ended");
}

TEST_F(MenuCommands, ContextsOlderThanTheLastAppliedAreDropped) {
  auto host = std::make_shared<RecordingHost>();
  menu::install_menu_host(host);
  // The seq argument is raw JSON text with its own leading comma, pasted after the ctx object; an
  // empty string leaves the number out. Doubled braces are literal ones to fmt. A dropped context
  // is still answered with ok, so the outcome shows in host->posted alone.
  auto send = [&](int selection, const char* seq) {
    Answer a = harness.call(
        "menu_set_context",
        fmt::format(R"({{"ctx":{{"browse":true,"folder_open":true,"selection":{},"tabs":1}}{}}})",
                    selection, seq));
    EXPECT_TRUE(a.ok) << a.text;
  };
  send(1, R"(,"seq":1)");
  send(3, R"(,"seq":3)");
  send(2, R"(,"seq":2)"); // overtaken by 3
  send(3, R"(,"seq":3)"); // a repeat
  send(4, "");            // no number: always applied
  send(5, R"(,"seq":5)");
  std::vector<std::uint32_t> applied;
  for (const auto& ctx : host->posted)
    applied.push_back(ctx.selection);
  // After 1 and 3 the last number is 3, so 2 is older and the second 3 is no newer: both are
  // dropped. The unnumbered 4 passes, and 5 is above 3.
  EXPECT_EQ(applied, (std::vector<std::uint32_t>{1, 3, 4, 5}));

  // A reloaded page counts from 1 again.
  host->reset_order();
  // Without the reset this 1 would fall below the remembered 5 and be dropped.
  send(6, R"(,"seq":1)");
  EXPECT_EQ(host->posted.back().selection, 6u);
}

TEST_F(MenuCommands, WithoutWindow) {
  Answer a = harness.call("menu_set_context",
                          R"({"ctx":{"browse":true,"folder_open":true,"selection":1,"tabs":1}})");
  // With no host a context has nowhere to go and is accepted silently; a restart cannot be, and
  // reports an error.
  EXPECT_TRUE(a.ok) << a.text;
  a = harness.call("app_restart", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "restart: the application has no window");
}

TEST_F(MenuCommands, FailedRestartAnswersItsError) {
  menu::install_menu_host(std::make_shared<RecordingHost>());
  Answer a = harness.call("app_restart", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "relaunch failed: no such program");
}

TEST(Accelerators, Converter) {
  struct Case {
    const char* text;
    const char* gtk; // nullptr: refused
  };
  // Modifiers come out as Control, Alt, Shift whatever their order in the text. Letters are
  // lowered and punctuation gets its key name. Refused are a missing or second key, a repeated or
  // unknown modifier, function keys outside the range or with a leading zero, and names in the
  // wrong case.
  const Case cases[] = {
      {"CmdOrCtrl+Q", "<Control>q"},
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+/", "<Control>slash"},
      {"CmdOrCtrl+[", "<Control>bracketleft"},
      {"CmdOrCtrl+]", "<Control>bracketright"},
      {"CmdOrCtrl+Shift+R", "<Control><Shift>r"},
      {"CmdOrCtrl+Alt+U", "<Control><Alt>u"},
      {"Shift+Alt+CmdOrCtrl+X", "<Control><Alt><Shift>x"},
      {"CmdOrCtrl+Alt+7", "<Control><Alt>7"},
      {"CmdOrCtrl+0", "<Control>0"},
      {"Space", "space"},
      {"F1", "F1"},
      {"F4", "F4"},
      {"F11", "F11"},
      {"", nullptr},
      {"CmdOrCtrl+", nullptr},
      {"CmdOrCtrl+Shift", nullptr},
      {"CmdOrCtrl+A+B", nullptr},
      {"CmdOrCtrl+CmdOrCtrl+A", nullptr},
      {"Hyper+A", nullptr},
      {"Ctrl+A", nullptr},
      {"F0", nullptr},
      {"F13", nullptr},
      {"F01", nullptr},
      {"space", nullptr},
      {"CmdOrCtrl+Tab", nullptr},
  };
  for (const Case& c : cases) {
    if (c.gtk != nullptr)
      EXPECT_EQ(menu::gtk_accelerator(c.text), c.gtk) << c.text;
    else
      EXPECT_THROW(menu::gtk_accelerator(c.text), std::invalid_argument) << c.text;
  }
}

} // namespace
} // namespace lumora
