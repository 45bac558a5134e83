#include "commands/field_sync/inbox.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "processing/catalog/ingest.hpp"

namespace lumora::field_sync {

std::filesystem::path field_inbox_dir(db::DbPool& pool) {
  if (auto value = db::settings_value_pooled(pool, "field_inbox_dir")) {
    std::string_view chosen = trim_unicode_white_space(*value);
    if (!chosen.empty()) return std::filesystem::path(std::string(chosen));
  }
  // Without HOME the account's home folder, never a folder relative to
  // wherever the application happened to be started.
  auto home = platform::home_folder();
  if (!home)
    throw CommandError(
        "No home folder is known for the field inbox — choose the inbox folder in the pairing "
        "panel");
  return *home / "Pictures" / "Lumora Field";
}

void log_field_inbox_catalog(AppState& app, const std::string& root) {
  try {
    const auto result = processing::catalog::catalog_ingest_guarded(app, root);
    log::info(kLogTarget, "field inbox: cataloged {}: {} new, {} existing", lossy_utf8(root),
              result.new_assets, result.existing_assets);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "field inbox: catalog of {} failed: {}", lossy_utf8(root), e.what());
  }
}

} // namespace lumora::field_sync
