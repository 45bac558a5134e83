#include "commands/settings.hpp"

#include "api/client.hpp"
#include "commands/catalog/store.hpp"
#include "commands/command_table.hpp"
#include "core/text.hpp"
#include "db/derivative_store.hpp"
#include "db/settings.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "secrets/secrets.hpp"

namespace lumora {
namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// Settings naming a folder the application later writes into get the check a
// command's destination gets: the page names them too.
void check_write_folder(std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  const std::string_view chosen = trim_unicode_white_space(*value);
  if (chosen.empty()) return; // back to the default
  if (key == "field_inbox_dir") require_page_target(std::string(chosen), PageTarget::Folder);
  if (key == db::kDerivativeStoreSetting) require_store_destination(std::string(chosen));
}

} // namespace

json settings_get(AppState& app, const Args& args) {
  auto key = args.required<std::string>("key");
  auto& pool = args.state(app.db, "pool");
  if (key == api::kApiKeySecret) {
    const auto stored = secrets::secret_get(key);
    if (stored && !blank(*stored)) return true;
    // A copy an older build left in the table counts: the next request moves it.
    const auto leftover = db::settings_value_pooled(pool, key);
    return leftover && !blank(*leftover);
  }
  auto value = db::settings_value_pooled(pool, key);
  return value ? json(*value) : json(nullptr);
}

json settings_set(AppState& app, const Args& args) {
  auto key = args.required<std::string>("key");
  auto value = args.optional<std::string>("value");
  auto& pool = args.state(app.db, "pool");
  if (key == api::kApiKeySecret) {
    if (!value || blank(*value))
      secrets::secret_remove(key);
    else
      secrets::secret_set(key, *value);
    // A copy left in the table by an older build goes once the secret is stored.
    pool.with_writer([&](db::Connection& c) { db::settings_delete(c, key); });
    return nullptr;
  }
  check_write_folder(key, value);
  db::settings_set_value(pool, key, value);
  return nullptr;
}

json settings_list(AppState& app, const Args& args) {
  db::DbPool& pool = args.state(app.db, "pool");
  json out = json::array();
  for (auto& row : pool.with_reader([](db::Connection& c) { return db::settings_list(c); })) {
    if (row.key == api::kApiKeySecret) continue;
    out.push_back(json{{"key", row.key}, {"value", row.value ? json(*row.value) : json(nullptr)}});
  }
  return out;
}

void register_settings(CommandTable& table) {
  table.add("settings_get", settings_get);
  table.add("settings_set", settings_set);
  table.add("settings_list", settings_list);
}

} // namespace lumora
