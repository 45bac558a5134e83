#include "processing/rename_engine.hpp"

#include <cerrno>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/file_name.hpp"
#include "core/text.hpp"
#include "db/delivery.hpp"
#include "db/photo_files.hpp"
#include "exif/xmp_sidecar.hpp"
#include "logging/log.hpp"
#include "platform/locked_flag.hpp"
#include "processing/companion_files.hpp"
#include "processing/path_records.hpp"
#include "processing/rename_place.hpp"

namespace lumora::processing {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::transfer";

bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}


// Only this path under that name: the way back of a case-only rename.
NameRule only(fs::path p) {
  return [p = std::move(p)](unsigned attempt) -> std::optional<fs::path> {
    if (attempt > 0) return std::nullopt;
    return p;
  };
}

template <class F> void ignore_failure(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

void carry_sidecar(const fs::path& folder, const fs::path& source, const fs::path& renamed) {
  const std::string new_stem = renamed.stem().native();
  const std::string new_name = renamed.filename().native();
  if (!is_valid_utf8(new_stem) || !is_valid_utf8(new_name)) return;
  const std::string stem_sidecar = source.stem().native() + ".xmp";
  std::optional<std::pair<fs::path, std::string>> chosen;
  for (const fs::path& candidate : exif::sidecar_candidates(source)) {
    if (!regular_file_at(candidate)) continue;
    const bool by_stem = candidate.filename().native() == stem_sidecar;
    // The stem sidecar of a JPEG beside a RAW twin describes the RAW file.
    if (by_stem && db::photo_file_class(source.filename().native()) != db::PhotoFileClass::Raw &&
        has_raw_companion(source))
      continue;
    chosen.emplace(candidate, by_stem ? new_stem + ".xmp" : new_name + ".xmp");
    break;
  }
  if (!chosen) return;
  const auto& [sidecar, target] = *chosen;
  const std::string current = sidecar.filename().native();
  if (current == target) return;
  try {
    rename_one(folder, sidecar, current, target);
  } catch (const std::exception& e) {
    log::warn(kTarget, "rename: sidecar {} → {} failed: {}", path_text(sidecar), target, e.what());
  }
}

void carry_voice_memo(db::DbPool& pool, const fs::path& source, const fs::path& renamed,
                      const RemovalSet& renaming) {
  std::optional<fs::path> memo = find_voice_memo(source);
  if (!memo) return;
  static const RemovalSet kNone;
  if (has_companion_outside(source,
                            is_photo_extension(source.filename().native()) ? renaming : kNone))
    return;
  const std::string ext = memo->extension().native();
  const std::string target = renamed.stem().native() + ext;
  const std::string current = memo->filename().native();
  if (current == target) return;
  try {
    fs::path moved = rename_one(memo->parent_path(), *memo, current, target);
    rekey_path_records(pool, path_text(*memo), path_text(moved), false);
  } catch (const std::exception& e) {
    log::warn(kTarget, "rename: voice memo {} → {} failed: {}", path_text(*memo), target, e.what());
  }
}

} // namespace

std::optional<std::string> check_target_name(const std::string& name) {
  const fs::path p(name);
  bool plain = false;
  if (p.has_root_name() || p.has_root_directory())
    return fmt::format("unsafe path in target name: {}", name);
  for (const fs::path& component : p) {
    const std::string& text = component.native();
    if (text == "..") return fmt::format("unsafe path in target name: {}", name);
    if (!text.empty() && text != ".") plain = true;
  }
  if (!plain) return fmt::format("empty target name: {}", name);
  return std::nullopt;
}

std::optional<FreeTarget> free_target_path(const fs::path& folder, const std::string& name) {
  for (unsigned n = 0; n <= kMaxNameSuffix; ++n) {
    fs::path candidate = folder / suffixed_name(name, n);
    if (!exists_following_links(candidate)) return FreeTarget{std::move(candidate), n > 0};
  }
  return std::nullopt;
}

fs::path rename_one(const fs::path& folder, const fs::path& source, const std::string& current_name,
                    const std::string& target_name) {
  platform::WriteLockGuard guard = platform::unlock_for_write(source);
  fs::path final_path;
  if (current_name != target_name && lower_case(current_name) == lower_case(target_name)) {
    // A volume that ignores case sees the target as the source itself.
    fs::path temp;
    try {
      temp = place_without_replacing(source, suffixed_names(folder, target_name + ".vyntmp"));
    } catch (...) {
      platform::relock_after_write(guard);
      throw;
    }
    guard.path = temp;
    try {
      final_path = place_without_replacing(temp, suffixed_names(folder, target_name));
    } catch (...) {
      try {
        place_without_replacing(temp, only(source));
        guard.path = source;
      } catch (const std::exception&) {
      }
      platform::relock_after_write(guard);
      throw;
    }
  } else {
    try {
      final_path = place_without_replacing(source, suffixed_names(folder, target_name));
    } catch (...) {
      platform::relock_after_write(guard);
      throw;
    }
  }
  guard.path = final_path;
  platform::relock_after_write(guard);
  return final_path;
}

