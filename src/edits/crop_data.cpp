// The JSON forms of a crop: read as records, written in declaration order.
#include "edits/crop_data.hpp"

#include "core/record.hpp"

namespace lumora::processing::crop {

namespace {
// Shared by both from_arg forms through the base type. Values are taken as sent, so a crop_w of
// 1.5 is kept here and clamped by whoever uses it.
void read_fields(const records::Fields& f, CropInput& c) {
  c.crop_x = f.required<float>("crop_x");
  c.crop_y = f.required<float>("crop_y");
  c.crop_w = f.required<float>("crop_w");
  c.crop_h = f.required<float>("crop_h");
  c.rotation_deg = f.required<float>("rotation_deg");
}

// Adds to an object that may already hold keys, which lets the record form put file_path first and
// keep the order of its kFields.
void put_fields(json& out, const CropInput& c) {
  out["crop_x"] = json_float(c.crop_x);
  out["crop_y"] = json_float(c.crop_y);
  out["crop_w"] = json_float(c.crop_w);
  out["crop_h"] = json_float(c.crop_h);
  out["rotation_deg"] = json_float(c.rotation_deg);
}
} // namespace

CropInput CropInput::from_arg(const json& value) {
  records::Fields f(value, "CropInput");
  CropInput c;
  read_fields(f, c);
  return c;
}

// The path is read apart from the crop because read_fields sees just the CropInput base.
CropRecord CropRecord::from_arg(const json& value) {
  records::Fields f(value, "CropRecord");
  CropRecord r;
  r.file_path = f.required<std::string>("file_path");
  read_fields(f, r);
  return r;
}

json to_json(const CropInput& crop) {
  json out = json::object();
  put_fields(out, crop);
  return out;
}

json to_json(const CropRecord& record) {
  json out = json::object();
  out["file_path"] = record.file_path;
  put_fields(out, record);
  return out;
}

} // namespace lumora::processing::crop
