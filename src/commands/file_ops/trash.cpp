// Trashing photos with the sidecars of their RAW files. Protected photos are
// trashed as they are: on Linux a trash is a rename that needs only the
// folder's permission, so a refused trash never leaves a keeper unprotected
// and a trashed keeper stays protected in the trash.
#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "platform/trash.hpp"
#include "processing/companion_files.hpp"

namespace lumora::file_ops {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::file_ops";

processing::RemovalSet removal_set(const std::vector<std::string>& paths) {
  processing::RemovalSet out;
  for (const std::string& p : paths)
    out.insert(lower_case(p));
  return out;
}

bool is_raw(const std::string& path) {
  return db::photo_file_class(path) == db::PhotoFileClass::Raw;
}

void trash_sidecars_of(const std::string& photo, const processing::RemovalSet& removing) {
  if (!is_raw(photo)) return;
  for (const fs::path& sidecar : processing::xmp_sidecar_paths(photo, removing))
    if (auto error = platform::trash_paths({sidecar}))
      log::warn(kTarget, "trash: sidecar {} failed: {}", path_text(sidecar), *error);
}

struct Outcome {
  std::string source_path;
  std::optional<std::string> error;
};

json result_json(const std::vector<Outcome>& outcomes) {
  std::size_t failed = 0;
  json list = json::array();
  for (const Outcome& o : outcomes) {
    failed += o.error ? 1 : 0;
    list.push_back({{"source_path", o.source_path},
                    {"ok", !o.error},
                    {"error", o.error ? json(*o.error) : json(nullptr)}});
  }
  return {{"total", outcomes.size()},
          {"succeeded", outcomes.size() - failed},
          {"failed", failed},
          {"outcomes", std::move(list)}};
}

// One photo after the batch was refused. Only a photo that is truly gone
// counts as trashed: one whose status cannot be read (a folder that denies
// search) may well still be there.
std::optional<std::string> trash_alone(const std::string& path,
                                       const processing::RemovalSet& removing) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return fmt::format("{}: {}", path_text(path), std::generic_category().message(errno));
  } else if (auto error = platform::trash_paths({fs::path(path)})) {
    return error;
  }
  trash_sidecars_of(path, removing);
  return std::nullopt;
}

json files_move_to_trash(AppState&, const Args& args) {
  auto paths = args.required<std::vector<std::string>>("paths");
  std::vector<Outcome> outcomes;
  if (paths.empty()) return result_json(outcomes);
  // A NUL would cut the path short and trash some other file.
  std::vector<std::string> usable;
  std::map<std::string, std::string> refused;
  for (const std::string& p : paths) {
    if (p.find('\0') != std::string::npos) {
      refused.emplace(p, fmt::format("{}: the path holds a NUL character", path_text(p)));
      continue;
    }
    try {
      require_page_target(p, PageTarget::File);
    } catch (const CommandError& e) {
      refused.emplace(p, fmt::format("{}: {}", path_text(p), e.what()));
      continue;
    }
    usable.push_back(p);
  }
  const processing::RemovalSet removing = removal_set(usable);
  std::vector<fs::path> all(usable.begin(), usable.end());
  for (fs::path& sidecar : trash_sidecars(usable))
    all.push_back(std::move(sidecar));
  auto batch_error = platform::trash_paths(all);
  if (batch_error)
    log::warn(kTarget, "trash: batched delete_all failed, falling back per-file: {}", *batch_error);
  for (const std::string& path : paths) {
    if (auto no = refused.find(path); no != refused.end())
      outcomes.push_back({path, no->second});
    else
      outcomes.push_back({path, batch_error ? trash_alone(path, removing) : std::nullopt});
  }
  return result_json(outcomes);
}

json files_trash_sidecars(AppState&, const Args& args) {
  auto paths = args.required<std::vector<std::string>>("paths");
  json out = json::array();
  for (const fs::path& sidecar : trash_sidecars(paths))
    out.push_back(path_text(sidecar));
  return out;
}

} // namespace

std::vector<fs::path> trash_sidecars(const std::vector<std::string>& paths) {
  const processing::RemovalSet removing = removal_set(paths);
  std::vector<fs::path> out;
  for (const std::string& p : paths)
    if (is_raw(p))
      for (fs::path& sidecar : processing::xmp_sidecar_paths(p, removing))
        out.push_back(std::move(sidecar));
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  out.erase(
      std::unique(out.begin(), out.end(),
                  [](const fs::path& a, const fs::path& b) { return a.native() == b.native(); }),
      out.end());
  return out;
}

void register_trash(CommandTable& table) {
  table.add("files_move_to_trash", files_move_to_trash);
  table.add("files_trash_sidecars", files_trash_sidecars);
}

} // namespace lumora::file_ops
