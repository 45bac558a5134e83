// The sensitivity tier and the blur verdicts, through the dispatcher over a
// database on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "command_test.hpp"
#include "commands/blur/blur.hpp"
#include "db/photo_state.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "processing/sharpness.hpp"

namespace lumora {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> numbered_paths(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back(fmt::format("/shoot/{:04}.jpg", i));
  return out;
}

int trace_statement(unsigned, void* ctx, void*, void* sql) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(static_cast<const char*>(sql));
  return 0;
}

class BlurCommandsTest : public testing::CommandDbTest {
protected:
  BlurCommandsTest() : CommandDbTest(register_blur) {}

  void sql(const std::string& text, const db::Params& params = {}) {
    auto w = h.app.db->writer();
    db::execute(w.conn(), text, params);
  }

  // A row as a scoring run leaves it; absent values stay NULL.
  void put(const std::string& path, std::optional<double> frame, bool low_confidence,
           std::optional<double> face, std::optional<std::int64_t> face_count,
           std::optional<std::string> status = std::nullopt) {
    sql("INSERT INTO photo_focus (file_path, frame_score, low_confidence, face_score, face_count, "
        "blur_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        {path, frame, low_confidence, face, face_count, status});
  }

  std::optional<std::string> status_of(const std::string& path) {
    auto w = h.app.db->writer();
    auto v =
        db::query_one(w.conn(), "SELECT blur_status FROM photo_focus WHERE file_path = ?1", {path},
                      [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
    return v ? *v : std::nullopt;
  }

  std::string tier() { return ok("blur_get_sensitivity").get<std::string>(); }
};

// The verdict of each kind of row under each tier.
TEST_F(BlurCommandsTest, EachTierGivesTheVerdictsOfItsThresholds) {
  struct Row {
    const char* path;
    std::optional<double> frame;
    bool low_confidence;
    std::optional<double> face;
    std::optional<std::int64_t> face_count;
    std::optional<std::string> status; // as stored before
  };
  const Row rows[] = {
      {"/sharp.jpg", 500, false, 50, 1, std::nullopt},
      {"/blurred.jpg", 50, false, std::nullopt, std::nullopt, std::nullopt},
      {"/at-lenient.jpg", 75, false, std::nullopt, std::nullopt, std::nullopt},
      {"/small-soft.jpg", 10, true, 5, 1, std::nullopt},        // never flagged, can be soft
      {"/faceless.jpg", 500, false, 5, 0, std::string("soft")}, // no face counted
      {"/unknown-faces.jpg", 500, false, 5, std::nullopt, std::nullopt},
      {"/face-15.jpg", 500, false, 15, 2, std::string("flagged")},
      {"/kept.jpg", 10, false, 1, 1, std::string("kept")},
      {"/hidden.jpg", 500, false, 50, 1, std::string("hidden")},
  };
  for (const Row& r : rows)
    put(r.path, r.frame, r.low_confidence, r.face, r.face_count, r.status);

  using S = std::optional<std::string>;
  const S flagged = "flagged", soft = "soft", none;
  struct Case {
    const char* tier;
    std::vector<S> expected; // in the order of rows
  };
  const Case cases[] = {
      {"lenient", {none, flagged, none, soft, none, none, none, "kept", "hidden"}},
      {"moderate", {none, flagged, flagged, soft, none, none, soft, "kept", "hidden"}},
      {"strict", {none, flagged, flagged, soft, none, none, soft, "kept", "hidden"}},
      {"off", {none, none, none, none, none, none, none, "kept", "hidden"}},
      {"lenient", {none, flagged, none, soft, none, none, none, "kept", "hidden"}},
  };
  for (const Case& c : cases) {
    // Every row the rule governs is counted, whether or not its verdict changed.
    EXPECT_EQ(ok("blur_set_sensitivity", {{"tier", c.tier}}), 7) << c.tier;
    EXPECT_EQ(tier(), c.tier);
    for (std::size_t i = 0; i < std::size(rows); ++i)
      EXPECT_EQ(status_of(rows[i].path), c.expected[i]) << c.tier << " " << rows[i].path;
  }
}

// The stored face scores are judged by the face rules of the detector that
// took them: a start with other rules makes them due again and recomputes
// every automatic verdict under the tier the user chose; scores of another
// kind than the new rules' are dropped until then, since no threshold of the
// new kind says anything about them.
TEST_F(BlurCommandsTest, EachDetectorsFaceRulesJudgeTheStoredFaceScores) {
  const std::vector<std::string> paths = {"/face-a.jpg", "/face-b.jpg", "/face-c.jpg",
                                          "/face-d.jpg"};
  // Taken by the default detector under its earlier rules (the aligned
  // crop's Laplacian variance): 120 was soft at moderate then.
  for (const std::string& path : paths)
    put(path, 500, false, 120, 1, std::string("soft"));
  put("/kept.jpg", 500, false, 20, 1, std::string("kept"));
  sql("UPDATE photo_focus SET face_mtime_ms = 5");
  sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('face_focus_thresholds', "
      "'blazeface_tiles_v1')");
  const auto statuses = [&] {
    std::vector<std::optional<std::string>> out;
    for (const std::string& path : paths)
      out.push_back(status_of(path));
    return out;
  };
  const auto count_where = [&](const std::string& condition) {
    auto w = h.app.db->writer();
    return db::query_one(w.conn(), "SELECT COUNT(*) FROM photo_focus WHERE " + condition, {},
                         [](const db::Row& r) { return r.get<std::int64_t>(0); });
  };

  using S = std::optional<std::string>;
  const S soft = "soft", none;
  ok("blur_set_sensitivity", {{"tier", "moderate"}});
  sharpness::reconcile_focus_profile(*h.app.db, "blazeface_tiles_v1");
  EXPECT_EQ(tier(), "moderate");
  EXPECT_EQ(statuses(), (std::vector<S>{none, none, none, none}));
  EXPECT_EQ(status_of("/kept.jpg"), "kept");
  EXPECT_EQ(count_where("face_mtime_ms IS NOT NULL"), 0) << "every face score is due again";
  EXPECT_EQ(count_where("face_score IS NOT NULL"), 0) << "no score of the old kind is judged";

  // Taken again under the default detector's rules.
  const double faces[] = {150, 220, 270, 500};
  for (std::size_t i = 0; i < paths.size(); ++i)
    sql("UPDATE photo_focus SET face_score = ?1, face_mtime_ms = 5 WHERE file_path = ?2",
        {faces[i], paths[i]});
  struct Case {
    const char* tier;
    std::vector<S> expected; // for the faces in order
  };
  const Case cases[] = {
      {"lenient", {soft, none, none, none}},
      {"moderate", {soft, soft, none, none}},
      {"strict", {soft, soft, soft, none}},
  };
  for (const Case& c : cases) {
    ok("blur_set_sensitivity", {{"tier", c.tier}});
    EXPECT_EQ(statuses(), c.expected) << c.tier;
  }

  // The same detector again changes nothing.
  sharpness::reconcile_focus_profile(*h.app.db, "blazeface_tiles_v1");
  EXPECT_EQ(count_where("face_mtime_ms = 5"), 4);
  EXPECT_EQ(statuses(), (std::vector<S>{soft, soft, soft, none}));

  // The own detector's faces go by the generic rules, of the other kind.
  sharpness::reconcile_focus_profile(*h.app.db, "vyn_face_det_v1");
  EXPECT_EQ(statuses(), (std::vector<S>{none, none, none, none}));
  EXPECT_EQ(count_where("face_score IS NOT NULL"), 0);
  EXPECT_EQ(tier(), "strict");

  // Scored under the generic rules, then a start with an unknown detector,
  // which has those rules too: the scores stand.
  for (std::size_t i = 0; i < paths.size(); ++i)
    sql("UPDATE photo_focus SET face_score = ?1, face_mtime_ms = 5 WHERE file_path = ?2",
        {10.0 * (i + 1), paths[i]});
  ok("blur_set_sensitivity", {{"tier", "strict"}});
  EXPECT_EQ(statuses(), (std::vector<S>{soft, soft, none, none}));
  sharpness::reconcile_focus_profile(*h.app.db, "another_detector");
  EXPECT_EQ(count_where("face_mtime_ms = 5"), 4);
  EXPECT_EQ(statuses(), (std::vector<S>{soft, soft, none, none}));
}

TEST_F(BlurCommandsTest, OnlyTheFourTiersAreTakenAndAnyOtherStoredTextActsAsLenient) {
  EXPECT_EQ(tier(), "lenient"); // the row the schema starts with
  put("/a.jpg", 100, false, std::nullopt, std::nullopt, std::string("flagged"));
  for (const char* bad : {"Strict", "", " lenient", "medium"}) {
    EXPECT_EQ(err("blur_set_sensitivity", {{"tier", bad}}),
              fmt::format("invalid blur sensitivity: {}", bad));
  }
  EXPECT_EQ(tier(), "lenient");
  EXPECT_EQ(status_of("/a.jpg"), "flagged"); // untouched

  // Written by other means: read back as it is, and judged as lenient.
  sql("UPDATE settings SET value = 'Strict' WHERE key = 'blur_sensitivity'");
  EXPECT_EQ(tier(), "Strict");
  EXPECT_EQ(ok("blur_set_status", {{"paths", {"/a.jpg"}}, {"status", nullptr}}), 1);
  EXPECT_EQ(status_of("/a.jpg"), std::nullopt); // 100 is under strict's 300, not lenient's 75

  sql("DELETE FROM settings WHERE key = 'blur_sensitivity'");
  EXPECT_EQ(tier(), "lenient");
}

TEST_F(BlurCommandsTest, ATierChangeOverNoRowsAnswersZeroAndStoresTheTier) {
  EXPECT_EQ(ok("blur_set_sensitivity", {{"tier", "strict"}}), 0);
  EXPECT_EQ(tier(), "strict");
}

TEST_F(BlurCommandsTest, HidingAndKeepingTouchOnlyScoredPhotos) {
  put("/scored.jpg", 50, false, std::nullopt, std::nullopt, std::string("flagged"));
  EXPECT_EQ(ok("blur_set_status", {{"paths", {"/never-scored.jpg"}}, {"status", "hidden"}}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus"), 1);

  EXPECT_EQ(ok("blur_set_status",
               {{"paths", {"/scored.jpg", "/never-scored.jpg"}}, {"status", "hidden"}}),
            1);
  EXPECT_EQ(status_of("/scored.jpg"), "hidden");
  // Already hidden still counts.
  EXPECT_EQ(ok("blur_set_status", {{"paths", {"/scored.jpg"}}, {"status", "hidden"}}), 1);

  for (const char* status : {"hidden", "kept"})
    EXPECT_EQ(ok("blur_set_status", {{"paths", json::array()}, {"status", status}}), 0);
  EXPECT_EQ(ok("blur_set_status", {{"paths", json::array()}, {"status", nullptr}}), 0);
}

TEST_F(BlurCommandsTest, KeptSurvivesTierChangesAndRescoringUntilCleared) {
  put("/a.jpg", 50, false, std::nullopt, std::nullopt, std::string("flagged"));
  EXPECT_EQ(ok("blur_set_status", {{"paths", {"/a.jpg"}}, {"status", "kept"}}), 1);

  ok("blur_set_sensitivity", {{"tier", "strict"}});
  EXPECT_EQ(status_of("/a.jpg"), "kept");
  h.app.db->with_writer([](db::Connection& c) {
    db::photo_focus_upsert_frame_score(c, "/a.jpg", 20, 512, 341, false, 1000, {300.0, 30.0});
  });
  EXPECT_EQ(status_of("/a.jpg"), "kept");

  // Clearing hands the photo back to the rule at once; the answer is the
  // number of paths given.
  EXPECT_EQ(ok("blur_set_status", {{"paths", {"/a.jpg", "/none.jpg"}}, {"status", nullptr}}), 2);
  EXPECT_EQ(status_of("/a.jpg"), "flagged");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus"), 1);
}

TEST_F(BlurCommandsTest, ClearingUnderOffLeavesNoVerdict) {
  ok("blur_set_sensitivity", {{"tier", "off"}});
  put("/a.jpg", 5, false, 1, 3, std::string("hidden"));
  put("/b.jpg", 5, false, 1, 3, std::string("kept"));
  EXPECT_EQ(ok("blur_set_status", {{"paths", {"/a.jpg", "/b.jpg"}}, {"status", nullptr}}), 2);
  EXPECT_EQ(status_of("/a.jpg"), std::nullopt);
  EXPECT_EQ(status_of("/b.jpg"), std::nullopt);
}

TEST_F(BlurCommandsTest, RefusesStatusesOtherThanHiddenKeptOrNull) {
  put("/a.jpg", 50, false, std::nullopt, std::nullopt, std::string("flagged"));
  for (const char* bad : {"Hidden", "KEPT", "flagged", "soft", "", "hidden "}) {
    EXPECT_EQ(err("blur_set_status", {{"paths", {"/a.jpg"}}, {"status", bad}}),
              fmt::format("invalid blur status: {}", bad));
  }
  EXPECT_EQ(status_of("/a.jpg"), "flagged");
}

TEST_F(BlurCommandsTest, LongListsGoInChunksOf500) {
  auto paths = numbered_paths(1200);
  // Every path but the last of each chunk has a row.
  int with_rows = 0;
  {
    auto w = h.app.db->writer();
    db::transaction(w.conn(), [&] {
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i == 499 || i == 999 || i == 1199) continue;
        db::execute(w.conn(),
                    "INSERT INTO photo_focus (file_path, frame_score, blur_status) "
                    "VALUES (?1, 10, 'flagged')",
                    {paths[i]});
        ++with_rows;
      }
    });
  }
  std::vector<std::string> statements;
  h.app.db->with_writer([&](db::Connection& c) {
    sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, trace_statement, &statements);
  });
  EXPECT_EQ(ok("blur_set_status", {{"paths", paths}, {"status", "hidden"}}), with_rows);
  h.app.db->with_writer(
      [](db::Connection& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); });
  std::vector<long> parameters;
  for (const std::string& s : statements)
    if (s.starts_with("UPDATE photo_focus")) parameters.push_back(std::ranges::count(s, '?'));
  EXPECT_EQ(parameters, (std::vector<long>{501, 501, 201})); // the status and each chunk's paths
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus WHERE blur_status = 'hidden'"), with_rows);

  // Read back in chunks in the order given: the list reversed puts the last
  // chunk's rows first.
  std::vector<std::string> reversed(paths.rbegin(), paths.rend());
  json rows = ok("blur_status_for_paths", {{"paths", reversed}});
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(with_rows));
  auto index_of = [&](const json& row) {
    return std::find(reversed.begin(), reversed.end(), row["file_path"].get<std::string>()) -
           reversed.begin();
  };
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_LE(index_of(rows[i - 1]) / 500, index_of(rows[i]) / 500) << i;

