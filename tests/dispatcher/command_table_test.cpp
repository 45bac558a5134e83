/*
 * Holds the fixed list of commands and the registered bodies to each other. The list gives each
 * name a subsystem and a mode, and find_command_entry looks names up in it; a CommandTable maps
 * names to bodies and accepts only names the list allows. The tests first check the list by
 * itself, then the lookup, then what add refuses, and last run each area's register function and
 * compare the result with register_all_commands. Adding a command therefore means updating the
 * counts here as well as the list.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "commands/activity_log.hpp"
#include "commands/blur/blur.hpp"
#include "commands/browse/browse.hpp"
#include "commands/catalog/backup.hpp"
#include "commands/catalog/catalog.hpp"
#include "commands/catalog_sync/catalog_sync.hpp"
#include "commands/clipboard.hpp"
#include "commands/cloud/cloud.hpp"
#include "commands/cloud/galleries.hpp"
#include "commands/cloud_teams/cloud_teams.hpp"
#include "commands/cloud/transfer.hpp"
#include "commands/command_names.hpp"
#include "commands/command_table.hpp"
#include "commands/diagnostics.hpp"
#include "commands/dir_watch.hpp"
#include "commands/edits/edits.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "commands/folders.hpp"
#include "commands/formats.hpp"
#include "commands/ftp/ftp.hpp"
#include "commands/ftp_host_keys.hpp"
#include "commands/indexer/indexer.hpp"
#include "commands/ingest/ingest.hpp"
#include "commands/jobs/jobs.hpp"
#include "commands/memo/memo.hpp"
#include "commands/menu.hpp"
#include "commands/metadata/metadata.hpp"
#include "commands/native_log.hpp"
#include "commands/people/people.hpp"
#include "commands/processing/review.hpp"
#include "commands/register_all.hpp"
#include "commands/reports.hpp"
#include "commands/roster/roster.hpp"
#include "commands/settings.hpp"
#include "commands/shell_notify.hpp"
#include "commands/shell_reveal.hpp"
#include "commands/shell_state.hpp"
#include "commands/team_color.hpp"
#include "commands/team_sharing.hpp"
#include "commands/templates.hpp"
#include "commands/zip_export.hpp"

namespace lumora {
namespace {

TEST(CommandTable, HoldsEveryNameOnceWithItsMode) {
  auto all = all_commands();
  // The total is also the sum of the per-subsystem counts further down, so a new command changes
  // both numbers.
  ASSERT_EQ(all.size(), 415u);
  std::set<std::string_view> names;
  std::set<std::string_view> inline_names, exit_names;
  // Indexed by subsystem number from 1 to 21; slot 0 stays empty so that no offset is needed.
  int per_subsystem[22] = {};
  for (const CommandEntry& c : all) {
    EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
    // Both bounds are inclusive, and the lower one is reached: jobs_get and cloud_me have exactly
    // 8 characters.
    EXPECT_GE(c.name.size(), 8u) << c.name;
    EXPECT_LE(c.name.size(), 46u) << c.name;
    EXPECT_EQ(c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
              std::string_view::npos)
        << c.name;
    // An ASSERT, because the next line uses the number as an array index and must not run with one
    // out of range.
    ASSERT_TRUE(c.subsystem >= 1 && c.subsystem <= 21) << c.name;
    ++per_subsystem[c.subsystem];
    if (c.mode == CommandMode::kInline) inline_names.insert(c.name);
    if (c.mode == CommandMode::kExit) exit_names.insert(c.name);
    // Compares addresses, not contents: the lookup must return the very entry that all_commands
    // exposes. If all_commands handed out a copy of the list, this would fail for each name.
    EXPECT_EQ(find_command_entry(c.name), &c);
  }
  // Comparing whole sets catches a command that gained the inline mode as well as one that lost
  // it.
  EXPECT_EQ(inline_names,
            (std::set<std::string_view>{"dir_watch_subscribe", "dir_watch_unsubscribe",
                                        "get_pending_open", "set_tagwise_active"}));
  EXPECT_EQ(exit_names, std::set<std::string_view>{"force_quit"});
  // Position is the subsystem number: subsystem 3 has 52 commands, subsystem 5 has none.
  const int expected[22] = {0,  9,  19, 52, 9,  0, 8,  40, 1, 23, 61,
                            23, 20, 24, 11, 22, 7, 29, 30, 7, 7,  13};
  for (int s = 1; s <= 21; ++s)
    EXPECT_EQ(per_subsystem[s], expected[s]) << "subsystem " << s;
}

TEST(CommandTable, LookupIsExact) {
  // Near misses of one real name: another case, a space at either end, one character short, one
  // too many, and a prefix. Each must give nullptr, so the lookup neither trims nor folds case nor
  // matches part of a name.
  for (const char* name : {"Get_pending_open", "get_pending_open ", " get_pending_open", "",
                           "get_pending_ope", "get_pending_openx", "plugin:get_pending_open"})
    EXPECT_EQ(find_command_entry(name), nullptr) << '"' << name << '"';
}

TEST(CommandTable, RefusesNamesOutsideTheTableAndSecondRegistrations) {
  CommandTable table;
  auto body = [](AppState&, const Args&) { return json(nullptr); };
  // Refused because the list has no such name.
  EXPECT_THROW(table.add("jobs_get_all", body), std::logic_error);
  // This name is in the list, but its mode is kExit and the dispatcher serves it, so a body for it
  // is refused too.
  EXPECT_THROW(table.add("force_quit", body), std::logic_error);
  table.add("jobs_get", body);
  EXPECT_THROW(table.add("jobs_get", body), std::logic_error);
  // The refused second add leaves the first registration in place.
  EXPECT_NE(table.find("jobs_get"), nullptr);
  // find knows only registered bodies, so a name without one gives nullptr even though add would
  // accept it.
  EXPECT_EQ(table.find("jobs_list"), nullptr);
}

// Each area registers only names of its own subsystem, register_all adds every
// area and nothing else, and the bodies not built yet are counted; once every
// body exists the registered names are the table.
TEST(CommandTable, RegisteredCommandsAreTheTable) {
  // One register function and the subsystem that its names must belong to. The name is used only
  // in failure messages.
  struct Area {
    const char* name;
    void (*fill)(CommandTable&);
    int subsystem;
  };
  // Several areas may share a subsystem, as shell_state and menu do, but a command belongs to one
  // area. A new register function needs a row here and a call in register_all_commands, or the
  // comparison below fails.
  const Area areas[] = {
      {"shell_state", register_shell_state, 1},
      {"dir_watch", register_dir_watch, 1},
      {"menu", register_menu, 1},
      {"native_log", register_native_log, 1},
      {"command_names", register_command_names, 1},
      {"settings", register_settings, 2},
      {"team_sharing", register_team_sharing, 2},
      {"activity_log", register_activity_log, 2},
      {"templates", register_templates, 2},
      {"clipboard", register_clipboard, 2},
      {"people", register_people, 3},
      {"jobs", register_jobs, 3},
      {"team_color", register_team_color, 3},
      {"browse", register_browse_thumbs, 4},
      {"listing", register_browse_listing, 12},
      {"indexer", register_indexer, 12},
      {"review", register_processing_review, 7},
      {"exiftool", processing::register_exiftool, 8},
      {"detect_job", processing::register_detect_job, 6},
      {"job_photos", processing::register_job_photos, 6},
      {"roster", register_roster, 10},
      {"blur", register_blur, 14},
      {"formats", register_formats, 14},
      {"ftp_host_keys", register_ftp_host_keys, 15},
      {"ftp", register_ftp, 15},
      {"zip_export", register_zip_export, 15},
      {"cloud", register_cloud, 16},
      {"cloud_galleries", register_cloud_galleries, 17},
      {"cloud_teams", register_cloud_teams, 17},
      {"cloud_transfer", register_cloud_transfer, 17},
      {"ratings", register_metadata_ratings, 9},
      {"iptc_tags", register_metadata_tags, 9},
      {"metadata", register_metadata, 9},
      {"shell_reveal", register_shell_reveal, 11},
      {"shell_notify", register_shell_notify, 11},
      {"folders", register_folders, 11},
      {"ingest", register_ingest, 11},
      {"file_ops", register_file_ops, 11},
      {"edits", register_edits, 13},
      {"memo", register_memo, 20},
      {"catalog", register_catalog, 18},
      {"catalog_sync", register_catalog_sync, 19},
      {"backup", register_backup, 21},
      {"diagnostics", register_diagnostics, 21},
      {"reports", register_reports, 21},
  };
  // These views are kept after the table of each pass is gone, so names() has to hand out text
  // that outlives the table.
  std::set<std::string_view> from_areas, inline_names;
  for (const Area& area : areas) {
    // A fresh table for each area ties every name to the area that added it. With one shared
    // table, a name used by two areas would make add throw before the check below could name the
    // second area.
    CommandTable table;
    area.fill(table);
    for (auto name : table.names()) {
      const CommandEntry* entry = find_command_entry(name);
      // An ASSERT, since the following lines read through the pointer.
      ASSERT_NE(entry, nullptr) << name;
      EXPECT_EQ(entry->subsystem, area.subsystem) << area.name << " registers " << name;
      EXPECT_NE(entry->mode, CommandMode::kExit) << name;
      if (entry->mode == CommandMode::kInline) inline_names.insert(name);
      EXPECT_TRUE(from_areas.insert(name).second) << name << " registered by two areas";
    }
  }
  // The same four names as in the list, this time collected from registered bodies, which shows
  // that each inline command has one.
  EXPECT_EQ(inline_names,
            (std::set<std::string_view>{"dir_watch_subscribe", "dir_watch_unsubscribe",
                                        "get_pending_open", "set_tagwise_active"}));

  CommandTable table;
  register_all_commands(table); // throws for a name outside the table or registered twice
  auto listed = table.names();
  std::set<std::string_view> served(listed.begin(), listed.end());
  EXPECT_EQ(served, from_areas) << "an area missing from register_all, or from this list";

  // Without this the count below could not reach zero, as no area can register this name.
  served.insert("force_quit"); // served by the dispatcher itself
  std::set<std::string_view> all;
  for (const CommandEntry& c : all_commands())
    all.insert(c.name);
  // Can't wrap below zero: names outside the list are refused at registration, so served is a
  // subset of all.
  const std::size_t not_built = all.size() - served.size();
  ::testing::Test::RecordProperty("not_built", static_cast<int>(not_built));
  // Commands without a body are reported and don't fail the test, so the number can shrink as
  // areas are added.
  std::printf("%zu of %zu commands are not built yet\n", not_built, all.size());
  if (not_built == 0) {
    EXPECT_EQ(served, all);
  }
}

} // namespace
} // namespace lumora
