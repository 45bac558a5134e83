/*
 * Answers one page of the catalog as JSON, resuming after the cursor the phone sends.
 * catalog_manifest reads the cursor and limit from the query string, and manifest_page runs the
 * page query, with a second query per asset for its files. The last asset written supplies next_ts
 * and next_id, which the phone sends back as since_ts and since_id to get the following page.
 */
#include "commands/catalog_sync/manifest.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "db/json_list.hpp"
#include "db/sqlite.hpp"

namespace lumora::catalog_sync {
namespace {

// The page's ids are chosen first, by the cursor and order alone: in one
// flat query SQLite would compute every column of every asset after the
// cursor before sorting and keeping limit + 1 of them. The first file of an
// asset, in both subqueries: raw, then original, then any other role.
constexpr const char* kPageSql = R"sql(
SELECT a.id, a.content_hash, a.capture_at, a.width, a.height, a.rating, a.people, a.keywords,
       a.updated_at, a.caption,
       (SELECT fi.filename FROM cat_file_instances fi WHERE fi.asset_id = a.id
        ORDER BY CASE fi.role WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1),
       (SELECT fi.rel_path FROM cat_file_instances fi WHERE fi.asset_id = a.id
        ORDER BY CASE fi.role WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1),
       p.id IS NOT NULL, p.gen_dim, p.gen_quality
FROM (SELECT a.id FROM cat_assets a
      WHERE (a.updated_at > ?1) OR (a.updated_at = ?1 AND a.id > ?2)
      ORDER BY a.updated_at, a.id LIMIT ?3) page
JOIN cat_assets a ON a.id = page.id
LEFT JOIN cat_derivatives p ON p.asset_id = a.id AND p.kind = 'preview'
ORDER BY a.updated_at, a.id)sql";

// "2024/trip/a.jpg" gives "2024/trip"; a file at the top, "a.jpg", gives an empty folder.
std::string folder_of(std::string_view rel_path) {
  auto slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel_path.substr(0, slash));
}

// An absent value is written as null, so the key is present in each asset either way.
template <class T> json or_null(const std::optional<T>& v) { return v ? json(*v) : json(nullptr); }

// A NULL column becomes an empty list, not null, unlike the fields that go through or_null.
json text_list(const std::optional<std::string>& text) {
  return text ? json(db::parse_json_string_list(*text)) : json::array();
}

// Text that is not wholly a number counts as absent: "12x" gives the fallback, while "-5" gives
// -5.
std::int64_t number_or(const std::optional<std::string>& text, std::int64_t fallback) {
  if (!text) return fallback;
  return parse_asset_id(*text).value_or(fallback);
}

