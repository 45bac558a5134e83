/*
 * Runs the detection job in this process against a test database and checks what it answers,
 * reports and stores. A test loads an engine, builds a roster with a reference face, adds photos
 * with faces painted in chosen cells and calls processing_detect_job. Because headshot and photo
 * are painted alike, a face in the reference's cell matches almost perfectly. Later tests run the
 * job again after changing files, people or settings, to show which rows are kept, matched again
 * or replaced. The rest cover refusals, failures, the worker threads and the learning of kit
 * colours.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "detect_fixture.hpp"
#include "commands/metadata/apply_common.hpp"
#include "commands/metadata/metadata.hpp"
#include "exif/exiftool_program.hpp"
#include "face/color.hpp"
#include "face/color_region_model.hpp"
#include "face/shirt_color.hpp"
#include "log_capture.hpp"
#include "processing/detect.hpp"
#include "processing/engine_state.hpp"
#include "processing/xmp_mirror.hpp"

namespace lumora::detect_test {
namespace {

using testing::CommandDbTest;

// Registers just the command groups the tests call and keeps the ids of the current roster. The
// database, the event sink and the application state come from the base class, which is built
// first, so lib can take the database in the initialiser list.
class DetectJob : public CommandDbTest {
protected:
  DetectJob()
      : CommandDbTest([](CommandTable& t) {
          register_processing_review(t);
          processing::register_detect_job(t);
          processing::register_job_photos(t);
          register_metadata(t);
        }),
        lib(*h.app.db) {}

  // The folder is stored in a member so that it lives on after the engine is loaded from it. Tests
  // without an engine simply do not call this.
  void use_engine(const std::optional<std::string>& colour_model = std::nullopt) {
    models = blob_models(colour_model);
    h.app.engine = blob_engine(*models);
  }

  // A roster of one subject whose reference is the face painted at (13, 6).
  void roster_of_one(const std::string& name = "Ada") {
    // use_engine must have run before, since the reference is computed with h.app.engine. Each
    // call replaces the three ids and the headshot file. The name also becomes the external id of
    // the subject and, with a prefix, of the job, so a test calling this repeatedly passes
    // different names.
    player = lib.subject(name, lib.team);
    job_id = lib.job("Match day " + name);
    lib.assign(job_id, player);
    const fs::path headshot = dir / "headshot.png";
    write_png(headshot, astronaut_with_faces({{13, 6}}));
    reference_id = lib.reference(player, reference_of(*h.app.engine, headshot));
  }

  json run() { return ok("processing_detect_job", {{"jobId", job_id}}); }
  json full_run() { return ok("processing_detect_job", {{"jobId", job_id}, {"full", true}}); }

  // Returns the events of all runs since the test began, in the order they were sent. A test that
  // looks at a later run has to skip the earlier ones itself.
  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& [name, payload] : h.sink->events())
      if (name == "detection-progress") out.push_back(payload);
    return out;
  }

  // Takes the writer for the length of the query, so it must not be called while the test itself
  // holds one.
  std::string status_of(std::int64_t photo) {
    auto w = h.app.db->writer();
    return db::query_scalar<std::string>(w.conn(), "SELECT status FROM job_photos WHERE id = ?1",
                                         {photo});
  }

  Library lib;
  std::unique_ptr<testing::ModelsFolder> models;
  std::int64_t player = 0, job_id = 0, reference_id = 0;
};

TEST_F(DetectJob, IdentifiesTheRosterInEveryPhotoAndStoresOneResultPerPhoto) {
  use_engine();
  roster_of_one();
  const fs::path same = dir / "a_same.png", empty = dir / "b_empty.png", broken = dir / "c.jpg";
  write_png(same, astronaut_with_faces({{13, 6}}));
  write_png(empty, astronaut_with_faces({}));
  testing::write_file(broken, "not a photo at all");
  // A status left by earlier work does not keep a photo out of the run: this one starts as
  // "stamped" and ends as "matched".
  const std::int64_t p_same = lib.photo(job_id, same, "stamped");
  const std::int64_t p_empty = lib.photo(job_id, empty);
  const std::int64_t p_broken = lib.photo(job_id, broken);
  // A full run drops a reviewed face of an earlier run too.
  lib.insert("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
             "match_source) VALUES (?1, 0, 0, 0.1, 0.1, x'00', 'confirmed')",
             {p_empty});

  // Three photos split into two processed and one errored. The file that cannot be decoded does
  // not stop the others.
  const json answer = full_run();
  EXPECT_EQ(
      answer.dump(),
      R"({"total_photos":3,"processed":2,"errored":1,"faces_total":1,)"
      R"("auto_approved":1,"review":0,"unmatched":0,)"
      R"("rematched":0,"rematched_auto_approved":0,"rematched_review":0,"rematched_unmatched":0,)"
      R"("people":1,"decisions_kept":0,"decisions_dropped":0})");

  const std::vector<json> events = progress();
  ASSERT_EQ(events.size(), 3u);
  // Photos finish in any order, so the paths go into a set. Three entries at the end prove that
  // each photo was reported once.
  std::set<std::string> paths;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["job_id"], job_id);
    EXPECT_EQ(events[i]["total"], 3);
    // The count goes up for the broken photo as well, so it reaches the total even when some
    // photos fail.
    EXPECT_EQ(events[i]["completed"], i + 1);
    paths.insert(events[i]["current_path"].get<std::string>());
    const bool is_broken = events[i]["current_path"] == broken.string();
    EXPECT_EQ(events[i]["current_status"], is_broken ? "error" : "ok");
    // A photo that worked carries an explicit null, not a missing key. Both arms are json because
    // the conditional needs one common type.
    const json expected_error =
        is_broken ? json("local detect failed for " + broken.string() + ": decoding image")
                  : json(nullptr);
    EXPECT_EQ(events[i]["error_message"], expected_error);
    if (events[i]["current_path"] == same.string()) {
      EXPECT_EQ(events[i]["current_faces"], 1);
      EXPECT_EQ(events[i]["current_auto_approved"], 1);
    }
  }
  EXPECT_EQ(paths.size(), 3u);

  EXPECT_EQ(status_of(p_same), "matched");
  EXPECT_EQ(status_of(p_empty), "unmatched");
  EXPECT_EQ(status_of(p_broken), "error");
  // Review's summary: every photo was scanned, one has a name.
  const json summary = ok("processing_job_match_summary", {{"jobId", job_id}});
  EXPECT_EQ(summary["pending_photos"], 0);
  EXPECT_EQ(summary["matched_photos"], 1);
  // The empty photo and the broken one: an error counts as scanned here, so pending falls to 0.
  EXPECT_EQ(summary["scanned_unmatched_photos"], 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE id = ?1 AND error_message = ?2 AND "
                  "processed_at IS NOT NULL",
                  {p_broken, "local detect failed for " + broken.string() + ": decoding image"}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections"), 1);
  // The photo and the headshot are the same picture, so their embeddings agree almost exactly.
  // That is why the confidence can be held to more than 0.99.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1 AND "
                  "matched_subject_id = ?2 AND match_source = 'auto_approved' AND "
                  "model_version = 'adaface_ir101_ft_v5' AND length(embedding) = 2048 AND "
                  "focus_score IS NOT NULL AND match_confidence > 0.99",
                  {p_same, player}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2 "
                  "AND source = 'auto_approved'",
                  {p_same, player}),
            1);
  // References v2 is on without its setting: one comparison row, both sides agreeing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1 AND photo_id = ?2 AND "
                  "old_subject_id = ?3 AND new_subject_id = ?3 AND old_embedding_id = ?4 AND "
                  "agree = 1",
                  {job_id, p_same, player, reference_id}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus WHERE file_path = ?1 AND face_count = 1",
                  {same.string()}),
            1);
  // All three photos are added to this counter, the broken one included.
  EXPECT_EQ(count("SELECT cascade_aws_calls_skipped_high FROM jobs WHERE id = ?1", {job_id}), 3);
  // Missing disable_* rows read as disabled: no colour samples.
  EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples"), 0);
}

TEST_F(DetectJob, AFullSecondRunReplacesTheFacesAndKeepsThePhotosSubjects) {
  use_engine();
  roster_of_one();
  const fs::path same = dir / "same.png";
  write_png(same, astronaut_with_faces({{13, 6}}));
  const std::int64_t photo = lib.photo(job_id, same);
  run();
  const std::int64_t first_face = count("SELECT id FROM face_detections");
  full_run();
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections"), 1);
  // A new id shows that the row was replaced. The count alone would be 1 for a kept row too.
  EXPECT_NE(count("SELECT id FROM face_detections"), first_face);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_subjects WHERE photo_id = ?1", {photo}), 1);
  // Two runs leave one comparison row for the photo, so a full run does not pile up old
  // comparisons.
  EXPECT_EQ(count("SELECT COUNT(*) FROM match_shadow_log"), 1);
}

// Decisions live on the face rows: a run looks again only at photos that are
// new or whose file changed since, and a full run, asked for, drops them all.
TEST_F(DetectJob, ARunKeepsTheDecisionsOfUnchangedPhotosAndAFullRunDropsThem) {
  use_engine();
  roster_of_one();
  // Paints the reference's face in the same cell each time, so every photo made here is matched to
  // the player.
  const auto paint = [&](const std::string& name) {
    const fs::path p = dir / name;
    write_png(p, astronaut_with_faces({{13, 6}}));
    return p;
  };
  const auto add = [&](const std::vector<fs::path>& paths) {
    json list = json::array();
    for (const fs::path& p : paths)
      list.push_back(p.string());
    ok("processing_scan_paths", {{"jobId", job_id}, {"paths", list}});
  };
  const fs::path confirmed = paint("a.png"), rejected = paint("b.png"), changed = paint("c.png"),
                 offline = paint("e.png");
  add({confirmed, rejected, changed, offline});
  EXPECT_EQ(run()["total_photos"], 4);
  const auto photo_of = [&](const fs::path& p) {
    return count("SELECT id FROM job_photos WHERE file_path = ?1", {p.string()});
  };
  // Expects a single face per photo, as after the first run. The ids are taken now because the
  // changed photo will have two faces later, and its first row will be gone.
  const auto face_of = [&](const fs::path& p) {
    return count("SELECT id FROM face_detections WHERE photo_id = ?1", {photo_of(p)});
  };
  const std::int64_t f_confirmed = face_of(confirmed), f_rejected = face_of(rejected),
                     f_changed = face_of(changed), f_offline = face_of(offline);

  // Kept to show below that confirming really changed the file. Without exiftool nothing is
  // written, so that check is skipped.
  const std::string before_stamp = testing::read_file(confirmed);
  ok("processing_confirm_face", {{"detectionId", f_confirmed}});
  // The confirmation writes the name into the file: the application's own
  // write does not count as a change.
  if (exif::exiftool_path()) {
    EXPECT_NE(testing::read_file(confirmed), before_stamp);
  }
  ok("processing_reject_face", {{"detectionId", f_rejected}});
  ok("processing_confirm_face", {{"detectionId", f_changed}});
  // The old face stays in its cell and a second one joins it at (3, 3), so the file's bytes change
  // while the confirmed face can still be found.
  write_png(changed, astronaut_with_faces({{13, 6}, {3, 3}})); // edited elsewhere
  fs::remove(offline);                                         // its drive is unplugged
  const fs::path added = paint("d.png");
  add({added});

  const std::size_t earlier_events = progress().size();
  const json again = run();
  // The changed photo and the added one. They hold two faces and one, three in all, of which the
  // two at (13, 6) match the reference and the one at (3, 3) does not.
  EXPECT_EQ(again["total_photos"], 2);
  EXPECT_EQ(again["processed"], 2);
  EXPECT_EQ(again["faces_total"], 3);
  EXPECT_EQ(again["auto_approved"], 2);
  std::set<std::string> looked_at;
  const std::vector<json> events = progress();
  // Starts after the first run's events, so the set holds just the photos this run looked at.
  for (std::size_t i = earlier_events; i < events.size(); ++i)
    looked_at.insert(events[i]["current_path"].get<std::string>());
  EXPECT_EQ(looked_at, (std::set<std::string>{changed.string(), added.string()}));
  const auto source_of = [&](std::int64_t face) {
    auto w = h.app.db->writer();
    return db::query_scalar<std::string>(
        w.conn(), "SELECT match_source FROM face_detections WHERE id = ?1", {face});
  };
  EXPECT_EQ(source_of(f_confirmed), "confirmed");
  EXPECT_EQ(source_of(f_rejected), "rejected");
  // A file that cannot be reached is not treated as changed: its face row stays as it was and the
  // run reports no error for it.
  EXPECT_EQ(source_of(f_offline), "auto_approved");
  // The old row is gone although its decision lives on. The confirmation was copied to a new row,
  // as the kept count below shows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE id = ?1", {f_changed}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1", {photo_of(changed)}),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1", {photo_of(added)}),
            1);
  EXPECT_EQ(status_of(photo_of(rejected)), "unmatched"); // its only name was refused

  // What a full run would drop: the faces someone decided on, by source.
  std::int64_t decided = 0;
  for (const json& pair : ok("processing_review_source_counts", {{"jobId", job_id}}))
    if (pair[0] == "confirmed" || pair[0] == "reassigned" || pair[0] == "rejected")
      decided += pair[1].get<std::int64_t>();
  // The changed photo's confirmed face was found again where it was and kept it.
  EXPECT_EQ(again["decisions_kept"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1 AND match_source = "
                  "'confirmed'",
                  {photo_of(changed)}),
            1);
  // One confirmed face in the first photo, one rejected in the second, and the confirmation
  // carried over in the changed one.
  EXPECT_EQ(decided, 3);
  const std::int64_t decided_rows = count(
      "SELECT COUNT(*) FROM face_detections WHERE match_source IN ('confirmed', 'reassigned', "
      "'rejected')");
  const json full = full_run();
  // Four photos from the first round and one added later. A full run leaves none out, so the
  // missing file is now an error.
  EXPECT_EQ(full["total_photos"], 5);
  EXPECT_EQ(full["errored"], 1); // the unplugged photo, looked at this time
  // The summary shown before a full run must equal the number of decisions that really disappear,
  // here three.
  EXPECT_EQ(decided_rows - count("SELECT COUNT(*) FROM face_detections WHERE match_source IN "
                                 "('confirmed', 'reassigned', 'rejected')"),
            decided);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE match_source IN ('confirmed', "
                  "'reassigned', 'rejected')"),
            0);
}

// A job made before its people were assigned: the faces already found are
// matched again against the people as they are at each run, without finding
// them again, and a decision made by hand is never the engine's to change.
TEST_F(DetectJob, ARunMatchesTheKeptFacesAgainWhenTheJobsPeopleChange) {
  // Ada has a reference but is not yet assigned, so the first run has nobody to compare with and
  // leaves both faces unmatched.
  use_engine();
  player = lib.subject("Ada", lib.team);
  const std::int64_t other = lib.subject("Bo", lib.team);
  job_id = lib.job("Made before the team");
  const fs::path headshot = dir / "headshot.png";
  write_png(headshot, astronaut_with_faces({{13, 6}}));
  lib.reference(player, reference_of(*h.app.engine, headshot));
  const fs::path a = dir / "a.png", b = dir / "b.png";
  write_png(a, astronaut_with_faces({{13, 6}}));
  write_png(b, astronaut_with_faces({{13, 6}}));
  const std::int64_t p_a = lib.photo(job_id, a), p_b = lib.photo(job_id, b);

  const json first = run();
  EXPECT_EQ(first["people"], 0);
  EXPECT_EQ(first["processed"], 2);
  EXPECT_EQ(first["unmatched"], 2);
  const std::int64_t f_a = count("SELECT id FROM face_detections WHERE photo_id = ?1", {p_a});
  const std::int64_t f_b = count("SELECT id FROM face_detections WHERE photo_id = ?1", {p_b});
  // A decision by hand may name someone outside the job: Bo is not assigned to it either.
  ok("processing_reassign_face", {{"detectionId", f_b}, {"subjectId", other}});

  // value() throws when the row is gone, so each use also checks that the face kept its id.
  const auto face = [&](std::int64_t id) {
    auto w = h.app.db->writer();
    return db::query_one(
               w.conn(),
               "SELECT match_source, matched_subject_id FROM face_detections WHERE id "
               "= ?1",
               {id},
               [](const db::Row& r) {
                 return std::pair{r.get<std::string>(0), r.get<std::optional<std::int64_t>>(1)};
               })
        .value();
  };
  const auto names = [&](std::int64_t photo) {
    return count("SELECT COUNT(*) FROM photo_subjects WHERE photo_id = ?1", {photo});
  };
  // Remembered so that the last step can put the same threshold back after another step has raised
  // it. The block returns the writer before the runs need it.
  std::string auto_threshold;
  {
    auto w = h.app.db->writer();
    auto_threshold = db::query_scalar<std::string>(
        w.conn(), "SELECT value FROM settings WHERE key = 'auto_stamp_threshold'");
  }
  // The steps build on each other and must stay in this order. After the change come the expected
  // people, rematched and auto-approved counts, then the source, subject, number of names and
  // status for the first photo. With the threshold at 1.5 the face still points to Ada as "auto",
  // but the photo loses her name and becomes "unmatched".
  const struct Step {
    std::string what;
    std::function<void()> change;
    std::int64_t people, rematched, auto_approved;
    std::string a_source;
    std::optional<std::int64_t> a_subject;
    std::int64_t a_names;
    std::string a_status;
  } steps[] = {
      {"the team assigned", [&] { lib.assign(job_id, player); }, 1, 1, 1, "auto_approved", player,
       1, "matched"},
      {"nothing changed", [] {}, 1, 0, 0, "auto_approved", player, 1, "matched"},
      {"auto-approval turned off", [&] { lib.setting("auto_stamp_threshold", "1.5"); }, 1, 1, 0,
       "auto", player, 0, "unmatched"},
      {"auto-approval back, the player taken off the job",
       [&] {
         lib.setting("auto_stamp_threshold", auto_threshold);
         // Lib's insert runs whatever statement it is given. Its returned row id means nothing for
         // a DELETE and is ignored.
         lib.insert("DELETE FROM job_assignments WHERE job_id = ?1", {job_id});
       },
       0, 1, 0, "unmatched", std::nullopt, 0, "unmatched"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const json again = run();
    EXPECT_EQ(again["total_photos"], 0); // nothing was found again
    EXPECT_EQ(again["processed"], 0);
    EXPECT_EQ(again["people"], step.people);
    // One at most, although the job has two faces: the one reassigned by hand is left out. A run
    // where neither people nor settings changed rematches none.
    EXPECT_EQ(again["rematched"], step.rematched);
    EXPECT_EQ(again["rematched_auto_approved"], step.auto_approved);
    EXPECT_EQ(face(f_a), std::pair(step.a_source, step.a_subject));
    EXPECT_EQ(names(p_a), step.a_names);
    EXPECT_EQ(status_of(p_a), step.a_status);
    // The face given to Bo by hand stays his, and so does the photo.
    EXPECT_EQ(face(f_b), std::pair(std::string("reassigned"), std::optional(other)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2",
                    {p_b, other}),
              1);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections"), 2); // the same rows throughout
}

// Our own metadata writes change the file's bytes, and so its quick hash: each
// renews the hash it changed, and the next run keeps the photo and its decisions.
TEST_F(DetectJob, OurOwnMetadataWritesKeepThePhotoAndItsDecisions) {
  if (!exif::exiftool_path()) GTEST_SKIP() << "no exiftool";
  use_engine();
  roster_of_one();
  const struct Case {
    std::string what;
    std::function<void(const std::string&)> write;
  } cases[] = {
      {"a caption saved in the metadata editor",
       [&](const std::string& p) {
         ok("metadata_apply",
            {{"filePaths", {p}},
             {"fields", json::array({{"XMP-dc:Description", "Ada heads it in", false}})}});
       }},
      {"the metadata editor's apply",
       [&](const std::string& p) {
         json field = {{"tag", "XMP-dc:Description"}, {"value", "Tip-off"}, {"list", false}};
         const json answer =
             ok("metadata_apply_resolved",
                {{"items", json::array({{{"file_path", p}, {"fields", json::array({field})}}})}});
         EXPECT_EQ(answer["written"], 1) << answer.dump();
         // The apply can still be working after its answer. Waiting lets that work end before the
         // file is read and the next run compares it.
         metadata::wait_for_metadata_tails();
       }},
      {"a rating mirrored into the file",
       [&](const std::string& p) {
         EXPECT_TRUE(metadata::write_rating_xmp(h.app, {p}, 4).empty());
       }},
      {"the capture time shifted",
       [&](const std::string& p) {
         const json answer = ok("metadata_adjust_datetime", {{"filePaths", {p}},
                                                             {"mode", "set"},
                                                             {"direction", "add"},
                                                             {"value", "2024:01:31 23:30:00"}});
         EXPECT_EQ(answer[0]["ok"], true) << answer.dump();
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh photo for each case, named own0.png, own1.png and so on. The earlier ones stay in
    // the job, so the zero expected from the second run covers them as well.
    const fs::path photo = dir / ("own" + std::to_string(n++) + ".png");
    write_png(photo, astronaut_with_faces({{13, 6}}));
    const std::int64_t p = lib.photo(job_id, photo);
    run();
    const std::int64_t face = count("SELECT id FROM face_detections WHERE photo_id = ?1", {p});
    ok("processing_confirm_face", {{"detectionId", face}});
    const std::string before = testing::read_file(photo);
    c.write(photo.string());
    // If the bytes were unchanged the rest would prove nothing. The comparison sits inside
    // ASSERT_TRUE so that a failure does not print two whole image files.
    ASSERT_TRUE(testing::read_file(photo) != before) << "the write left the file as it was";

    const json again = run();
    // Had the new hash not been stored, the photo would look changed, and this would be 1 with the
    // confirmed row replaced.
    EXPECT_EQ(again["total_photos"], 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE id = ?1 AND match_source = "
                    "'confirmed'",
                    {face}),
              1);
  }
}

// A photo changed elsewhere is looked at again: the decisions of faces found
// again at the same place go over to them, and the others are counted as dropped.
TEST_F(DetectJob, DecisionsGoOverToTheFacesFoundAgainAtTheSamePlace) {
  use_engine();
  roster_of_one();
  const std::int64_t other = lib.subject("Bo", lib.team);
  lib.assign(job_id, other);
  const fs::path photo = dir / "group.png";
  write_png(photo, astronaut_with_faces({{13, 6}, {3, 3}, {25, 20}}));
  const std::int64_t p = lib.photo(job_id, photo);
  run();
  // Finds a face by place, because ids change when a photo is looked at again. For the cell (13,
  // 6) the centre is 13.5 × 32 / 960 = 0.45 across and 6.5 × 32 / 960 ≈ 0.217 down. The boxes must
  // not overlap there, or the query would find more than one row.
  const auto face_at = [&](int col, int row) {
    // The face's box, in parts of the photo, holds the centre of its canvas cell.
    const double cx = (col + 0.5) * 32 / 960, cy = (row + 0.5) * 32 / 960;
    return count("SELECT id FROM face_detections WHERE photo_id = ?1 AND bbox_x <= ?2 AND "
                 "bbox_x + bbox_w >= ?2 AND bbox_y <= ?3 AND bbox_y + bbox_h >= ?3",
                 {p, cx, cy});
  };
  ok("processing_confirm_face", {{"detectionId", face_at(13, 6)}});
  ok("processing_reassign_face", {{"detectionId", face_at(3, 3)}, {"subjectId", other}});
  ok("processing_reject_face", {{"detectionId", face_at(25, 20)}});
  const auto at_risk = [&] {
    return ok("processing_detect_decisions_at_risk", {{"jobId", job_id}}).dump();
  };
  // Three decisions exist, but the photo has not changed since, so none is at risk. Where
  // confirming wrote to the file, that write does not count.
  EXPECT_EQ(at_risk(), R"({"photos":0,"decisions":0})");

  // Edited elsewhere: one face is gone, one is new. The run says first what it
  // puts at risk.
  write_png(photo, astronaut_with_faces({{13, 6}, {3, 3}, {8, 22}}));
  // All three decisions are counted, though two will survive. The question is answered before the
  // faces are found again, so it gives the most that could be lost.
  EXPECT_EQ(at_risk(), R"({"photos":1,"decisions":3})");
  const json again = run();
  EXPECT_EQ(again["processed"], 1);
  // The faces at (13, 6) and (3, 3) are found again and keep their decisions. The rejected one at
  // (25, 20) has no successor and is the one dropped.
  EXPECT_EQ(again["decisions_kept"], 2);
  EXPECT_EQ(again["decisions_dropped"], 1);
  // Packs source, subject and a 0 or 1 for the confirmation time into one string, such as
  // "confirmed 1 1". A missing subject shows as "-", since joining with NULL would make the whole
  // string NULL.
  const auto decision = [&](std::int64_t id) {
    auto w = h.app.db->writer();
    return db::query_one(w.conn(),
                         "SELECT match_source || ' ' || IFNULL(matched_subject_id, '-') || ' ' || "
                         "(confirmed_at IS NOT NULL) FROM face_detections WHERE id = ?1",
                         {id}, [](const db::Row& r) { return r.get<std::string>(0); })
        .value_or("none");
  };
  EXPECT_EQ(decision(face_at(13, 6)), "confirmed " + std::to_string(player) + " 1");
  EXPECT_EQ(decision(face_at(3, 3)), "reassigned " + std::to_string(other) + " 1");
  // The face at (8, 22) lies where none was before, so it must not inherit the confirmation of
  // another face.
  EXPECT_NE(decision(face_at(8, 22)).substr(0, 9), "confirmed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1", {p}), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2",
                  {p, other}),
            1);
}

TEST_F(DetectJob, TheMatchScopeComesFromTheJobThenTheSettingThenIsTheRoster) {
  use_engine();
  // Has a reference but is never assigned to a job, so a match can come from a library-wide search
  // alone.
  const std::int64_t outsider = lib.subject("Outsider", lib.team);
  const fs::path headshot = dir / "headshot.png";
  write_png(headshot, astronaut_with_faces({{13, 6}}));
  lib.reference(outsider, reference_of(*h.app.engine, headshot));
  // A job set to "global" decides for itself. With "team" the setting decides: library-wide when
  // it is "global", the roster when there is none. A job without a scope also follows the setting.
  const struct Case {
    std::optional<std::string> job_scope, setting;
    bool library_wide;
  } cases[] = {
      {"global", std::nullopt, true},
      {"team", std::nullopt, false},
      {"team", "global", true},
      {std::nullopt, "job", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job_scope.value_or("none") + " / " + c.setting.value_or("none"));
    // Each case gets its own job and photo, and the setting is deleted before it may be set again,
    // so no case sees the choice of the one before.
    job_id = lib.job("Scope " + std::to_string(++round));
    lib.insert("UPDATE jobs SET match_scope = ?2 WHERE id = ?1", {job_id, c.job_scope});
    lib.insert("DELETE FROM settings WHERE key = 'match_scope'");
    if (c.setting) lib.setting("match_scope", *c.setting);
    const fs::path photo = dir / ("scope" + std::to_string(round) + ".png");
    write_png(photo, astronaut_with_faces({{13, 6}}));
    const std::int64_t photo_id = lib.photo(job_id, photo);
    EXPECT_EQ(run()["auto_approved"], c.library_wide ? 1 : 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1 AND "
                    "matched_subject_id = ?2",
                    {photo_id, outsider}),
              c.library_wide ? 1 : 0);
  }
}

TEST_F(DetectJob, AnEmptyJobAnswersZeros) {
  use_engine();
  job_id = lib.job("Nobody came");
  EXPECT_EQ(
      run().dump(),
      R"({"total_photos":0,"processed":0,"errored":0,"faces_total":0,)"
      R"("auto_approved":0,"review":0,"unmatched":0,)"
      R"("rematched":0,"rematched_auto_approved":0,"rematched_review":0,"rematched_unmatched":0,)"
      R"("people":0,"decisions_kept":0,"decisions_dropped":0})");
  // With no photos there is nothing to report: not even a closing event is sent.
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(count("SELECT cascade_aws_calls_skipped_high FROM jobs WHERE id = ?1", {job_id}), 0);
}

TEST_F(DetectJob, ACorruptReferenceEndsTheRunBeforeAnyPhoto) {
  use_engine();
  roster_of_one();
  // The roster still has its good reference. One bad embedding is enough to end the run, and the
  // message names both its row and the subject.
  const std::int64_t bad = lib.reference(player, db::Blob{1, 2, 3});
  const fs::path same = dir / "same.png";
  write_png(same, astronaut_with_faces({{13, 6}}));
  const std::int64_t photo = lib.photo(job_id, same);
  EXPECT_EQ(err("processing_detect_job", {{"jobId", job_id}}),
            "embedding " + std::to_string(bad) + " for subject " + std::to_string(player) +
                " is corrupt: embedding BLOB is 3 bytes, expected 2048");
  // References are read before the first photo is touched, so the photo keeps its "pending" status
  // and can be run again later.
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(status_of(photo), "pending");
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections"), 0);
}

TEST_F(DetectJob, WithoutAnEngineTheLoadersReasonIsTheAnswer) {
  job_id = lib.job("No models");
  // No engine is loaded in this test, so the reason is set by hand. The job has no photos either,
  // yet the answer is the error and not the zeros of an empty job: the engine is checked first.
  h.app.engine_error = "no face detector model in /models";
  const std::string text = err("processing_detect_job", {{"jobId", job_id}});
  EXPECT_EQ(text, processing::engine_unavailable_text(h.app));
  EXPECT_TRUE(text.starts_with("Face models could not be loaded — no face detector model in "
                               "/models (models folder: "))
      << text;
}

TEST_F(DetectJob, ASecondRunOfTheSameJobWhileOneRunsIsRefused) {
  use_engine();
  roster_of_one();
  const fs::path same = dir / "same.png";
  write_png(same, astronaut_with_faces({{13, 6}}));
  lib.photo(job_id, same);
  std::future<Answer> first, second;
  {
    // Both runs wait for the writer in their set-up; whichever claims the
    // job first runs, the other is refused at once.
    auto held = h.app.db->writer();
    first = h.start("processing_detect_job", json{{"jobId", job_id}}.dump());
    second = h.start("processing_detect_job", json{{"jobId", job_id}}.dump());
    // Ends as soon as one call has answered. With the writer still held that can only be the
    // refused one, so the refusal does not wait for the database. Leaving the block then lets the
    // other run go on.
    while (first.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
  }
  Answer a = first.get(), b = second.get();
  // Exactly one succeeds. Which one is open, so the message is taken from whichever failed.
  EXPECT_NE(a.ok, b.ok);
  EXPECT_EQ((a.ok ? b : a).text, "This job is already being identified — wait for that run to "
                                 "finish, then run Tagwise again.");
  // Once the first run is done the job runs again.
  EXPECT_TRUE(h.call("processing_detect_job", json{{"jobId", job_id}}.dump()).ok);
}

TEST_F(DetectJob, AStorageFailureEndsTheRunWhilePhotosAreInFlight) {
  use_engine();
  roster_of_one();
  // Nine photos are more than the six handled at a time, so some are still queued when the first
  // result fails to be stored.
  for (int i = 0; i < 9; ++i) {
    const fs::path p = dir / ("p" + std::to_string(i) + ".png");
    write_png(p, astronaut_with_faces({{13, 6}}));
    lib.photo(job_id, p);
  }
  // Takes away a table the run needs, so the failure comes from the database and not from a photo.
  lib.insert("DROP TABLE photo_iptc_tags");
  const std::string text = err("processing_detect_job", {{"jobId", job_id}});
  EXPECT_NE(text.find("photo_iptc_tags"), std::string::npos) << text;
  // No event went out and no face row stayed, so a photo is reported only once its result is
  // stored, and a failed store leaves no half of it behind.
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections"), 0);
  // The workers still running end with the application; the sanitizer run
  // checks that none of them touches the run's freed state.
}

// A slow store (here the writer held by someone else) must not idle the
// workers: they go on through the queue, six at a time, while it waits.
TEST_F(DetectJob, TheWorkersGoOnThroughTheQueueWhileAResultWaitsToBeStored) {
  use_engine();
  roster_of_one();
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  // Well above the six workers. If each waited for its own result to be stored, the reads would
  // stop long before twenty.
  constexpr int kPhotos = 20;
  for (int i = 0; i < kPhotos; ++i) {
    const fs::path p = photos / ("p" + std::to_string(100 + i) + ".png");
    write_png(p, astronaut_with_faces({{13, 6}}));
    lib.photo(job_id, p);
  }
  // Non-blocking, so that collect returns when no events are left instead of hanging in read.
  const int watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch_fd, 0);
  // Reports files that were opened for reading and are now closed. The watch starts after the
  // photos are written, so writing them cannot be mistaken for a worker's read.
  ASSERT_GE(::inotify_add_watch(watch_fd, photos.c_str(), IN_CLOSE_NOWRITE), 0);
  // A set of names, because the same photo may be opened more than once and must count once.
  std::set<std::string> read;
  const auto collect = [&] {
    // The kernel writes inotify_event records straight into this buffer, so it needs their
    // alignment for the cast below.
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(watch_fd, buf, sizeof buf)) > 0;)
      for (char* at = buf; at < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        if (e->len > 0) read.insert(e->name);
        // Records differ in length: the name follows the fixed header and takes len bytes, padding
        // included. Stepping by the header alone would land inside a name.
        at += sizeof(inotify_event) + e->len;
      }
  };
  // Gives up after 30 seconds and returns what was seen, so a stalled run shows as a failed check
  // and not as a test that hangs.
  const auto wait_for_reads = [&](std::size_t wanted) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read.size() < wanted && std::chrono::steady_clock::now() < until) {
      collect();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return read.size();
  };

  std::future<Answer> run = h.start("processing_detect_job", json{{"jobId", job_id}}.dump());
  // The first photo read means set-up is over; from then on nothing is stored.
  ASSERT_GE(wait_for_reads(1), 1u);
  {
    auto held = h.app.db->writer();
    // All twenty are read while the writer is held here, so reading and detecting cannot depend on
    // storing.
    EXPECT_EQ(wait_for_reads(kPhotos), static_cast<std::size_t>(kPhotos));
  }
  // Must come after the block: the run needs the writer to store its results and could not end
  // while the test holds it.
  const Answer answer = run.get();
  ::close(watch_fd);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(json::parse(answer.text)["processed"], kPhotos);
  EXPECT_EQ(progress().size(), static_cast<std::size_t>(kPhotos));
}

TEST_F(DetectJob, TheWorkerNamesThePhotoAndTheSystemsReason) {
  use_engine();
  const fs::path missing = dir / "gone.jpg";
  // The last case combines a missing file with no engine and expects the engine's message, so the
  // engine is checked before the file is opened.
  const struct Case {
    std::string path;
    bool engine;
    std::string text;
  } cases[] = {
      {missing.string(), true,
       "local detect failed for " + missing.string() + ": No such file or directory"},
      {dir.path().string(), true,
       "local detect failed for " + dir.path().string() + ": Is a directory"},
      {missing.string(), false, std::string(processing::kNoEngineText)},
  };
  for (const Case& c : cases) {
    try {
      processing::local_detect_worker(h.app, c.path, c.engine ? h.app.engine.get() : nullptr);
      // Reached only when the worker returned normally, which no case allows.
      ADD_FAILURE() << c.path << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// Kit colours are learned from auto-approved faces only when the job's
// settings allow it, with the colour model when there is one.
TEST_F(DetectJob, ColourSamplesFollowTheFlagsAndTheModel) {
  // flags_false writes "false" to the three disable_ settings, which allows learning. Without
  // those rows learning is off, so even the case with a model expects no sample. A model whose
  // output is too short falls back to the histogram colour and still gives one sample.
  struct Case {
    std::optional<std::string> model;
    bool flags_false;
    std::optional<std::uint32_t> expected; // none: the histogram colour
    std::size_t samples;
    std::string log;
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, 0, ""},
      {"color_region_fixed.onnx", false, std::nullopt, 0, ""},
      {"color_region_fixed.onnx", true, 0xFF0080u, 1, "→ #ff0080"},
      {"color_region_short.onnx", true, std::nullopt, 1,
       "color_region_model: output too short (5)"},
      {std::nullopt, true, std::nullopt, 1, ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.value_or("no model") + (c.flags_false ? " flags false" : " no flags"));
    ++round;
    // Drops the old engine before use_engine replaces the models folder it was loaded from.
    h.app.engine.reset();
    lib.insert("DELETE FROM settings WHERE key LIKE 'disable_%'");
    lib.insert("DELETE FROM category_color_samples");
    use_engine(c.model);
    roster_of_one("Player " + std::to_string(round));
    if (c.flags_false)
      for (const char* key :
           {"disable_jersey_ocr_boost_for_jobs", "disable_team_color_boost_for_jobs",
            "disable_color_region_model_for_jobs"})
        lib.setting(key, "false");
    const fs::path photo = dir / ("job" + std::to_string(job_id) + ".png");
    // Kept in memory as well as written to the file, because the histogram cases compute their
    // expected colour from the same pixels.
    const imaging::Rgb8Image image = astronaut_with_faces({{13, 6}});
    write_png(photo, image);
    lib.photo(job_id, photo);

    // Starts before the run and lasts one round, so a message from an earlier case cannot satisfy
    // this one.
    testing::LogCapture log;
    run();
    ASSERT_EQ(count("SELECT COUNT(*) FROM category_color_samples"), c.samples) << log.text();
    if (c.samples == 0) continue;
    std::uint32_t expected = 0;
    if (c.expected) {
      expected = *c.expected;
    } else {
      // Faces of earlier rounds are still in the table. Any of them will do, since every round
      // paints the same picture and so gets the same box.
      const auto face = db::query_row(
          h.app.db->writer().conn(), "SELECT bbox_x, bbox_y, bbox_w, bbox_h FROM face_detections",
          {}, [](const db::Row& r) {
            return std::array<double, 4>{r.get<double>(0), r.get<double>(1), r.get<double>(2),
                                         r.get<double>(3)};
          });
      // Repeats by hand what the job should do without a usable model: cut out the chest below the
      // face box and take its main colour.
      const auto crop =
          face::chest_crop(image, float(face[0]), float(face[1]), float(face[2]), float(face[3]));
      ASSERT_TRUE(crop);
      expected = face::dominant_shirt_color(*crop).value();
    }
    // The sample belongs to the player's team and carries no link to the face row it was learned
    // from.
    EXPECT_EQ(count("SELECT color_rgb FROM category_color_samples WHERE category_id = ?1 AND "
                    "source = 'auto_approved' AND face_detection_id IS NULL",
                    {lib.team}),
              expected);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
  }
}

TEST_F(DetectJob, TheColourModelSkipsCropsUnderEightPixels) {
  use_engine(std::string("color_region_fixed.onnx"));
  // Both crops are plain grey with three bytes per pixel and differ in width alone: 6 is refused
  // and 8, the limit itself, is accepted. The answer 0xFF0080 is not grey, so it comes from the
  // model and not from the pixels.
  const imaging::Rgb8Image narrow{6, 40, std::vector<std::uint8_t>(6 * 40 * 3, 200)};
  const imaging::Rgb8Image enough{8, 40, std::vector<std::uint8_t>(8 * 40 * 3, 200)};
  EXPECT_EQ(face::region_model_color(*h.app.engine, narrow), std::nullopt);
  EXPECT_EQ(face::region_model_color(*h.app.engine, enough), 0xFF0080u);
}

} // namespace
} // namespace lumora::detect_test
