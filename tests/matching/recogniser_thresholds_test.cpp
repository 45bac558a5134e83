/*
 * Checks that match thresholds follow the loaded recogniser's version string. The tests write
 * settings rows straight into the migrated database, call the threshold, noise floor or reconcile
 * functions, and compare the numbers returned or the text left in the rows. The last test feeds
 * the reference gate two candidates on either side of its lower bound. The row helpers borrow the
 * pool's writer for one call only, so it is back before the code under test uses the pool.
 */
#include <optional>
#include <string>

#include "db/settings.hpp"
#include "log_capture.hpp"
#include "matching_db.hpp"
#include "processing/detect/reference_admission.hpp"
#include "processing/match_thresholds.hpp"

namespace lumora::matching_test {
namespace {

using processing::match_thresholds;
using processing::read_candidate_noise_floor;
using processing::reconcile_recogniser_settings;

constexpr const char* kDesc = "facedesc128_v1";
constexpr const char* kAdaface = "adaface_ir101_ft_v5";

using RecogniserThresholds = MatchingDb;

std::optional<std::string> stored(db::DbPool& pool, const char* key) {
  auto w = pool.writer();
  return db::settings_get_value(w.conn(), key);
}

// The row is deleted in either case, so nullopt leaves the key without a row and the readers must
// use their built-in defaults.
void store(db::DbPool& pool, const char* key, std::optional<std::string> value) {
  auto w = pool.writer();
  db::settings_delete(w.conn(), key);
  if (value) db::settings_set_value(w.conn(), key, *value);
}

TEST_F(RecogniserThresholds, EachRecogniserHasItsDefaultsAndLevels) {
  // A new database already holds these three rows. Left in place, the stored noise floor of 0.25
  // would hide the built-in 0.30 expected below.
  for (const char* key : {"auto_stamp_threshold", "match_threshold", "candidate_noise_floor"})
    store(*pool, key, std::nullopt);
  struct Case {
    const char* version;
    std::optional<const char*> level;
    float auto_approve, match, noise_floor;
  } cases[] = {
      {kAdaface, std::nullopt, 0.35f, 0.25f, 0.30f},
      {kAdaface, "high", 0.5f, 0.25f, 0.30f},
      {"", "low", 0.35f, 0.25f, 0.30f},
      {"some_future_model", std::nullopt, 0.35f, 0.25f, 0.30f},
      {kDesc, std::nullopt, 0.60f, 0.50f, 0.50f},
      {kDesc, "low", 0.60f, 0.50f, 0.50f},
      {kDesc, "medium", 0.65f, 0.50f, 0.50f},
      {kDesc, "high", 0.70f, 0.50f, 0.50f},
  };
  // The level moves only auto-approve: "high" gives 0.5 for the generic profile and 0.70 for
  // kDesc, while match and noise floor stay put. An empty or unknown version gets the generic
  // numbers.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.level.value_or("(no level)"));
    const auto t = pool->with_writer([&](db::Connection& conn) {
      return match_thresholds(
          conn, c.level ? std::optional<std::string_view>(*c.level) : std::nullopt, c.version);
    });
    EXPECT_FLOAT_EQ(t.auto_approve, c.auto_approve);
    EXPECT_FLOAT_EQ(t.match, c.match);
    EXPECT_FLOAT_EQ(read_candidate_noise_floor(*pool, c.version), c.noise_floor);
  }
}

TEST_F(RecogniserThresholds, LoadingAnotherRecogniserMovesOnlyValuesStillAtTheOldDefaults) {
  struct Case {
    const char* name;
    std::optional<const char*> applied; // none: a database from before the marker
    const char* loaded;
    const char* auto_before;
    const char* match_before;
    const char* floor_before;
    // Compared as text, so the trailing zero counts: "0.6" would not equal "0.60".
    const char* auto_after;
    const char* match_after;
    const char* floor_after;
  } cases[] = {
      // A new database holds 0.35, 0.25 and a noise floor of 0.25.
      {"seeded values move", std::nullopt, kDesc, "0.35", "0.25", "0.25", "0.60", "0.50", "0.50"},
      {"the code's noise floor default moves too", std::nullopt, kDesc, "0.35", "0.25", "0.30",
       "0.60", "0.50", "0.50"},
      {"a changed value stays", std::nullopt, kDesc, "0.42", "0.25", "0.25", "0.42", "0.50",
       "0.50"},
      {"auto-approve switched off stays off", std::nullopt, kDesc, "1.01", "0.25", "0.25", "1.01",
       "0.50", "0.50"},
      {"the same profile again changes nothing", kDesc, kDesc, "0.35", "0.25", "0.25", "0.35",
       "0.25", "0.25"},
      {"back to the generic profile", kDesc, kAdaface, "0.60", "0.50", "0.50", "0.35", "0.25",
       "0.25"},
      {"a generic database with a generic model", std::nullopt, kAdaface, "0.35", "0.25", "0.30",
       "0.35", "0.25", "0.30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This marker names the profile whose defaults were last applied. With kDesc both stored and
    // loaded, 0.35 stays although it is a generic default; with no marker the same 0.35 counts as
    // generic and becomes 0.60.
    store(*pool, "face_recogniser_thresholds",
          c.applied ? std::optional<std::string>(*c.applied) : std::nullopt);
    store(*pool, "auto_stamp_threshold", c.auto_before);
    store(*pool, "match_threshold", c.match_before);
    store(*pool, "candidate_noise_floor", c.floor_before);

    reconcile_recogniser_settings(*pool, c.loaded);

    EXPECT_EQ(stored(*pool, "auto_stamp_threshold"), c.auto_after);
    EXPECT_EQ(stored(*pool, "match_threshold"), c.match_after);
    EXPECT_EQ(stored(*pool, "candidate_noise_floor"), c.floor_after);
    // The marker is expected after every case, even one that moved no value. Models other than
    // kDesc are recorded as "generic", not by version.
    EXPECT_EQ(stored(*pool, "face_recogniser_thresholds"),
              std::string(c.loaded) == kDesc ? "facedesc128_v1" : "generic");
  }
}

TEST_F(RecogniserThresholds, ReferenceAdmissionUsesTheRecognisersPoorReferenceBound) {
  const std::int64_t s = subject("Player");
  reference(s, face::embedding_to_blob(axis()), kDesc);
  // With one stored reference the prototype points along that axis. at_cosine(9, 20) begins 9, 1,
  // 1, 11, 14, whose squares add up to 400, so its norm is 20 and the cosine 0.45.
  struct Case {
    std::vector<float> candidate;
    bool admitted;
  } cases[] = {
      {at_cosine(9, 20), true},   // 0.45
      {at_cosine(11, 25), false}, // 0.44
  };
  for (const Case& c : cases) {
    auto w = pool->writer();
    const auto v = processing::admit_reference_embedding(
        w.conn(), s, face::embedding_to_blob(c.candidate), kDesc);
    EXPECT_EQ(v.kind == processing::ReferenceVerdict::Kind::Accept, c.admitted);
  }
}

} // namespace
} // namespace lumora::matching_test