json manifest_page(db::DbPool& pool, const std::string& since_ts, std::int64_t since_id,
                   std::int64_t limit) {
  // Labels are read once, up front, so that naming an asset's drives needs no further query per
  // file.
  std::map<std::int64_t, std::string> labels = pool.with_reader([](db::Connection& c) {
    std::map<std::int64_t, std::string> out;
    auto stmt = c.prepare("SELECT id, label FROM cat_volumes");
    while (stmt.step())
      out.emplace(stmt.row().get<std::int64_t>(0), stmt.row().get<std::string>(1));
    return out;
  });
  return pool.with_reader([&](db::Connection& c) {
    json assets = json::array();
    auto page = c.prepare(kPageSql);
    // One row more than the page holds is asked for. With limit 2 and three assets left, the third
    // row ends the loop with rows at 3: has_more is true and the cursor stays on the second asset,
    // so the third opens the next page.
    page.bind({since_ts, since_id, limit + 1});
    std::int64_t rows = 0;
    std::optional<std::string> next_ts;
    std::optional<std::int64_t> next_id;
    auto instances =
        c.prepare("SELECT volume_id, rel_path FROM cat_file_instances WHERE asset_id = ?1");
    while (page.step()) {
      if (++rows > limit) break; // the one extra row only says that more follow
      db::Row r = page.row();
      const std::int64_t id = r.get<std::int64_t>(0);
      // Sets, because several files of one asset may share a folder or a drive: each is listed
      // once, in sorted order.
      std::set<std::string> folders, volumes;
      // The statement is prepared once and reused for each asset; SQLite refuses new bindings on a
      // statement that was stepped and not reset.
      instances.reset();
      instances.bind({id});
      while (instances.step()) {
        db::Row i = instances.row();
        folders.insert(folder_of(i.get<std::string>(1)));
        // A volume id without a label adds no drive, but the file's folder is still listed.
        if (auto it = labels.find(i.get<std::int64_t>(0)); it != labels.end())
          volumes.insert(it->second);
      }
      auto caption = r.get<std::optional<std::string>>(9);
      // A caption of nothing but white space is sent as null; any other keeps its outer spaces,
      // since the trimmed text is only tested.
      if (caption && trim_unicode_white_space(*caption).empty()) caption.reset();
      auto gen_dim = r.get<std::optional<std::int64_t>>(13);
      auto gen_quality = r.get<std::optional<std::int64_t>>(14);
      auto rel_path = r.get<std::optional<std::string>>(11);
      json asset = json::object();
      asset["id"] = id;
      asset["content_hash"] = r.get<std::string>(1);
      asset["capture_at"] = or_null(r.get<std::optional<std::int64_t>>(2));
      asset["width"] = or_null(r.get<std::optional<std::int64_t>>(3));
      asset["height"] = or_null(r.get<std::optional<std::int64_t>>(4));
      asset["rating"] = r.get<std::int64_t>(5);
      asset["filename"] = r.get<std::optional<std::string>>(10).value_or("");
      // This is the folder of the first file by role, the one that also gives filename; folders
      // below covers all of the asset's files.
      asset["folder"] = rel_path ? folder_of(*rel_path) : std::string();
      asset["folders"] = folders;
      asset["people"] = text_list(r.get<std::optional<std::string>>(6));
      asset["keywords"] = text_list(r.get<std::optional<std::string>>(7));
      asset["caption"] = or_null(caption);
      asset["volumes"] = volumes;
      asset["has_preview"] = r.get<bool>(12);
      // A dimension of 2048 and a quality of 80 give "2048q80". With either one missing the value
      // is null, even when has_preview is true.
      asset["preview_gen"] = gen_dim && gen_quality
                                 ? json(fmt::format("{}q{}", *gen_dim, *gen_quality))
                                 : json(nullptr);
      // Moved on only after an asset's fields are read, so the cursor never points past what the
      // page contains. An empty page leaves both halves null.
      next_ts = r.get<std::string>(8);
      asset["updated_at"] = *next_ts;
      next_id = id;
      assets.push_back(std::move(asset));
    }
    json out = json::object();
    out["assets"] = std::move(assets);
    out["next_ts"] = or_null(next_ts);
    out["next_id"] = or_null(next_id);
    out["has_more"] = rows > limit;
    return out;
  });
}

} // namespace

FieldReply catalog_manifest(db::DbPool& pool, std::string_view target) {
  const std::string since_ts = query_param(target, "since_ts").value_or("");
  const std::int64_t since_id = number_or(query_param(target, "since_id"), 0);
  // A limit of 0 or less becomes 1 and one above the maximum becomes the maximum; the lower bound
  // also keeps limit + 1 from asking for no rows.
  const std::int64_t limit = std::clamp<std::int64_t>(
      number_or(query_param(target, "limit"), kManifestDefaultLimit), 1, kManifestMaxLimit);
  try {
    // File names from the drives may hold any bytes: they go out as U+FFFD.
    return {200, manifest_page(pool, since_ts, since_id, limit)
                     .dump(-1, ' ', false, json::error_handler_t::replace)};
  } catch (const std::exception& e) {
    return {500, error_body(e.what())};
  }
}

} // namespace lumora::catalog_sync
