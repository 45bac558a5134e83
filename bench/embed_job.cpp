// Stamping a job of camera-sized JPEGs with two subjects each: the command as
// it runs (one persistent ExifTool for the whole job) against one ExifTool
// process per photo, in the same run. bench/run-embed-job runs both and prints
// photos per second. LUMORA_EMBED_JOB_DIR is the work folder (made and kept),
// LUMORA_EMBED_JOB_COUNT the number of photos (500).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <turbojpeg.h>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/fs.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/job_stamp.hpp"
#include "exif/metadata_write.hpp"
#include "lib/app_state.hpp"
#include "platform/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

// A 6000 x 4000 JPEG at quality 92 with smooth gradients and some grain.
std::vector<std::uint8_t> camera_jpeg() {
  // At three bytes a pixel the buffer takes 72,000,000 bytes. The row offsets are computed as
  // std::size_t so that they don't depend on the range of int.
  constexpr int kW = 6000, kH = 4000;
  std::vector<unsigned char> px(std::size_t(kW) * kH * 3);
  // A fixed seed gives the same grain, and so the same pixels, each time the photo is made.
  std::uint32_t seed = 12345;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The unsigned arithmetic wraps modulo 2^32, which is well defined. The top four bits give 0
      // to 15, so the grain runs from -8 to 7.
      seed = seed * 1664525u + 1013904223u;
      int grain = int(seed >> 28) - 8;
      unsigned char* p = &px[(std::size_t(y) * kW + x) * 3];
      p[0] = static_cast<unsigned char>(std::clamp(x * 255 / kW + grain, 0, 255));
      p[1] = static_cast<unsigned char>(std::clamp(y * 255 / kH + grain, 0, 255));
      // The gradient runs from 64 at the top left to 191 at the bottom right, where 9998 * 128 /
      // 10000 + 64 = 191. Red and green span almost the full range and do need the clamp: 254 + 7
      // = 261 becomes 255.
      p[2] = static_cast<unsigned char>(std::clamp((x + y) * 128 / (kW + kH) + 64 + grain, 0, 255));
    }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // A pitch of 0 means rows without padding. With a null output pointer and size 0, TurboJPEG
  // allocates the buffer itself, which is why it goes back through tjFree once the bytes are
  // copied.
  tjCompress2(tj, px.data(), kW, 0, kH, TJPF_RGB, &out, &size, TJSAMP_420, 92, 0);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// The prepared job that both benchmarks stamp: the work folder, the open application state and the
// photo ids in the order of insertion.
struct Job {
  fs::path dir;
  std::unique_ptr<AppState> app;
  std::vector<std::int64_t> photo_ids;
};

