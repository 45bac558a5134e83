/*
 * Reads a stored preset by id and copies it into the spec the renderer takes. No id and a deleted
 * preset both give none, so only the caller's id tells them apart.
 */
#include "watermark/watermark_preset.hpp"

namespace lumora::watermark {

WatermarkSpec watermark_spec_from_preset(const db::WatermarkPreset& preset) {
  return WatermarkSpec{preset.image_path, preset.position, preset.opacity, preset.scale_pct};
}

std::optional<WatermarkSpec> watermark_preset_for_destination(db::DbPool& pool,
                                                              std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  const std::optional<db::WatermarkPreset> preset = db::watermark_preset_by_id(pool, *id);
  if (!preset) return std::nullopt;
  return watermark_spec_from_preset(*preset);
}

} // namespace lumora::watermark
