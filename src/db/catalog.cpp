/*
 * Reads and writes the catalog's rows for drives, roots, assets, files and renditions through the
 * connection the caller passes in. Lookups select the column lists declared in the header and hand
 * each row to a from_row that reads by position; the to_json overloads turn the results into
 * objects. Writes are mostly upserts keyed on what identifies a row, so indexing the same drive or
 * file again refreshes its row instead of adding one. Drive and asset ids have to exist before the
 * rows that refer to them, and registering a root is the one write that spans several statements.
 */
#include "db/catalog.hpp"

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;
using std::string_view;

// Positions follow kCatalogVolumeColumns; reordering that list means renumbering here. is_online
// has no column and stays false.
CatalogVolume CatalogVolume::from_row(const Row& r) {
  return CatalogVolume{
      .id = r.get<int64_t>(0),
      .volume_uuid = r.get<string>(1),
      .label = r.get<string>(2),
      .mount_path = r.get<optional<string>>(3),
      .total_bytes = r.get<optional<int64_t>>(4),
      .last_seen_at = r.get<optional<string>>(5),
      .created_at = r.get<string>(6),
  };
}

// Positions follow kCatalogInstanceColumns, as the query in cat_instances_of_asset selects them.
CatalogInstance CatalogInstance::from_row(const Row& r) {
  return CatalogInstance{
      .id = r.get<int64_t>(0),
      .asset_id = r.get<int64_t>(1),
      .volume_id = r.get<int64_t>(2),
      .rel_path = r.get<string>(3),
      .filename = r.get<string>(4),
      .bytes = r.get<int64_t>(5),
      .role = r.get<string>(6),
      .verified_at = r.get<optional<string>>(7),
  };
}

// Positions follow kCatalogAssetColumns. The optional members are the columns that may hold NULL.
CatalogAsset CatalogAsset::from_row(const Row& r) {
  return CatalogAsset{
      .id = r.get<int64_t>(0),
      .content_hash = r.get<string>(1),
      .capture_at = r.get<optional<int64_t>>(2),
      .width = r.get<optional<int64_t>>(3),
      .height = r.get<optional<int64_t>>(4),
      .rating = r.get<int64_t>(5),
      .color_label = r.get<optional<string>>(6),
      .keywords = r.get<optional<string>>(7),
      .people = r.get<optional<string>>(8),
      .created_at = r.get<string>(9),
      .updated_at = r.get<string>(10),
  };
}

json to_json(const CatalogVolume& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["volume_uuid"] = json_value(v.volume_uuid);
  j["label"] = json_value(v.label);
  j["mount_path"] = json_value(v.mount_path);
  j["total_bytes"] = json_value(v.total_bytes);
  j["last_seen_at"] = json_value(v.last_seen_at);
  j["created_at"] = json_value(v.created_at);
  // Goes out as the caller last set it; a volume straight from from_row says false.
  j["is_online"] = json_value(v.is_online);
  return j;
}

json to_json(const CatalogInstance& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["asset_id"] = json_value(v.asset_id);
  j["volume_id"] = json_value(v.volume_id);
  j["rel_path"] = json_value(v.rel_path);
  j["filename"] = json_value(v.filename);
  j["bytes"] = json_value(v.bytes);
  j["role"] = json_value(v.role);
  j["verified_at"] = json_value(v.verified_at);
  return j;
}

json to_json(const CatalogAsset& v) {
  json j = json::object();
  j["id"] = json_value(v.id);
  j["content_hash"] = json_value(v.content_hash);
  j["capture_at"] = json_value(v.capture_at);
  j["width"] = json_value(v.width);
  j["height"] = json_value(v.height);
  j["rating"] = json_value(v.rating);
  j["color_label"] = json_value(v.color_label);
  j["keywords"] = json_value(v.keywords);
  j["people"] = json_value(v.people);
  j["created_at"] = json_value(v.created_at);
  j["updated_at"] = json_value(v.updated_at);
  return j;
}

// The drive is recognised by volume_uuid alone, so a changed label or mount path updates the same
// row.
int64_t cat_volume_upsert(Connection& conn, string_view volume_uuid, string_view label,
                          string_view mount_path, optional<int64_t> total_bytes) {
  execute(conn,
          "INSERT INTO cat_volumes (volume_uuid, label, mount_path, total_bytes, last_seen_at) "
          "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP) ON CONFLICT(volume_uuid) DO UPDATE SET "
          "label = excluded.label, mount_path = excluded.mount_path, "
          "total_bytes = excluded.total_bytes, last_seen_at = CURRENT_TIMESTAMP",
          {volume_uuid, label, mount_path, total_bytes});
  // Selected by key rather than taken from last_insert_rowid, which SQLite does not set when the
  // upsert takes its update branch.
  return query_scalar<int64_t>(conn, "SELECT id FROM cat_volumes WHERE volume_uuid = ?1",
                               {volume_uuid});
}

namespace {

// An empty root stands for the whole drive. Otherwise the byte after the root must be a slash:
// "Shoots" covers "Shoots/2024" but not "Shoots2". The size test comes first so that the index
// stays in range.
bool root_covers(string_view root, string_view folder) {
  if (root.empty() || root == folder) return true;
  return folder.size() > root.size() && folder.starts_with(root) && folder[root.size()] == '/';
}

// A savepoint rather than BEGIN, so a caller that already holds a transaction
// can still register a root inside it.
template <class F> void in_savepoint(Connection& conn, F&& body) {
  execute(conn, "SAVEPOINT cat_root_register");
  try {
    body();
    // Inside the try, so a release that fails is rolled back as well. With no outer transaction
    // this release commits; within one, the changes wait for the outer commit.
    execute(conn, "RELEASE cat_root_register");
  } catch (...) {
    try {
      execute(conn, "ROLLBACK TO cat_root_register");
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so it still has to be
      // released.
      execute(conn, "RELEASE cat_root_register");
    } catch (...) {
      // The first error is the one worth reporting.
    }
    throw;
  }
}

} // namespace

