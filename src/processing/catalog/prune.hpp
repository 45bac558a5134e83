#pragma once
// Forgetting catalogued files that left their drive: the test that a file is
// gone, and the prune of instances with the assets they leave empty and those
// assets' rendition files.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "db/pool.hpp"

namespace lumora::processing::catalog {

// Missing only when the path's own status (links not followed) fails because
// it does not exist or a component is not a folder; a file that merely cannot
// be examined is never forgotten.
bool instance_file_missing(const std::filesystem::path& path);

struct PruneCounts {
  std::uint64_t instances = 0;
  std::uint64_t assets = 0;
  std::uint64_t files = 0; // derivative files removed
};

// One immediate transaction on the writer: the listed instances (duplicates
// allowed) go, assets left without an instance go with their renditions and
// pending edits, and assets that only lose files get a fresh updated_at. The
// rendition files are removed after the commit, and only those inside the
// derivative store. Throws the database error after a rollback; no file is
// removed then. An empty list touches nothing.
PruneCounts prune_derivatives(db::DbPool& pool, const std::vector<std::int64_t>& instance_ids);

// Removes each file that lies inside the derivative store; the number removed.
std::uint64_t remove_store_files(db::DbPool& pool, const std::vector<std::string>& files);

} // namespace lumora::processing::catalog
