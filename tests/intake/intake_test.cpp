/*
 * Checks how photos enter a job through processing_scan_paths and processing_scan_folder, and how
 * the commands that read them back list, count and flag the stored rows. The fixture swaps in a
 * dispatcher that also knows the photo and review commands, then creates one job for the scans to
 * fill. Tests write real files under `dir`, scan them, and compare the answered counters with
 * processing_list_photos or with direct SQL. States that a scan does not produce, such as an odd
 * status or a linked subject, are inserted by SQL, parent rows first.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "../people/fixture.hpp"
#include "commands/processing/review.hpp"

namespace lumora::people_test {
namespace {

namespace fs = std::filesystem;

class Intake : public CommandTest {
protected:
  Intake() {
    // Commands must be registered before `emplace`, which takes the table by move; a name added to
    // `table` afterwards would not reach the dispatcher.
    h.dispatcher.reset();
    CommandTable table;
    register_people(table);
    register_jobs(table);
    register_processing_review(table);
    processing::register_job_photos(table);
    h.dispatcher.emplace(h.app, std::move(table));
    job_ = job(org(), "J1");
  }

  std::string file(const fs::path& rel, const std::string& body = "photo bytes") {
    fs::path p = dir / "shoot" / rel;
    fs::create_directories(p.parent_path());
    // Writing a name again replaces the old content, which the rescan test depends on. The
    // temporary stream closes at the end of its statement, so the bytes are written out before the
    // path is returned.
    std::ofstream(p, std::ios::binary) << body;
    return p.string();
  }
  json scan_folder(const fs::path& folder, bool recursive) {
    return ok("processing_scan_folder",
              {{"jobId", job_}, {"folder", folder.string()}, {"recursive", recursive}});
  }
  // Keeps the order of processing_list_photos and drops the folders, so photos with the same name
  // in different folders look alike here.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (const json& p : ok("processing_list_photos", {{"jobId", job_}}))
      out.push_back(fs::path(p["file_path"].get<std::string>()).filename().string());
    return out;
  }

  std::int64_t job_ = 0;
};

TEST_F(Intake, PathsCountOnlyRegularFilesAndStoreEachPathOnce) {
  const std::string photo = file("IMG_1.JPG");
  const std::string raw = file("IMG_2.Cr2");
  const std::string text = file("notes.txt");
  const std::string sidecar = file("IMG_2.XMP");
  fs::create_directories(dir / "shoot" / "sub");
  // Of the seven paths, the folder `sub` and missing.jpg are not regular files and drop out of
  // total_seen. That leaves five: IMG_1.JPG twice, notes.txt, IMG_2.Cr2 and IMG_2.XMP.
  json r = ok("processing_scan_paths",
              {{"jobId", job_},
               {"paths",
                {photo, (dir / "shoot" / "sub").string(), (dir / "missing.jpg").string(), text,
                 raw, sidecar, photo}}});
  EXPECT_EQ(keys_of(r),
            (std::vector<std::string>{"root", "total_seen", "inserted", "already_present",
                                      "skipped_unsupported", "skipped_sidecars",
                                      "hash_errors"}));
  // The label counts the paths as given, with the folder, the missing file and the repeat
  // included.
  EXPECT_EQ(r["root"], "(selection of 7 files)");
  EXPECT_EQ(r["total_seen"], 5);
  // Covers notes.txt and the sidecar together, so the sidecar is counted here and again in
  // skipped_sidecars. The sum that holds is 2 inserted + 1 already present + 2 unsupported = 5
  // seen.
  EXPECT_EQ(r["skipped_unsupported"], 2);
  // The upper-case sidecar a camera writes counts as one; the text file does not.
  EXPECT_EQ(r["skipped_sidecars"], 1);
  EXPECT_EQ(r["inserted"], 2);
  // The second mention of IMG_1.JPG, within the same call, counts as present and gets no second
  // row.
  EXPECT_EQ(r["already_present"], 1);
  EXPECT_EQ(r["hash_errors"], json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE status = 'pending' AND file_hash IS NOT "
                  "NULL"),
            2);
}

TEST_F(Intake, FolderWalkSkipsHiddenFilesAndLinksButWalksHiddenFolders) {
  file("a.jpg");
  file(".hidden.jpg");
  file(".cache/inside.jpg");
  file("day2/deep/b.nef");
  // The link names a photo, yet the walk passes over it. A link named directly in
  // processing_scan_paths is followed, as the unreadable photo test shows.
  fs::create_symlink(dir / "shoot" / "a.jpg", dir / "shoot" / "link.jpg");
  fs::create_directories(dir / "elsewhere");
  std::ofstream(dir / "elsewhere" / "far.jpg") << "x";
  fs::create_directory_symlink(dir / "elsewhere", dir / "shoot" / "linked_dir");
  // A plain open of a FIFO for reading waits until a writer appears, so a walk that tried to hash
  // this photo-like name would hang instead of failing an expectation.
  ASSERT_EQ(::mkfifo((dir / "shoot" / "pipe.jpg").c_str(), 0600), 0);

  json flat = scan_folder(dir / "shoot", false);
  EXPECT_EQ(flat["root"], (dir / "shoot").string());
  // a.jpg alone: the hidden file, the link and the pipe are not even counted as seen, and the
  // subfolders are not entered.
  EXPECT_EQ(flat["total_seen"], 1);
  EXPECT_EQ(flat["inserted"], 1);

  json deep = scan_folder(dir / "shoot", true);
  // The walk reaches a.jpg, .cache/inside.jpg and day2/deep/b.nef. The flat scan stored a.jpg, so
  // 3 seen split into 2 inserted and 1 present. far.jpg stays out because linked_dir is a link.
  EXPECT_EQ(deep["total_seen"], 3);
  EXPECT_EQ(deep["inserted"], 2);
  EXPECT_EQ(deep["already_present"], 1);
  std::vector<std::string> names = stored();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.nef", "inside.jpg"}));

  json again = scan_folder(dir / "shoot", true);
  EXPECT_EQ(again["inserted"], 0);
  EXPECT_EQ(again["already_present"], 3);
}

TEST_F(Intake, FolderWalkLeavesOutNamesThatAreNotText) {
  // The bytes 0xFF and 0xFE never occur in UTF-8. Replacing them with U+FFFD would give both files
  // the same path as the third, real one, so such names are left out and not counted as seen.
  file("bad\xff.jpg");
  file("bad\xfe.jpg");
  file("bad\xEF\xBF\xBD.jpg"); // a real name holding U+FFFD
  // The file's own name is plain, but its folder's name keeps the full path from being text.
  file("day\xff/c.jpg");
  json deep = scan_folder(dir / "shoot", true);
  EXPECT_EQ(deep["total_seen"], 1);
  EXPECT_EQ(stored(), std::vector<std::string>{"bad\xEF\xBF\xBD.jpg"});
}

TEST_F(Intake, RescanKeepsTheStoredHashOfAChangedFile) {
  const std::string photo = file("a.jpg", "first");
  scan_folder(dir / "shoot", false);
  const json before = ok("processing_list_photos", {{"jobId", job_}})[0]["file_hash"];
  // Content and length both differ, so a recomputed hash would differ too; the scan finds the path
  // already stored and leaves the row's hash as it was.
  file("a.jpg", "changed and longer");
  EXPECT_EQ(scan_folder(dir / "shoot", false)["already_present"], 1);
  EXPECT_EQ(ok("processing_list_photos", {{"jobId", job_}})[0]["file_hash"], before);
}

// The folder's job is found through its folder (the dashboard's cards, the
// browse toolbar): a job given photos from a folder takes it when it has none.
TEST_F(Intake, AJobWithoutAFolderTakesTheFirstItIsGivenPhotosFrom) {
  const auto folder_of_job = [&] { return ok("jobs_get", {{"id", job_}})["source_folder"]; };
  // Nothing is found in a folder that does not exist, so the job does not take that path as its
  // own.
  scan_folder(dir / "nowhere", true);
  EXPECT_EQ(folder_of_job(), nullptr);
  file("a.jpg");
  scan_folder(dir / "shoot", true);
  EXPECT_EQ(folder_of_job(), (dir / "shoot").string());
  fs::create_directories(dir / "more");
  std::ofstream(dir / "more" / "b.jpg") << "x";
  // By now the job has a folder, so photos from a second one leave source_folder alone.
  scan_folder(dir / "more", true);
  EXPECT_EQ(folder_of_job(), (dir / "shoot").string());
}

// A folder that does not exist is answered like an empty one, with zero counters and no error.
TEST_F(Intake, MissingFolderAnswersNothingSeen) {
  json r = scan_folder(dir / "nowhere", true);
  EXPECT_EQ(r["total_seen"], 0);
  EXPECT_EQ(r["inserted"], 0);
}

TEST_F(Intake, UnreadablePhotoIsAHashErrorNotAFailure) {
  // A regular file whose read fails with EIO for every user, root too: nothing
  // is mapped at address 0 of this process.
  const fs::path unreadable = dir / "shoot" / "unreadable.jpg";
  fs::create_directories(unreadable.parent_path());
  fs::create_symlink("/proc/self/mem", unreadable);
  const std::string photo = file("a.jpg");
  json r = ok("processing_scan_paths",
              {{"jobId", job_}, {"paths", {unreadable.string(), photo}}});
  EXPECT_EQ(r["total_seen"], 2);
  // The failed path is reported and gets no row, yet it still counts as seen: 1 inserted + 1 hash
  // error = 2.
  EXPECT_EQ(r["hash_errors"], json::array({unreadable.string()}));
  EXPECT_EQ(r["inserted"], 1);
  EXPECT_EQ(stored(), (std::vector<std::string>{"a.jpg"}));
}

TEST_F(Intake, UnknownJobIsNamedNotTheDatabaseError) {
  const std::string photo = file("a.jpg");
  EXPECT_EQ(err("processing_scan_paths", {{"jobId", 999}, {"paths", {photo}}}),
            "Job 999 not found");
}

TEST_F(Intake, AFailureMidwayKeepsThePhotosStoredBeforeIt) {
  const std::string a = file("a.jpg"), bad = file("bad.jpg"), c = file("c.jpg");
  // The trigger fails the second of three inserts: a.jpg comes before it in the list and must
  // survive, c.jpg comes after it and is not reached.
  sql("CREATE TRIGGER refuse_bad BEFORE INSERT ON job_photos WHEN NEW.file_path LIKE '%bad.jpg' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  EXPECT_NE(err("processing_scan_paths", {{"jobId", job_}, {"paths", {a, bad, c}}})
                .find("refused by the test"),
            std::string::npos);
  EXPECT_EQ(stored(), (std::vector<std::string>{"a.jpg"}));
  // The writer is usable again: no transaction was left open.
  sql("DROP TRIGGER refuse_bad;");
  // a.jpg counts as already present, so bad.jpg and c.jpg make the 2.
  EXPECT_EQ(ok("processing_scan_paths", {{"jobId", job_}, {"paths", {a, bad, c}}})["inserted"], 2);
}

TEST_F(Intake, ListsSortPathsByByteAndCountUnknownStatusesOnlyInTotal) {
  // The capital B sets byte order against alphabetical order: 'B' is 0x42 and 'a' is 0x61, so
  // /B/x.jpg comes first.
  sql(fmt::format("INSERT INTO job_photos (job_id, file_path, status) VALUES "
                  "({0}, '/a/x.jpg', 'pending'), ({0}, '/B/x.jpg', 'stamped'), "
                  "({0}, '/c/x.jpg', 'matched'), ({0}, '/d/x.jpg', 'pending')",
                  job_));
  json photos = ok("processing_list_photos", {{"jobId", job_}});
  ASSERT_EQ(photos.size(), 4u);
  EXPECT_EQ(photos[0]["file_path"], "/B/x.jpg");
  EXPECT_EQ(photos[1]["file_path"], "/a/x.jpg");
  EXPECT_EQ(photos[0]["ocr_miss_visible_jersey"], false);
  EXPECT_TRUE(photos[0]["file_hash"].is_null());

  json counts = ok("processing_status_counts", {{"jobId", job_}});
  // 2 pending + 1 matched leaves 1 of the 4 over: the 'stamped' row, which has no counter of its
  // own.
  EXPECT_EQ(counts, json::parse(R"({"total":4,"pending":2,"matched":1,"embedded":0,)"
                                R"("unmatched":0,"error":0,"skipped":0})"));
  EXPECT_EQ(keys_of(counts), (std::vector<std::string>{"total", "pending", "matched", "embedded",
                                                       "unmatched", "error", "skipped"}));
  // Both reading commands treat an unknown job as an empty one, unlike processing_scan_paths,
  // which refuses it.
  EXPECT_EQ(ok("processing_status_counts", {{"jobId", 999}})["total"], 0);
  EXPECT_EQ(ok("processing_list_photos", {{"jobId", 999}}), json::array());
}

TEST_F(Intake, PhotoSubjectsListByNameIgnoringCase) {
  std::int64_t o = count("SELECT organization_id FROM jobs LIMIT 1");
  // Ben gets the lower id, and in byte order 'B' sorts before 'a'; ann still leads the list
  // because case is ignored.
  std::int64_t ben = subject_id(o, "P1", "Ben");
  std::int64_t ann = subject_id(o, "P2", "ann");
  sql(fmt::format("INSERT INTO job_photos (job_id, file_path) VALUES ({}, '/p.jpg')", job_));
  std::int64_t photo = count("SELECT MAX(id) FROM job_photos");
  sql(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id, confidence, source) VALUES "
                  "({0}, {1}, NULL, 'manual'), ({0}, {2}, 0.8, 'rejected')",
                  photo, ben, ann));
  json rows = ok("processing_list_photo_subjects", {{"photoId", photo}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(keys_of(rows[0]),
            (std::vector<std::string>{"id", "photo_id", "subject_id", "confidence", "source",
                                      "subject_external_id", "subject_display_name"}));
  EXPECT_EQ(rows[0]["subject_display_name"], "ann");
  // A rejected link is listed too, so a reader of these rows has to look at `source`.
  EXPECT_EQ(rows[0]["source"], "rejected");
  EXPECT_TRUE(rows[1]["confidence"].is_null());
  EXPECT_EQ(rows[1]["source"], "manual");
}

TEST_F(Intake, CalibrationFlagsStoreOneOrZero) {
  sql(fmt::format("INSERT INTO job_photos (job_id, file_path) VALUES ({}, '/p.jpg')", job_));
  std::int64_t photo = count("SELECT MAX(id) FROM job_photos");
  sql(fmt::format("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                  "embedding) VALUES ({}, 0, 0, 0.1, 0.1, zeroblob(8))",
                  photo));
  std::int64_t face = count("SELECT MAX(id) FROM face_detections");
  // `read` must select one integer for the row bound to ?1, so the loop can check each command
  // against the column it writes.
  struct Case {
    const char* command;
    const char* id_key;
    std::int64_t id;
    const char* read;
  };
  const Case cases[] = {
      {"processing_set_excluded_from_calibration", "detectionId", face,
       "SELECT excluded_from_calibration FROM face_detections WHERE id = ?1"},
      {"processing_set_ocr_miss_flag", "detectionId", face,
       "SELECT ocr_miss_visible_jersey FROM face_detections WHERE id = ?1"},
      {"processing_set_photo_excluded_from_calibration", "photoId", photo,
       "SELECT excluded_from_calibration FROM job_photos WHERE id = ?1"},
      {"processing_set_photo_ocr_miss_flag", "photoId", photo,
       "SELECT ocr_miss_visible_jersey FROM job_photos WHERE id = ?1"},
  };
  for (const Case& c : cases) {
    // Sending true twice shows that the flag is set, not toggled; the final false leaves a 0 that
    // the unknown id below must not disturb.
    for (bool flag : {true, true, false}) {
      EXPECT_TRUE(ok(c.command, {{c.id_key, c.id}, {"flag", flag}}).is_null()) << c.command;
      EXPECT_EQ(count(c.read, {c.id}), flag ? 1 : 0) << c.command;
    }
    EXPECT_TRUE(ok(c.command, {{c.id_key, 4242}, {"flag", true}}).is_null()) << c.command;
    EXPECT_EQ(count(c.read, {c.id}), 0) << c.command << " changed another row";
  }
  // Leaving out `flag` is an error and is not read as false.
  EXPECT_NE(err("processing_set_ocr_miss_flag", {{"detectionId", face}}), "");
}

} // namespace
} // namespace lumora::people_test