// With roots "Shoots/2023" and "Shoots/2024", registering "Shoots" finds no cover, deletes both
// and inserts "Shoots". Registering "Shoots/2024" after that only refreshes the time on "Shoots".
void cat_root_register(Connection& conn, int64_t volume_id, string_view rel_path,
                       string_view label) {
  in_savepoint(conn, [&] {
    const auto roots = query_list(conn, "SELECT rel_path FROM cat_roots WHERE volume_id = ?1",
                                  {volume_id}, [](const Row& r) { return r.get<string>(0); });
    for (const string& root : roots) {
      if (!root_covers(root, rel_path)) continue;
      execute(conn,
              "UPDATE cat_roots SET last_indexed_at = CURRENT_TIMESTAMP "
              "WHERE volume_id = ?1 AND rel_path = ?2",
              {volume_id, root});
      // Nothing is inserted under a covering root, and that root keeps its own label. As roots do
      // not nest, the first match is the only one.
      return;
    }
    if (rel_path.empty()) {
      // The whole drive swallows each of its other roots. The range below would not do: with an
      // empty path it would match only paths that begin with a slash.
      execute(conn, "DELETE FROM cat_roots WHERE volume_id = ?1", {volume_id});
    } else {
      // Byte ranges, not LIKE: LIKE folds ASCII case and would take "shoots/x"
      // for a folder of "Shoots". '0' is the byte after '/'.
      execute(conn,
              "DELETE FROM cat_roots WHERE volume_id = ?1 "
              "AND rel_path >= ?2 || '/' AND rel_path < ?2 || '0'",
              {volume_id, rel_path});
    }
    execute(conn,
            "INSERT INTO cat_roots (volume_id, rel_path, label, last_indexed_at) "
            "VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP) ON CONFLICT(volume_id, rel_path) DO UPDATE "
            "SET label = excluded.label, last_indexed_at = CURRENT_TIMESTAMP",
            {volume_id, rel_path, label});
  });
}

// A plain insert, not an upsert, so the connection's last rowid is the new asset's; it must be
// read before another insert runs. Width and height start as NULL.
int64_t cat_asset_insert(Connection& conn, string_view content_hash, optional<int64_t> capture_at) {
  execute(conn,
          "INSERT INTO cat_assets (content_hash, capture_at, width, height) "
          "VALUES (?1, ?2, ?3, ?4)",
          {content_hash, capture_at, nullptr, nullptr});
  return conn.last_insert_rowid();
}

// The key is the place on the drive, not the content: when a file there now belongs to another
// asset, its row is pointed at that asset and no second row appears.
bool cat_instance_upsert(Connection& conn, int64_t asset_id, int64_t volume_id,
                         string_view rel_path, string_view filename, int64_t bytes,
                         string_view role) {
  execute(conn,
          "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(volume_id, rel_path) DO UPDATE SET "
          "asset_id = excluded.asset_id, bytes = excluded.bytes, role = excluded.role, "
          "verified_at = CURRENT_TIMESTAMP",
          {asset_id, volume_id, rel_path, filename, bytes, role});
  return true;
}

// One row per asset and kind. A new rendition overwrites the recorded path and size; the file at
// the old path is not touched here.
void cat_derivative_upsert(Connection& conn, int64_t asset_id, string_view kind,
                           string_view file_path, int64_t bytes, std::uint32_t gen_dim,
                           std::uint8_t gen_quality) {
  execute(conn,
          "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(asset_id, kind) DO UPDATE SET "
          "file_path = excluded.file_path, bytes = excluded.bytes, gen_dim = excluded.gen_dim, "
          "gen_quality = excluded.gen_quality",
          {asset_id, kind, file_path, bytes, static_cast<int64_t>(gen_dim),
           static_cast<int64_t>(gen_quality)});
}

// None when no rendition of that kind is recorded. The path comes back as stored, with no look at
// whether the file exists.
optional<string> cat_derivative_path(Connection& conn, int64_t asset_id, string_view kind) {
  return query_one(conn, "SELECT file_path FROM cat_derivatives WHERE asset_id = ?1 AND kind = ?2",
                   {asset_id, kind}, [](const Row& r) { return r.get<string>(0); });
}

string sql_like_escape(string_view text) {
  string out;
  out.reserve(text.size());
  for (char c : text) {
    // The backslash is escaped too, or one in the text would act on the character after it: 50%_a
    // becomes 50\%\_a, and a\b becomes a\\b.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::vector<CatalogVolume> cat_volumes_list(Connection& conn) {
  auto volumes = query_list(
      conn, fmt::format("SELECT {} FROM cat_volumes ORDER BY label", kCatalogVolumeColumns), {},
      CatalogVolume::from_row);
  return volumes;
}

// An asset with no files gives an empty list. Files that share a role come in no fixed order.
std::vector<CatalogInstance> cat_instances_of_asset(Connection& conn, int64_t asset_id) {
  return query_list(
      conn,
      fmt::format("SELECT {} FROM cat_file_instances WHERE asset_id = ?1 ORDER BY role",
                  kCatalogInstanceColumns),
      {asset_id}, CatalogInstance::from_row);
}

// None when the content is not catalogued yet; the unique content_hash means there is one row at
// most.
optional<CatalogAsset> cat_asset_by_hash(Connection& conn, string_view content_hash) {
  return query_one(
      conn, fmt::format("SELECT {} FROM cat_assets WHERE content_hash = ?1", kCatalogAssetColumns),
      {content_hash}, CatalogAsset::from_row);
}

} // namespace lumora::db
