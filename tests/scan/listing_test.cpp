/*
 * Drives the browse_list_photos command end to end and checks its JSON answer, the events it emits
 * and what it leaves behind. Besides scanning, a listing grants the folder for this run, remembers
 * the folder's identity and finishes an interrupted rename found below it. Progress and left-out
 * names are sent as events only when the caller gives a scanId. Grants and folder identities live
 * in process-wide state, apart from the fixture's own database and folder.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/browse/browse.hpp"
#include "core/granted_folders.hpp"
#include "exif/capture_time.hpp"
#include "processing/file_facts.hpp"
#include "processing/folder_scan.hpp"
#include "processing/listed_folders.hpp"
#include "processing/rename_journal.hpp"
#include "support.hpp"

namespace lumora::scan_test {
namespace {

class ListPhotos : public lumora::testing::CommandDbTest {
protected:
  // Only the listing commands are registered, so a call to another browse command would not be
  // found in this table.
  ListPhotos() : CommandDbTest([](CommandTable& t) { browse_commands::register_listing(t); }) {}

  // Picks the payloads of one event name from everything the sink has recorded since the test
  // began. Calls accumulate, so a later check has to look at the end of the list.
  std::vector<json> progress_events() {
    std::vector<json> out;
    for (const auto& [name, payload] : h.sink->events())
      if (name == "browse-scan-progress") out.push_back(payload);
    return out;
  }
};

// Copies the bytes as they are, without any text conversion. The parent folder must already exist.
void write_text(const fs::path& p, const std::string& text) {
  fx::write(p, Bytes(text.begin(), text.end()));
}

TEST_F(ListPhotos, AnswersScannedFilesWithTheirKeysInOrder) {
  const fs::path folder = dir / "card";
  fs::create_directories(folder);
  fx::write(folder / "IMG_1.JPG", camera_jpeg("2023:09:10 11:12:13", "7"));
  fx::write(folder / "IMG_1.WAV", Bytes(10, 0));
  json files = ok("browse_list_photos", {{"folder", folder.string()}, {"recursive", false}});
  // The WAV has the photo's stem, so it becomes that photo's voice_memo instead of a second entry.
  ASSERT_EQ(files.size(), 1u);
  const json& f = files[0];
  std::vector<std::string> keys;
  for (auto it = f.begin(); it != f.end(); ++it)
    keys.push_back(it.key());
  // Comparing vectors makes the order of the keys part of the contract, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"file_path", "file_name", "file_size", "modified_at",
                                            "capture_at", "capture_subsec_ms", "kind", "extension",
                                            "protected", "voice_memo"}));
  EXPECT_EQ(f["file_path"], (folder / "IMG_1.JPG").string());
  EXPECT_EQ(f["capture_at"], *exif::parse_exif_date("2023:09:10 11:12:13"));
  EXPECT_EQ(f["capture_subsec_ms"], 700);
  EXPECT_EQ(f["kind"], "direct");
  EXPECT_EQ(f["extension"], "jpg");
  EXPECT_EQ(f["protected"], false);
  EXPECT_EQ(f["voice_memo"], (folder / "IMG_1.WAV").string());
  EXPECT_TRUE(progress_events().empty()) << "no scanId, no events";
  // The second listing answers the same from the cache.
  EXPECT_EQ(ok("browse_list_photos", {{"folder", folder.string()}, {"recursive", false}}), files);
}

TEST_F(ListPhotos, ListingAFolderGrantsItForThisRunOnly) {
  // Earlier tests in the same process may have granted folders, so the list is emptied first, and
  // again at the end for the tests that follow.
  clear_granted_folders();
  const fs::path folder = dir / "second-disk";
  fs::create_directories(folder);
  ok("browse_list_photos", {{"folder", (dir / "missing").string()}, {"recursive", false}});
  EXPECT_TRUE(granted_folders().empty()) << "a missing folder is not granted";
  ok("browse_list_photos", {{"folder", folder.string()}, {"recursive", false}});
  // Exactly one folder: the missing one asked for earlier was not added late either.
  EXPECT_EQ(granted_folders(), std::vector<fs::path>{folder});
  clear_granted_folders();
}

TEST_F(ListPhotos, ProgressEventsCarryTheScanId) {
  const fs::path folder = dir / "many";
  fs::create_directories(folder);
  // Forty files are enough to pass the 32-file step of the read reports, yet too few for a walk
  // report before the final one.
  for (int i = 0; i < 40; ++i)
    fx::write(folder / ("p" + std::to_string(i) + ".jpg"), Bytes(4, 0));
  ok("browse_list_photos", {{"folder", folder.string()}, {"recursive", true}, {"scanId", "s1"}});
  auto events = progress_events();
  ASSERT_EQ(events.size(), 3u); // the walk's end, then reads at 32 and 40
  EXPECT_EQ(events[0].dump(), R"({"scan_id":"s1","phase":"walk","done":40,"total":40})");
  // The done values are left out of the check because the two read reports may arrive in either
  // order.
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], "read");
    EXPECT_EQ(events[i]["total"], 40);
  }
  // A folder that is not there answers no files and one final walk report.
  EXPECT_EQ(ok("browse_list_photos",
               {{"folder", (dir / "gone").string()}, {"recursive", true}, {"scanId", "s2"}}),
            json::array());
  // The closing walk report is sent even when nothing was found, so a page waiting for this scan
  // id still learns that the walk is over.
  EXPECT_EQ(progress_events().back().dump(),
            R"({"scan_id":"s2","phase":"walk","done":0,"total":0})");
}

TEST_F(ListPhotos, NamesThatAreNotTextAreLeftOutAndTold) {
  const fs::path folder = dir / "odd";
  // The byte 0xFF never occurs in valid UTF-8, so this name cannot be put into JSON as it is.
  fs::create_directories(folder / "sub\xff");
  // Replacing bad bytes with U+FFFD would turn both broken names below into this one. The page
  // would then hold a path that leads to a different file, which is why broken names are left out
  // instead of repaired.
  const std::string replacement = "bad\xEF\xBF\xBD.jpg"; // a real name holding U+FFFD
  write_text(folder / "bad\xff.jpg", "ff");
  write_text(folder / "bad\xfe.jpg", "fe");
  write_text(folder / replacement, "real");
  write_text(folder / "sub\xff/inside.jpg", "inside");
  write_text(folder / "notes\xff.txt", "not a photo");
  const json files = ok("browse_list_photos",
                        {{"folder", folder.string()}, {"recursive", true}, {"scanId", "s9"}});
  ASSERT_EQ(files.size(), 1u) << files.dump();
  // The path the page hands back reaches the file it was listed for.
  const std::string listed = files[0]["file_path"];
  EXPECT_EQ(listed, (folder / replacement).string());
  EXPECT_EQ(files[0]["file_name"], replacement);
  // The content proves which file the path reaches: "real", not "ff" or "fe".
  EXPECT_EQ(fx::read(listed), Bytes({'r', 'e', 'a', 'l'}));
  std::vector<json> told;
  for (const auto& [name, payload] : h.sink->events())
    if (name == "browse-scan-unnamed") told.push_back(payload);
  ASSERT_EQ(told.size(), 1u);
  // The three are the two broken photo names and the broken folder. inside.jpg is not counted
  // apart from its folder, and the text file is not counted because it would not be listed anyway.
  EXPECT_EQ(told[0].dump(),
            json({{"scan_id", "s9"},
                  {"folder", folder.string()},
                  {"count", 3},
                  {"message", "3 files or folders whose names are not valid text were left out: "
                              "rename them in the file manager"}})
                .dump());
  EXPECT_EQ(browse::unnamed_entries_text(1),
            "1 file or folder whose name is not valid text was left out: rename it in the file "
            "manager");
  // Without a scan id the listing is the same and nothing is emitted.
  const std::size_t before = h.sink->events().size();
  // The count of events is taken just before, so this shows that neither progress nor the notice
  // about names is sent without an id.
  EXPECT_EQ(ok("browse_list_photos", {{"folder", folder.string()}, {"recursive", true}}), files);
  EXPECT_EQ(h.sink->events().size(), before);
}

TEST_F(ListPhotos, ListingFinishesARenameCutShortInTheFolder) {
  const fs::path folder = dir / "shoot";
  fs::create_directories(folder);
  // The state after a rename from IMG_1 to Game_1 that stopped halfway: the photo has its new
  // name, the sidecar still the old one.
  write_text(folder / "Game_1.CR3", "raw");
  write_text(folder / "IMG_1.xmp", "sidecar");
  struct stat st {};
  ASSERT_EQ(::stat((folder / "Game_1.CR3").c_str(), &st), 0);
  // The journal holds the photo's old path, where nothing exists any more. Device and inode still
  // identify the file, which is how its new name Game_1.CR3 can be found and given to the sidecar.
  const json entry = {{"id", "x"},
                      {"pid", 0}, // no process: nobody is still at it
                      {"photo", (folder / "IMG_1.CR3").string()},
                      {"device", std::uint64_t(st.st_dev)},
                      {"inode", std::uint64_t(st.st_ino)},
                      {"sent", false},
                      {"companions", json::array({{{"path", (folder / "IMG_1.xmp").string()},
                                                   {"by_name", false},
                                                   {"tail", ".xmp"},
                                                   {"memo", false}}})}};
  // The journal's place is derived from the database path, so it must be written there for the
  // command to find it.
  const fs::path journal = processing::rename_journal_path(h.app.db->path());
  write_text(journal, json::array({entry}).dump());
  // A listing of another folder leaves it for later.
  fs::create_directories(dir / "other");
  ok("browse_list_photos", {{"folder", (dir / "other").string()}, {"recursive", false}});
  EXPECT_TRUE(fs::exists(folder / "IMG_1.xmp"));
  // The rename lies in a sub-folder of the listed root, so a recursive listing from above settles
  // it too.
  json files = ok("browse_list_photos", {{"folder", dir.path().string()}, {"recursive", true}});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fx::read(folder / "Game_1.xmp"), Bytes({'s', 'i', 'd', 'e', 'c', 'a', 'r'}));
  EXPECT_FALSE(fs::exists(folder / "IMG_1.xmp"));
  // Once its only entry is settled, the journal file itself is removed.
  EXPECT_FALSE(fs::exists(journal));
}

TEST_F(ListPhotos, ArgumentsAreRequiredAsTheirTypes) {
  EXPECT_EQ(err("browse_list_photos", {{"folder", dir.path().string()}}),
            "invalid args `recursive` for command `browse_list_photos`: command "
            "browse_list_photos missing required key recursive");
  // For wrong types only the fact of an error matters, not its wording.
  EXPECT_NE(err("browse_list_photos", {{"folder", 3}, {"recursive", true}}), "");
  EXPECT_NE(err("browse_list_photos", {{"folder", "/x"}, {"recursive", "yes"}}), "");
}

TEST_F(ListPhotos, RemembersTheIdentityOfListedFoldersOnly) {
  const fs::path folder = dir / "shoot";
  fs::create_directories(folder);
  fx::write(folder / "a.jpg", Bytes(4, 0));
  ok("browse_list_photos", {{"folder", folder.string()}, {"recursive", false}});
  // A single file as the root is listed, but it is not a folder and so leaves no identity behind.
  json one =
      ok("browse_list_photos", {{"folder", (folder / "a.jpg").string()}, {"recursive", false}});
  EXPECT_EQ(one.size(), 1u);
  // A NUL cuts the path short for the system: nothing is listed or remembered.
  const std::string cut = folder.string() + std::string(1, '\0') + "x";
  EXPECT_EQ(ok("browse_list_photos", {{"folder", cut}, {"recursive", true}}), json::array());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The map is shared, so the lock is held for as long as the reference is used. That includes the
  // call to folder_identities_under, which therefore relies on its caller for locking.
  std::lock_guard lock(browse::listed_folders_mutex());
  const auto& map = browse::listed_folder_identities();
  ASSERT_TRUE(map.count(folder.string()));
  EXPECT_EQ(map.at(folder.string()),
            (browse::FolderIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)}));
  EXPECT_FALSE(map.count((folder / "a.jpg").string()));
  EXPECT_FALSE(map.count(cut));
  // Gives the remembered identities with the old path prefix swapped for the new one. The folder
  // itself counts as lying under its own path, hence one result.
  auto moved = browse::folder_identities_under(folder.string(), (dir / "renamed").string());
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].first, (dir / "renamed").string());
}

TEST_F(ListPhotos, AChangedSidecarShowsOnTheNextListing) {
  const fs::path folder = dir / "raws";
  fs::create_directories(folder);
  fx::write(
      folder / "A.ORF",
      fx::raw_container("orf", {.exif_entries = fx::date_entries("2024:05:05 05:05:05", "1")}));
  write_text(folder / "A.xmp", xmp_packet("xmp:Rating=\"2\""));
  const json args = {{"folder", folder.string()}, {"recursive", false}};
  json first = ok("browse_list_photos", args);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["kind"], "raw");
  EXPECT_EQ(first[0]["capture_subsec_ms"], 100);
  // A rating alone does not protect a photo; only the tagged flag or missing write permission
  // does.
  EXPECT_EQ(first[0]["protected"], false);
  // The ORF itself is not touched, so its size and time still match the cached facts. The change
  // can show only because the sidecar is read again on each listing.
  write_text(folder / "A.xmp", xmp_packet("photomechanic:Tagged=\"true\""));
  EXPECT_EQ(ok("browse_list_photos", args)[0]["protected"], true);
}

} // namespace
} // namespace lumora::scan_test
