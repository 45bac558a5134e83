// The memo commands over spoken WAV memos beside photos, transcribed by the
// stand-in speech pair whose script follows the memo's length: a short memo
// says "number twelve", a long one "Jones and Smith".
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/memo/memo.hpp"
#include "db/photo_state.hpp"
#include "db/query.hpp"
#include "face/local/loader.hpp"
#include "log_capture.hpp"
#include "platform/resources.hpp"
#include "test_models.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::ModelsFolder;

// Both arguments go through the shell in single quotes, so neither may contain one. The tests need
// espeak-ng on the path; a failed run throws and stops the fixture.
void spoken_memo(const fs::path& path, const std::string& words) {
  const std::string command = fmt::format("espeak-ng -w '{}' '{}'", path.string(), words);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng failed: " + command);
}

std::vector<std::string> roster_codes(const json& view) {
  std::vector<std::string> codes;
  // A hit without a code becomes an empty string, so the list keeps the number and order of the
  // hits.
  for (const json& hit : view["hits"])
    codes.push_back(hit["roster_code"].is_null() ? "" : hit["roster_code"].get<std::string>());
  return codes;
}

class MemoCommandsTest : public testing::CommandDbTest {
protected:
  MemoCommandsTest() : CommandDbTest(register_memo) {
    models.add("vyn_face_det_v1.onnx");
    models.add("vyn_face_rec_v0.onnx");
    models.add("whisper_base_en_encoder.onnx", "whisper_encoder_spoken_length.onnx");
    models.add("whisper_base_en_decoder.onnx", "whisper_decoder_players.onnx");
    h.app.engine = face::load_local_engine({models.path(), testing::test_runtime_library()});

    fs::create_directories(shoot / ".hidden");
    // A RAW and a JPEG of one frame share a memo; a WAV alone is no photo's.
    testing::write_file(shoot / "A.NEF", "raw");
    testing::write_file(shoot / "A.JPG", "jpeg");
    spoken_memo(shoot / "A.WAV", "number twelve");
    testing::write_file(shoot / "B.jpg", "jpeg");
    spoken_memo(shoot / "B.wav", "Jones and Smith, over by the far post before the break");
    spoken_memo(shoot / "orphan.wav", "number twelve");
    testing::write_file(shoot / ".hidden" / "C.jpg", "jpeg");
    spoken_memo(shoot / ".hidden" / "C.wav", "number twelve");

    h.app.db->with_writer([&](db::Connection& c) {
      db::execute(c, "INSERT INTO rosters (id, name) VALUES (1, 'Home')");
      // The rows are chosen to fit the two transcripts: "number twelve" hits jersey 12, which is
      // SS, and "Jones and Smith" hits both surnames, JJ and SS.
      db::execute(c, "INSERT INTO roster_rows (roster_id, shortcode, full_name, first_name, "
                     "last_name, jersey, sort_index) VALUES (1, 'JJ', 'Jo Jones', 'Jo', 'Jones', "
                     "'7', 0), (1, 'SS', 'Sam Smith', 'Sam', 'Smith', '12', 1)");
      db::execute(c,
                  "INSERT INTO folder_roster_bindings (folder_path, roster_id, cascade) "
                  "VALUES (?1, 1, 1)",
                  {shoot.string()});
    });
  }
  ~MemoCommandsTest() override {
    // The cancel flag lives outside the fixture, so a cancel left set would still be there for the
    // next test.
    memo_commands::memo_sweep_cancel = false;
    // A hook captures locals of the test body by reference, and those are gone by the time this
    // runs.
    h.sink->set_hook(nullptr);
  }

  std::string memo_a() const { return (shoot / "A.WAV").string(); }
  std::string memo_b() const { return (shoot / "B.wav").string(); }

