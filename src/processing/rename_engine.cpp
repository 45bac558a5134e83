/*
 * Moves photos to chosen names inside their folders and brings sidecars, voice memos and stored
 * rows along. rename_batch settles the target names first, then takes the pairs in order: journal
 * entry, photo, companions, rows, entry cleared. finish_interrupted_renames picks up what the
 * journal still holds through the same move_companion and rekey_photo_rows, so both paths must
 * agree on what an entry means. Photos and companions alike move through rename_one, which takes
 * the Locked flag off and puts it back.
 */
#include "processing/rename_engine.hpp"

#include <cerrno>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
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
#include "processing/rename_journal.hpp"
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

std::function<void(std::string_view, const fs::path&)>& step_hook() {
  static std::function<void(std::string_view, const fs::path&)> hook;
  return hook;
}

void reached(std::string_view step, const fs::path& source) {
  if (step_hook()) step_hook()(step, source);
}

// The companions that follow the photo: its first existing sidecar and its
// voice memo, unless a twin that stays shares them.
std::vector<CompanionMove> companions_of(const fs::path& source, const RemovalSet& renaming) {
  std::vector<CompanionMove> out;
  for (const exif::FoundSidecar& sidecar : exif::xmp_sidecar_files(source)) {
    // The stem sidecar of a JPEG beside a RAW twin describes the RAW file.
    if (!sidecar.by_name &&
        db::photo_file_class(source.filename().native()) != db::PhotoFileClass::Raw &&
        has_raw_companion(source))
      continue;
    // The sidecar keeps its own spelling of ".xmp" under the new name.
    CompanionMove move;
    move.path = sidecar.path.native();
    move.by_name = sidecar.by_name;
    // Four characters, because the path ends in .xmp in some spelling: "A.JPG.XMP" gives ".XMP".
    move.tail = move.path.substr(move.path.size() - 4);
    out.push_back(std::move(move));
    break;
  }
  if (std::optional<fs::path> memo = find_voice_memo(source)) {
    static const RemovalSet kNone;
    if (!has_companion_outside(source,
                               is_photo_extension(source.filename().native()) ? renaming : kNone))
      out.push_back({memo->native(), false, memo->extension().native(), true});
  }
  return out;
}

// Moves one companion after the photo now at `renamed`; failures are logged.
void move_companion(db::DbPool& pool, const CompanionMove& c, const fs::path& renamed) {
  const fs::path from(c.path);
  // For a photo now called B.JPG, a by-name sidecar becomes B.JPG.xmp and a stem sidecar B.xmp.
  // Because the photo's real new name is used, a suffix it received on the way carries over to its
  // companions.
  const std::string base = c.by_name ? renamed.filename().native() : renamed.stem().native();
  const std::string target = base + c.tail;
  const std::string current = from.filename().native();
  // rename_one would find an unchanged name taken by the file itself and move it to a suffixed
  // one, so that case stops here.
  if (!is_valid_utf8(target) || current == target) return;
  try {
    fs::path moved = rename_one(from.parent_path(), from, current, target);
    if (c.memo) rekey_path_records(pool, path_text(from), path_text(moved), false);
  } catch (const std::exception& e) {
    if (c.memo)
      log::warn(kTarget, "rename: voice memo {} → {} failed: {}", path_text(from), target,
                e.what());
    else
      log::warn(kTarget, "rename: sidecar {} → {} failed: {}", path_text(from), target, e.what());
  }
}

// The stored rows of the photo follow it; failures are logged inside.
void rekey_photo_rows(db::DbPool& pool, const std::string& old_path, const std::string& new_path,
                      bool sent) {
  // Rating and focus are carried separately, so that a failure of one leaves the other and the
  // path records to go ahead.
  ignore_failure([&] { carry_photo_rating(pool, CarryMode::Move, old_path, new_path); });
  ignore_failure([&] { carry_photo_focus(pool, CarryMode::Move, old_path, new_path); });
  rekey_path_records(pool, old_path, new_path, sent);
  rekey_photo_index(pool, old_path, new_path);
}

