#include <filesystem>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "commands/edits/edits.hpp"
#include "core/blocking_step.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/adjust/auto_tone.hpp"
#include "processing/browse_cache.hpp"
#include "processing/preview_base.hpp"
#include "processing/straighten.hpp"

namespace lumora::edits {
namespace {

namespace fs = std::filesystem;
using processing::adjust::AdjustInput;
using processing::crop::CropInput;

std::optional<CropInput> crop_arg(const Args& args) {
  if (!args.has_value("crop")) return std::nullopt;
  return records::required_record<CropInput>(args, "crop");
}

// Resolved and made on every call, so a cleared cache folder comes back.
fs::path preview_dir() {
  return browse::create_dir_logged(browse::app_cache_dir(), processing::kAdjustPreviewsDir);
}

json adjust_warm(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  blocking_step("warm task join", [&] { processing::warm_preview_base(app.preview_base, path); });
  return nullptr;
}

// The picture box the page shows the preview in: both sides or neither.
std::optional<processing::PreviewFit> fit_arg(const Args& args) {
  const auto width = args.optional<std::uint32_t>("fitWidth");
  const auto height = args.optional<std::uint32_t>("fitHeight");
  if (!width && !height) return std::nullopt;
  if (!width) throw args.missing_arg("fitWidth");
  if (!height) throw args.missing_arg("fitHeight");
  if (*width == 0) throw args.invalid_arg("fitWidth", "the box needs at least one pixel");
  if (*height == 0) throw args.invalid_arg("fitHeight", "the box needs at least one pixel");
  return processing::PreviewFit{*width, *height};
}

json adjust_preview(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  const auto adjust = records::required_record<AdjustInput>(args, "adjust");
  const auto crop = crop_arg(args);
  const auto fit = fit_arg(args);
  const fs::path dir = preview_dir();
  return blocking_step("preview task join", [&] {
    auto answer = processing::render_adjust_preview(app.preview_base, dir, path, adjust, crop, fit);
    json out = json::object();
    out["path"] = answer.file.native();
    out["histogram"] = processing::adjust::to_json(answer.histogram);
    return out;
  });
}

json adjust_before(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  const auto crop = crop_arg(args);
  const fs::path dir = preview_dir();
  return blocking_step("before task join", [&] {
    return json(processing::render_before_frame(app.preview_base, dir, path, crop).native());
  });
}

json adjust_histogram(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  const auto crop = crop_arg(args);
  return blocking_step("histogram task join", [&] {
    return processing::adjust::to_json(processing::preview_histogram(app.preview_base, path, crop));
  });
}

json adjust_auto(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  return blocking_step("auto-tone task join", [&] {
    imaging::DecodedImage image = processing::preview_base_uncropped(app.preview_base, path);
    return processing::adjust::to_json(
        processing::adjust::auto_tone(imaging::to_rgb8_over_white(std::move(image))));
  });
}

// A point outside 0..1, or not a number at all, is outside the photo.
float fraction_arg(const Args& args, std::string_view key) {
  const json& value = args.value();
  const auto it = value.is_object() ? value.find(key) : value.end();
  if (!value.is_object() || it == value.end() || !it->is_number())
    throw CommandError("click landed outside the photo");
  const double v = it->get<double>();
  if (!(v >= 0 && v <= 1)) throw CommandError("click landed outside the photo");
  return static_cast<float>(v);
}

json adjust_sample_wb(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  const float x = fraction_arg(args, "x");
  const float y = fraction_arg(args, "y");
  const auto crop = crop_arg(args);
  return blocking_step("sample task join", [&] {
    auto hit =
        processing::preview_base_get(app.preview_base, path, crop, processing::crop_key_of(crop));
    const auto balance = processing::adjust::white_balance_at(
        imaging::to_rgb8_over_white(std::move(hit.base.image)), x, y);
    json out = json::object();
    out["temp"] = json_float(balance.temp);
    out["tint"] = json_float(balance.tint);
    return out;
  });
}

json crop_auto_straighten(AppState&, const Args& args) {
  const auto path = args.required<std::string>("filePath");
  require_page_path(path, PageUse::Photo);
  return blocking_step("straighten task join", [&]() -> json {
    const auto tilt = processing::straighten_photo(path);
    return tilt ? json_float(*tilt) : json(nullptr);
  });
}

} // namespace

void register_edit_previews(CommandTable& table) {
  table.add("adjust_warm", adjust_warm);
  table.add("adjust_preview", adjust_preview);
  table.add("adjust_before", adjust_before);
  table.add("adjust_histogram", adjust_histogram);
  table.add("adjust_auto", adjust_auto);
  table.add("adjust_sample_wb", adjust_sample_wb);
  table.add("crop_auto_straighten", crop_auto_straighten);
}

} // namespace lumora::edits