  // Entries in extra replace defaults of the same name or add to them; a "paths" list narrows the
  // sweep to those photos.
  json sweep(const json& extra = json::object()) {
    json args{{"folder", shoot.string()}, {"recursive", true}};
    args.update(extra);
    return ok("memo_transcribe_folder", args);
  }
  // Events pile up over the whole test, so counts after a second sweep include those of the first.
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& [n, payload] : h.sink->events())
      if (n == name) out.push_back(payload.dump());
    return out;
  }
  db::MemoTranscriptRow row(const std::string& path) {
    auto r =
        h.app.db->with_writer([&](db::Connection& c) { return db::load_memo_transcript(c, path); });
    if (!r) throw std::runtime_error("no row for " + path);
    return *r;
  }
  std::string sweep_text(std::uint64_t total, std::uint64_t transcribed, std::uint64_t already,
                         std::uint64_t failed, bool cancelled, json answer) {
    // The elapsed time differs from run to run, so it is dropped before the comparison.
    answer.erase("elapsed_ms");
    // Each failure is named as well as counted; the tests that fail memos read the names.
    EXPECT_TRUE(answer["failures"].is_array());
    EXPECT_EQ(answer["failures"].size(), failed);
    answer.erase("failures");
    EXPECT_EQ(answer.dump(), json({{"total", total},
                                   {"transcribed", transcribed},
                                   {"already", already},
                                   {"no_speech", 0},
                                   {"failed", failed},
                                   {"cancelled", cancelled}})
                                 .dump());
    return answer.dump();
  }

  ModelsFolder models;
  // Initialised before the constructor body runs, which already writes files into it.
  fs::path shoot = dir / "shoot";
};

TEST_F(MemoCommandsTest, SweepTranscribesEachMemoOnceAndSkipsFreshOnes) {
  sweep_text(2, 2, 0, 0, false, sweep());
  EXPECT_EQ(events("memo-transcribe-progress"),
            (std::vector<std::string>{R"({"done":1,"total":2})", R"({"done":2,"total":2})"}));
  EXPECT_EQ(
      events("memo-transcribed"),
      (std::vector<std::string>{
          fmt::format(R"({{"memo_path":"{}","status":"done","pending_hits":1}})", memo_a()),
          fmt::format(R"({{"memo_path":"{}","status":"done","pending_hits":2}})", memo_b())}));

  const json a = ok("memo_transcript_get", {{"memoPath", memo_a()}});
  EXPECT_EQ(a["transcript"], "number twelve");
  EXPECT_EQ(a["roster_id"], 1);
  EXPECT_EQ(roster_codes(a), (std::vector<std::string>{"SS"}));
  const json b = ok("memo_transcript_get", {{"memoPath", memo_b()}});
  EXPECT_EQ(b["transcript"], "Jones and Smith");
  EXPECT_EQ(roster_codes(b), (std::vector<std::string>{"JJ", "SS"}));
  // Neither the WAV without a photo nor the memo in the dot folder was swept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_memo_transcripts"), 2);

  // Both transcripts are still fresh, so the second sweep runs no model. It still reports progress
  // for each memo, which brings that count to 4, but announces no new transcript.
  sweep_text(2, 0, 2, 0, false, sweep());
  EXPECT_EQ(events("memo-transcribe-progress").size(), 4u);
  EXPECT_EQ(events("memo-transcribed").size(), 2u);
}

TEST_F(MemoCommandsTest, CancelStopsBetweenMemosAndASecondSweepIsRefused) {
  std::string second;
  // The hook runs inside the sweep, as its first memo is announced, so the calls below reach the
  // commands while that sweep is under way.
  h.sink->set_hook([&](std::string_view name, const json&) {
    // Once the refusal is recorded, later events pass through, so the hook acts only once.
    if (name != "memo-transcribed" || !second.empty()) return;
    Answer refused = h.call("memo_transcribe_folder",
                            json{{"folder", shoot.string()}, {"recursive", false}}.dump());
    // The prefix makes a sweep that was wrongly let through show up in the comparison further
    // down.
    second = refused.ok ? "answered " + refused.text : refused.text;
    EXPECT_TRUE(h.call("memo_transcribe_cancel", "{}").ok);
  });
  // The memo in progress when the cancel comes is finished and counted.
  sweep_text(2, 1, 0, 0, true, sweep());
  EXPECT_EQ(second, "A memo transcription sweep is already running.");
  EXPECT_EQ(events("memo-transcribe-progress"),
            (std::vector<std::string>{R"({"done":1,"total":2})"}));
  // The second memo was never started, so it has no row and the answer is null.
  EXPECT_EQ(ok("memo_transcript_get", {{"memoPath", memo_b()}}), json(nullptr));

  // Cleared at the start of the next sweep, which runs in full.
  h.sink->set_hook(nullptr);
  // A cancel sent while nothing is running must not stop the next sweep, which finds A already
  // done and transcribes B.
  EXPECT_EQ(ok("memo_transcribe_cancel"), json(nullptr));
  sweep_text(2, 1, 1, 0, false, sweep());
}

