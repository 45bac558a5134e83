#pragma once
// Shrinking the catalog by hand: a folder of a drive, chosen assets, a whole
// drive, a root. Only catalog rows go here; the caller deletes the derivative
// files these statements name once the writer is released.
//
// Each function runs on the writer connection its caller holds for the whole
// call and opens no transaction: every statement commits by itself, so a
// failure leaves the statements before it in force. An asset goes when no
// file row is left; the cascades take its derivative rows and queued edits.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace lumora::db {

struct CatalogRemoval {
  std::int64_t assets_removed = 0;
  std::vector<std::string> derivative_files; // of the assets that went
};

// The files at any depth below folder ("" for those directly in the drive's
// top folder only), compared byte for byte, so "Shoots" leaves "shoots" and
// "Shoots 2" alone; assets keeping a copy elsewhere get a fresh updated_at;
// every asset of the catalog left without a copy goes; the roots of folder and
// below it go, other roots stay. The folder text is used as given.
CatalogRemoval cat_remove_folder(Connection& conn, std::int64_t volume_id, std::string_view folder);

// The drive's label; kNoRowsText for an unknown id.
std::string cat_volume_label(Connection& conn, std::int64_t volume_id);

// The drive with its file rows and roots, and every asset left without a
// copy; assets that keep a copy on another drive get a fresh updated_at.
CatalogRemoval cat_forget_volume(Connection& conn, std::int64_t volume_id);

// The assets of ids (unknown ids ignored), wherever their copies are, in one
// statement: the caller keeps a batch to a few hundred ids.
CatalogRemoval cat_remove_asset_batch(Connection& conn, const std::vector<std::int64_t>& ids);

// The root row of (volume_id, rel_path) alone; the number deleted (0 or 1).
std::int64_t cat_root_remove(Connection& conn, std::int64_t volume_id, std::string_view rel_path);

} // namespace lumora::db
