// The automatic backup's commands as the page calls them: the status record,
// configure with its refusals, and the run under the catalog's task flags.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auto_backup_support.hpp"
#include "backup_support.hpp"
#include "processing/catalog/task_state.hpp"

namespace lumora::backup_testing {
namespace {

using lumora::testing::write_file;
using std::string;
namespace catalog = processing::catalog;

// Collects keys in iteration order, so the tests that use it pin the order of the answered fields.
// The expected orders aren't alphabetical, so an object type that sorts its keys would fail them.
std::vector<string> keys_of(const json& j) {
  std::vector<string> keys;
  for (const auto& [k, v] : j.items())
    keys.push_back(k);
  return keys;
}

class AutoBackupCommands : public AutoBackupDrive {
protected:
  Answer call(const string& name, const json& args) { return h.call(name, args.dump()); }
  // A refused command is a non-fatal failure that prints its text. The null value then stands in
  // for the answer, since an error text need not parse as JSON.
  json ok(const string& name, const json& args) {
    const Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  // The command takes its settings nested under one `input` key. Interval 0 makes a run due at any
  // time, and passing nullptr as dest sends a JSON null.
  static json input(bool enabled, json dest, bool previews = false) {
    return {{"input",
             {{"enabled", enabled},
              {"dest_dir", dest},
              {"include_previews", previews},
              {"interval_hours", 0},
              {"keep", 5}}}};
  }
};

TEST_F(AutoBackupCommands, StatusAnswersItsRecordWithDefaults) {
  const json s = ok("auto_backup_status", json::object());
  // The key list checks order and the record below checks values. With no rows stored and no drive
  // plugged in, the binding fields are null while the interval and keep count fall back to 24 and
  // 5.
  EXPECT_EQ(keys_of(s), (std::vector<string>{"enabled", "volume_uuid", "volume_label", "rel_dir",
                                             "include_previews", "interval_hours", "keep",
                                             "last_at", "last_result", "drive_online", "dest_dir",
                                             "backups_present", "mirror_present"}));
  EXPECT_EQ(s, json::parse(R"({"enabled":false,"volume_uuid":null,"volume_label":null,
    "rel_dir":null,"include_previews":false,"interval_hours":24,"keep":5,"last_at":null,
    "last_result":null,"drive_online":false,"dest_dir":null,"backups_present":0,
    "mirror_present":false})"));
}

TEST_F(AutoBackupCommands, ConfigureBindsAndAnswersTheStatus) {
  // With the drive connected, each refusal below comes from the arguments and not from a missing
  // drive.
  plug(drive());
  struct Case {
    json args;
    string text;
  };
  // The last case leaves out `dest_dir` as well, yet the error names `include_previews`.
  const std::vector<Case> cases = {
      {input(true, nullptr), "choose a drive folder before turning automatic backup on"},
      {input(true, "backups"), "destination must be an absolute path"},
      {input(true, (home / "backups").string()),
       "pick a folder on an external drive — automatic backup binds to the drive, and the "
       "internal disk is the one you're protecting against"},
      {json{{"input", {{"enabled", true}}}},
       "invalid args `input` for command `auto_backup_configure`: missing field "
       "`include_previews`"},
  };
  for (const Case& c : cases) {
    const Answer a = call("auto_backup_configure", c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.text, c.text) << c.args.dump();
  }

  // One complete backup and an empty mirror folder are in place before binding, so the answer has
  // something to count. The mirror folder is reported by its own field and isn't among the
  // backups, hence 1 and not 2.
  fake_backup(drive() / "backups", "20200101-000000", true);
  fs::create_directories(drive() / "backups" / "Lumora-Previews");
  json s = ok("auto_backup_configure", input(true, (drive() / "backups").string(), true));
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["volume_uuid"], kDriveUuid);
  EXPECT_EQ(s["volume_label"], "DRIVE");
  // The path is stored relative to the mount point: media/ann/DRIVE/backups on a drive mounted at
  // media/ann/DRIVE gives "backups".
  EXPECT_EQ(s["rel_dir"], "backups");
  EXPECT_EQ(s["include_previews"], true);
  EXPECT_EQ(s["interval_hours"], 0);
  EXPECT_EQ(s["drive_online"], true);
  EXPECT_EQ(s["dest_dir"], (drive() / "backups").string());
  EXPECT_EQ(s["backups_present"], 1);
  EXPECT_EQ(s["mirror_present"], true);

