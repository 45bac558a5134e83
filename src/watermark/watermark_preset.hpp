#pragma once
// Stored watermark presets turned into the mark a delivery draws.
#include <cstdint>
#include <optional>

#include "db/delivery.hpp"
#include "db/pool.hpp"
#include "watermark/watermark.hpp"

namespace lumora::watermark {

// The preset's fields as stored; whether its image exists is the renderer's concern.
WatermarkSpec watermark_spec_from_preset(const db::WatermarkPreset& preset);

// None without an id or when the preset no longer exists; a database failure
// throws.
std::optional<WatermarkSpec> watermark_preset_for_destination(db::DbPool& pool,
                                                              std::optional<std::int64_t> id);

} // namespace lumora::watermark
