/*
 * Turns a page's edit, which arrives as JSON, into a cat_assets column value and queues the same
 * edit in cat_pending_edits. A caller first finds the field by its id, then passes it with the
 * edit to cat_save_edit, which converts the value and stores the base file times beside it.
 * meta_mtime and base_mtime go through one pair of functions for reading and writing file times,
 * so both columns keep the same forms. Queued rows are listed, counted by status and discarded
 * here too.
 */
#include "db/catalog_edits.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;
using std::string_view;

namespace {

// The only source of the column an edit updates: never the page's text.
constexpr std::array<EditableField, 15> kEditableFields = {{
    {"description", "caption", EditConversion::Text},
    {"headline", "headline", EditConversion::Text},
    {"title_object_name", "title", EditConversion::Text},
    {"event", "event", EditConversion::Text},
    {"city", "city", EditConversion::Text},
    {"state", "state", EditConversion::Text},
    {"sublocation", "location", EditConversion::Text},
    {"creator", "creator", EditConversion::Text},
    {"iptc_category", "category", EditConversion::Text},
    {"supp_categories", "supp_categories", EditConversion::List},
    {"keywords", "keywords", EditConversion::List},
    {"persons", "people", EditConversion::List},
    {"personality", "personality", EditConversion::List},
    {"rating", "rating", EditConversion::Rating},
    {"color_label", "color_label", EditConversion::ColorLabel},
}};

void add_trimmed(std::vector<string>& out, string_view item) {
  const string_view trimmed = trim_unicode_white_space(item);
  if (!trimmed.empty()) out.emplace_back(trimmed);
}

// Whole numbers from 1 up to the int64 maximum pass through; anything else becomes 0. So 4 gives
// 4, while 0, -2, 3.5, "4" and null all give 0.
Value rating_value(const json& value) {
  // The unsigned case comes first because is_number_integer is true for unsigned numbers as well.
  // Read as int64, a number past the int64 maximum would change its value, so it is compared while
  // still unsigned.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u >= 1 && u <= static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(u);
  } else if (value.is_number_integer()) {
    const auto i = value.get<int64_t>();
    if (i >= 1) return i;
  }
  return int64_t{0}; // the column's unrated
}

} // namespace

// The match is exact, case included. The pointer leads into the constant table, so it stays valid
// for the whole run and nobody frees it.
const EditableField* find_editable_field(string_view field_id) {
  const auto it = std::find_if(kEditableFields.begin(), kEditableFields.end(),
                               [&](const EditableField& f) { return f.field_id == field_id; });
  return it == kEditableFields.end() ? nullptr : &*it;
}