  EXPECT_EQ(ok("blur_set_status", {{"paths", paths}, {"status", nullptr}}), 1200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus WHERE blur_status = 'flagged'"), with_rows);
}

TEST_F(BlurCommandsTest, StatusRowsKeepTheirKeyOrderAndWriteOddScoresAsNull) {
  // A face scan that found nobody.
  h.app.db->with_writer([](db::Connection& c) {
    db::photo_focus_upsert_frame_score(c, "/nobody.jpg", 50.5, 512, 341, false, 1000, {75.0, 10.0});
    db::photo_focus_upsert_face_score(c, "/nobody.jpg", std::nullopt, 0, 1000, {75.0, 10.0});
  });
  put("/infinite.jpg", std::numeric_limits<double>::infinity(), true,
      -std::numeric_limits<double>::infinity(), 1);
  put("/unscanned.jpg", std::nullopt, false, std::nullopt, std::nullopt);

  json rows = ok("blur_status_for_paths",
                 {{"paths", {"/nobody.jpg", "/infinite.jpg", "/unscanned.jpg", "/absent.jpg"}}});
  std::vector<std::string> texts;
  for (const json& r : rows)
    texts.push_back(r.dump());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"file_path":"/infinite.jpg","frame_score":null,"low_confidence":true,)"
                       R"("face_score":null,"face_scanned":false,"blur_status":null})",
                       R"({"file_path":"/nobody.jpg","frame_score":50.5,"low_confidence":false,)"
                       R"("face_score":null,"face_scanned":true,"blur_status":"flagged"})",
                       R"({"file_path":"/unscanned.jpg","frame_score":null,)"
                       R"("low_confidence":false,"face_score":null,"face_scanned":false,)"
                       R"("blur_status":null})",
                   }));
  EXPECT_EQ(ok("blur_status_for_paths", {{"paths", json::array()}}), json::array());
}

