#include <charconv>
#include <optional>
#include <string>

#include "commands/field_sync/exports.hpp"
#include "core/text.hpp"
#include "db/settings.hpp"
#include "db/shotmark_sets.hpp"

namespace lumora::field_sync {
namespace {

using sorted = nlohmann::json;

// The default set id as the metadata screens store it: white space around it,
// an optional sign, decimal digits; only 1 and above name a set.
std::optional<std::int64_t> default_set_id(std::string_view stored) {
  std::string_view text = trim_unicode_white_space(stored);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 1) return std::nullopt;
  return v;
}

} // namespace

nlohmann::json export_field_templates(db::DbPool& pool) {
  sorted out{{"v", 1}};
  out["templates"] = db::settings_json_or(pool, "metadata_templates", sorted::object());
  const auto active = db::settings_value_pooled(pool, "metadata_active_template");
  out["active"] = active ? sorted(*active) : sorted(nullptr);
  out["token_favorites"] = db::settings_json_or(pool, "token_favorites", sorted::array());

  sorted sets = sorted::array();
  for (const db::ShotmarkSet& s : db::load_shotmark_sets(pool)) {
    sorted rows = sorted::array();
    for (const db::ShotmarkSetRow& r : db::load_shotmark_set_rows(pool, s.id))
      rows.push_back(sorted{{"key_index", r.key_index},
                            {"match_value", r.match_value},
                            {"col_b", r.col_b.value_or("")},
                            {"col_c", r.col_c.value_or("")},
                            {"col_d", r.col_d.value_or("")},
                            {"col_e", r.col_e.value_or("")},
                            {"col_f", r.col_f.value_or("")}});
    sets.push_back(sorted{{"id", s.id},
                          {"name", s.name},
                          {"column_labels_json", s.column_labels_json},
                          {"match_keys_json", s.match_keys_json},
                          {"rows", std::move(rows)}});
  }
  out["shotmark_sets"] = std::move(sets);

  const auto stored_default = db::settings_value_pooled(pool, "iptc_default_shotmark");
  const auto id = stored_default ? default_set_id(*stored_default) : std::nullopt;
  out["shotmark_default"] = id ? sorted(*id) : sorted(nullptr);
  return out;
}

} // namespace lumora::field_sync