TEST_F(MemoCommandsTest, WithoutAnEngineTheSweepStopsAtTheFirstMemoDue) {
  // Gives A a fresh transcript while the engine is still there. The later sweep can then count it
  // as already done and meets the missing engine only at B.
  sweep_text(1, 1, 0, 0, false, sweep({{"paths", {(shoot / "A.JPG").string()}}}));
  h.app.engine.reset();
  testing::LogCapture log;
  const json answer = sweep();
  EXPECT_EQ(answer["failures"].dump(),
            json::array({{{"path", memo_b()}, {"error", "unavailable: local engine not loaded"}}})
                .dump());
  // The missing engine ends the sweep as cancelled, with B as its one failure, instead of failing
  // every memo that follows.
  sweep_text(2, 0, 1, 1, true, answer);
  EXPECT_EQ(events("memo-transcribe-progress"),
            (std::vector<std::string>{R"({"done":1,"total":1})", R"({"done":1,"total":2})",
                                      R"({"done":2,"total":2})"}));
  // The row stays "pending", not "failed", because the memo itself was not at fault.
  EXPECT_EQ(row(memo_b()).status, "pending");
  EXPECT_TRUE(
      log.contains(fmt::format("memo sweep: {}: unavailable: local engine not loaded", memo_b())));
  const json missing = ok("memo_engine_status");
  // The status command still succeeds without an engine and gives the reason in its answer.
  EXPECT_EQ(missing["available"], false);
  EXPECT_EQ(missing["reason"], "engine_missing");
  // Without an engine the folder is where the program finds its models.
  EXPECT_EQ(missing["models_dir"], platform::find_resource(platform::Resource::Models).string());
}