// The regular file in folder with that identity, links not followed.
std::optional<fs::path> file_with_identity(const fs::path& folder, std::uint64_t device,
                                           std::uint64_t inode) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<fs::path> found;
  while (const dirent* e = ::readdir(dir)) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == device &&
        static_cast<std::uint64_t>(st.st_ino) == inode) {
      found = folder / e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

} // namespace

// Walks the components of the name: "/a.jpg" and "x/../a.jpg" are unsafe, "" and "." are empty,
// "./a.jpg" passes. So does "x/a.jpg": passing does not prove a single plain name.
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

// With IMG.jpg and IMGA.jpg present the answer is IMGB.jpg, marked suffixed. Nothing is reserved;
// the answer describes the folder at the moment of the look.
std::optional<FreeTarget> free_target_path(const fs::path& folder, const std::string& name) {
  for (unsigned n = 0; n <= kMaxNameSuffix; ++n) {
    fs::path candidate = folder / suffixed_name(name, n);
    if (!exists_following_links(candidate)) return FreeTarget{std::move(candidate), n > 0};
  }
  return std::nullopt;
}

fs::path rename_one(const fs::path& folder, const fs::path& source, const std::string& current_name,
                    const std::string& target_name) {
  // guard.path tells relock_after_write where the file is, so it must be brought up to date after
  // each successful move and before the relock.
  platform::WriteLockGuard guard = platform::unlock_for_write(source);
  fs::path final_path;
  // Renaming img_1.jpg to IMG_1.jpg goes by way of IMG_1.jpg.vyntmp. Asking for the target
  // directly could find it taken by the photo itself and yield IMG_1A.jpg.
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
      // The photo should not stay under the temporary name, so its old path is tried once. When
      // that fails as well, guard.path still names the temporary file and the flag goes back on
      // there. The error rethrown is the first one, not that of the way back.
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
  // The suffix goes between stem and extension: Ann.CR3 and Ann.JPG with "A" need AnnA.CR3 and
  // AnnA.JPG free together. A path held by another member counts as taken, even if that member is
  // about to leave it.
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
  // Pairs heading for one stem in one folder belong together: 1.CR3 to Ann.CR3 and 1.JPG to
  // ann.JPG share the key (folder, "ann"). Pairs that will be refused below are left out, so they
  // cannot force a suffix on the others.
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
    // If Ann.JPG is taken, the first letters free for the whole group win, giving AnnA.CR3 and
    // annA.JPG. When no letters fit, the targets stay as they are and rename_one looks for a name
    // for each file by itself.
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

  // On failure the set stays empty, so was_sent is false throughout and the renames still go
  // ahead.
  std::set<std::string> sent;
  try {
    sent = db::sources_with_sent_history(pool, sources);
  } catch (const std::exception& e) {
    log::warn(kTarget, "rename: sent history unavailable, no breadcrumbs: {}", e.what());
  }
  RemovalSet renaming;
  for (const std::string& s : sources)
    renaming.insert(lower_case(s));
  const fs::path journal = rename_journal_path(pool.path());
  // Must come before companions_of looks beside the sources: a photo left over from an earlier
  // kill first gets its companions back next to it, and can then be found with them under its
  // present name.
  finish_interrupted_renames(pool, std::nullopt, false);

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
    // A photo that already has its name counts as a success without touching disk, journal or
    // rows.
    if (current == target) {
      result.final_paths.push_back(source_text);
      ++result.succeeded;
      continue;
    }
    const bool was_sent = sent.count(sources[i]) > 0;
    // Written down before the photo moves, so that a rename cut short between
    // the photo and its companions is finished later.
    const std::vector<CompanionMove> companions = companions_of(source, renaming);
    std::optional<std::string> entry;
    // Whatever stops this pair half-way leaves its entry to be finished later.
    struct Release {
      std::optional<std::string>& id;
      ~Release() {
        if (id) release_journal_entry(*id);
      }
    } release{entry};
    struct stat identity {};
    // A photo with no companions gets no entry.
    if (!companions.empty() && ::lstat(source.c_str(), &identity) == 0) {
      try {
        // The empty id and zero pid are placeholders that journal_rename fills in. If writing
        // fails, entry stays empty and the rename goes on without a record.
        entry = journal_rename(journal, {{},
                                         0,
                                         sources[i],
                                         static_cast<std::uint64_t>(identity.st_dev),
                                         static_cast<std::uint64_t>(identity.st_ino),
                                         was_sent,
                                         companions});
      } catch (const std::exception& e) {
        log::warn(kTarget, "rename: could not note the companions of {} first: {}", source_text,
                  e.what());
      }
    }
    fs::path renamed;
    try {
      renamed = rename_one(folder, source, source.filename().native(), target);
    } catch (const std::exception& e) {
      // The exchange empties entry before the call, so Release, which looks at the same variable
      // through its reference, does not handle the id a second time.
      if (entry) clear_journal_entry(journal, *std::exchange(entry, std::nullopt));
      result.failed.push_back({source_text, e.what()});
      continue;
    }
    if (renamed.filename().native() != target) ++result.renamed;
    const std::string renamed_text = path_text(renamed);
    reached("photo-renamed", source);
    // The companions move right after the photo: the rows can follow later.
    for (const CompanionMove& c : companions)
      move_companion(pool, c, renamed);
    reached("companions-moved", source);
    // An exception here leaves the loop with entry still set; Release then keeps it on file for
    // the next finish_interrupted_renames.
    rekey_photo_rows(pool, sources[i], renamed_text, was_sent);
    if (entry) clear_journal_entry(journal, *std::exchange(entry, std::nullopt));
    // final_paths holds successes alone, so after a failure its indexes no longer line up with
    // sources.
    result.final_paths.push_back(renamed_text);
    ++result.succeeded;
  }
  return result;
}

