// The identities of the cards the ingest dialog sees, and the indexing of the
// files a chunk has just landed, so search knows them before the next sweep.
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/ingest/ingest.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "platform/volumes.hpp"
#include "processing/index_store.hpp"

namespace lumora::ingest_commands {
namespace {

json ingest_volume_ids(AppState&, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("paths");
  return blocking_step("volume id task join", [&] {
    platform::VolumeIdentityCache cache;
    json out = json::array();
    for (const std::string& path : paths) {
      std::string identity = platform::volume_uuid_cached(cache, path);
      // A "path:" fallback names a mount, not a card: it tells two cards apart by nothing.
      if (identity.empty() || identity.rfind("path:", 0) == 0)
        out.push_back(nullptr);
      else
        out.push_back(std::move(identity));
    }
    return out;
  });
}

json ingest_index_paths(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("paths");
  if (paths.empty()) return 0;
  std::optional<std::filesystem::path> exiftool = exif::exiftool_path();
  if (!exiftool) throw CommandError(std::string(exif::kExifToolMissing));
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("index task join",
                       [&] { return json(browse::index_paths(pool, *exiftool, paths)); });
}

} // namespace

void register_volumes(CommandTable& table) {
  table.add("ingest_volume_ids", ingest_volume_ids);
  table.add("ingest_index_paths", ingest_index_paths);
}

} // namespace lumora::ingest_commands
