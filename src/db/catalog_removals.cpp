#include "db/catalog_removals.hpp"

#include <fmt/format.h>

#include "db/query.hpp"

namespace lumora::db {

using std::int64_t;
using std::string;
using std::string_view;

namespace {

// An SQL condition over cat_file_instances as `i` with its parameters: the
// file rows one removal drops.
struct InstanceFilter {
  string condition;
  Params params;
};

// A byte range, not LIKE: LIKE ignores ASCII case and would take "shoots"
// along with "Shoots".
InstanceFilter folder_filter(int64_t volume_id, string_view folder) {
  if (folder.empty()) return {"i.volume_id = ?1 AND i.rel_path NOT LIKE '%/%'", {volume_id}};
  return {"i.volume_id = ?1 AND i.rel_path >= ?2 AND i.rel_path < ?3",
          {volume_id, string(folder) + "/", string(folder) + "0"}};
}

// Assets that lose a copy here but keep another: the phone pages by updated_at.
void touch_assets_keeping_a_copy(Connection& conn, const InstanceFilter& w) {
  execute(conn,
          fmt::format("UPDATE cat_assets SET updated_at = CURRENT_TIMESTAMP WHERE EXISTS "
                      "(SELECT 1 FROM cat_file_instances i WHERE i.asset_id = cat_assets.id AND "
                      "({0})) AND EXISTS (SELECT 1 FROM cat_file_instances i WHERE "
                      "i.asset_id = cat_assets.id AND NOT ({0}))",
                      w.condition),
          w.params);
}

// Read once the copies are gone and before the orphans go, under the same
// writer hold: exactly the renditions of the assets about to be removed, so a
// copy another writer adds meanwhile can never cost a kept asset its files.
// The catalogue-wide orphan delete takes no task guard: an ingest writes an
// asset and its copies in one transaction, so it never sees one without the other.
void remove_orphans(Connection& conn, CatalogRemoval& out) {
  out.derivative_files =
      query_list(conn,
                 "SELECT d.file_path FROM cat_derivatives d WHERE NOT EXISTS "
                 "(SELECT 1 FROM cat_file_instances i WHERE i.asset_id = d.asset_id)",
                 {}, [](const Row& r) { return r.get<string>(0); });
  execute(conn, "DELETE FROM cat_assets WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i "
                "WHERE i.asset_id = cat_assets.id)");
  out.assets_removed = conn.changes();
}

// Whether a root is the folder or lies above it: roots nest only by being
// folded into the one above, so everything inside a root belongs to it.
bool inside_a_root(Connection& conn, int64_t volume_id, string_view folder) {
  return query_scalar<int64_t>(
             conn,
             "SELECT EXISTS (SELECT 1 FROM cat_roots WHERE volume_id = ?1 AND (rel_path = '' OR "
             "rel_path = ?2 OR (?2 >= rel_path || '/' AND ?2 < rel_path || '0')))",
             {volume_id, folder}) != 0;
}

} // namespace

CatalogRemoval cat_remove_folder(Connection& conn, int64_t volume_id, string_view folder) {
  InstanceFilter w = folder_filter(volume_id, folder);
  // A folder outside every root may lie above one: that root's files are not
  // the user's pick, and they stay with it.
  const bool keeps_roots_below = !folder.empty() && !inside_a_root(conn, volume_id, folder);
  if (keeps_roots_below) {
    w.condition += " AND NOT EXISTS (SELECT 1 FROM cat_roots r WHERE r.volume_id = ?1 AND "
                   "r.rel_path >= ?2 AND r.rel_path < ?3 AND i.rel_path >= r.rel_path || '/' AND "
                   "i.rel_path < r.rel_path || '0')";
  }
  touch_assets_keeping_a_copy(conn, w);
  execute(conn, fmt::format("DELETE FROM cat_file_instances AS i WHERE {}", w.condition), w.params);
  CatalogRemoval out;
  remove_orphans(conn, out);
  if (folder.empty()) {
    execute(conn, "DELETE FROM cat_roots WHERE volume_id = ?1 AND rel_path = ''", {volume_id});
  } else if (!keeps_roots_below) {
    execute(conn,
            "DELETE FROM cat_roots WHERE volume_id = ?1 AND (rel_path = ?2 OR "
            "(rel_path >= ?3 AND rel_path < ?4))",
            {volume_id, folder, string(folder) + "/", string(folder) + "0"});
  }
  return out;
}

string cat_volume_label(Connection& conn, int64_t volume_id) {
  return query_scalar<string>(conn, "SELECT label FROM cat_volumes WHERE id = ?1", {volume_id});
}

CatalogRemoval cat_forget_volume(Connection& conn, int64_t volume_id) {
  touch_assets_keeping_a_copy(conn, {"i.volume_id = ?1", {volume_id}});
  // The cascades take the drive's file rows and roots.
  execute(conn, "DELETE FROM cat_volumes WHERE id = ?1", {volume_id});
  CatalogRemoval out;
  remove_orphans(conn, out);
  return out;
}

CatalogRemoval cat_remove_asset_batch(Connection& conn, const std::vector<int64_t>& ids) {
  CatalogRemoval out;
  if (ids.empty()) return out;
  Params params;
  params.add_all(ids);
  const string list = placeholders(ids.size());
  out.derivative_files = query_list(
      conn, fmt::format("SELECT file_path FROM cat_derivatives WHERE asset_id IN ({})", list),
      params, [](const Row& r) { return r.get<string>(0); });
  execute(conn, fmt::format("DELETE FROM cat_assets WHERE id IN ({})", list), params);
  out.assets_removed = conn.changes();
  return out;
}

int64_t cat_root_remove(Connection& conn, int64_t volume_id, string_view rel_path) {
  execute(conn, "DELETE FROM cat_roots WHERE volume_id = ?1 AND rel_path = ?2",
          {volume_id, rel_path});
  return conn.changes();
}

} // namespace lumora::db
