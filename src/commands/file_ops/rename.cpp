// The check of proposed names before an in-place rename, and the rename itself
// with each file's current name recorded inside it first.
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/file_name.hpp"
#include "core/text.hpp"
#include "exif/batch_read.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/metadata_write.hpp"
#include "exif/xmp_sidecar.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/companion_files.hpp"
#include "processing/rename_engine.hpp"

namespace lumora::file_ops {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::file_ops";
constexpr std::string_view kPreservedName = "XMP-xmpMM:PreservedFileName";

// The text before the last period; a name whose only period leads is all stem.
std::string_view whole_stem(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// Lower-cased paths of every file the rename moves away: the photos, their
// existing sidecars and voice memos.
std::unordered_set<std::string> leaving_set(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> out;
  for (const std::string& p : paths) {
    out.insert(lower_case(p));
    for (const exif::FoundSidecar& sidecar : exif::xmp_sidecar_files(p))
      out.insert(lower_case(sidecar.path.native()));
    if (auto memo = processing::find_voice_memo(p)) out.insert(lower_case(memo->native()));
  }
  return out;
}

// One folder's listing reduced to what a target stem can clash with, so that a
// folder of thousands of photos is read once, not once per photo.
struct FolderClashes {
  std::optional<std::string> error; // the listing failed with this system text
  bool names_taken = false;         // a folder or "<name>.xmp" takes one of the target names
  std::unordered_set<std::string> xmp_stems; // "<stem>.xmp" files, as stems
  std::unordered_set<std::string> file_stems;

  bool clashes(const std::string& stem) const {
    return names_taken || xmp_stems.count(stem) != 0 || file_stems.count(stem) != 0;
  }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool entry_is_folder(DIR* dir, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

FolderClashes list_folder(const fs::path& folder, const std::unordered_set<std::string>& targets,
                          const std::unordered_set<std::string>& leaving) {
  FolderClashes out;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    out.error = std::generic_category().message(errno);
    return out;
  }
  // Lower-casing stops at "/", so the folder's part is done once.
  std::string prefix = lower_case(folder.native());
  if (!prefix.ends_with('/')) prefix += '/';
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) out.error = std::generic_category().message(errno);
      break;
    }
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    const std::string name = lower_case(raw);
    if (leaving.count(prefix + name) != 0) continue;
    if (entry_is_folder(dir.get(), entry)) {
      out.names_taken = out.names_taken || targets.count(name) != 0;
    } else if (name.ends_with(".xmp")) {
      std::string base = name.substr(0, name.size() - 4);
      out.names_taken = out.names_taken || targets.count(base) != 0;
      out.xmp_stems.insert(std::move(base));
    } else {
      out.file_stems.emplace(whole_stem(name));
    }
  }
  return out;
}

struct FolderWork {
  std::unordered_set<std::string> targets; // lower-cased target names of its sources
  std::optional<FolderClashes> listing;
};

json files_rename_check(AppState&, const Args& args) {
  auto paths = args.required<std::vector<std::string>>("paths");
  auto names = args.required<std::vector<std::string>>("targetNames");
  return blocking_step("rename check join", [&]() -> json {
    if (auto problem = rename_problem(paths, names)) return *problem;
    return nullptr;
  });
}

// Records each file's current name as its original one where none is recorded
// yet; every failure is only logged, and the rename goes ahead regardless.
void record_original_names(const std::vector<std::string>& paths) {
  std::optional<fs::path> program = exif::exiftool_path();
  if (!program) {
    log::warn(kTarget, "rename: exiftool missing, original filenames not recorded: {}",
              exif::kExifToolMissing);
    return;
  }
  std::vector<exif::TagRecord> records;
  try {
    exif::ReadOptions options;
    // The writer puts a RAW photo's record into its sidecar: read it back there.
    options.use_sidecar = true;
    records = exif::run_chunks_parallel(*program, paths, {std::string(kPreservedName)}, options);
  } catch (const std::exception& e) {
    log::warn(kTarget, "rename: original-filename read failed: {}", e.what());
    return;
  }
  std::vector<exif::WriteItem> jobs;
  for (const exif::TagRecord& record : records) {
    auto found = record.fields.find(std::string(kPreservedName));
    if (found != record.fields.end() && !trim_unicode_white_space(found->second).empty()) continue;
    const std::string name = fs::path(record.path).filename().native();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) continue;
    jobs.push_back({record.path, {{std::string(kPreservedName), name, false}}});
  }
  if (jobs.empty()) return;
  log::info(kTarget, "rename: recording original filename for {} file(s) that had none",
            jobs.size());
  std::vector<exif::WriteOutcome> outcomes;
  try {
    outcomes = exif::write_metadata_batch(*program, jobs);
  } catch (const std::exception& e) {
    log::warn(kTarget, "rename: original-filename write failed: {}", e.what());
    return;
  }
  std::size_t failures = 0;
  for (const exif::WriteOutcome& o : outcomes)
    failures += o.ok ? 0 : 1;
  if (failures > 0)
    log::warn(kTarget, "rename: original-filename write failed for {} of {} file(s)", failures,
              jobs.size());
}

json files_rename_batch(AppState& app, const Args& args) {
  auto paths = args.required<std::vector<std::string>>("paths");
  auto names = args.required<std::vector<std::string>>("targetNames");
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("rename task join", [&]() -> json {
    require_page_targets(paths, PageTarget::File);
    record_original_names(paths);
    try {
      return processing::to_json(processing::rename_batch(pool, paths, names));
    } catch (const std::runtime_error& e) {
      throw CommandError(e.what());
    }
  });
}

} // namespace

std::optional<std::string> rename_problem(const std::vector<std::string>& paths,
                                          const std::vector<std::string>& target_names) {
  if (paths.empty() || paths.size() != target_names.size()) return "Nothing to rename";
  for (const std::string& name : target_names)
    if (auto problem = name_problem(name)) return problem;

  const std::unordered_set<std::string> leaving = leaving_set(paths);
  // fs::path orders and compares component by component.
  std::map<fs::path, FolderWork> folders;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    fs::path source(paths[i]);
    if (source.has_parent_path())
      folders[source.parent_path()].targets.insert(lower_case(target_names[i]));
  }
  std::unordered_set<std::string> checked;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    fs::path source(paths[i]);
    if (!source.has_parent_path()) return "Couldn't find the photo's folder";
    const fs::path folder = source.parent_path();
    const std::string stem = lower_case(whole_stem(target_names[i]));
    // The members of a pair share one stem and are checked once.
    if (!checked.insert(folder.native() + '\0' + stem).second) continue;
    FolderWork& work = folders[folder];
    if (!work.listing) work.listing = list_folder(folder, work.targets, leaving);
    if (work.listing->error)
      return fmt::format("Couldn't read the folder: {}", *work.listing->error);
    if (work.listing->clashes(stem)) return "Name already in use";
  }
  return std::nullopt;
}

void register_rename(CommandTable& table) {
  table.add("files_rename_check", files_rename_check);
  table.add("files_rename_batch", files_rename_batch);
}

} // namespace lumora::file_ops