// Commas inside a string are kept: "Paris, France" stays one text here, where edit_value_list
// would make two items of it.
optional<string> edit_value_text(const json& value) {
  if (value.is_string()) {
    const string_view trimmed = trim_unicode_white_space(value.get_ref<const string&>());
    if (trimmed.empty()) return std::nullopt;
    return string(trimmed);
  }
  if (!value.is_array()) return std::nullopt;
  std::vector<string> items;
  for (const json& item : value)
    if (item.is_string()) add_trimmed(items, item.get_ref<const string&>());
  if (items.empty()) return std::nullopt;
  string out;
  for (const string& item : items) {
    // The items are never blank, so out is empty only before the first one and the separator lands
    // strictly between items.
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// Only a plain string is split: "a, b,,c" gives a, b and c, while the array ["Smith, Anna"] keeps
// its one item. Order and duplicates are kept.
std::vector<string> edit_value_list(const json& value) {
  std::vector<string> out;
  if (value.is_string()) {
    const string& text = value.get_ref<const string&>();
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      // Without a further comma the count is huge and substr stops at the end of the text. After a
      // trailing comma start equals the size, which substr accepts, and the empty piece is
      // dropped.
      add_trimmed(out, string_view(text).substr(start, comma - start));
      // This must come before the step to comma + 1, as npos + 1 wraps to 0 and the loop would
      // start over.
      if (comma == string::npos) break;
      start = comma + 1;
    }
  } else if (value.is_array()) {
    for (const json& item : value)
      if (item.is_string()) add_trimmed(out, item.get_ref<const string&>());
  }
  return out;
}

// An edit that comes out blank clears a text, list or colour column to null; a rating is cleared
// to 0 instead.
Value edit_column_value(const EditableField& field, const json& value) {
  switch (field.conversion) {
  case EditConversion::Text: {
    auto text = edit_value_text(value);
    if (!text) return nullptr;
    return std::move(*text);
  }
  case EditConversion::List: {
    const std::vector<string> items = edit_value_list(value);
    if (items.empty()) return nullptr;
    // A list is stored as the text of a JSON array: "a, b" becomes ["a","b"].
    return json(items).dump();
  }
  case EditConversion::Rating: return rating_value(value);
  case EditConversion::ColorLabel:
    // Stored as sent: the colour names are the page's business.
    if (value.is_string() && !value.get_ref<const string&>().empty()) return value.get<string>();
    return nullptr;
  }
  // Reached only by a conversion outside the enumerators, since each case above returns.
  return nullptr;
}

bool stored_time_matches(int64_t stored, int64_t file_ns) {
  // A value this large is in nanoseconds and has to match exactly.
  if (stored >= kNanosecondTimesFrom) return stored == file_ns;
  // Whole seconds ignore the file's fraction: stored 1700000000 matches 1700000000999999999.
  // Division rounds toward zero, so without the sign test a file half a second before 1970 would
  // match a stored 0.
  return file_ns >= 0 && stored == file_ns / 1'000'000'000;
}

FileTimes file_times_of(const Row& row, int column) {
  FileTimes out;
  if (row.is_integer(column)) {
    out.source = row.get<int64_t>(column);
    return out;
  }
  if (row.is_blob(column)) return out;
  const optional<string_view> text = row.text_view(column);
  if (!text) return out;
  // With exceptions turned off, malformed text gives a discarded value, which is no object and so
  // reads as empty.
  const json j = json::parse(*text, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& [key, value] : j.items()) {
    int64_t id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // The whole key must be a number: "12" is taken, "12x" and "" are not. A bad entry is skipped
    // alone and the others still count.
    if (ec != std::errc() || end != key.data() + key.size()) continue;
    // The size is tested before the elements, because indexing a const array past its end is
    // undefined.
    if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() ||
        !value[1].is_number_integer())
      continue;
    out.copies[id] = CopyTime{value[0].get<int64_t>(), value[1].get<int64_t>()};
  }
  return out;
}

Value file_times_value(const FileTimes& times) {
  // Copies take precedence: a source held beside them is not written.
  if (times.copies.empty()) {
    if (times.source) return *times.source;
    return nullptr;
  }
  json j = json::object();
  for (const auto& [id, t] : times.copies)
    j[std::to_string(id)] = json::array({t.file, t.metadata});
  return j.dump();
}

FileTimes cat_asset_meta_mtime(Connection& conn, int64_t asset_id) {
  return query_row(conn, "SELECT meta_mtime FROM cat_assets WHERE id = ?1", {asset_id},
                   [](const Row& r) { return file_times_of(r, 0); });
}

void cat_asset_copy_times_set(Connection& conn, int64_t asset_id,
                              const std::map<int64_t, CopyTime>& copies) {
  // Leaving before the read matters: going on with no copies would replace a bare source time with
  // null.
  if (copies.empty()) return;
  const auto stored = query_list(conn, "SELECT meta_mtime FROM cat_assets WHERE id = ?1",
                                 {asset_id}, [](const Row& r) { return file_times_of(r, 0); });
  // An asset that is not catalogued is passed over silently, whereas cat_asset_meta_mtime raises
  // an error for it.
  if (stored.empty()) return;
  FileTimes times;
  // The merge starts from the stored copies: {12, 15} stored and {12} given rewrites 12 and leaves
  // 15 as it was.
  times.copies = stored.front().copies;
  for (const auto& [id, t] : copies)
    times.copies[id] = t;
  execute(conn, "UPDATE cat_assets SET meta_mtime = ?1 WHERE id = ?2",
          {file_times_value(times), asset_id});
}

