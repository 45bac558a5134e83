/*
 * Answers questions about the catalog's drives, roots, folders, totals and single assets. The
 * handlers borrow a reader from the shared pool and turn database records into JSON while they
 * hold it; listing the drives also relinks them beforehand. The asset detail is put together from
 * several queries: the asset's row, its pending edits, the drives and the file instances, with the
 * last two joined in memory by volume id.
 */
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "commands/catalog/catalog.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "db/catalog.hpp"
#include "db/catalog_folders.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/catalog/drives.hpp"
#include "processing/catalog/volume_identity.hpp"

namespace lumora::catalog_commands {
namespace {

using db::json_value;
using std::int64_t;
using std::optional;
using std::string;

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";

// An empty list gives [] and not null, as out starts as an array.
template <class T> json json_list(const std::vector<T>& items) {
  json out = json::array();
  for (const T& item : items)
    out.push_back(db::to_json(item));
  return out;
}

json catalog_volumes(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  try {
    // Relinking comes first so that the list shows its result. Should it fail, the command still
    // answers with the drives as recorded.
    processing::catalog::relink_volumes_by_uuid(pool);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "volume reconcile failed: {}", e.what());
  }
  return pool.with_reader(
      [](db::Connection& c) { return json_list(processing::catalog::catalog_volumes_list(c)); });
}

json catalog_roots(AppState& app, const Args& args) {
  return args.state(app.db, "pool").with_reader([](db::Connection& c) {
    return json_list(db::cat_roots_with_counts(c));
  });
}

// The drive card asks for the folders outside its roots; browsing, for every top folder.
json catalog_folders(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const bool outside_roots = args.optional<bool>("outsideRoots").value_or(false);
  return pool.with_reader([&](db::Connection& c) {
    return json_list(outside_roots ? db::cat_folders_outside_roots(c)
                                   : db::cat_folders_by_volume(c));
  });
}

json catalog_subfolders(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto volume_id = args.required<int64_t>("volumeId");
  const auto parent = args.required<string>("parent");
  return pool.with_reader(
      [&](db::Connection& c) { return json_list(db::cat_subfolders(c, volume_id, parent)); });
}

json catalog_stats(AppState& app, const Args& args) {
  return args.state(app.db, "pool").with_reader([](db::Connection& c) {
    return db::to_json(db::cat_stats(c));
  });
}

// Eleven names in the order of the extra columns in catalog_asset_detail's SELECT. Position alone
// ties a name to its value, so the two must change together.
constexpr const char* kMetaColumns[] = {"caption",  "headline",        "title",      "city",
                                        "state",    "location",        "creator",    "event",
                                        "category", "supp_categories", "personality"};

// The mount path without its trailing "/"s, one "/", then the file's path.
string absolute_path_of(const string& mount_path, const string& rel_path) {
  // "/mnt/x//" and "a/b.jpg" give "/mnt/x/a/b.jpg". A mount path of "/" is all slashes, so base is
  // empty and the result is "/a/b.jpg".
  const auto end = mount_path.find_last_not_of('/');
  const string base = end == string::npos ? string() : mount_path.substr(0, end + 1);
  return base + "/" + rel_path;
}

json catalog_asset_detail(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto asset_id = args.required<int64_t>("assetId");
  return pool.with_reader([&](db::Connection& c) {
    json asset, meta;
    try {
      std::tie(asset, meta) = db::query_row(
          c,
          fmt::format("SELECT {}, caption, headline, title, city, state, location, creator, "
                      "event, category, supp_categories, personality FROM cat_assets WHERE id = ?1",
                      db::kCatalogAssetColumns),
          {asset_id}, [](const db::Row& r) {
            json m = json::object();
            // The asset's own columns take 0 to 10 and these take 11 to 21, caption at 11 and
            // personality at 21. A column added to kCatalogAssetColumns moves them, and 11 + i
            // must follow.
            for (int i = 0; i < 11; ++i)
              m[kMetaColumns[i]] = json_value(r.get<optional<string>>(11 + i));
            return std::pair(db::to_json(db::CatalogAsset::from_row(r)), m);
          });
    } catch (const std::exception& e) {
      // A failure of the row query is answered with the asset's id in front, as in "asset 42: "
      // and then the cause.
      throw CommandError(fmt::format("asset {}: {}", asset_id, e.what()));
    }
    const auto pending = db::query_scalar<int64_t>(
        c, "SELECT COUNT(*) FROM cat_pending_edits WHERE asset_id = ?1", {asset_id});
    // Loaded once and keyed by id, so each instance finds its drive without another query.
    std::map<int64_t, db::CatalogVolume> volumes;
    for (db::CatalogVolume& v : processing::catalog::catalog_volumes_list(c))
      volumes.emplace(v.id, std::move(v));
    json instances = json::array();
    for (const db::CatalogInstance& i : db::cat_instances_of_asset(c, asset_id)) {
      auto v = volumes.find(i.volume_id);
      // An instance whose drive is not in the list keeps its place in the answer, with an empty
      // label, offline and without an absolute path.
      const db::CatalogVolume* volume = v == volumes.end() ? nullptr : &v->second;
      const bool online = volume != nullptr && volume->is_online;
      json view = json::object();
      view["id"] = i.id;
      view["role"] = db::json_text(i.role);
      view["filename"] = db::json_text(i.filename);
      view["bytes"] = i.bytes;
      view["volume_label"] = db::json_text(volume ? volume->label : string());
      view["volume_online"] = online;
      view["rel_path"] = db::json_text(i.rel_path);
      // online already implies that volume is set, so mount_path may be read. An offline drive
      // gets null even if a mount path is recorded, as the file can't be reached there now.
      view["absolute_path"] = online && volume->mount_path
                                  ? db::json_text(absolute_path_of(*volume->mount_path, i.rel_path))
                                  : json(nullptr);
      instances.push_back(std::move(view));
    }
    json out = json::object();
    out["asset"] = std::move(asset);
    out["meta"] = std::move(meta);
    out["instances"] = std::move(instances);
    out["preview_path"] = json_value(db::cat_derivative_path(c, asset_id, "preview"));
    out["pending_edits"] = pending;
    return out;
  });
}

} // namespace

void add_overview_commands(CommandTable& table) {
  table.add("catalog_volumes", catalog_volumes);
  table.add("catalog_roots", catalog_roots);
  table.add("catalog_folders", catalog_folders);
  table.add("catalog_subfolders", catalog_subfolders);
  table.add("catalog_stats", catalog_stats);
  table.add("catalog_asset_detail", catalog_asset_detail);
}

} // namespace lumora::catalog_commands
