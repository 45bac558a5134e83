// The edit records as command arguments and recipes carry them.
#include <gtest/gtest.h>

#include "core/record.hpp"
#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"
#include "watermark/watermark.hpp"

namespace lumora {
namespace {

using processing::adjust::AdjustInput;
using processing::adjust::AdjustRecord;
using processing::crop::CropInput;
using processing::crop::CropRecord;
using watermark::WatermarkSpec;

// Gives the reader's message, or an empty string when reading succeeds, so a comparison with an
// expected message also fails if nothing was thrown. Malformed JSON throws another type and is not
// caught here.
template <class T> std::string error_reading(const char* text) {
  try {
    ArgReader<T>::read(json::parse(text));
  } catch (const ArgTypeError& e) {
    return e.what();
  }
  return "";
}

TEST(EditRecords, ReadBackWhatTheyWrite) {
  AdjustRecord a;
  a.file_path = "/p/a.jpg";
  a.temp = -12.5f;
  a.clarity = 30;
  a.curve = {{0, 0}, {0.25f, 0.2f}, {1, 1}};
  const AdjustRecord a2 = ArgReader<AdjustRecord>::read(to_json(a));
  // Exact comparison works for floats here: widening a float to double and narrowing it back gives
  // the same value, even for 0.1f.
  EXPECT_EQ(a2.file_path, a.file_path);
  EXPECT_EQ(a2.temp, a.temp);
  EXPECT_EQ(a2.clarity, a.clarity);
  EXPECT_EQ(a2.curve, a.curve);

  CropRecord c;
  c.file_path = "/p/a.jpg";
  c.crop_x = 0.1f;
  c.rotation_deg = 60;
  const CropRecord c2 = ArgReader<CropRecord>::read(to_json(c));
  EXPECT_EQ(c2.file_path, c.file_path);
  EXPECT_EQ(c2.crop_x, c.crop_x);
  EXPECT_EQ(c2.rotation_deg, 60.0f); // stored as given; only rendering clamps

  const WatermarkSpec w{"/marks/logo.png", "top-left", 80, 20};
  const WatermarkSpec w2 = ArgReader<WatermarkSpec>::read(to_json(w));
  EXPECT_EQ(w2.image_path, w.image_path);
  EXPECT_EQ(w2.position, w.position);
  EXPECT_EQ(w2.opacity_pct, 80);
  EXPECT_EQ(w2.scale_pct, 20);

  // The positional form follows the declared order.
  const CropInput p = ArgReader<CropInput>::read(json::parse("[0.1, 0.2, 0.5, 0.6, 3]"));
  // The fourth number of the array is the height and the fifth the angle, so a changed field order
  // would show here.
  EXPECT_EQ(p.crop_h, 0.6f);
  EXPECT_EQ(p.rotation_deg, 3.0f);
}

TEST(EditRecords, RefuseWhatIsMissingOrMisshapen) {
  EXPECT_EQ(error_reading<CropInput>(R"({"crop_x":0,"crop_y":0,"crop_w":1,"crop_h":1})"),
            "missing field `rotation_deg`");
  EXPECT_EQ(error_reading<WatermarkSpec>(
                R"({"image_path":"/m.png","position":"center","opacity_pct":5})"),
            "missing field `scale_pct`");
  // The closing brace is left off so that a use can add a curve before it or close the object as
  // it is.
  const char* sliders = R"({"temp":0,"tint":0,"exposure":1,"contrast":0,"highlights":0,)"
                        R"("shadows":0,"whites":0,"blacks":0,"vibrance":0,"saturation":0)";
  EXPECT_EQ(error_reading<AdjustInput>((std::string(sliders) + R"(,"curve":[[0,0],[1]]})").c_str()),
            "invalid length 1, expected an array of length 2");
  // Clarity, texture and the curve may be absent.
  const AdjustInput older = ArgReader<AdjustInput>::read(json::parse(std::string(sliders) + "}"));
  EXPECT_EQ(older.exposure, 1.0f);
  EXPECT_EQ(older.clarity, 0.0f);
  EXPECT_TRUE(older.curve.empty());
  // Other sliders are missing too; the message names the first one in declared order after temp.
  EXPECT_EQ(error_reading<AdjustInput>(R"({"temp":0})"), "missing field `tint`");
}

} // namespace
} // namespace lumora