// The cases share memo A and its row, and run in table order. Each starts from what the one before
// it left: the first ends with both key lists empty, and the later ones count on that.
TEST_F(MemoCommandsTest, EdgeCases) {
  const auto keys = [&](const std::string& path) {
    const db::MemoTranscriptRow r = row(path);
    return fmt::format("dismissed={} confirmed={}", json(r.dismissed).dump(),
                       json(r.confirmed).dump());
  };
  // Returns the memo's view after the change, so a case can read the new count of pending hits
  // directly.
  const auto set = [&](const std::string& key, const std::string& state) {
    return ok("memo_hit_set_state", {{"memoPath", memo_a()}, {"hitKey", key}, {"state", state}});
  };
  const auto transcribe = [&](bool force) {
    return ok("memo_transcribe", {{"memoPath", memo_a()}, {"force", force}});
  };
  struct Case {
    const char* name;
    std::function<void()> body;
  };
  const Case cases[] = {
      {"a forced run of an unchanged memo keeps both lists; a rewritten one clears them",
       [&] {
         set("k1", "dismissed");
         set("k2", "confirmed");
         EXPECT_EQ(transcribe(true)["status"], "done");
         EXPECT_EQ(keys(memo_a()), R"(dismissed=["k1"] confirmed=["k2"])");
         // Only the modification time moves; the bytes stay the same. That is enough for the memo
         // to count as rewritten, so the run below happens without force and drops the keys the
         // user had marked.
         fs::last_write_time(memo_a(), fs::last_write_time(memo_a()) + std::chrono::seconds(5));
         EXPECT_EQ(transcribe(false)["status"], "done");
         EXPECT_EQ(keys(memo_a()), "dismissed=[] confirmed=[]");
       }},
      {"a fresh memo answers its view without a run or an event",
       [&] {
         // Counted before the call because the setup and earlier cases have already emitted
         // events.
         const std::size_t before = events("memo-transcribed").size();
         EXPECT_EQ(roster_codes(transcribe(false)), (std::vector<std::string>{"SS"}));
         EXPECT_EQ(events("memo-transcribed").size(), before);
       }},
      {"\"pending\" is not a state to set",
       [&] {
         EXPECT_EQ(err("memo_hit_set_state",
                       {{"memoPath", memo_a()}, {"hitKey", "k"}, {"state", "pending"}}),
                   "invalid hit state: pending");
       }},
      {"\"clear\" for a key in neither list still emits",
       [&] {
         const std::size_t before = events("memo-transcribed").size();
         set("nowhere", "clear");
         // The lists do not change, but listeners still get one event.
         EXPECT_EQ(events("memo-transcribed").size(), before + 1);
         EXPECT_EQ(keys(memo_a()), "dismissed=[] confirmed=[]");
       }},
      {"\"confirmed\" moves a dismissed key to the end of the confirmed list",
       [&] {
         set("row:1:SS", "dismissed");
         set("k0", "confirmed");
         // The key is made of the roster's id and the row's shortcode. Memo A has one hit, so
         // confirming it takes the pending count from 1 to 0, and clearing it brings the count
         // back to 1.
         EXPECT_EQ(set("row:1:SS", "confirmed")["pending_hits"], 0);
         EXPECT_EQ(keys(memo_a()), R"(dismissed=[] confirmed=["k0","row:1:SS"])");
         EXPECT_EQ(set("row:1:SS", "clear")["pending_hits"], 1);
       }},
      {"a memo without a row",
       [&] {
         const std::string none = (shoot / "none.wav").string();
         EXPECT_EQ(ok("memo_transcript_get", {{"memoPath", none}}), json(nullptr));
         const json batch = ok("memo_transcript_get_batch", {{"memoPaths", {none, memo_a()}}});
         // A path without a row is left out of a batch, whereas the single lookup answers null.
         // Callers must match batch entries by memo_path and not by position.
         ASSERT_EQ(batch.size(), 1u);
         EXPECT_EQ(batch[0]["memo_path"], memo_a());
         EXPECT_EQ(
             err("memo_hit_set_state", {{"memoPath", none}, {"hitKey", "k"}, {"state", "clear"}}),
             "no transcript for " + none);
         EXPECT_EQ(err("memo_transcribe", {{"memoPath", none}}),
                   "stat " + none + ": No such file or directory");
       }},
      {"a memo the reader refuses is stored failed and offered again",
       [&] {
         testing::write_file(shoot / "Z.jpg", "jpeg");
         testing::write_file(shoot / "Z.wav", "not a wave file at all");
         const std::string z = (shoot / "Z.wav").string();
         // A memo that cannot be read is not a failed command: the call succeeds, and the view
         // carries the status and the error.
         const json view = ok("memo_transcribe", {{"memoPath", z}});
         EXPECT_EQ(view["status"], "failed");
         EXPECT_FALSE(view["error"].is_null());
         // A failed row does not count as fresh, so the sweep tries the memo again and reports it
         // under failed, not already.
         const json again = sweep({{"paths", {(shoot / "Z.jpg").string()}}});
         EXPECT_EQ(again["failed"], 1);
         EXPECT_EQ(again["already"], 0);
         // Named with the reason its row keeps, for the sweep's notice.
         EXPECT_EQ(again["failures"].dump(),
                   json::array({{{"path", z}, {"error", view["error"]}}}).dump());
       }},
  };
  // Gives memo A its row, which the first case needs before it can set any hit state.
  transcribe(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.body();
  }
}