// A recompute that the database refuses takes the change it belongs to with it.
TEST_F(BlurCommandsTest, AFailedRecomputeLeavesTheTierAndTheClearedStatusesAsTheyWere) {
  put("/a.jpg", 100, false, std::nullopt, std::nullopt);
  put("/b.jpg", 100, false, std::nullopt, std::nullopt, std::string("hidden"));
  // Only the recompute stamps updated_at; clearing by hand does not.
  sql("CREATE TRIGGER refuse_recompute BEFORE UPDATE OF updated_at ON photo_focus "
      "BEGIN SELECT RAISE(ABORT, 'recompute refused'); END");

  EXPECT_EQ(err("blur_set_sensitivity", {{"tier", "strict"}}), "recompute refused");
  EXPECT_EQ(tier(), "lenient");
  EXPECT_EQ(status_of("/a.jpg"), std::nullopt);

  EXPECT_EQ(err("blur_set_status", {{"paths", {"/a.jpg", "/b.jpg"}}, {"status", nullptr}}),
            "recompute refused");
  EXPECT_EQ(status_of("/b.jpg"), "hidden");

  sql("DROP TRIGGER refuse_recompute");
  EXPECT_EQ(ok("blur_set_sensitivity", {{"tier", "strict"}}), 1);
  EXPECT_EQ(status_of("/a.jpg"), "flagged");
}

