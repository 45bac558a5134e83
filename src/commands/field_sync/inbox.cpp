#include "commands/field_sync/inbox.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"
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
    if (!chosen.empty()) {
      // A relative folder would land wherever the application was started,
      // and move with it.
      std::filesystem::path folder{std::string(chosen)};
      if (!folder.is_absolute())
        throw CommandError(fmt::format("The field inbox folder \"{}\" is not a full path — choose "
                                       "the inbox folder in the pairing panel",
                                       lossy_utf8(std::string(chosen))));
      return folder;
    }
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

void log_field_inbox_catalog(AppState& app, const std::string& root,
                             const std::optional<std::string>& phone) {
  processing::catalog::IngestResult result;
  try {
    result = processing::catalog::catalog_ingest_guarded(app, root);
    log::info(kLogTarget, "field inbox: cataloged {}: {} new, {} existing", lossy_utf8(root),
              result.new_assets, result.existing_assets);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "field inbox: catalog of {} failed: {}", lossy_utf8(root), e.what());
    return;
  }
  // The open Catalog page polls only for drives coming and going; without this
  // it would show the old counts until the user leaves it.
  app.emit(kInboxCatalogedEvent, json{{"root", lossy_utf8(root)},
                                      {"new_assets", result.new_assets},
                                      {"existing_assets", result.existing_assets},
                                      {"phone", phone ? json(*phone) : json(nullptr)}});
}

std::optional<std::string> phone_display_name(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string text = lossy_utf8(*header);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  std::string_view name = trim_unicode_white_space(text);
  constexpr std::size_t kMaxName = 64;
  if (name.size() > kMaxName) {
    std::size_t cut = kMaxName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      --cut;
    name = trim_unicode_white_space(name.substr(0, cut));
  }
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

} // namespace lumora::field_sync