  // The destination folder deleted on a connected drive.
  fs::remove_all(drive() / "backups");
  // Being online follows from the mount table, which still lists the drive, while the counts come
  // from the folder.
  s = ok("auto_backup_status", json::object());
  EXPECT_EQ(s["drive_online"], true);
  EXPECT_EQ(s["backups_present"], 0);
  EXPECT_EQ(s["mirror_present"], false);
}

TEST_F(AutoBackupCommands, RunAnswersBusyWhileAnotherCatalogTaskRuns) {
  bind_drive();
  // Setting the flag by hand plays the other task. The fixture's destructor clears it again.
  catalog::catalog_busy.store(true);
  // Busy is a successful answer with a skip reason, not an error, and force doesn't override it.
  const json busy = ok("auto_backup_run", {{"force", true}});
  EXPECT_EQ(busy, json::parse(R"({"ran":null,"skipped":"busy","pruned":0,"dest_dir":null})"));
  EXPECT_TRUE(catalog::catalog_busy.load()) << "the other task keeps its flag";
  EXPECT_FALSE(row("auto_backup_last_at")) << "busy records nothing";
  // The flag is still set here, so a missing argument is reported ahead of the busy answer.
  EXPECT_EQ(call("auto_backup_run", json::object()).text,
            "invalid args `force` for command `auto_backup_run`: command auto_backup_run missing "
            "required key force");
}

TEST_F(AutoBackupCommands, RunBacksUpUnderTheTaskFlagAndClearsAnOldCancel) {
  // Three previews in the store give the count of 3 expected from the first run.
  write_files(store(), 3, 10, "p");
  bind_drive(true);
  catalog::catalog_cancel.store(true); // left from an earlier task
  bool held = true;
  // Samples the flag at each progress event; one event with the flag free turns `held` false for
  // good. The hook refers to locals of this test, so it mustn't be called once the body has ended.
  h.sink->set_hook([&](std::string_view name, const json&) {
    if (name == catalog::kCatalogProgressEvent && !catalog::catalog_busy.load()) held = false;
  });
  // Due without force, because the binding has interval 0 and no signature has been stored yet.
  const json o = ok("auto_backup_run", {{"force", false}});
  EXPECT_EQ(keys_of(o), (std::vector<string>{"ran", "skipped", "pruned", "dest_dir"}));
  EXPECT_EQ(o["skipped"], nullptr);
  EXPECT_EQ(o["ran"]["preview_files"], 3);
  // False although the cancel flag was set beforehand: the command cleared it before the previews
  // were copied.
  EXPECT_EQ(o["ran"]["cancelled"], false);
  EXPECT_EQ(o["dest_dir"], (drive() / "backups").string());
  EXPECT_TRUE(held) << "progress while the task flag was free";
  EXPECT_FALSE(catalog::catalog_busy.load());

  // The database signature now matches and the mirror already has all three previews, so neither
  // part has work left. Unlike busy, this skip is recorded as the last result.
  const json again = ok("auto_backup_run", {{"force", false}});
  EXPECT_EQ(again["skipped"], "unchanged");
  EXPECT_EQ(again["ran"], nullptr);
  EXPECT_EQ(ok("auto_backup_status", json::object())["last_result"], "Nothing changed — skipped");
}

TEST_F(AutoBackupCommands, AFailedRunAnswersAndRecordsItsWholeChain) {
  bind_drive();
  // Binding succeeded with a real folder. A regular file of the same name then makes creating the
  // destination fail.
  fs::remove_all(drive() / "backups");
  write_file(drive() / "backups", "a file where the folder was");
  const Answer a = call("auto_backup_run", {{"force", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, fmt::format("creating {}: Not a directory", (drive() / "backups").string()));
  // The recorded row carries the same text as the answer, behind its prefix.
  EXPECT_EQ(ok("auto_backup_status", json::object())["last_result"], "Failed — " + a.text);
  // The task flag must be released on the error path too, or later catalog tasks would be answered
  // busy.
  EXPECT_FALSE(catalog::catalog_busy.load());
}

} // namespace
} // namespace lumora::backup_testing
