// The JSON forms of adjustments: read as records, written in declaration order.
#include "edits/adjust_data.hpp"

#include "core/record.hpp"

namespace lumora::processing::adjust {

namespace {

// Points are written as they stand, unsorted and unclamped; an empty curve becomes [], which
// curve_from_json reads back as empty.
json curve_json(const std::vector<CurvePoint>& curve) {
  json out = json::array();
  for (const CurvePoint& p : curve)
    out.push_back(json::array({json_float(p[0]), json_float(p[1])}));
  return out;
}

// Takes the base type, so both to_json forms share it. The order of the lines is the order of the
// keys, so a new slider goes at its place in kFields.
void put_sliders(json& out, const AdjustInput& a) {
  out["temp"] = json_float(a.temp);
  out["tint"] = json_float(a.tint);
  out["exposure"] = json_float(a.exposure);
  out["contrast"] = json_float(a.contrast);
  out["highlights"] = json_float(a.highlights);
  out["shadows"] = json_float(a.shadows);
  out["whites"] = json_float(a.whites);
  out["blacks"] = json_float(a.blacks);
  out["vibrance"] = json_float(a.vibrance);
  out["saturation"] = json_float(a.saturation);
  out["clarity"] = json_float(a.clarity);
  out["texture"] = json_float(a.texture);
  out["curve"] = curve_json(a.curve);
}

} // namespace

namespace {

// Fills the part that AdjustInput and AdjustRecord have in common. Nothing is clamped here: an
// exposure of 9 stays 9.
void read_sliders(const records::Fields& f, AdjustInput& a) {
  a.temp = f.required<float>("temp");
  a.tint = f.required<float>("tint");
  a.exposure = f.required<float>("exposure");
  a.contrast = f.required<float>("contrast");
  a.highlights = f.required<float>("highlights");
  a.shadows = f.required<float>("shadows");
  a.whites = f.required<float>("whites");
  a.blacks = f.required<float>("blacks");
  a.vibrance = f.required<float>("vibrance");
  a.saturation = f.required<float>("saturation");
  // Data written before these sliders existed lacks them; 0 is the neutral value, so such a photo
  // looks as it did.
  a.clarity = f.optional<float>("clarity").value_or(0.0f);
  a.texture = f.optional<float>("texture").value_or(0.0f);
  // Without the key the curve stays empty, which curve_is_active takes as no curve. A malformed
  // one throws from curve_from_json.
  if (auto curve = f.optional<json>("curve")) a.curve = curve_from_json(*curve);
}

} // namespace

AdjustInput AdjustInput::from_arg(const json& value) {
  records::Fields f(value, "AdjustInput");
  AdjustInput a;
  read_sliders(f, a);
  return a;
}

AdjustRecord AdjustRecord::from_arg(const json& value) {
  records::Fields f(value, "AdjustRecord");
  AdjustRecord r;
  r.file_path = f.required<std::string>("file_path");
  read_sliders(f, r);
  return r;
}

json to_json(const AdjustInput& adjust) {
  json out = json::object();
  put_sliders(out, adjust);
  return out;
}

// The path is put in before the sliders, so the keys follow AdjustRecord::kFields.
json to_json(const AdjustRecord& record) {
  json out = json::object();
  out["file_path"] = record.file_path;
  put_sliders(out, record);
  return out;
}

json to_json(const AdjustHistogram& h) {
  // The clip fractions are floats and go through json_float like the sliders; the bins and the
  // total are integers and need no such care.
  auto floats = [](const std::array<float, 3>& v) {
    return json::array({json_float(v[0]), json_float(v[1]), json_float(v[2])});
  };
  return json{{"r", h.r},
              {"g", h.g},
              {"b", h.b},
              {"luma", h.luma},
              {"clip_lo", floats(h.clip_lo)},
              {"clip_hi", floats(h.clip_hi)},
              {"total", h.total}};
}

} // namespace lumora::processing::adjust
