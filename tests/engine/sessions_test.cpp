/*
 * Runs small test graphs through the engine's sessions to check tensor shapes, concurrent use of
 * the recogniser and the way detections share the main session and a pool. The pool is built
 * lazily by the first with_detector_session call from the engine's detector model path, so tests
 * look at its size before and after that call. The concurrency tests hold callbacks at a Gate and
 * use the wait hook to learn that another caller is queued, so they depend on events and not on
 * sleeps. Log text is used to confirm how often, and with how many sessions, the pool was built.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "face/local/loader.hpp"
#include "face/local/ort.hpp"
#include "face/local/runtime.hpp"
#include "log_capture.hpp"
#include "ort_helpers.hpp"
#include "scoped_env.hpp"
#include "test_models.hpp"

namespace lumora::face {
namespace {

namespace fs = std::filesystem;
using lumora::testing::constant;
using lumora::testing::LogCapture;
using lumora::testing::ModelsFolder;
using lumora::testing::run_model;
using lumora::testing::test_models_dir;
using lumora::testing::test_runtime_library;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatEq;
using ::testing::FloatNear;

// Long enough never to be hit by a correct run; only a fault waits this long.
constexpr auto kGiveUp = std::chrono::seconds(60);

const std::vector<std::int64_t> kDetectorInput{1, 3, 960, 960};

// The variable is cleared only while the engine loads, since the guard ends with this function;
// the detector is already chosen by then.
std::unique_ptr<LocalEngine> loaded_engine() {
  lumora::testing::ScopedEnv detector("VYN_FACE_DETECTOR", nullptr);
  return lumora::testing::load_test_engine();
}

// An engine from sessions of the test's own; the pool is built from pool_source.
std::unique_ptr<LocalEngine> engine_with_pool_from(const fs::path& pool_source) {
  // No loader runs here, so the runtime has to be loaded before the first session is built.
  load_onnx_runtime(test_runtime_library());
  EngineParts parts;
  parts.detector_kind = DetectorKind::VynFaceDet;
  parts.detector = build_cpu_session(test_models_dir() / "vyn_face_det_v1.onnx", "vyn_face_det_v1");
  // Only the later pool sessions are built from this path. Pointing it at a file that is no model
  // gives an engine with a working main session and an empty pool.
  parts.detector_model_path = pool_source;
  parts.recogniser_kind = RecogniserKind::VynFaceRecV0;
  parts.recogniser =
      build_cpu_session(test_models_dir() / "vyn_face_rec_v0.onnx", "adaface_ir101_ft_v5");
  parts.models_dir = test_models_dir();
  return std::make_unique<LocalEngine>(std::move(parts));
}

// A gate that callbacks wait at until the test opens it.
struct Gate {
  // Protects open, so that a release cannot slip in between a waiter's check and its sleep.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate covers a gate opened before the wait began as well as spurious wakeups. After
    // the timeout the failure is recorded and the callback goes on, so a fault ends the test
    // instead of hanging it.
    if (!changed.wait_for(lock, kGiveUp, [&] { return open; }))
      ADD_FAILURE() << "gate never opened";
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

// The test graphs return values taken from their input, so a constant input must come back as the
// same constant. That shows the data really passed through the session and was not merely given
// the right shape.
TEST(ModelSessions, EveryTestGraphHonoursItsTensorContract) {
  auto engine = loaded_engine();
  ASSERT_TRUE(engine->has_jersey_models());
  ASSERT_NE(engine->color_region(), nullptr);

  auto out = engine->detector().run(
      [](Ort::Session& s) { return run_model(s, constant(kDetectorInput, 0.5f), kDetectorInput); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "output0");
  EXPECT_THAT(out[0].shape, ElementsAre(1, 15, 20));
  EXPECT_THAT(out[0].values, Each(FloatEq(0.5f)));

  const std::vector<std::int64_t> jersey_in{1, 3, 640, 640};
  out = engine->jersey()->detector->run(
      [&](Ort::Session& s) { return run_model(s, constant(jersey_in, 0.25f), jersey_in); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_THAT(out[0].shape, ElementsAre(1, 5, 60));
  EXPECT_THAT(out[0].values, Each(FloatEq(0.25f)));

  const std::vector<std::int64_t> reader_in{1, 3, 32, 128};
  out = engine->jersey()->reader->run(
      [&](Ort::Session& s) { return run_model(s, constant(reader_in, -1.0f), reader_in); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_THAT(out[0].shape, ElementsAre(1, 4, 12));

  // The crop's mean colour comes back as fractions in values 4 to 6.
  const std::vector<std::int64_t> colour_in{1, 3, 192, 192};
  // Laid out plane by plane, one colour after another, with 192 x 192 = 36864 values in each.
  std::vector<float> colour(3 * 192 * 192);
  const float mean[] = {0.485f, 0.456f, 0.406f}, std_dev[] = {0.229f, 0.224f, 0.225f};
  const float rgb[] = {1.0f, 0.5f, 0.0f};
  // Normalises each colour as (value - mean) / deviation; red becomes (1.0 - 0.485) / 0.229, about
  // 2.249. The graph has to undo this to return 1.0, and the rounding on the way is why the check
  // allows 1e-4.
  for (int c = 0; c < 3; ++c)
    std::fill_n(colour.begin() + c * 192 * 192, 192 * 192, (rgb[c] - mean[c]) / std_dev[c]);
  out = engine->color_region()->session->run(
      [&](Ort::Session& s) { return run_model(s, colour, colour_in); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_THAT(out[0].shape, ElementsAre(1, 7));
  EXPECT_THAT(out[0].values, ElementsAre(0, 0, 0, 0, FloatNear(1.0f, 1e-4f), FloatNear(0.5f, 1e-4f),
                                         FloatNear(0.0f, 1e-4f)));
}

TEST(ModelSessions, ScrfdGraphHasThreeStrideBucketsOfEachHead) {
  ModelsFolder dir{"scrfd_10g_bnkps.onnx", "vyn_face_rec_v0.onnx"};
  lumora::testing::ScopedEnv detector("VYN_FACE_DETECTOR", "scrfd");
  auto engine = load_local_engine({dir.path(), test_runtime_library()});
  const std::vector<std::int64_t> in{1, 3, 640, 640};
  auto out = engine->detector().run(
      [&](Ort::Session& s) { return run_model(s, constant(in, 0.75f), in); });
  std::vector<std::vector<std::int64_t>> shapes;
  for (const auto& o : out)
    shapes.push_back(o.shape);
  // The row counts follow from a 640 pixel input at steps of 8, 16 and 32 with two rows per cell:
  // 80 x 80 x 2 = 12800, 40 x 40 x 2 = 3200 and 20 x 20 x 2 = 800. The order matters too: all
  // three sizes of one head come before the next head.
  EXPECT_EQ(shapes, (std::vector<std::vector<std::int64_t>>{{12800, 1},
                                                            {3200, 1},
                                                            {800, 1},
                                                            {12800, 4},
                                                            {3200, 4},
                                                            {800, 4},
                                                            {12800, 10},
                                                            {3200, 10},
                                                            {800, 10}}));
  EXPECT_THAT(out[4].values, Each(FloatEq(0.75f)));
}

TEST(ModelSessions, RecogniserRunsFromTwoThreadsAndEachGetsItsOwnAnswer) {
  auto engine = loaded_engine();
  const std::vector<std::int64_t> in{1, 3, 112, 112};
  // Output i is input element 73 * i: each thread puts its own ramp there.
  auto input_for = [](float base) {
    // The highest index written is 73 x 511 = 37303, which fits in the 3 x 112 x 112 = 37632
    // values.
    std::vector<float> v(3 * 112 * 112, 0.0f);
    for (int i = 0; i < 512; ++i)
      v[73 * i] = base + static_cast<float>(i);
    return v;
  };
  // Returns a bool so that the verdict is given on the test's own thread. The ramps run from 1000
  // to 1511 and from -5000 to -4489, so a value from the other thread cannot pass unnoticed; whole
  // numbers of this size are exact in a float, which allows the plain comparison.
  auto worker = [&](float base) {
    const std::vector<float> input = input_for(base);
    for (int round = 0; round < 25; ++round) {
      auto out = engine->recogniser().run([&](Ort::Session& s) { return run_model(s, input, in); });
      if (out.size() != 1 || out[0].values.size() != 512) return false;
      for (int i = 0; i < 512; ++i)
        if (out[0].values[i] != base + static_cast<float>(i)) return false;
    }
    return true;
  };
  // The explicit policy forces a real thread; the default one may put the work off until get() and
  // run both workers in turn.
  auto a = std::async(std::launch::async, worker, 1000.0f);
  auto b = std::async(std::launch::async, worker, -5000.0f);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}

TEST(DetectorPool, BuiltOnceOnTheFirstDetectionWithTwoExtraSessions) {
  auto engine = loaded_engine();
  LogCapture log;
  // No value means the pool has not been built yet, which is different from a pool that was built
  // and came out empty with size 0.
  EXPECT_EQ(engine->detector_pool_size(), std::nullopt);
  for (int i = 0; i < 3; ++i) {
    auto out = engine->with_detector_session([](Ort::Session& s) {
      return run_model(s, constant(kDetectorInput, 0.125f), kDetectorInput);
    });
    EXPECT_THAT(out[0].values, Each(FloatEq(0.125f)));
  }
  EXPECT_EQ(engine->detector_pool_size(), 2u);
  const std::string text = log.text();
  const std::string ready = "vyn_face_det_v1 detector pool ready: 2 extra session(s)";
  EXPECT_NE(text.find(ready), std::string::npos) << text;
  // The first and last place found are the same only if the line occurs once.
  EXPECT_EQ(text.find(ready), text.rfind(ready)) << "the pool was built twice";
}

TEST(DetectorPool, TenDetectionsAtOnceRunThreeAtATimeAndTheRestWaitForTheMainSession) {
  auto engine = loaded_engine();
  constexpr int kCallers = 10;
  // Guards the counters and the set below, which the callers and the wait hook change from
  // different threads.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, most_running = 0, waiting = 0;
  std::set<Ort::Session*> used_while_full;
  Gate gate;
  // Installed before any caller starts, so that no wait goes uncounted.
  engine->set_detector_wait_hook([&] {
    std::lock_guard lock(mutex);
    ++waiting;
    changed.notify_all();
  });

  // Futures from std::async wait for their task when destroyed. Declared last, they are destroyed
  // first, so the callers finish before the gate, counters and engine they refer to go away.
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::async(std::launch::async, [&] {
      return engine->with_detector_session([&](Ort::Session& s) {
        {
          std::lock_guard lock(mutex);
          most_running = std::max(most_running, ++running);
          if (!gate.open) used_while_full.insert(&s);
          changed.notify_all();
        }
        // Waits while holding its session but not the counter mutex; otherwise the other callers
        // could not report in and the count of three would never be reached.
        gate.wait();
        auto out = run_model(s, constant(kDetectorInput, 1.0f), kDetectorInput);
        std::lock_guard lock(mutex);
        --running;
        // The expected 300 values are the detector's 15 x 20 output.
        return out.size() == 1 && out[0].values.size() == 300u;
      });
    }));
  }
  {
    std::unique_lock lock(mutex);
    // One main and two pool sessions let three callers run, so the other 10 - 3 = 7 must be
    // waiting. Both counts are needed before the gate opens, or early finishers could hide a wrong
    // limit.
    ASSERT_TRUE(
        changed.wait_for(lock, kGiveUp, [&] { return running == 3 && waiting == kCallers - 3; }))
        << "running " << running << ", waiting " << waiting;
    EXPECT_EQ(used_while_full.size(), 3u); // the main session and both pool sessions
  }
  gate.release();
  for (auto& c : callers)
    EXPECT_TRUE(c.get());
  EXPECT_EQ(most_running, 3);
  EXPECT_EQ(engine->detector_pool_size(), 2u);
}

TEST(DetectorPool, WithoutPoolSessionsASecondDetectionWaitsForTheMainOne) {
  LogCapture log;
  auto engine = engine_with_pool_from(test_models_dir() / "not_a_model.onnx");
  // Takes the main session's address for comparison only; it is not used to run anything outside
  // the callback.
  Ort::Session* main_session = engine->detector().run([](Ort::Session& s) { return &s; });

  std::promise<void> first_holds, second_waits;
  Gate gate;
  std::atomic<bool> second_ran{false};
  // A promise may be set only once, which holds because the second detection is the only one that
  // has to wait.
  engine->set_detector_wait_hook([&] { second_waits.set_value(); });

  auto first = std::async(std::launch::async, [&] {
    return engine->with_detector_session([&](Ort::Session& s) {
      first_holds.set_value();
      gate.wait();
      return &s;
    });
  });
  // Once the first callback is running, the attempt to build the pool is over, so its size can be
  // read as 0.
  ASSERT_EQ(first_holds.get_future().wait_for(kGiveUp), std::future_status::ready);
  EXPECT_EQ(engine->detector_pool_size(), 0u);

  auto second = std::async(std::launch::async, [&] {
    return engine->with_detector_session([&](Ort::Session& s) {
      second_ran = true;
      return run_model(s, constant(kDetectorInput, 0.5f), kDetectorInput).size() == 1 ? &s
                                                                                      : nullptr;
    });
  });
  // The second caller is now known to be queued, so the next check proves that it was held back
  // and not merely late to start.
  ASSERT_EQ(second_waits.get_future().wait_for(kGiveUp), std::future_status::ready);
  EXPECT_FALSE(second_ran) << "the second detection ran while the main session was held";
  gate.release();
  // Equal addresses show that both detections used the main session, one after the other.
  EXPECT_EQ(first.get(), main_session);
  EXPECT_EQ(second.get(), main_session);

  EXPECT_TRUE(log.contains("detector pool session 0 failed: session creation failed for "
                           "vyn_face_det_v1-pool: "))
      << log.text();
  EXPECT_TRUE(log.contains(" — continuing with 0 extra"));
  EXPECT_TRUE(log.contains("vyn_face_det_v1 detector pool ready: 0 extra session(s)"));
}

TEST(LocalEngineParts, TestEnginesAreBuiltFromGivenSessions) {
  auto engine = engine_with_pool_from(test_models_dir() / "vyn_face_det_v1.onnx");
  EXPECT_EQ(engine->detector_name(), "vyn_face_det_v1");
  EXPECT_EQ(engine->model_version(), "adaface_ir101_ft_v5");
  EXPECT_EQ(engine->models_dir(), test_models_dir());
  EXPECT_FALSE(engine->has_jersey_models());
  EXPECT_EQ(engine->color_region(), nullptr);
  EXPECT_EQ(engine->ocr_helper_path(), std::nullopt);
  {
    // speech_sessions is read under the engine's speech_mutex, even though no other thread is
    // running here.
    std::lock_guard lock(engine->speech_mutex);
    EXPECT_FALSE(engine->speech_sessions.has_value());
  }
  // Parts without any sessions must be refused by the constructor, not discovered at the first
  // use.
  EXPECT_THROW(LocalEngine(EngineParts{}), std::invalid_argument);
}

TEST(SessionBuilder, BuildsFromBytesWithTheGivenSettings) {
  load_onnx_runtime(test_runtime_library());
  // Keeps the bytes alive while the session is built, as the span passed below only points into
  // them.
  const std::string bytes = lumora::testing::read_file(test_models_dir() / "vyn_face_rec_v0.onnx");
  const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
  // The name is just a label and need not match the model: a recogniser graph is built here as
  // speech-encoder, and the same label appears in the error for junk bytes.
  auto session = build_session_from_bytes({data, bytes.size()}, "speech-encoder",
                                          {GraphOptimization::Disabled, 1});
  EXPECT_EQ(session->name(), "speech-encoder");
  const std::vector<std::int64_t> in{1, 3, 112, 112};
  auto out = session->run([&](Ort::Session& s) { return run_model(s, constant(in, 2.0f), in); });
  EXPECT_THAT(out[0].values, Each(FloatEq(2.0f)));

  const std::string junk = "not a model";
  try {
    build_session_from_bytes({reinterpret_cast<const std::byte*>(junk.data()), junk.size()},
                             "speech-encoder");
    ADD_FAILURE() << "junk became a session";
  } catch (const LoaderError& e) {
    EXPECT_EQ(e.kind(), LoaderError::Kind::SessionCreation);
    EXPECT_THAT(e.what(), ::testing::StartsWith("session creation failed for speech-encoder: "));
  }
}

} // namespace
} // namespace lumora::face
