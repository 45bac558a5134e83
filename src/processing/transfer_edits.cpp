#include "processing/transfer_edits.hpp"

#include <exception>

#include "db/photo_edits.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {
constexpr std::string_view kTarget = "lumora_local_lib::processing::transfer";
}

std::optional<crop::CropRecord> crop_for_path(db::DbPool& pool, const std::string& path) {
  try {
    return pool.with_reader([&](db::Connection& c) { return db::crop_get(c, path); });
  } catch (const std::exception& e) {
    log::debug(kTarget, "crop lookup for {} failed: {}", path, e.what());
    return std::nullopt;
  }
}

std::optional<adjust::AdjustRecord> adjustments_for_path(db::DbPool& pool,
                                                         const std::string& path) {
  try {
    return pool.with_reader([&](db::Connection& c) { return db::adjustments_get(c, path); });
  } catch (const std::exception& e) {
    log::debug(kTarget, "adjustment lookup for {} failed: {}", path, e.what());
    return std::nullopt;
  }
}

} // namespace lumora::processing
