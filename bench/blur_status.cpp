// The focus status reads and the tier change over a large photo_focus table.
// The grid re-reads a folder's statuses every 2,500 ms during a focus check,
// beside the check's own writes, so the read must stay cheap (goal ≤ 50 ms for
// a 5,000-photo folder among 200,000 rows) and must not wait for the writer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "commands/blur/blur.hpp"
#include "commands/command_table.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"

namespace {

using namespace lumora;

constexpr int kRows = 200'000;
constexpr int kFolders = 40; // 5,000 photos each

std::string photo_path(int i) {
  return fmt::format("/media/card/DCIM/{:03}EOS/IMG_{:06}.CR3", i % kFolders, i);
}

// One database for every benchmark of the run.
struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("lumora-bench-blur-{}", ::getpid());
    std::filesystem::remove_all(dir);
    app.db = db::DbPool::open(dir / "lumora-local.db");
    app.db->with_writer([](db::Connection& c) {
      db::transaction(c, [&] {
        auto stmt = c.prepare("INSERT INTO photo_focus (file_path, frame_score, scored_w, "
                              "scored_h, low_confidence, scored_mtime_ms, face_score, "
                              "face_count, face_mtime_ms) VALUES (?1, ?2, 512, 341, 0, 1, ?3, "
                              "?4, 1)");
        for (int i = 0; i < kRows; ++i)
          db::execute(stmt, {photo_path(i), (i * 37) % 900 + 0.5, (i * 13) % 60 + 0.25, i % 3});
      });
    });
    for (int i = 0; i < kRows; i += kFolders)
      folder.push_back(photo_path(i));
    register_blur(table);
  }
  ~Fixture() {
    app.db.reset();
    std::filesystem::remove_all(dir);
  }

  json call(const char* name, const json& args) {
    return (*table.find(name))(app, Args(name, ArgsBody::from_json(args)));
  }

  std::filesystem::path dir;
  AppState app;
  CommandTable table;
  std::vector<std::string> folder;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// While a focus check's writes hold the writer, in the middle of a transaction.
void BM_StatusForFolderBesideHeldWriter(benchmark::State& state) {
  Fixture& f = fixture();
  std::promise<void> taken;
  std::atomic<bool> release{false};
  std::thread holder([&] {
    auto w = f.app.db->writer();
    db::execute(w.conn(), "BEGIN IMMEDIATE");
    db::execute(w.conn(), "UPDATE photo_focus SET face_count = 1 WHERE file_path = ?1",
                {f.folder.front()});
    taken.set_value();
    while (!release.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    db::execute(w.conn(), "ROLLBACK");
  });
  taken.get_future().wait();
  const json args{{"paths", f.folder}};
  for (auto _ : state) {
    json rows = f.call("blur_status_for_paths", args);
    benchmark::DoNotOptimize(rows);
    if (rows.size() != f.folder.size()) state.SkipWithError("rows missing");
  }
  release = true;
  holder.join();
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.folder.size()));
}
BENCHMARK(BM_StatusForFolderBesideHeldWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every row's verdict recomputed with the tier stored, in one transaction.
void BM_SetSensitivityOverAllRows(benchmark::State& state) {
  Fixture& f = fixture();
  bool strict = false;
  for (auto _ : state) {
    strict = !strict;
    json changed = f.call("blur_set_sensitivity", {{"tier", strict ? "strict" : "lenient"}});
    if (changed.get<int>() != kRows) state.SkipWithError("rows not recomputed");
  }
}
BENCHMARK(BM_SetSensitivityOverAllRows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
