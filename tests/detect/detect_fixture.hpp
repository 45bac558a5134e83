#pragma once
// Detection-job tests: photos with faces painted where the test's blob
// detector finds them, a job over them with a roster whose references come
// from the same models, and the rows a run leaves.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/processing/review.hpp"
#include "db/query.hpp"
#include "face/local/engine.hpp"
#include "face/local/loader.hpp"
#include "face/local/pipeline.hpp"
#include "fixtures.hpp"
#include "imaging/decode.hpp"
#include "test_models.hpp"

namespace lumora::detect_test {

namespace fs = std::filesystem;

inline const fs::path kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
// The own blob detector's target colour (scripts/test_models/blob_detectors.py).
inline constexpr std::uint8_t kFaceColour[3] = {255, 0, 160};

// The models folder of a blob-detecting engine; colour_model names the
// generated file to install as the colour-and-region model, if any.
inline std::unique_ptr<testing::ModelsFolder>
blob_models(const std::optional<std::string>& colour_model = std::nullopt) {
  auto dir = std::make_unique<testing::ModelsFolder>();
  dir->add("vyn_face_det_v1.onnx", "vyn_face_det_blobs.onnx");
  dir->add("vyn_face_rec_v0.onnx");
  if (colour_model) dir->add("color_region_v0.onnx", *colour_model);
  return dir;
}

inline std::unique_ptr<face::LocalEngine> blob_engine(const testing::ModelsFolder& dir) {
  return face::load_local_engine({dir.path(), testing::test_runtime_library()});
}

// The astronaut (512 × 512, canvas scale 1.875) with a face blob in each of
// the canvas cells (col, row) of 32 pixels.
inline imaging::Rgb8Image astronaut_with_faces(const std::vector<std::pair<int, int>>& cells) {
  imaging::Rgb8Image image = imaging::to_rgb8_over_white(imaging::open_image_any(kAstronaut));
  const double scale = 960.0 / image.width, side = 1.5 * 32 / scale;
  for (const auto& [col, row] : cells) {
    const double cx = ((col + 0.5) * 32 + 0.5) / scale - 0.5;
    const double cy = ((row + 0.5) * 32 + 0.5) / scale - 0.5;
    for (long y = std::lround(cy - side / 2); y < std::lround(cy + side / 2); ++y)
      for (long x = std::lround(cx - side / 2); x < std::lround(cx + side / 2); ++x)
        std::copy_n(kFaceColour, 3, &image.pixels[(std::size_t(y) * image.width + x) * 3]);
  }
  return image;
}

inline void write_png(const fs::path& path, const imaging::Rgb8Image& image) {
  imaging::fixtures::write(path,
                           imaging::fixtures::png(image.width, image.height, 3, 8, image.pixels));
}

// Rows of a small library: one organization, one team, and jobs over it.
class Library {
public:
  explicit Library(db::DbPool& pool) : pool_(pool) {
    org = insert("INSERT INTO organizations (name) VALUES ('Club')");
    team = insert("INSERT INTO categories (organization_id, name) VALUES (?1, 'Firsts')", {org});
  }

  std::int64_t insert(const std::string& sql, const db::Params& params = {}) {
    auto w = pool_.writer();
    db::execute(w.conn(), sql, params);
    return w->last_insert_rowid();
  }
  std::int64_t subject(const std::string& name, std::optional<std::int64_t> category) {
    return insert("INSERT INTO subjects (external_id, display_name, organization_id, category_id) "
                  "VALUES (?1, ?1, ?2, ?3)",
                  {name, org, category});
  }
  std::int64_t job(const std::string& name) {
    return insert("INSERT INTO jobs (external_id, name, organization_id) VALUES (?1, ?1, ?2)",
                  {name, org});
  }
  void assign(std::int64_t job_id, std::int64_t subject_id) {
    insert("INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (?1, ?2, ?2)",
           {job_id, subject_id});
  }
  std::int64_t photo(std::int64_t job_id, const fs::path& path,
                     const std::string& status = "pending") {
    return insert("INSERT INTO job_photos (job_id, file_path, status) VALUES (?1, ?2, ?3)",
                  {job_id, path.string(), status});
  }
  std::int64_t reference(std::int64_t subject_id, const db::Blob& blob,
                         const std::string& source = "headshot.png") {
    return insert("INSERT INTO face_embeddings (subject_id, embedding, source_image_path, "
                  "model_version) VALUES (?1, ?2, ?3, 'adaface_ir101_ft_v5')",
                  {subject_id, blob, source});
  }
  void setting(const std::string& key, const std::string& value) {
    insert("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET "
           "value = excluded.value",
           {key, value});
  }

  std::int64_t org = 0;
  std::int64_t team = 0;

private:
  db::DbPool& pool_;
};

// The embedding the engine gives the best face of the file, as stored.
inline db::Blob reference_of(face::LocalEngine& engine, const fs::path& photo) {
  auto best = face::embed_best_face(engine, photo);
  EXPECT_TRUE(best.has_value()) << photo;
  return best ? best->blob : db::Blob{};
}

} // namespace lumora::detect_test