void finish_interrupted_renames(db::DbPool& pool, const std::optional<fs::path>& folder,
                                bool below) {
  const fs::path journal = rename_journal_path(pool.path());
  // interrupted_renames returns copies with its lock already given up, which allows
  // clear_journal_entry to lock again inside this loop.
  for (const PendingRename& r : interrupted_renames(journal, folder, below)) {
    const fs::path photo(r.photo);
    struct stat st {};
    // The path alone proves nothing, since another file may have taken the old name. A photo still
    // in place needs no work but the clearing of its entry.
    const bool unmoved = ::lstat(photo.c_str(), &st) == 0 &&
                         static_cast<std::uint64_t>(st.st_dev) == r.device &&
                         static_cast<std::uint64_t>(st.st_ino) == r.inode;
    std::optional<fs::path> renamed;
    // A rename keeps the inode and stays in the folder, so searching the old parent by identity
    // finds the new name, which the entry does not record.
    if (!unmoved) renamed = file_with_identity(photo.parent_path(), r.device, r.inode);
    if (renamed) {
      log::info(kTarget, "rename: finishing an interrupted rename of {} -> {}", r.photo,
                path_text(*renamed));
      // A companion moved before the cut is gone from its old path and is skipped: with A.xmp
      // already turned into B.xmp, A.WAV alone still follows.
      for (const CompanionMove& c : r.companions)
        if (regular_file_at(c.path)) move_companion(pool, c, *renamed);
      rekey_photo_rows(pool, r.photo, path_text(*renamed), r.sent);
    } else if (!unmoved) {
      log::warn(kTarget, "rename: {} was cut short and its photo is no longer in its folder",
                r.photo);
    }
    // Reached for a finished, an unmoved and a lost photo alike, so none of them is tried again;
    // an exception above leaves the entry in place.
    clear_journal_entry(journal, r.id);
  }
}

void set_rename_step_hook_for_tests(
    std::function<void(std::string_view step, const std::filesystem::path& source)> hook) {
  step_hook() = std::move(hook);
}

} // namespace lumora::processing
