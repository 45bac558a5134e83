/*
 * Turns a photo's metadata record into focus rectangles, given as fractions of the upright image.
 * af_points_read picks a reader by the camera's make; the reader collects its tags through the
 * lenient number and list helpers, divides by the size of the camera's focus frame and lets place
 * turn, clip and append each rectangle. The status tells missing data, an unsupported case and a
 * frame that does not fit the image apart. A reading can be kOk and still hold no points.
 */
#include "processing/af_points.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace lumora::focus {

namespace {

// The result points into the argument's text, so it must be used or copied while that text is
// alive.
std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::optional<double> parse_double(std::string_view text) {
  const std::string s(trim(text));
  if (s.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    double v = std::stod(s, &used);
    // The whole text must be a number: "12 mm" gives none, not 12. Words such as "nan" do parse,
    // which is one reason why later checks are written as !(x > 0).
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<double> number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_double(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> number(const json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end()) return std::nullopt;
  return number_of(*it);
}

double number_or(const json& rec, const char* key, double fallback = 0) {
  return number(rec, key).value_or(fallback);
}

// Flattens numbers, text and nested arrays into one list, so "6000 4000" and [6000, "4000"] give
// the same result. Words that are not numbers are left out and the following values move up.
// Truncation goes towards zero, so -3.7 becomes -3.
void append_list(const json& v, bool truncate, std::vector<double>& out) {
  auto put = [&](double d) { out.push_back(truncate ? std::trunc(d) : d); };
  if (v.is_number()) {
    put(v.get<double>());
  } else if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
      std::size_t j = i;
      while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])))
        ++j;
      if (j > i)
        if (auto d = parse_double(s.substr(i, j - i))) put(*d);
      i = j;
    }
  } else if (v.is_array()) {
    for (const auto& e : v)
      append_list(e, truncate, out);
  }
}

// A missing tag gives an empty list, so callers check the size before they index.
std::vector<double> list(const json& rec, const char* key, bool truncate = true) {
  std::vector<double> out;
  auto it = rec.find(key);
  if (it != rec.end()) append_list(*it, truncate, out);
  return out;
}

