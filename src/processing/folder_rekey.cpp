#include "processing/folder_rekey.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "core/json.hpp"
#include "db/query.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::folder_rekey";

// Characters (Unicode scalar values) of UTF-8 text, as SQLite's substr counts.
std::int64_t char_count(std::string_view text) {
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

bool strictly_under(std::string_view value, std::string_view folder) {
  return value.size() > folder.size() && value.starts_with(folder) && value[folder.size()] == '/';
}

// The folder and the half-open range [P/, P0) of everything below it: "0"
// follows "/" in byte order, so the range is exactly the texts starting "P/".
struct FolderPrefix {
  std::string folder;
  std::string low;
  std::string high;
  std::int64_t substr_start;
  explicit FolderPrefix(const std::string& p)
      : folder(p), low(p + "/"), high(p + "0"), substr_start(char_count(p) + 1) {}
};

// A leaf that JSON text holds byte for byte, so a row without it cannot name
// a file of the folder and need not be parsed.
bool plain_leaf(std::string_view leaf) {
  if (leaf.empty()) return false;
  return std::none_of(leaf.begin(), leaf.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '"' || b == '\\' || b < 0x20 || b >= 0x7F;
  });
}

std::string_view leaf_of(std::string_view folder) {
  const auto slash = folder.rfind('/');
  return slash == std::string_view::npos ? folder : folder.substr(slash + 1);
}

// The ok source paths of one outcomes_json text; false when it does not parse.
bool sent_paths(const std::string& text, std::vector<std::string>& out) {
  const json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return false;
  std::vector<std::string> found;
  for (const json& e : parsed) {
    const json* path = nullptr;
    const json* ok = nullptr;
    if (e.is_object()) {
      if (auto it = e.find("source_path"); it != e.end()) path = &*it;
      if (auto it = e.find("ok"); it != e.end()) ok = &*it;
    } else if (e.is_array() && e.size() == 2) {
      path = &e[0];
      ok = &e[1];
    }
    if (path == nullptr || !path->is_string()) return false;
    if (ok != nullptr && !ok->is_boolean() && !ok->is_null()) return false;
    if (ok != nullptr && ok->is_boolean() && ok->get<bool>())
      found.push_back(path->get<std::string>());
  }
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

std::int64_t write_breadcrumbs(db::Connection& conn, const FolderPrefix& old_p,
                               const FolderPrefix& new_p) {
  std::set<std::string> sent;
  const std::string_view leaf = leaf_of(old_p.folder);
  const bool filter = plain_leaf(leaf);
  {
    db::Statement stmt =
        conn.prepare("SELECT outcomes_json FROM ftp_sends WHERE success_count > 0");
    stmt.bind({});
    while (stmt.step()) {
      const auto text = stmt.row().get<std::string>(0);
      if (filter && text.find(leaf) == std::string::npos) continue;
      std::vector<std::string> paths;
      if (!sent_paths(text, paths)) continue;
      for (auto& p : paths)
        if (strictly_under(p, old_p.folder)) sent.insert(std::move(p));
    }
  }
  for (auto& p : db::query_list(
           conn,
           "SELECT DISTINCT new_path FROM path_renames WHERE new_path >= ?1 AND new_path < ?2",
           {old_p.low, old_p.high}, [](const db::Row& r) { return r.get<std::string>(0); }))
    sent.insert(std::move(p));

  // The set is already in byte order, and each old path has one rebased path.
  std::int64_t count = 0;
  for (const std::string& p : sent) {
    const std::string rebased = new_p.folder + p.substr(old_p.folder.size());
    if (rebased == p) continue;
    db::execute(conn, "INSERT INTO path_renames (old_path, new_path) VALUES (?1, ?2)",
                {p, rebased});
    ++count;
  }
  return count;
}

} // namespace

std::string rekey_summary_text(const RekeySummary& summary) {
  if (summary.columns.empty() && summary.breadcrumbs == 0) return "nothing was keyed under it";
  std::string out;
  for (const auto& [name, rows] : summary.columns) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", name, rows);
  }
  out += fmt::format("; sent-history breadcrumbs {}", summary.breadcrumbs);
  return out;
}

std::string normalize_rekey_folder(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/')
    p.remove_suffix(1);
  if (p.empty() || (p.size() == 2 && p[1] == ':'))
    throw std::runtime_error(fmt::format("refusing to re-key a root or empty folder: {}", path));
  return std::string(p);
}

RekeySummary rekey_folder_data(db::DbPool& pool, const std::string& old_folder,
                               const std::string& new_folder) {
  const std::string old_norm = normalize_rekey_folder(old_folder);
  const std::string new_norm = normalize_rekey_folder(new_folder);
  if (old_norm == new_norm) return {};
  if (strictly_under(old_norm, new_norm) || strictly_under(new_norm, old_norm))
    throw std::runtime_error(
        fmt::format("refusing to re-key nested folders: {} -> {}", old_norm, new_norm));

  return pool.with_writer([&](db::Connection& conn) {
    return db::transaction(conn, [&] {
      const FolderPrefix old_p(old_norm);
      const FolderPrefix new_p(new_norm);
      RekeySummary summary;
      summary.breadcrumbs = write_breadcrumbs(conn, old_p, new_p);
      for (const FolderKeyedColumn& c : FOLDER_KEYED_COLUMNS) {
        if (c.clear_destination)
          db::execute(conn,
                      fmt::format("DELETE FROM {0} WHERE ({1} = ?1 OR ({1} >= ?2 AND {1} < ?3))",
                                  c.table, c.column),
                      {new_p.folder, new_p.low, new_p.high});
        db::execute(conn,
                    fmt::format("UPDATE {0} SET {1} = ?1 || substr({1}, ?2) "
                                "WHERE ({1} = ?3 OR ({1} >= ?4 AND {1} < ?5))",
                                c.table, c.column),
                    {new_p.folder, old_p.substr_start, old_p.folder, old_p.low, old_p.high});
        if (const std::int64_t changed = conn.changes(); changed > 0)
          summary.columns.emplace_back(fmt::format("{}.{}", c.table, c.column), changed);
      }
      return summary;
    });
  });
}

std::optional<std::string> rekey_after_folder_change(db::DbPool& pool,
                                                     const std::string& old_folder,
                                                     const std::string& new_folder) {
  try {
    const RekeySummary summary = rekey_folder_data(pool, old_folder, new_folder);
    log::info(kTarget, "folder move {} -> {}: {}", old_folder, new_folder,
              rekey_summary_text(summary));
    return std::nullopt;
  } catch (const std::exception& e) {
    log::warn(kTarget, "folder move: data keyed under {} did not follow to {}: {}", old_folder,
              new_folder, e.what());
    return e.what();
  }
}

} // namespace lumora::processing