// Counts the statements the readers run that select transcripts by path, with
// the number of placeholders in each.
TEST_F(MemoCommandsTest, ABatchOf1001PathsRunsThreeStatements) {
  std::vector<std::string> paths;
  h.app.db->with_writer([&](db::Connection& c) {
    for (int i = 0; i < 1001; ++i) {
      paths.push_back((shoot / fmt::format("m{:04}.wav", i)).string());
      // The rows are made directly and no such WAVs exist, so the batch command has to answer from
      // the database alone.
      db::memo_transcript_mark_pending(c, paths.back(), 1000, 10);
    }
  });
  std::vector<int> placeholders;
  std::mutex mutex;
  // SQLite takes a plain function pointer here, so the lambda cannot capture anything and gets its
  // state through ctx. For this event the last argument is the statement's text with its
  // placeholders not yet filled in, which is why they can be counted.
  const auto trace = [](unsigned, void* ctx, void*, void* sql) -> int {
    const std::string text = static_cast<const char*>(sql);
    if (text.find("FROM photo_memo_transcripts WHERE memo_path IN") == std::string::npos) return 0;
    auto* seen = static_cast<std::pair<std::mutex*, std::vector<int>*>*>(ctx);
    // The readers' connections may be used from different threads, while the list they add to is
    // shared.
    std::lock_guard lock(*seen->first);
    seen->second->push_back(static_cast<int>(std::count(text.begin(), text.end(), '?')));
    return 0;
  };
  std::pair<std::mutex*, std::vector<int>*> ctx{&mutex, &placeholders};
  // Holding each reader in turn reaches all four slots.
  std::function<void(int)> hold = [&](int depth) {
    // Each level calls the next while its own reader is still held, so the pool cannot hand out
    // the same connection twice. The trace stays on after the readers are returned, and ctx must
    // outlive the queries that follow.
    if (depth == 4) return;
    h.app.db->with_reader([&](db::Connection& c) {
      sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, trace, &ctx);
      hold(depth + 1);
    });
  };
  hold(0);
  const json batch = ok("memo_transcript_get_batch", {{"memoPaths", paths}});
  EXPECT_EQ(batch.size(), 1001u);
  // Paths are looked up in groups of at most 500: 1001 splits into 500, 500 and 1. The odd last
  // path shows that the remainder is not dropped.
  EXPECT_EQ(placeholders, (std::vector<int>{500, 500, 1}));
  // A pending memo's view has just these four keys, with no transcript or error. The timestamp is
  // copied from the answer, so its value is not tested.
  EXPECT_EQ(
      batch[0].dump(),
      fmt::format(R"({{"memo_path":"{}","status":"pending","pending_hits":0,"updated_at":{}}})",
                  batch[0]["memo_path"].get<std::string>(), batch[0]["updated_at"].dump()));
  // An empty list must give an empty array, not null or an error.
  EXPECT_EQ(ok("memo_transcript_get_batch", {{"memoPaths", json::array()}}), json::array());
}

TEST_F(MemoCommandsTest, EngineStatusNamesWhatIsMissingAndWhereTheSpeechFilesGo) {
  const json files = json::array({"whisper_base_en_encoder.onnx", "whisper_base_en_decoder.onnx"});
  const json ready = ok("memo_engine_status");
  EXPECT_EQ(ready["available"], true);
  EXPECT_EQ(ready["reason"], "ok");
  EXPECT_EQ(ready["model_files"], files);
  // The face models alone are enough for an engine to load. Speech is then unavailable with
  // "models_missing" rather than "engine_missing", and models_dir names the folder this engine was
  // loaded from.
  const ModelsFolder faces_only{"vyn_face_det_v1.onnx", "vyn_face_rec_v0.onnx"};
  h.app.engine = face::load_local_engine({faces_only.path(), testing::test_runtime_library()});
  EXPECT_EQ(ok("memo_engine_status"),
            json({{"available", false},
                  {"reason", "models_missing"},
                  {"models_dir", faces_only.path().string()},
                  {"model_files", files}}));
}

} // namespace
} // namespace lumora
