/*
 * Feeds text values, good and bad, to the functions that read matching and gate settings, and
 * checks the float each returns. Every case replaces one settings row and then calls its reader on
 * the pool. The readers differ in how they treat spaces and out-of-range numbers, so the expected
 * values pin each one separately.
 */
#include <cmath>
#include <functional>
#include <optional>

#include "db/settings.hpp"
#include "matching_db.hpp"
#include "processing/match_thresholds.hpp"

namespace lumora::matching_test {
namespace {

using processing::read_candidate_noise_floor;
using processing::read_detection_quality_threshold;
using processing::read_focus_score_threshold;
using processing::read_min_bbox_pct_of_largest;

using Settings = MatchingDb;

TEST_F(Settings, GateAndNoiseFloorReadersFallBackToTheirDefaults) {
  using Reader = std::function<float(db::DbPool&)>;
  // The noise floor reader needs a lambda because it also accepts a recogniser version, and a
  // function pointer would not carry that default argument.
  const Reader noise = [](db::DbPool&p) { return read_candidate_noise_floor(p); },
               focus = read_focus_score_threshold, quality = read_detection_quality_threshold,
               size = read_min_bbox_pct_of_largest;
  struct Case {
    const char* key;
    const Reader* reader;
    std::optional<const char*> value; // none: no row
    float expected;
  } cases[] = {
      {"candidate_noise_floor", &noise, " 0.4 ", 0.4f},
      {"candidate_noise_floor", &noise, "\t0.25\n", 0.25f},
      {"candidate_noise_floor", &noise, "1", 1.0f},
      {"candidate_noise_floor", &noise, "0", 0.0f},
      {"candidate_noise_floor", &noise, "1.5", 0.30f},
      {"candidate_noise_floor", &noise, "-0.1", 0.30f},
      {"candidate_noise_floor", &noise, "abc", 0.30f},
      {"candidate_noise_floor", &noise, "NaN", 0.30f},
      {"candidate_noise_floor", &noise, std::nullopt, 0.30f},
      {"focus_score_threshold", &focus, "25", 25.0f},
      {"focus_score_threshold", &focus, " 25", 0.0f},
      {"focus_score_threshold", &focus, std::nullopt, 0.0f},
      {"detection_quality_threshold", &quality, "0.5", 0.5f},
      {"detection_quality_threshold", &quality, "0.5 ", 0.7f},
      {"detection_quality_threshold", &quality, std::nullopt, 0.7f},
      {"min_bbox_pct_of_largest", &size, "0.6", 0.6f},
      {"min_bbox_pct_of_largest", &size, "-3", 0.0f},
      {"min_bbox_pct_of_largest", &size, "7", 1.0f},
      {"min_bbox_pct_of_largest", &size, "x", 0.0f},
      {"min_bbox_pct_of_largest", &size, std::nullopt, 0.0f},
  };
  // The noise floor ignores surrounding whitespace and answers 0.30 for 1.5 or -0.1. Focus and
  // quality fall back on a single stray space. The size reader clamps instead: -3 becomes 0 and 7
  // becomes 1.
  for (const Case& c : cases) {
    {
      // The inner block returns the writer before the reader under test goes to the pool.
      auto w = pool->writer();
      db::settings_delete(w.conn(), c.key);
      if (c.value) db::settings_set_value(w.conn(), c.key, std::string(*c.value));
    }
    EXPECT_EQ((*c.reader)(*pool), c.expected) << c.key << " = " << c.value.value_or("(no row)");
  }
}

TEST_F(Settings, ANullOrNonTextValueReadsAsMissing) {
  sql("UPDATE settings SET value = NULL WHERE key = 'detection_quality_threshold';"
      "UPDATE settings SET value = X'00' WHERE key = 'candidate_noise_floor';");
  EXPECT_EQ(read_detection_quality_threshold(*pool), 0.7f);
  // The fallback of 0.30 differs from the 0.25 a new database stores, so it shows that the blob
  // was not read as a number.
  EXPECT_EQ(read_candidate_noise_floor(*pool), 0.30f);
}

} // namespace
} // namespace lumora::matching_test
