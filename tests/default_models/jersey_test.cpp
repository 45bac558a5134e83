// Jersey numbers rendered at test time, read by the default jersey pair through
// the detection path's jersey step. A wrong number would put a name on the
// wrong player, so none is allowed; a missed one only leaves the face to the
// recogniser.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "default_models.hpp"
#include "face/local/pipeline.hpp"
#include "temp_home.hpp"

namespace lumora::default_models_test {
namespace {

TEST(JerseyNumbers, RenderedNumbersAreReadWithoutAWrongOne) {
  ASSERT_EQ(missing_inputs(false), "");
  // Held out: nothing in the models, the engine or the renderer was tuned on these seeds.
  struct Set {
    int seed, count;
    double max_missed_share;
  } sets[] = {
      {8513, 48, 0.2},
  };
  auto engine = load_default_engine();
  for (const Set& set : sets) {
    SCOPED_TRACE(fmt::format("seed {}", set.seed));
    testing::TempDir dir;
    ASSERT_EQ(
        run_fixture_script(LUMORA_MAKE_JERSEYS, {dir.path().string(), std::to_string(set.count),
                                                 std::to_string(set.seed)}),
        "");
    const json truth = json::parse(std::ifstream(dir / "truth.json"));
    int missed = 0;
    std::string misses;
    for (auto it = truth.begin(); it != truth.end(); ++it) {
      const auto number = it.value()["number"].get<std::string>();
      const face::LocalDetectOutput out =
          face::run_local_detect_on_file(*engine, dir / it.key(), false);
      std::set<std::string> read;
      std::string reads;
      for (const face::DetectRead& r : out.reads) {
        read.insert(r.text);
        reads += fmt::format(" {} ({:.3f})", r.text, r.confidence);
      }
      EXPECT_TRUE(read.empty() || read == std::set<std::string>{number})
          << it.key() << " shows " << number << ", read:" << reads;
      if (!read.count(number)) {
        ++missed;
        misses += fmt::format(" {} ({})", it.key(), number);
      }
    }
    EXPECT_LE(missed, set.max_missed_share * set.count) << "missed:" << misses;
    std::printf("seed %d: %d of %d numbers read; missed:%s\n", set.seed, set.count - missed,
                set.count, misses.c_str());
  }
}

} // namespace
} // namespace lumora::default_models_test
