// What the job workspace runs after one approve, through the dispatcher as the
// screen sends it: processing_confirm_face, then processing_list_review_queue
// for the whole job and processing_list_photo_subjects of the photo. The screen
// reloads the whole queue after every decision, so this is the delay between
// two keystrokes of a photographer reviewing from the keyboard. A job of 5,000
// photos with 30,000 faces; reports the median and p95 of a round.
// LUMORA_WORKSPACE_RELOAD_DIR is the work folder (made and kept).
//
// The photo files are not made: the file stamp after a confirmation is left
// out (LUMORA_EXIFTOOL names no program), since its cost is ExifTool's and not
// the reload's.
//
// Measured on a shared 15-core machine under load (Release, 40 rounds): median
// about 496 ms, p95 about 661 ms a round: at that size a reload per keystroke
// is felt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/register_all.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

constexpr int kPhotos = 5000;
constexpr int kFacesPerPhoto = 6;
constexpr int kSubjects = 200;

struct Fixture {
  std::unique_ptr<AppState> app;
  std::unique_ptr<Dispatcher> dispatcher;
};

Fixture& fixture() {
  static std::unique_ptr<Fixture> made = [] {
    auto f = std::make_unique<Fixture>();
    const char* dir_text = std::getenv("LUMORA_WORKSPACE_RELOAD_DIR");
    const fs::path dir =
        dir_text ? fs::path(dir_text) : fs::temp_directory_path() / "lumora-workspace-reload";
    fs::create_directories(dir);
    setenv("LUMORA_HOME", (dir / "home").c_str(), 1);
    setenv("LUMORA_EXIFTOOL", (dir / "no-exiftool").c_str(), 1);
    fs::remove(dir / "lumora-local.db");
    f->app = std::make_unique<AppState>();
    f->app->db = db::DbPool::open(dir / "lumora-local.db");
    auto w = f->app->db->writer();
    w->exec_script("INSERT INTO organizations (name) VALUES ('North High');"
                   "INSERT INTO jobs (external_id, name, organization_id) VALUES "
                   "('RU-FALL26', 'Fall Soccer', 1);");
    const db::Blob embedding(2048, 0);
    db::transaction(w.conn(), [&] {
      for (int s = 0; s < kSubjects; ++s)
        db::execute(w.conn(),
                    "INSERT INTO subjects (external_id, display_name, organization_id) "
                    "VALUES (?1, ?2, 1)",
                    {fmt::format("P-{}", s), fmt::format("Player {}", s)});
      for (int i = 0; i < kPhotos; ++i) {
        db::execute(w.conn(),
                    "INSERT INTO job_photos (job_id, file_path, status) VALUES (1, ?1, 'matched')",
                    {fmt::format("/photos/fall/IMG_{:05}.JPG", i)});
        const std::int64_t photo = w->last_insert_rowid();
        for (int k = 0; k < kFacesPerPhoto; ++k) {
          const int n = i * kFacesPerPhoto + k;
          db::execute(w.conn(),
                      "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                      "embedding, quality, matched_subject_id, match_confidence, match_source) "
                      "VALUES (?1, 0.1, 0.1, 0.1, 0.1, ?2, 0.9, ?3, ?4, ?5)",
                      {photo, embedding, std::int64_t(n % kSubjects + 1), 0.3 + (n % 60) / 100.0,
                       std::string(n % 3 == 0 ? "auto_approved" : "auto")});
        }
      }
    });
    CommandTable table;
    register_all_commands(table);
    f->dispatcher = std::make_unique<Dispatcher>(*f->app, std::move(table));
    return f;
  }();
  return *made;
}

// One command and its answer; false when it failed.
bool send(Dispatcher& d, const std::string& name, const json& args, std::string* text = nullptr) {
  std::mutex m;
  std::condition_variable done;
  bool finished = false;
  bool ok = false;
  Call call{name, ArgsBody::from_json(args), Reply([&](Answer a) {
              std::lock_guard lock(m);
              ok = a.ok;
              if (text) *text = std::move(a.text);
              finished = true;
              done.notify_one();
            })};
  d.handle(std::move(call));
  std::unique_lock lock(m);
  done.wait(lock, [&] { return finished; });
  return ok;
}

void BM_WorkspaceReloadAfterApprove(benchmark::State& state) {
  Fixture& f = fixture();
  using Clock = std::chrono::steady_clock;
  std::vector<double> rounds;
  // Faces of source 'auto' come one after another: every round confirms a new one.
  std::int64_t detection = 2;
  for (auto _ : state) {
    if (detection % 3 == 1) ++detection;
    const std::int64_t photo = (detection - 1) / kFacesPerPhoto + 1;
    std::string error;
    const auto t0 = Clock::now();
    bool ok =
        send(*f.dispatcher, "processing_confirm_face", json{{"detectionId", detection}}, &error);
    ok = ok && send(*f.dispatcher, "processing_list_review_queue",
                    json{{"jobId", 1}, {"sources", nullptr}, {"engine", nullptr}}, &error);
    ok = ok &&
         send(*f.dispatcher, "processing_list_photo_subjects", json{{"photoId", photo}}, &error);
    rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ++detection;
    if (!ok) {
      state.SkipWithError(fmt::format("a command of the reload failed: {}", error).c_str());
      break;
    }
  }
  if (rounds.empty()) return;
  std::sort(rounds.begin(), rounds.end());
  state.counters["median_ms"] = rounds[rounds.size() / 2];
  state.counters["p95_ms"] = rounds[std::min(rounds.size() - 1, rounds.size() * 95 / 100)];
  state.counters["faces"] = kPhotos * kFacesPerPhoto;
}

BENCHMARK(BM_WorkspaceReloadAfterApprove)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
