#include "db/photo_index.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {
namespace {

constexpr std::string_view kIndexColumns =
    "file_path, mtime, file_size, capture_at, persons_lc, keywords_lc, title_lc, headline_lc, "
    "description_lc, persons, keywords, title, headline, description, preserved_name_lc, "
    "indexed_at";

constexpr std::string_view kIndexValues =
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, CURRENT_TIMESTAMP)";

Params index_params(const IndexValues& v) {
  Params p{v.file_path, v.mtime, v.file_size, v.capture_at};
  for (const auto& t : v.texts_lc)
    p.add(t);
  for (const auto& t : v.texts)
    p.add(t);
  p.add(v.preserved_name_lc);
  return p;
}

} // namespace

IndexRow IndexRow::from_row(const Row& r) {
  IndexRow v;
  v.file_path = r.get<std::string>(0);
  v.mtime = r.get<std::int64_t>(1);
  v.file_size = r.get<std::int64_t>(2);
  v.capture_at = r.get<std::optional<std::int64_t>>(3);
  for (int i = 0; i < 5; ++i)
    v.texts[static_cast<std::size_t>(i)] = r.get<std::optional<std::string>>(4 + i);
  return v;
}

std::string index_file_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return lossy_utf8(path);
  return lossy_utf8(name);
}

json to_json(const IndexRow& v) {
  json j = json::object();
  j["file_path"] = json_value(v.file_path);
  j["file_name"] = index_file_name(v.file_path);
  j["mtime"] = json_value(v.mtime);
  j["file_size"] = json_value(v.file_size);
  j["capture_at"] = json_value(v.capture_at);
  for (std::size_t i = 0; i < kIndexTextColumns.size(); ++i)
    j[std::string(kIndexTextColumns[i])] = json_value(v.texts[i]);
  return j;
}

IndexRow IndexValues::row() const { return {file_path, mtime, file_size, capture_at, texts}; }

void photo_index_upsert(Connection& conn, const IndexValues& v) {
  static const std::string sql = fmt::format(
      "INSERT INTO photo_index ({}) {} ON CONFLICT(file_path) DO UPDATE SET mtime = "
      "excluded.mtime, file_size = excluded.file_size, capture_at = excluded.capture_at, "
      "persons_lc = excluded.persons_lc, keywords_lc = excluded.keywords_lc, title_lc = "
      "excluded.title_lc, headline_lc = excluded.headline_lc, description_lc = "
      "excluded.description_lc, persons = excluded.persons, keywords = excluded.keywords, title = "
      "excluded.title, headline = excluded.headline, description = excluded.description, "
      "preserved_name_lc = excluded.preserved_name_lc, indexed_at = CURRENT_TIMESTAMP",
      kIndexColumns, kIndexValues);
  execute(conn, sql, index_params(v));
}

bool photo_index_insert_or_ignore(Connection& conn, const IndexValues& v) {
  static const std::string sql =
      fmt::format("INSERT OR IGNORE INTO photo_index ({}) {}", kIndexColumns, kIndexValues);
  execute(conn, sql, index_params(v));
  return conn.changes() > 0;
}

std::optional<IndexRow> photo_index_row(Connection& conn, const std::string& file_path) {
  return query_one(conn,
                   fmt::format("SELECT {} FROM photo_index WHERE file_path = ?1", kIndexRowColumns),
                   {file_path}, IndexRow::from_row);
}

PreservedNameRow PreservedNameRow::from_row(const Row& r) {
  return {r.get<std::string>(0), r.get<std::optional<std::string>>(1),
          r.get<std::optional<std::int64_t>>(2)};
}

json to_json(const PreservedNameRow& v) {
  json j = json::object();
  j["file_path"] = json_value(v.file_path);
  j["preserved_name_lc"] = json_value(v.preserved_name_lc);
  j["capture_at"] = json_value(v.capture_at);
  return j;
}

std::int64_t photo_index_set_preserved_names(Connection& conn,
                                             const std::vector<PreservedNameRow>& rows) {
  if (rows.empty()) return 0;
  return transaction(conn, [&] {
    Statement update =
        conn.prepare("UPDATE photo_index SET preserved_name_lc = ?2 WHERE file_path = ?1");
    std::int64_t changed = 0;
    for (const auto& r : rows) {
      execute(update, {r.file_path, r.preserved_name_lc.value_or("")});
      changed += conn.changes();
    }
    return changed;
  });
}

std::vector<PreservedNameRow> photo_index_preserved_names(Connection& conn, std::string folder,
                                                          bool recursive) {
  while (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  const std::string prefix = folder + "/";
  // Up to folder + "0" ("/" + 1), byte-wise: a bound at U+10FFFF would leave
  // out names whose bytes are not UTF-8 (0xF5 to 0xFF).
  auto rows = query_list(conn,
                         "SELECT file_path, preserved_name_lc, capture_at FROM photo_index "
                         "WHERE file_path >= ?1 AND file_path < ?2",
                         {prefix, folder + "0"}, PreservedNameRow::from_row);
  std::erase_if(rows, [&](const PreservedNameRow& r) {
    if (r.file_path.size() <= prefix.size() || !r.file_path.starts_with(prefix)) return true;
    return !recursive && r.file_path.find('/', prefix.size()) != std::string::npos;
  });
  return rows;
}

} // namespace lumora::db
