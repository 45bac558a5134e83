// One face inspection against 50,000 references of one recogniser in a
// migrated database on disk, split into its three costs: reading the
// references, decoding their BLOBs and scoring them, and the whole call.
// The medians of the repetitions are what to read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/detections.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "face/local/embedding.hpp"
#include "processing/face_candidates.hpp"

namespace {

using namespace lumora;

// With ten references each, this makes 50,000 / 10 = 5,000 subjects.
constexpr int kReferences = 50000;
constexpr int kPerSubject = 10;
// Stored with the references and with the inspected face. Reading filters on it, so both must keep
// the same value for the search to cover all 50,000 rows.
const std::string kVersion = "adaface_ir101_ft_v5";

// Normally distributed components scaled to length 1 give directions spread evenly over the
// sphere. The generator is passed by reference so that each call continues its sequence and yields
// a different vector.
std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  std::vector<float> v(face::kEmbeddingDims);
  for (float& x : v)
    x = normal(rng);
  return face::l2_normalize(std::move(v));
}

// Owns the database on disk for the life of the process: the constructor fills it, and the
// destructor closes it and deletes the folder.
struct Library {
  std::filesystem::path dir;
  std::unique_ptr<db::DbPool> pool;
  std::int64_t detection = 0;

  Library() {
    dir = std::filesystem::temp_directory_path() / "lumora-bench-inspect";
    // Clears what an interrupted run may have left, so the reference count is exact and the
    // inserts start from an empty database.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    pool = db::DbPool::open(dir / "lumora-local.db");
    // The fixed seed keeps the embeddings the same from run to run with the same standard library,
    // so timings compare like with like.
    std::mt19937 rng(7);
    pool->with_writer([&](db::Connection& c) {
      // About 55,000 inserts share one transaction; a commit for each would make the setup far
      // slower.
      db::transaction(c, [&] {
        db::execute(c, "INSERT INTO organizations (name) VALUES ('Club')");
        const std::int64_t org = c.last_insert_rowid();
        for (int s = 0; s < kReferences / kPerSubject; ++s) {
          db::execute(c,
                      "INSERT INTO subjects (external_id, display_name, organization_id) VALUES "
                      "(?1, ?1, ?2)",
                      {"P" + std::to_string(s), org});
          // Kept in a variable because the embedding inserts that follow change the last row id.
          const std::int64_t subject = c.last_insert_rowid();
          for (int r = 0; r < kPerSubject; ++r)
            db::execute(c,
                        "INSERT INTO face_embeddings (subject_id, embedding, model_version) "
                        "VALUES (?1, ?2, ?3)",
                        {subject, face::embedding_to_blob(random_unit(rng)), kVersion});
        }
        db::execute(c,
                    "INSERT INTO jobs (external_id, name, organization_id) VALUES ('J', 'J', "
                    "?1)",
                    {org});
        // The argument is evaluated before the insert runs, so it is still the id of the job just
        // added. The detection below picks up the photo's id in the same way, which makes the
        // order of these statements matter.
        db::execute(c, "INSERT INTO job_photos (job_id, file_path) VALUES (?1, '/a.jpg')",
                    {c.last_insert_rowid()});
        db::execute(c,
                    "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                    "embedding, model_version) VALUES (?1, 0, 0, 0.1, 0.1, ?2, ?3)",
                    {c.last_insert_rowid(), face::embedding_to_blob(random_unit(rng)), kVersion});
        detection = c.last_insert_rowid();
      });
    });
  }
  ~Library() {
    // The pool must let go of the database before its folder is removed.
    pool.reset();
    std::filesystem::remove_all(dir);
  }
};

// Created by the first benchmark that asks for it and shared by the rest.
Library& library() {
  static Library lib;
  return lib;
}

// The rows are returned by value, so decoding works on them after the reader has been given back.
std::vector<db::EmbeddingRow> read_references() {
  return library().pool->with_reader(
      [](db::Connection& c) { return db::embedding_rows_collect_version(c, kVersion); });
}

// Fetches the stored embedding of the one detection and decodes it into the vector that is scored
// against the references.
std::vector<float> face_values() {
  const auto row = library().pool->with_reader(
      [](db::Connection& c) { return db::detection_embedding_row(c, library().detection); });
  return face::decode_embedding_blob(row.embedding);
}

void BM_InspectRead(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(read_references());
}

void BM_InspectDecode(benchmark::State& state) {
  // Read once before the loop, so only the decoding is timed.
  const auto rows = read_references();
  for (auto _ : state)
    benchmark::DoNotOptimize(processing::decode_references(rows));
}

void BM_InspectScore(benchmark::State& state) {
  // References and face are both decoded beforehand; what remains in the loop is scoring and
  // picking the ten best subjects.
  const auto refs = processing::decode_references(read_references());
  const auto face = face_values();
  for (auto _ : state)
    benchmark::DoNotOptimize(processing::best_subjects(face, refs, 10));
}

// Nothing is carried over between iterations. Besides the three costs measured above, this
// includes loading the face and looking up the labels of the subjects found.
void BM_InspectWhole(benchmark::State& state) {
  for (auto _ : state) {
    const auto face = face_values();
    const auto best =
        processing::best_subjects(face, processing::decode_references(read_references()), 10);
    // One reader serves all the label lookups, at most ten of them.
    library().pool->with_reader([&](db::Connection& c) {
      for (const auto& b : best)
        benchmark::DoNotOptimize(db::subject_label_row(c, b.subject_id));
    });
  }
}

// Nine repetitions make the median the fifth of the sorted results, so a few slow runs don't move
// it. The single repetitions are not printed.
#define INSPECT_BENCH(fn)                                                                          \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true)
INSPECT_BENCH(BM_InspectRead);
INSPECT_BENCH(BM_InspectDecode);
INSPECT_BENCH(BM_InspectScore);
INSPECT_BENCH(BM_InspectWhole);

} // namespace
