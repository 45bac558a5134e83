/*
 * Chooses the folder for derivatives anew on each call: a setting with visible text wins, and only
 * without one is the platform's data folder asked for, so a missing data folder is an error only
 * then.
 */
#include "db/derivative_store.hpp"

#include <exception>
#include <string>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/settings.hpp"
#include "platform/paths.hpp"

namespace lumora::db {

std::optional<std::filesystem::path> default_derivative_store_dir() {
  auto data = platform::data_dir();
  if (!data) return std::nullopt;
  return *data / kDefaultDerivativeStoreName;
}

std::filesystem::path derivative_store_dir(DbPool& pool) {
  std::optional<std::string> configured;
  try {
    configured = settings_value_pooled(pool, kDerivativeStoreSetting);
  } catch (const std::exception&) {
    configured.reset(); // an unreadable setting is an absent one
  }
  // Trimming serves the blank test alone; the path is built from the untrimmed text.
  if (configured && !trim_ascii_white_space(*configured).empty())
    return std::filesystem::path(*configured);
  if (auto dir = default_derivative_store_dir()) return *dir;
  throw CommandError("resolving app data dir");
}

} // namespace lumora::db
