/*
 * Makes suffixed file names and moves a file to the first one that is free.
 * place_without_replacing asks a NameRule for attempt 0, 1, 2 and so on until a name works or the
 * rule has no more, stepping down through three ways of moving as the filesystem refuses them. The
 * test hooks, shared under hooks_lock, can stand in for the first two.
 */
#include "processing/rename_place.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/text.hpp"

namespace lumora::processing {
namespace fs = std::filesystem;

std::string letter_suffix(unsigned n) {
  std::string out;
  // Counts like spreadsheet columns, with no zero digit: 1 is A, 26 is Z, 27 is AA. For 28, 27 %
  // 26 gives B and leaves 1, which then gives A: AB.
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return out;
}

NameSplit split_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot starts a stem, not an extension: .hidden has none, while a.b.jpg splits into a.b
  // and .jpg.
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string suffixed_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  NameSplit split = split_file_name(name);
  return split.stem + letter_suffix(n) + split.extension;
}

NameRule suffixed_names(fs::path folder, std::string name) {
  return [folder = std::move(folder),
          name = std::move(name)](unsigned attempt) -> std::optional<fs::path> {
    if (attempt > kMaxNameSuffix) return std::nullopt;
    return folder / suffixed_name(name, attempt);
  };
}

namespace {

enum class Method { Exclusive, Link, CheckThenRename };

std::mutex hooks_lock;
PlacementHooks hooks;

PlacementHooks current_hooks() {
  std::lock_guard lock(hooks_lock);
  return hooks;
}

[[noreturn]] void fail(int err, const fs::path& from, const fs::path& to) {
  throw std::system_error(err, std::generic_category(),
                          "rename " + path_text(from) + " -> " + path_text(to));
}

bool links_refused(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

} // namespace

void set_placement_hooks_for_tests(PlacementHooks replacement) {
  std::lock_guard lock(hooks_lock);
  hooks = std::move(replacement);
}

fs::path place_without_replacing(const fs::path& from, const NameRule& names) {
  // A copy, so hooks replaced during the call do not mix with these.
  const PlacementHooks hook = current_hooks();
  auto exclusive_rename = [&](const fs::path& to) {
    if (hook.exclusive_rename) return hook.exclusive_rename(from.c_str(), to.c_str());
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  };
  auto link_to = [&](const fs::path& to) {
    if (hook.link) return hook.link(from.c_str(), to.c_str());
    return ::link(from.c_str(), to.c_str());
  };
  Method method = Method::Exclusive;
  std::optional<fs::path> first;
  for (unsigned attempt = 0;; ++attempt) {
    std::optional<fs::path> to = names(attempt);
    if (!to) {
      throw std::system_error(EEXIST, std::generic_category(),
                              "no free name for " + path_text(first.value_or(from)) +
                                  ": every name tried is taken");
    }
    if (!first) first = to;
    if (method == Method::Exclusive) {
      if (exclusive_rename(*to) == 0) return *to;
      const int err = errno;
      if (err == EEXIST) continue;
      // These codes are read as the flag not being supported here, not as this name being refused:
      // the same name goes on to link, and the method stays changed for later attempts.
      if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) fail(err, from, *to);
      method = Method::Link;
    }
    if (method == Method::Link) {
      if (link_to(*to) == 0) {
        // Both names hold the file now; a failed unlink leaves a second name, not a lost file.
        if (::unlink(from.c_str()) != 0) fail(errno, from, *to);
        return *to;
      }
      const int err = errno;
      if (err == EEXIST) continue;
      if (!links_refused(err)) fail(err, from, *to);
      method = Method::CheckThenRename;
    }
    struct stat st {};
    // lstat makes a link to nowhere count as taken; ENOENT alone lets the rename go ahead.
    if (::lstat(to->c_str(), &st) == 0) continue;
    if (errno != ENOENT) fail(errno, from, *to);
    if (::rename(from.c_str(), to->c_str()) == 0) return *to;
    fail(errno, from, *to);
  }
}

std::error_code sync_folder(const fs::path& folder) {
  // An empty path, as the parent of a bare name, stands for the current folder.
  if (!fsync_dir(folder.empty() ? fs::path(".") : folder))
    return std::error_code(errno, std::generic_category());
  return {};
}

} // namespace lumora::processing
