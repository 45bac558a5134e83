#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/edits/edits.hpp"
#include "commands/record_list.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/delivery.hpp"
#include "lib/app_state.hpp"

namespace lumora::edits {
namespace {

constexpr std::array<std::string_view, 9> kPositions = {
    "top-left",     "top-center",  "top-right",     "center-left", "center",
    "center-right", "bottom-left", "bottom-center", "bottom-right"};

#define LUMORA_PRESET_FIELDS "name", "image_path", "position", "opacity", "scale_pct"

struct PresetInput {
  std::string name;
  std::string image_path;
  std::string position = "bottom-right";
  std::int64_t opacity = 80;
  std::int64_t scale_pct = 20;
};

void read_preset(const records::Fields& f, PresetInput& p) {
  p.name = f.required<std::string>("name");
  p.image_path = f.required<std::string>("image_path");
  p.position = f.optional<std::string>("position").value_or("bottom-right");
  p.opacity = f.optional<std::int64_t>("opacity").value_or(80);
  p.scale_pct = f.optional<std::int64_t>("scale_pct").value_or(20);
}

struct NewWatermarkPreset {
  PresetInput p;
  static constexpr std::array<std::string_view, 5> kFields = {LUMORA_PRESET_FIELDS};
  static NewWatermarkPreset from_arg(const json& v) {
    records::Fields f(v, "NewWatermarkPreset");
    NewWatermarkPreset out;
    read_preset(f, out.p);
    return out;
  }
};

struct UpdateWatermarkPreset {
  std::int64_t id = 0;
  PresetInput p;
  static constexpr std::array<std::string_view, 6> kFields = {"id", LUMORA_PRESET_FIELDS};
  static UpdateWatermarkPreset from_arg(const json& v) {
    records::Fields f(v, "UpdateWatermarkPreset");
    UpdateWatermarkPreset out;
    out.id = f.required<std::int64_t>("id");
    read_preset(f, out.p);
    return out;
  }
};

#undef LUMORA_PRESET_FIELDS

// Throws the person's text for a preset that cannot be stored; nothing is written then.
db::WatermarkPresetWrite normalise(const PresetInput& in) {
  db::WatermarkPresetWrite out;
  out.name = std::string(trim_unicode_white_space(in.name));
  out.image_path = std::string(trim_unicode_white_space(in.image_path));
  if (out.name.empty()) throw CommandError("name is empty");
  if (out.image_path.empty()) throw CommandError("pick a watermark image");
  const bool known =
      std::find(kPositions.begin(), kPositions.end(), in.position) != kPositions.end();
  out.position = known ? in.position : "bottom-right";
  out.opacity = std::clamp<std::int64_t>(in.opacity, 0, 100);
  out.scale_pct = std::clamp<std::int64_t>(in.scale_pct, 1, 100);
  return out;
}

json watermark_presets_list(AppState& app, const Args& args) {
  return list_json(db::load_watermark_presets(args.state(app.db, "pool")));
}

json watermark_presets_get(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  auto p = db::watermark_preset_by_id(args.state(app.db, "pool"), id);
  return p ? db::to_json(*p) : json(nullptr);
}

json watermark_presets_create(AppState& app, const Args& args) {
  const auto input = records::required_record<NewWatermarkPreset>(args, "input");
  return db::watermark_preset_insert(args.state(app.db, "pool"), normalise(input.p));
}

json watermark_presets_update(AppState& app, const Args& args) {
  const auto input = records::required_record<UpdateWatermarkPreset>(args, "input");
  db::watermark_preset_update(args.state(app.db, "pool"), input.id, normalise(input.p));
  return nullptr;
}

json watermark_presets_delete(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  db::watermark_preset_delete(args.state(app.db, "pool"), id);
  return nullptr;
}

json watermark_presets_destinations_using(AppState& app, const Args& args) {
  const auto id = args.required<std::int64_t>("id");
  return db::watermark_preset_destinations(args.state(app.db, "pool"), id);
}

} // namespace

void register_watermark_presets(CommandTable& table) {
  table.add("watermark_presets_list", watermark_presets_list);
  table.add("watermark_presets_get", watermark_presets_get);
  table.add("watermark_presets_create", watermark_presets_create);
  table.add("watermark_presets_update", watermark_presets_update);
  table.add("watermark_presets_delete", watermark_presets_delete);
  table.add("watermark_presets_destinations_using", watermark_presets_destinations_using);
}

} // namespace lumora::edits