std::uint32_t orientation(const json& rec) {
  double v = number_or(rec, "Orientation", 1);
  // Zero, negative numbers and NaN become 0, which place treats as not turned. The limit below
  // keeps the cast within range.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

struct Size {
  double w = 0;
  double h = 0;
};

// Reads "6000x4000" or "6000 4000". Both sides must be above zero, since callers divide by them.
std::optional<Size> image_size(const json& rec) {
  auto it = rec.find("ImageSize");
  if (it == rec.end() || !it->is_string()) return std::nullopt;
  std::string_view s = it->get_ref<const std::string&>();
  std::size_t cut = s.find('x');
  if (cut == std::string_view::npos) cut = s.find(' ');
  if (cut == std::string_view::npos) return std::nullopt;
  auto w = parse_double(s.substr(0, cut));
  auto h = parse_double(s.substr(cut + 1));
  if (!w || !h || !(*w > 0) || !(*h > 0)) return std::nullopt;
  return Size{*w, *h};
}

std::string text_of(const json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string ascii_case(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Turns a rectangle of the camera's frame onto the upright image and clips it;
// a rectangle left without area is dropped.
void place(double x0, double y0, double x1, double y1, std::uint32_t orient, bool in_focus,
           std::vector<AfPoint>& out) {
  auto turn = [&](double& x, double& y) {
    // Both old values are saved first because the quarter turns swap them. Orientation 6 takes
    // (0.2, 0.3) to (0.7, 0.2).
    const double ox = x, oy = y;
    switch (orient) {
    case 2: x = 1 - ox; break;
    case 3:
      x = 1 - ox;
      y = 1 - oy;
      break;
    case 4: y = 1 - oy; break;
    case 5:
      x = oy;
      y = ox;
      break;
    case 6:
      x = 1 - oy;
      y = ox;
      break;
    case 7:
      x = 1 - oy;
      y = 1 - ox;
      break;
    case 8:
      x = oy;
      y = 1 - ox;
      break;
    default: break;
    }
  };
  turn(x0, y0);
  turn(x1, y1);
  // Turning can swap which corner is left or upper, so the edges are sorted again before they are
  // clipped.
  const double left = std::clamp(std::min(x0, x1), 0.0, 1.0);
  const double right = std::clamp(std::max(x0, x1), 0.0, 1.0);
  const double top = std::clamp(std::min(y0, y1), 0.0, 1.0);
  const double bottom = std::clamp(std::max(y0, y1), 0.0, 1.0);
  const double w = right - left, h = bottom - top;
  // NaN from a zero frame fails these too.
  if (!(w > 0) || !(h > 0)) return;
  out.push_back({static_cast<float>(left), static_cast<float>(top), static_cast<float>(w),
                 static_cast<float>(h), in_focus});
}

// The orientation to place with, or none when the frame fits the image neither
// as it lies nor turned by a quarter.
std::optional<std::uint32_t> placement(const json& rec, double W, double H) {
  const std::uint32_t orient = orientation(rec);
  auto size = image_size(rec);
  // Without an image size there is nothing to compare the frame with, and the recorded orientation
  // is used.
  if (!size) return orient;
  const double frame = W / H;
  // Ratios are compared with a tolerance of 2 percent, because frame and image may differ in
  // scale.
  if (std::abs(frame / (size->w / size->h) - 1) <= 0.02) return orient;
  // A frame of 4000 by 6000 beside an image size of 6000x4000 is taken as upright already.
  // Orientation 1 keeps place from turning it a second time.
  if (std::abs(frame / (size->h / size->w) - 1) <= 0.02) return 1u;
  return std::nullopt;
}

// cx and cy are the centre of the rectangle, in the same units as the frame W by H.
AfReading single_point(const json& rec, double W, double H, double cx, double cy, double fw,
                       double fh, bool in_focus) {
  auto orient = placement(rec, W, H);
  if (!orient) return {AfStatus::kUnplaceable, {}};
  AfReading r{AfStatus::kOk, {}};
  place((cx - fw / 2) / W, (cy - fh / 2) / H, (cx + fw / 2) / W, (cy + fh / 2) / H, *orient,
        in_focus, r.points);
  return r;
}

AfReading read_sony(const json& rec) {
  auto loc = list(rec, "FocusLocation");
  // The four values are frame width, frame height, x and y. The frame sizes must be at least 1
  // because they become divisors.
  if (loc.size() < 4 || loc[0] < 1 || loc[1] < 1) return {AfStatus::kNone, {}};
  const double W = loc[0], H = loc[1], cx = loc[2], cy = loc[3];
  auto frame = list(rec, "FocusFrameSize");
  double fw = 0, fh = 0;
  if (frame.size() >= 3 && frame[0] >= 1 && frame[1] >= 1 && frame[2] != 0) {
    fw = frame[0];
    fh = frame[1];
  } else {
    // A centred location is the camera saying it has none.
    if (std::abs(cx - W / 2) <= 1 && std::abs(cy - H / 2) <= 1) return {AfStatus::kOk, {}};
    // Without a usable frame size the point is drawn as a square of 4 percent of the shorter side:
    // 160 for a frame of 6000 by 4000.
    fw = fh = 0.04 * std::min(W, H);
  }
  return single_point(rec, W, H, cx, cy, fw, fh, true);
}

// The flags are packed 16 to a word, lowest bit first: point 18 is bit 2 of word 1. A word stored
// as a negative number works too, since -32768 has bit 15 set. Points beyond the list count as not
// set.
bool bit_set(const std::vector<double>& words, std::size_t j) {
  const std::size_t word = j / 16;
  if (word >= words.size()) return false;
  const auto v = static_cast<std::int64_t>(words[word]);
  return ((v >> (j % 16)) & 1) != 0;
}

AfReading read_canon(const json& rec) {
  const double W = number_or(rec, "AFImageWidth"), H = number_or(rec, "AFImageHeight");
  auto valid = number(rec, "ValidAFPoints");
  if (!valid) return {AfStatus::kNone, {}};
  // The cap comes before the cast, because a huge double does not fit the integer type. NaN and
  // negative counts become 0.
  const std::size_t count = *valid > 0 ? static_cast<std::size_t>(std::min(*valid, 1e6)) : 0;
  if (!(W > 0) || !(H > 0) || count == 0) return {AfStatus::kNone, {}};
  // Unlike placement, this accepts no frame turned by a quarter.
  if (auto size = image_size(rec))
    if (std::abs((size->w / size->h) / (W / H) - 1) > 0.02) return {AfStatus::kUnplaceable, {}};
  const auto xs = list(rec, "AFAreaXPositions"), ys = list(rec, "AFAreaYPositions");
  const auto widths = list(rec, "AFAreaWidths"), heights = list(rec, "AFAreaHeights");
  const auto focused = list(rec, "AFPointsInFocus"), selected = list(rec, "AFPointsSelected");
  const double width_all = number_or(rec, "AFAreaWidth"),
               height_all = number_or(rec, "AFAreaHeight");
  const bool eos = text_of(rec, "Model").find("EOS") != std::string::npos;
  const std::uint32_t orient = orientation(rec);
  AfReading r{AfStatus::kOk, {}};
  // The shortest of the three sets the limit, so xs[j] and ys[j] exist for every j. Sizes may be
  // missing and fall back to the common width and height.
  const std::size_t n = std::min({count, xs.size(), ys.size()});
  for (std::size_t j = 0; j < n; ++j) {
    const double w = j < widths.size() ? widths[j] : width_all;
    const double h = j < heights.size() ? heights[j] : height_all;
    if (!(w > 0) || !(h > 0)) continue;
    bool in_focus = bit_set(focused, j);
    // Points that were neither in focus nor selected are dropped; those merely selected are kept
    // with in_focus false.
    if (!in_focus && !bit_set(selected, j)) continue;
    // Positions are offsets from the middle of the frame, and on EOS models y counts upwards. With
    // H = 4000 and an offset of 500, cy is 1500 for EOS and 2500 otherwise.
    const double cx = W / 2 + xs[j];
    const double cy = eos ? H / 2 - ys[j] : H / 2 + ys[j];
    place((cx - w / 2) / W, (cy - h / 2) / H, (cx + w / 2) / W, (cy + h / 2) / H, orient, in_focus,
          r.points);
  }
  return r;
}

AfReading read_nikon(const json& rec) {
  const double W = number_or(rec, "AFImageWidth"), H = number_or(rec, "AFImageHeight");
  const double aw = number_or(rec, "AFAreaWidth"), ah = number_or(rec, "AFAreaHeight");
  auto x = number(rec, "AFAreaXPosition"), y = number(rec, "AFAreaYPosition");
  if (x && y) {
    if (!(W > 0) || !(H > 0) || !(aw > 0) || !(ah > 0)) return {AfStatus::kNone, {}};
    auto result = number(rec, "FocusResult");
    // A point counts as in focus unless the record has a FocusResult of exactly 0.
    return single_point(rec, W, H, *x, *y, aw, ah, !(result && *result == 0));
  }
  auto available = number(rec, "AFCoordinatesAvailable");
  // A record that says it has no coordinates is reported as unsupported; one that says nothing
  // falls through to kNone.
  if (available && *available == 0) return {AfStatus::kUnsupported, {}};
  return {AfStatus::kNone, {}};
}

AfReading read_olympus(const json& rec) {
  const auto frame = list(rec, "AFFrameSize"), area = list(rec, "AFFocusArea");
  if (frame.size() >= 2 && frame[0] >= 1 && frame[1] >= 1 && area.size() >= 4 && area[2] >= 1 &&
      area[3] >= 1) {
    const double W = frame[0], H = frame[1];
    auto orient = placement(rec, W, H);
    if (!orient) return {AfStatus::kUnplaceable, {}};
    AfReading r{AfStatus::kOk, {}};
    // These areas are given as left, top, width and height, not as a centre and a size.
    auto rect = [&](const std::vector<double>& a, bool in_focus) {
      place(a[0] / W, a[1] / H, (a[0] + a[2]) / W, (a[1] + a[3]) / H, *orient, in_focus, r.points);
    };
    // The selected area is added just when it differs from the focus area, or the same rectangle
    // would appear twice.
    const auto sel = list(rec, "AFSelectedArea");
    if (sel.size() >= 4 && sel[2] > 0 && sel[3] > 0 &&
        !std::equal(sel.begin(), sel.begin() + 4, area.begin()))
      rect(sel, false);
    rect(area, true);
    return r;
  }
  // These values are fractions from 0 to 1, so truncation is switched off; it would turn 0.4 into
  // 0.
  const auto b = list(rec, "AFPointSelected", false);
  if (b.size() < 4) return {AfStatus::kNone, {}};
  for (double v : b)
    if (!(v >= 0 && v <= 1)) return {AfStatus::kNone, {}};
  // Without an image size a unit square stands in, and the minimum size becomes 4 percent of both
  // sides.
  Size fr{1, 1};
  if (auto size = image_size(rec)) fr = *size;
  // Two equal corners describe a point without area, which place would drop. For 6000 by 4000 the
  // box is widened to at least 160 pixels each way.
  const double least = 0.04 * std::min(fr.w, fr.h);
  const double cx = fr.w * (b[0] + b[2]) / 2, cy = fr.h * (b[1] + b[3]) / 2;
  const double hw = std::max(fr.w * std::abs(b[2] - b[0]), least) / 2;
  const double hh = std::max(fr.h * std::abs(b[3] - b[1]), least) / 2;
  AfReading r{AfStatus::kOk, {}};
  place((cx - hw) / fr.w, (cy - hh) / fr.h, (cx + hw) / fr.w, (cy + hh) / fr.h, orientation(rec),
        true, r.points);
  return r;
}

} // namespace

std::string_view af_status_text(AfStatus status) {
  switch (status) {
  case AfStatus::kOk: return "ok";
  case AfStatus::kUnsupported: return "unsupported";
  case AfStatus::kUnplaceable: return "unplaceable";
  // Leaves the switch, so a value outside the enumeration also reads "none".
  case AfStatus::kNone: break;
  }
  return "none";
}

AfReading af_points_read(const json& record) {
  if (!record.is_object()) return {AfStatus::kNone, {}};
  // The copy is made within the same expression, while the text that trim points into still
  // exists. A missing make gives kNone, whereas an unknown one ends as kUnsupported.
  const std::string make(trim(text_of(record, "Make")));
  if (make.empty()) return {AfStatus::kNone, {}};
  // This model's maker notes carry AF tags with nothing usable in them.
  if (ascii_case(trim(text_of(record, "Model")), true).rfind("LEICA Q3", 0) == 0)
    return {AfStatus::kNone, {}};
  const std::string m = ascii_case(make, false);
  // rfind with position 0 compares at the start alone, so "NIKON CORPORATION" matches "nikon" once
  // it is in lower case.
  auto starts = [&](std::string_view p) { return m.rfind(p, 0) == 0; };
  // A make shorter than five letters has to be exactly "sony"; longer ones are matched by their
  // beginning.
  if (m.size() < 5) return m == "sony" ? read_sony(record) : AfReading{AfStatus::kUnsupported, {}};
  if (starts("canon")) return read_canon(record);
  if (starts("sony")) return read_sony(record);
  if (starts("nikon")) return read_nikon(record);
  if (m.size() < 7) return {AfStatus::kUnsupported, {}};
  if (starts("olympus")) return read_olympus(record);
  if (m.size() >= 10 && starts("om digital")) return read_olympus(record);
  return {AfStatus::kUnsupported, {}};
}

} // namespace lumora::focus