// A browse thumbnail's score that waits for the writer while the tier changes
// is judged by the tier in force when it is written.
TEST_F(BlurCommandsTest, AScoreWrittenAfterATierChangeCarriesTheNewTiersVerdict) {
  std::optional<db::DbPool::Writer> held(h.app.db->writer());
  std::thread scorer([&] {
    sharpness::blur_score_record(h.app, "/a.jpg", 1000, {100, 512, 341, false});
  });
  // Long enough for its reads to finish and for it to queue behind the writer.
  std::this_thread::sleep_for(300ms);
  db::settings_set_value(held->conn(), "blur_sensitivity", std::string("strict"));
  held.reset();
  scorer.join();
  EXPECT_EQ(status_of("/a.jpg"), "flagged"); // 100 is under strict's 300
}

// The reads answer from a reader while an import holds the writer mid-write;
// the writes wait for it.
TEST_F(BlurCommandsTest, ReadsAnswerBesideAHeldWriterAndWritesWait) {
  put("/a.jpg", 50, false, std::nullopt, std::nullopt, std::string("flagged"));
  std::optional<db::DbPool::Writer> held(h.app.db->writer());
  db::execute(held->conn(), "BEGIN IMMEDIATE");
  db::execute(held->conn(), "UPDATE photo_focus SET blur_status = 'uncommitted'");

  auto sensitivity = h.start("blur_get_sensitivity", "{}");
  auto rows = h.start("blur_status_for_paths", R"({"paths":["/a.jpg"]})");
  ASSERT_EQ(sensitivity.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(rows.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sensitivity.get().text, "\"lenient\"");
  EXPECT_EQ(json::parse(rows.get().text)[0]["blur_status"], "flagged");

  auto write = h.start("blur_set_status", R"({"paths":["/a.jpg"],"status":"kept"})");
  auto tier_change = h.start("blur_set_sensitivity", R"({"tier":"off"})");
  EXPECT_EQ(write.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(tier_change.wait_for(1ms), std::future_status::timeout);
  db::execute(held->conn(), "ROLLBACK");
  held.reset();

  ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(tier_change.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(write.get().text, "1");
  EXPECT_TRUE(tier_change.get().ok);
  EXPECT_EQ(status_of("/a.jpg"), "kept");
}

} // namespace
} // namespace lumora