// Builds the job on the first call and hands the same one to later callers. Both benchmarks call
// it before their timed loop, so generating photos and filling the database are not measured.
Job& job() {
  static std::unique_ptr<Job> made = [] {
    auto j = std::make_unique<Job>();
    const char* dir = std::getenv("LUMORA_EMBED_JOB_DIR");
    j->dir = dir ? fs::path(dir) : fs::temp_directory_path() / "lumora-embed-job";
    const char* count_text = std::getenv("LUMORA_EMBED_JOB_COUNT");
    const int count = count_text ? std::atoi(count_text) : 500;
    fs::create_directories(j->dir / "photos");
    // Set before AppState is created and the database opened, so whatever looks up LUMORA_HOME
    // from here on finds a folder inside the work folder.
    setenv("LUMORA_HOME", (j->dir / "home").c_str(), 1);
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      fs::path p = j->dir / "photos" / fmt::format("IMG_{:04}.JPG", i);
      // Photos from an earlier run are kept as they are. The slow encoding happens at most once,
      // when the first missing file turns up, and the same bytes then serve each missing photo.
      if (!fs::exists(p)) {
        if (bytes.empty()) bytes = camera_jpeg();
        write_file_atomic(p, bytes);
      }
      paths.push_back(p.native());
    }
    // The database starts empty on each run. The fixed ids below depend on that: organization 1,
    // job 1 and the subject ids worked out from the photo index.
    fs::remove(j->dir / "lumora-local.db");
    j->app = std::make_unique<AppState>();
    j->app->db = db::DbPool::open(j->dir / "lumora-local.db");
    auto w = j->app->db->writer();
    w->exec_script("INSERT INTO organizations (name) VALUES ('North High');"
                   "INSERT INTO jobs (external_id, name, organization_id, shoot_date) VALUES "
                   "('RU-FALL26', 'Fall Soccer', 1, '2026-09-14');");
    // One transaction around the inserts spares SQLite a commit for each row; with 500 photos that
    // is 3,500 statements.
    db::transaction(w.conn(), [&] {
      for (int i = 0; i < count; ++i) {
        for (int s = 0; s < 2; ++s) {
          db::execute(w.conn(),
                      "INSERT INTO subjects (external_id, display_name, organization_id, "
                      "team_or_group) VALUES (?1, ?2, 1, 'Blue')",
                      {fmt::format("P-{}-{}", i, s), fmt::format("Player {} {}", i, s)});
          // Has to be read before the next insert, which replaces the connection's last row id.
          std::int64_t subject = w->last_insert_rowid();
          db::execute(w.conn(),
                      "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, "
                      "?1, ?2)",
                      {subject, fmt::format("E-{}-{}", i, s)});
        }
        db::execute(w.conn(), "INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)",
                    {paths[i]});
        std::int64_t photo = w->last_insert_rowid();
        j->photo_ids.push_back(photo);
        // Subjects are inserted in pairs into an empty table, so photo i owns ids 2i + 1 and 2i +
        // 2: photo 0 has 1 and 2, photo 3 has 7 and 8. Inserting any other subject earlier would
        // shift the pairs.
        db::execute(w.conn(),
                    "INSERT INTO photo_subjects (photo_id, subject_id) VALUES (?1, ?2), (?1, ?3)",
                    {photo, std::int64_t(2 * i + 1), std::int64_t(2 * i + 2)});
      }
    });
    return j;
  }();
  return *made;
}

void BM_EmbedJobPersistentRunner(benchmark::State& state) {
  Job& j = job();
  CommandTable table;
  register_processing_review(table);
  // The benchmark goes through the command table, so it measures the registered command with its
  // argument parsing and JSON result, not just the stamping beneath it.
  const CommandFn* embed = table.find("processing_embed_job");
  for (auto _ : state) {
    json out =
        (*embed)(*j.app, Args("processing_embed_job", ArgsBody::from_json(json{{"jobId", 1}})));
    // A run counts only if each photo was stamped. Otherwise the command's whole JSON answer
    // becomes the error text.
    if (out["embedded"] != j.photo_ids.size()) state.SkipWithError(out.dump().c_str());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(j.photo_ids.size()));
}
// One iteration is already a whole job. Real time is used because CPU time of this process would
// leave out the work done in ExifTool's own process.
BENCHMARK(BM_EmbedJobPersistentRunner)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same plans, each photo written by an ExifTool process of its own.
void BM_EmbedJobProcessPerPhoto(benchmark::State& state) {
  Job& j = job();
  const auto program = exif::exiftool_path();
  // Checked before the loop, since the path is dereferenced for each photo.
  if (!program) {
    state.SkipWithError("no exiftool");
    return;
  }
  for (auto _ : state) {
    for (std::int64_t id : j.photo_ids) {
      // Planning and building the arguments stay inside the timed loop, so the result covers the
      // whole cost of a photo and not only the process start.
      exif::StampPlan plan = exif::plan_job_photo_stamp(*j.app->db, id);
      exif::FieldArguments values;
      auto args = exif::exiftool_stamp_args(
          values, exif::stamp_write_fields(plan, false), plan.joiner, false,
          false, plan.file_path, false);
      auto r = platform::run_child(*program, args);
      // SkipWithError marks the benchmark as failed but does not leave this inner loop; the
      // remaining photos are still processed.
      if (r.exit_status != 0) state.SkipWithError(r.err.c_str());
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(j.photo_ids.size()));
}
BENCHMARK(BM_EmbedJobProcessPerPhoto)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