// field picks the column and edit.field_id the queue row, and nothing here compares them, so the
// caller must pass the field found for that very id. The column name is pasted into the SQL, as a
// name cannot be a bound parameter; field must therefore come from find_editable_field.
void cat_save_edit(Connection& conn, int64_t asset_id, const EditableField& field,
                   const EditInput& edit, const FileTimes& base_mtime) {
  execute(conn,
          fmt::format("UPDATE cat_assets SET {} = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                      field.column),
          {edit_column_value(field, edit.value), asset_id});
  // The queue keeps the page's JSON, not the converted column value. On a conflict the row keeps
  // its id but gets a new created_at, which moves it to the front of cat_pending_list.
  execute(conn,
          "INSERT INTO cat_pending_edits (asset_id, field_id, label, tag, value, is_list, "
          "base_mtime, status, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'waiting', NULL) "
          "ON CONFLICT(asset_id, field_id) DO UPDATE SET value = excluded.value, "
          "tag = excluded.tag, label = excluded.label, is_list = excluded.is_list, "
          "base_mtime = excluded.base_mtime, status = 'waiting', error = NULL, "
          "created_at = CURRENT_TIMESTAMP",
          {asset_id, edit.field_id, edit.label, edit.tag, edit.value.dump(), edit.is_list,
           file_times_value(base_mtime)});
}

// Every status counts, conflicts and failures included; an asset without edits gives 0.
int64_t cat_pending_count_of_asset(Connection& conn, int64_t asset_id) {
  return query_scalar<int64_t>(conn, "SELECT COUNT(*) FROM cat_pending_edits WHERE asset_id = ?1",
                               {asset_id});
}

json to_json(const PendingEdit& e) {
  json j = json::object();
  j["id"] = e.id;
  j["asset_id"] = e.asset_id;
  j["filename"] = json_text(e.filename);
  j["field_id"] = json_text(e.field_id);
  j["label"] = json_text(e.label);
  j["value"] = json_text(e.value);
  j["status"] = json_text(e.status);
  j["error"] = json_value(e.error);
  j["source"] = json_text(e.source);
  j["created_at"] = json_text(e.created_at);
  return j;
}

std::vector<PendingEdit> cat_pending_list(Connection& conn) {
  return query_list(
      conn,
      "SELECT e.id, e.asset_id, COALESCE((SELECT filename FROM cat_file_instances i WHERE "
      "i.asset_id = e.asset_id ORDER BY CASE i.role WHEN 'raw' THEN 0 WHEN 'original' THEN 1 "
      "ELSE 2 END, i.id LIMIT 1), '') AS filename, e.field_id, e.label, e.value, e.status, "
      "e.error, e.source, e.created_at FROM cat_pending_edits e "
      "ORDER BY e.created_at DESC, e.id DESC",
      {}, [](const Row& r) {
        // The members are filled by position, so the SELECT list must keep the declaration order
        // of PendingEdit. COALESCE in the query keeps filename from being null for an asset
        // without copies.
        return PendingEdit{r.get<int64_t>(0), r.get<int64_t>(1),          r.get<string>(2),
                           r.get<string>(3),  r.get<string>(4),           r.get<string>(5),
                           r.get<string>(6),  r.get<optional<string>>(7), r.get<string>(8),
                           r.get<string>(9)};
      });
}

json to_json(const PendingCounts& c) {
  json j = json::object();
  j["waiting"] = c.waiting;
  j["conflicts"] = c.conflicts;
  j["failed"] = c.failed;
  return j;
}

// In SQLite a comparison is 1 or 0, so SUM counts the rows that pass: waiting, approved and failed
// give 2, 0 and 1. SUM over an empty table is null, hence COALESCE.
PendingCounts cat_pending_counts(Connection& conn) {
  return query_row(conn,
                   "SELECT COALESCE(SUM(status IN ('waiting', 'approved')), 0), "
                   "COALESCE(SUM(status = 'conflict'), 0), COALESCE(SUM(status = 'failed'), 0) "
                   "FROM cat_pending_edits",
                   {}, [](const Row& r) {
                     return PendingCounts{r.get<int64_t>(0), r.get<int64_t>(1), r.get<int64_t>(2)};
                   });
}

// 1200 ids go out as batches of 500, 500 and 200. An id given twice still counts once, because its
// row is gone after the first match.
int64_t cat_discard_edits(Connection& conn, const std::vector<int64_t>& ids) {
  int64_t deleted = 0;
  for (std::size_t start = 0; start < ids.size(); start += kEditIdBatch) {
    const std::size_t n = std::min(kEditIdBatch, ids.size() - start);
    // Built anew for each batch, so the bound values match that batch's placeholders.
    Params params;
    for (std::size_t i = start; i < start + n; ++i)
      params.add(ids[i]);
    execute(conn, fmt::format("DELETE FROM cat_pending_edits WHERE id IN ({})", placeholders(n)),
            params);
    // Read before the next statement runs, since the count belongs to the latest one.
    deleted += conn.changes();
  }
  return deleted;
}

} // namespace lumora::db
