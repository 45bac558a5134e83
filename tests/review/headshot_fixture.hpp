#pragma once
// Headshot work through the dispatcher: headshots painted on grey with a face
// where the blob detector finds one and, when asked, a number patch where the
// jersey reader (which always spells "23") reads one, on a migrated database
// in a temporary home.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/processing/review.hpp"
#include "detect_fixture.hpp"
#include "fixtures.hpp"
#include "imaging/decode.hpp"
#include "temp_home.hpp"
#include "test_models.hpp"

namespace lumora::review_test {

namespace fs = std::filesystem;
using imaging::Rgb8Image;

// The keys of a record, in order.
inline std::vector<std::string> keys_of(const json& record) {
  std::vector<std::string> out;
  for (auto it = record.begin(); it != record.end(); ++it)
    out.push_back(it.key());
  return out;
}

// What the test jersey reader reads from every number box.
inline const std::string kReadNumber = "23";

struct Headshot {
  std::uint32_t width = 512, height = 512;
  bool face = true;
  bool number = false;
  bool second_face = false; // a second person low on the left, as in a team photo
};

// A square of side 1.5 cells centred on canvas cell (col, row) of a letterbox
// of side `canvas` with cells of 32 pixels, painted in colour.
inline void paint_canvas_cell(Rgb8Image& image, std::uint32_t canvas, int col, int row,
                              const std::uint8_t (&colour)[3]) {
  const double scale = double(canvas) / std::max(image.width, image.height);
  const double pad_x = (canvas - std::nearbyint(scale * image.width)) / 2;
  const double pad_y = (canvas - std::nearbyint(scale * image.height)) / 2;
  const double cx = ((col + 0.5) * 32 - std::floor(pad_x)) / scale;
  const double cy = ((row + 0.5) * 32 - std::floor(pad_y)) / scale;
  const double half = 0.75 * 32 / scale;
  for (long y = std::lround(cy - half); y < std::lround(cy + half); ++y)
    for (long x = std::lround(cx - half); x < std::lround(cx + half); ++x)
      std::copy_n(colour, 3, &image.pixels[(std::size_t(y) * image.width + x) * 3]);
}

// Upright pixels: the face high in the picture, the number on the chest.
inline Rgb8Image headshot_pixels(const Headshot& shot) {
  Rgb8Image image{shot.width, shot.height,
                  std::vector<std::uint8_t>(std::size_t(shot.width) * shot.height * 3, 128)};
  static constexpr std::uint8_t kGreen[3] = {0, 255, 0};
  if (shot.face) paint_canvas_cell(image, 960, 15, 6, detect_test::kFaceColour);
  if (shot.second_face) paint_canvas_cell(image, 960, 5, 20, detect_test::kFaceColour);
  if (shot.number) paint_canvas_cell(image, 640, 10, 10, kGreen);
  return image;
}

inline void write_headshot_png(const fs::path& path, const Headshot& shot) {
  detect_test::write_png(path, headshot_pixels(shot));
}

// The same headshot stored turned a quarter to the left, with EXIF
// orientation 6 saying how to stand it up.
inline void write_sideways_jpeg(const fs::path& path, const Headshot& shot) {
  const Rgb8Image up = headshot_pixels(shot);
  const std::uint32_t w = up.height, h = up.width; // stored size
  std::vector<std::uint8_t> stored(std::size_t(w) * h * 3);
  for (std::uint32_t ys = 0; ys < h; ++ys)
    for (std::uint32_t xs = 0; xs < w; ++xs) {
      const std::uint32_t xu = h - 1 - ys, yu = xs;
      std::copy_n(&up.pixels[(std::size_t(yu) * up.width + xu) * 3], 3,
                  &stored[(std::size_t(ys) * w + xs) * 3]);
    }
  imaging::fixtures::ExifFields exif;
  exif.orientation = 6;
  imaging::fixtures::write(
      path, imaging::fixtures::jpeg(w, h, stored, imaging::fixtures::exif_block(exif)));
}

inline void write_headshot_jpeg(const fs::path& path, const Headshot& shot) {
  const Rgb8Image up = headshot_pixels(shot);
  imaging::fixtures::write(path, imaging::fixtures::jpeg(up.width, up.height, up.pixels));
}

class HeadshotTest : public testing::CommandDbTest {
protected:
  HeadshotTest() : CommandDbTest([](CommandTable& t) { register_processing_review(t); }) {}

  // Blob faces, the blob number boxes and a reader that spells kReadNumber.
  void load_engine() {
    models = std::make_unique<testing::ModelsFolder>();
    models->add("vyn_face_det_v1.onnx", "vyn_face_det_blobs.onnx");
    models->add("vyn_face_rec_v0.onnx");
    models->add("vyn_jersey_det_v1.onnx", "vyn_jersey_det_blobs.onnx");
    models->add("vyn_jersey_read_v1.onnx", "vyn_jersey_read_" + kReadNumber + ".onnx");
    h.app.engine = detect_test::blob_engine(*models);
    ASSERT_TRUE(h.app.engine);
  }

  std::int64_t insert(const std::string& sql, const db::Params& params = {}) {
    auto w = h.app.db->writer();
    db::execute(w.conn(), sql, params);
    return w->last_insert_rowid();
  }
  std::optional<std::string> text(const std::string& sql, const db::Params& params = {}) {
    auto w = h.app.db->writer();
    return db::query_row(w.conn(), sql, params,
                         [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
  }
  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (const auto& [event, payload] : h.sink->events())
      if (event == name) out.push_back(payload);
    return out;
  }

  testing::TempHome home;
  std::unique_ptr<testing::ModelsFolder> models;
};

} // namespace lumora::review_test
