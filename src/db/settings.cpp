/*
 * Reads and writes rows of the settings table and turns their text into JSON or a switch. The
 * forms that take a Connection run the SQL; those that take a DbPool borrow a reader or the writer
 * and pass on to them, so code that already holds a connection calls the former. The
 * setting_switch rules work on a value already read and touch no database.
 */
#include "db/settings.hpp"

#include <cstdlib>

#include "core/args.hpp"
#include "db/query.hpp"

namespace lumora::db {
namespace {

constexpr std::string_view kGet = "SELECT value FROM settings WHERE key = ?1";
constexpr std::string_view kSet = "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// Exact, case-sensitive match: "True" is not "true". An absent value matches no word, which makes
// it off under only_true and on under the "unless" rules.
bool is(const std::optional<std::string>& v, std::string_view word) { return v && *v == word; }

} // namespace

std::optional<std::string> settings_get_value(Connection& conn, std::string_view key) {
  auto row = query_one(conn, kGet, {key},
                       [](const Row& r) { return r.get<std::optional<std::string>>(0); });
  // Absence has two levels here: the outer one is a missing row, the inner one a NULL value. Both
  // leave as nothing.
  if (!row) return std::nullopt;
  return *row;
}

void settings_set_value(Connection& conn, std::string_view key,
                        const std::optional<std::string>& value) {
  execute(conn, kSet, {key, value});
}

// Removes the row, whereas storing an absent value keeps it with NULL, so settings_list still
// returns it.
void settings_delete(Connection& conn, std::string_view key) {
  execute(conn, "DELETE FROM settings WHERE key = ?1", {key});
}

std::vector<SettingRow> settings_list(Connection& conn) {
  return query_list(conn, "SELECT key, value FROM settings ORDER BY key", {}, [](const Row& r) {
    return SettingRow{r.get<std::string>(0), r.get<std::optional<std::string>>(1)};
  });
}

std::optional<std::string> settings_value_pooled(DbPool& pool, std::string_view key) {
  return pool.with_reader([&](Connection& c) { return settings_get_value(c, key); });
}

nlohmann::json settings_json_or(DbPool& pool, std::string_view key, nlohmann::json fallback) {
  const auto text = settings_value_pooled(pool, key);
  if (!text) return fallback;
  // The page writes these texts; a tree too deep to copy or print on a
  // worker's stack is as useless as one that does not parse.
  if (json_nesting_depth(*text, kMaxArgsDepth + 1) > kMaxArgsDepth) return fallback;
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // Empty text does not parse and gives the fallback, but the stored text "null" does parse and
  // comes back as JSON null.
  if (parsed.is_discarded()) return fallback;
  return parsed;
}

std::optional<std::string> settings_get_value(DbPool& pool, std::string_view key) {
  return pool.with_writer([&](Connection& c) { return settings_get_value(c, key); });
}

void settings_set_value(DbPool& pool, std::string_view key,
                        const std::optional<std::string>& value) {
  pool.with_writer([&](Connection& c) { settings_set_value(c, key, value); });
}

namespace setting_switch {

bool only_true(const std::optional<std::string>& v) { return is(v, "true"); }

bool true_1_or_on(const std::optional<std::string>& v) {
  return is(v, "true") || is(v, "1") || is(v, "on");
}

bool on_unless_false_0_off(const std::optional<std::string>& v) {
  return !(is(v, "false") || is(v, "0") || is(v, "off"));
}

// "off" is not a word of this rule, so it reads as on.
bool on_unless_false_0(const std::optional<std::string>& v) {
  return !(is(v, "false") || is(v, "0"));
}

bool on_unless_false(const std::optional<std::string>& v) { return !is(v, "false"); }

bool on_unless_0(const std::optional<std::string>& v) { return !is(v, "0"); }

bool auto_approve_enabled(const std::optional<std::string>& v,
                          const std::optional<std::string>& auto_stamp_threshold) {
  if (is(v, "true") || is(v, "1")) return true;
  if (is(v, "false") || is(v, "0")) return false;
  if (auto_stamp_threshold && !auto_stamp_threshold->empty()) {
    const char* text = auto_stamp_threshold->c_str();
    char* end = nullptr;
    double t = std::strtod(text, &end);
    // The threshold counts only when strtod consumes the whole text: "1.5" turns approval off,
    // while "1.0" and "1.5x" leave it on.
    if (end != text && *end == '\0' && t > 1.0) return false;
  }
  return true;
}

} // namespace setting_switch

} // namespace lumora::db
