#pragma once
// The settings table: one key/value row per setting, values always text. A
// missing row and a NULL value both mean "not set"; each reader brings its own
// default and its own reading of the text, so booleans are read through the
// named rule that belongs to the key, never one rule for all.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

struct SettingRow {
  std::string key;
  std::optional<std::string> value;
};

// "SELECT value FROM settings WHERE key = ?1"; no row or NULL gives nothing.
std::optional<std::string> settings_get_value(Connection& conn, std::string_view key);
// The upsert; an absent value stores NULL.
void settings_set_value(Connection& conn, std::string_view key,
                        const std::optional<std::string>& value);
void settings_delete(Connection& conn, std::string_view key);
// Every row, ORDER BY key (binary collation).
std::vector<SettingRow> settings_list(Connection& conn);

// On a read-only connection of the pool (first free one, else the first).
std::optional<std::string> settings_value_pooled(DbPool& pool, std::string_view key);
// The setting parsed as JSON (objects sorted by key), read as settings_value_pooled
// does; fallback when it is absent or not valid JSON. Database errors still throw.
nlohmann::json settings_json_or(DbPool& pool, std::string_view key, nlohmann::json fallback);
// On the writer connection, holding its lock for the statement.
std::optional<std::string> settings_get_value(DbPool& pool, std::string_view key);
void settings_set_value(DbPool& pool, std::string_view key,
                        const std::optional<std::string>& value);

// How a key's text reads as a switch. Each key's contract names one of these.
namespace setting_switch {
// On only for exactly "true" (catalog_sync_enabled).
bool only_true(const std::optional<std::string>& v);
// On only for "true", "1" or "on" (ingest_auto_on_insert).
bool true_1_or_on(const std::optional<std::string>& v);
// On unless "false", "0" or "off" (voice_memo_transcribe, blur_auto_after_ingest,
// references_v2_enabled, field_send_passwords).
bool on_unless_false_0_off(const std::optional<std::string>& v);
// On unless "false" or "0" (review_auto_advance, preview_auto_advance_on_rate).
bool on_unless_false_0(const std::optional<std::string>& v);
// On unless "false" (ingest_apply_xmp_default).
bool on_unless_false(const std::optional<std::string>& v);
// On unless "0" (catalog_auto_sync, catalog_saved_searches_open).
bool on_unless_0(const std::optional<std::string>& v);
// auto_approve_enabled: "true"/"1" on, "false"/"0" off; anything else (none
// included) is on unless auto_stamp_threshold reads as a number above 1.
bool auto_approve_enabled(const std::optional<std::string>& v,
                          const std::optional<std::string>& auto_stamp_threshold);
} // namespace setting_switch

} // namespace lumora::db