bool group_targets_free(const std::vector<GroupMember>& members, const fs::path& folder,
                        const std::string& suffix) {
  for (const GroupMember& m : members) {
    NameSplit split = split_file_name(m.target_name);
    const fs::path candidate = folder / (split.stem + suffix + split.extension);
    if (exists_following_links(candidate) && candidate != m.source) return false;
  }
  return true;
}

TransferResult rename_batch(db::DbPool& pool, const std::vector<std::string>& sources,
                            const std::vector<std::string>& target_names) {
  if (sources.size() != target_names.size())
    throw std::runtime_error(
        fmt::format("rename_batch: sources ({}) and target_names ({}) length mismatch",
                    sources.size(), target_names.size()));
  TransferResult result;
  result.total = static_cast<std::int64_t>(sources.size());
  if (!sources.empty() && fs::path(sources.front()).has_parent_path())
    result.destination_folder = path_text(fs::path(sources.front()).parent_path());

  std::vector<std::string> targets = target_names;
  // One plain name in the source's folder: "a/b.jpg" would move the photo
  // elsewhere, through whatever link "a" is.
  std::vector<std::optional<std::string>> problems;
  for (const std::string& target : targets)
    problems.push_back(name_problem(target, NameRules::InPlace));
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const fs::path source(sources[i]);
    if (!source.has_parent_path() || problems[i]) continue;
    groups[{source.parent_path().native(), ascii_lower(split_file_name(targets[i]).stem)}]
        .push_back(i);
  }
  for (const auto& [key, indexes] : groups) {
    if (indexes.size() < 2) continue;
    std::vector<GroupMember> members;
    for (std::size_t i : indexes)
      members.push_back({fs::path(sources[i]), targets[i]});
    const fs::path folder(key.first);
    if (group_targets_free(members, folder, "")) continue;
    for (unsigned n = 1; n <= kMaxNameSuffix; ++n) {
      const std::string letters = letter_suffix(n);
      if (!group_targets_free(members, folder, letters)) continue;
      for (std::size_t i : indexes) {
        NameSplit split = split_file_name(targets[i]);
        targets[i] = split.stem + letters + split.extension;
      }
      break;
    }
  }

  std::set<std::string> sent;
  try {
    sent = db::sources_with_sent_history(pool, sources);
  } catch (const std::exception& e) {
    log::warn(kTarget, "rename: sent history unavailable, no breadcrumbs: {}", e.what());
  }
  RemovalSet renaming;
  for (const std::string& s : sources)
    renaming.insert(lower_case(s));

  for (std::size_t i = 0; i < sources.size(); ++i) {
    const fs::path source(sources[i]);
    const std::string& target = targets[i];
    const std::string source_text = path_text(source);
    if (problems[i]) {
      result.failed.push_back({source_text, *problems[i]});
      continue;
    }
    if (!source.has_parent_path()) {
      result.failed.push_back({source_text, "source has no parent directory"});
      continue;
    }
    const fs::path folder = source.parent_path();
    const std::string current = path_text(source.filename());
    if (current == target) {
      result.final_paths.push_back(source_text);
      ++result.succeeded;
      continue;
    }
    fs::path renamed;
    try {
      renamed = rename_one(folder, source, source.filename().native(), target);
    } catch (const std::exception& e) {
      result.failed.push_back({source_text, e.what()});
      continue;
    }
    if (renamed.filename().native() != target) ++result.renamed;
    const std::string renamed_text = path_text(renamed);
    ignore_failure([&] { carry_photo_rating(pool, CarryMode::Move, sources[i], renamed_text); });
    ignore_failure([&] { carry_photo_focus(pool, CarryMode::Move, sources[i], renamed_text); });
    rekey_path_records(pool, sources[i], renamed_text, sent.count(sources[i]) > 0);
    rekey_photo_index(pool, sources[i], renamed_text);
    carry_sidecar(folder, source, renamed);
    carry_voice_memo(pool, source, renamed, renaming);
    result.final_paths.push_back(renamed_text);
    ++result.succeeded;
  }
  return result;
}

} // namespace lumora::processing
