#pragma once
// The stored crop and adjustments that delivery copies bake into a photo.
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"

namespace lumora::processing {

// The photo's row as stored (exact path text), neutral ones included; none
// without a row, and none when the lookup fails (a copy is then made without
// that edit rather than not at all).
std::optional<crop::CropRecord> crop_for_path(db::DbPool& pool, const std::string& path);
std::optional<adjust::AdjustRecord> adjustments_for_path(db::DbPool& pool, const std::string& path);

} // namespace lumora::processing
