#pragma once
// The stored crop and adjustments a transfer bakes into a photo's copy.
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"

namespace lumora::processing {

struct StoredEdits {
  std::optional<crop::CropRecord> crop;
  std::optional<adjust::AdjustRecord> adjust;
};

// The photo's rows as stored (exact path text), neutral ones included; a
// failed lookup counts as no edit. Until the edit tables have their readers
// this answers no edits, so copies are never held back by a render that
// cannot be made yet.
StoredEdits stored_edits_for(db::DbPool& pool, const std::string& path);

} // namespace lumora::processing
