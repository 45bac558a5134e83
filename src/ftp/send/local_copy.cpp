/*
 * Saves copies of sent files in a local folder and words the outcome for the user. LocalCopyState
 * carries the counts, used names and stop reason from one local_copy_save call to the next, and
 * local_copy_summary reads them at the end. A save makes the folder, checks free space, reserves a
 * name with an empty file, writes a hidden .part file and renames it over the reservation.
 * Failures in these steps come back as results; those likely to hit later files as well set
 * stop_reason, after which calls fail without touching the disk.
 */
#include "ftp/send/local_copy.hpp"

#include <cerrno>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "processing/companion_files.hpp"

namespace lumora::ftp {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kHeadroom = 67'108'864; // 64 MiB kept free beyond the copy
// With "-9999" added and the temporary file's leading dot and ".part", a 200-byte name grows to at
// most 211 bytes, within the usual 255-byte limit.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxLabelChars = 40;
constexpr int kMaxNumber = 9'999;

// An exhausted quota counts as a full disk, even if the disk itself has room.
bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

std::string system_text(int error) { return std::generic_category().message(error); }

// In UTF-8 every byte of a character after its first has the form 10xxxxxx; the mask keeps those
// top two bits.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!is_continuation(c)) ++n;
  return n;
}

// The first count characters of text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  // Stops at the first byte of the character after the last one wanted. For "aéb" and 2,
  // characters start at bytes 0, 1 and 3, so i ends at 3 and "aé" is returned whole.
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen++ == count) break;
  }
  return text.substr(0, i);
}

// Cuts text to at most bytes, never inside a character.
std::string_view cut_bytes(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte dropped; if it is a continuation byte, the cut would split a
  // character. Cutting the three bytes of "aé" to 2 steps back to 1 and leaves "a".
  std::size_t end = bytes;
  while (end > 0 && is_continuation(text[end]))
    --end;
  return text.substr(0, end);
}

// These names are reserved on Windows in either letter case. "com1" matches; "COM0" and "COM10" do
// not.
bool is_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 &&
         (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// A plain sum could wrap round to a small number and let a huge file pass the free-space check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::string disk_full_message(const fs::path& folder, std::optional<std::uint64_t> free) {
  return fmt::format("the disk holding {} is full{}", path_text(folder),
                     free ? free_space_text(*free) : std::string());
}

// A set failure is what marks the copy as failed. The error number only lets the caller recognise
// a full disk, and copied is compared with the uploaded size.
struct CopyOutcome {
  std::uint64_t copied = 0;
  int error = 0; // errno of the failure, 0 when none or not a system error
  std::optional<std::string> failure;
};

// Copies source to target in pieces; the source is opened as a user file, so
// a FIFO or a device where the photo was fails at once.
CopyOutcome copy_source(const fs::path& source, const fs::path& target) {
  CopyOutcome out;
  UniqueFd in;
  try {
    in = open_user_file(source);
  } catch (const UserFileError& e) {
    out.error = e.error_number();
    out.failure = e.what();
    return out;
  }
  // O_TRUNC clears a part file left from an earlier run, and O_NOFOLLOW refuses a symbolic link in
  // its place.
  UniqueFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  auto fail = [&](int error) {
    out.error = error;
    out.failure = system_text(error);
    return out;
  };
  if (!to) return fail(errno);
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    if (!write_all(to.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return fail(errno);
    out.copied += static_cast<std::uint64_t>(n);
  }
  // Some write errors, such as a full disk, may only surface on sync or close, so both are checked
  // before the copy counts as done.
  if (::fsync(to.get()) != 0) return fail(errno);
  // release gives up ownership first, so the destructor does not close the same descriptor again.
  if (::close(to.release()) != 0) return fail(errno);
  return out;
}

} // namespace

// Both functions can be replaced. An empty writer falls back to write_whole_file, and an empty
// free_space turns the space check off.
LocalCopyState::LocalCopyState(fs::path folder_path)
    : folder(std::move(folder_path)), writer(write_whole_file), free_space(disk_free_space_for) {}

fs::path local_copy_folder_for_send(std::string_view configured, bool dated,
                                    std::chrono::year_month_day send_date,
                                    std::string_view destination_name) {
  const fs::path folder(std::string(trim_unicode_white_space(configured)));
  if (!dated) return folder;
  std::string label = local_copy_safe_name(destination_name);
  // The limit counts characters, not bytes. The shortened label is trimmed again because the cut
  // may fall just after a space.
  if (char_count(label) > kMaxLabelChars)
    label = std::string(trim_unicode_white_space(first_chars(label, kMaxLabelChars)));
  const std::string date =
      fmt::format("{:04}-{:02}-{:02}", static_cast<int>(send_date.year()),
                  static_cast<unsigned>(send_date.month()), static_cast<unsigned>(send_date.day()));
  // "untitled" is what local_copy_safe_name answers when nothing usable is left, so it is dropped
  // from the folder name. A destination "a/b" gives the label "a_b".
  if (label.empty() || label == "untitled") return folder / fmt::format("send-{}", date);
  return folder / fmt::format("send-{} {}", date, label);
}

std::unique_ptr<LocalCopyState> local_copy_start(const fs::path& folder) {
  // A relative path would depend on the process's working directory. The empty test must come
  // first, because front() needs at least one character.
  if (folder.empty() || folder.native().front() != '/')
    throw LocalCopyFolderError(fmt::format(
        "the folder for saved copies ({}) is not a full folder path \u2014 choose it again in "
        "Settings",
        path_text(folder)));
  return std::make_unique<LocalCopyState>(folder);
}

std::string local_copy_safe_name(std::string_view name) {
  const std::string valid = lossy_utf8(name);
  std::string out;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // In valid UTF-8 the byte after C2 is at least 80, so only the upper bound is tested. Both
    // bytes together become one underscore.
    const auto c = static_cast<unsigned char>(valid[i]);
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      out += '_';
      ++i;
      continue;
    }
    // Replacing the slash keeps the result a single path component: "a/b:c" becomes "a_b_c".
    const bool reserved = c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '/' || c == ':' ||
                          c == '<' || c == '>' || c == '?' || c == '\\' || c == '|';
    out += reserved ? '_' : valid[i];
  }

  std::string_view trimmed = trim_unicode_white_space(out);
  // Without leading dots the copy is not hidden, and "." or ".." ends up empty and so "untitled".
  while (!trimmed.empty() && trimmed.front() == '.')
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' '))
    trimmed.remove_suffix(1);
  std::string result(trimmed);

  // Only the part before the first dot matters, so "con.tar.jpg" becomes "_con.tar.jpg". This runs
  // before the length cut so that the underscore counts towards the limit.
  if (is_device_name(std::string_view(result).substr(0, result.find('.')))) result.insert(0, "_");

  if (result.size() > kMaxNameBytes) {
    const auto dot = result.rfind('.');
    // An extension of up to 12 bytes survives the cut: a 240-byte ASCII name ending in ".jpeg"
    // keeps 195 bytes of stem plus those 5. A longer tail is cut as ordinary text.
    if (dot != std::string::npos && result.size() - dot - 1 < 13) {
      const std::string extension = result.substr(dot);
      const std::string_view stem =
          cut_bytes(std::string_view(result).substr(0, dot), kMaxNameBytes - extension.size());
      result = std::string(stem) + extension;
    } else {
      result = std::string(cut_bytes(result, kMaxNameBytes));
    }
  }
  return result.empty() ? "untitled" : result;
}

LocalCopyResult local_copy_save(LocalCopyState& state, std::string_view name,
                                const CopyContent& content, std::uint64_t expected_size) {
  // Each call that returns a result adds one to attempts and one to either saved or failed, which
  // the summary's figures depend on.
  ++state.attempts;
  if (state.stop_reason) {
    ++state.failed;
    return {false, {}, fmt::format("not saved: {}", *state.stop_reason), state.stop_disk_full};
  }
  // first_error keeps only the earliest message, while a stopping failure also makes its message
  // the reason given to later calls.
  auto failure = [&](std::string message, bool stopping, bool disk_full) {
    ++state.failed;
    if (!state.first_error) state.first_error = message;
    if (stopping) {
      state.stop_reason = message;
      state.stop_disk_full = disk_full;
    }
    return LocalCopyResult{false, {}, std::move(message), disk_full};
  };
  // Used after a write has run out of space. If the free space cannot be read, the state's figures
  // stay as they were and the message leaves the amount out.
  auto probe = [&]() -> std::optional<std::uint64_t> {
    if (!state.free_space) return std::nullopt;
    const auto free = state.free_space(state.folder);
    if (free) {
      state.disk_full = true;
      state.free_bytes = *free;
    }
    return free;
  };

  // Repeated for each save, so a folder deleted in between is made again; one that already exists
  // is no error.
  std::error_code made;
  fs::create_directories(state.folder, made);
  if (made)
    return failure(
        fmt::format("couldn't create the folder {}: {}", path_text(state.folder), made.message()),
        true, is_disk_full(made.value()));

  if (state.free_space) {
    const auto free = state.free_space(state.folder);
    // A 10 MiB file needs at least 74 MiB free. If the free space is unknown, the save goes ahead
    // and relies on the write to fail.
    if (free && *free < saturating_add(expected_size, kHeadroom)) {
      state.disk_full = true;
      state.free_bytes = *free;
      return failure(disk_full_message(state.folder, free), true, true);
    }
  }

  const std::string safe = local_copy_safe_name(name);
  const auto dot = safe.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > 0;
  auto candidate = [&](int number) {
    if (number == 1) return safe;
    if (has_extension)
      return fmt::format("{}-{}.{}", safe.substr(0, dot), number, safe.substr(dot + 1));
    return fmt::format("{}-{}", safe, number);
  };
  std::optional<std::string> chosen;
  fs::path final_path;
  for (int number = 1; number <= kMaxNumber && !chosen; ++number) {
    std::string name_now = candidate(number);
    // Names handed out earlier are skipped even if their file has since gone, so one state never
    // gives the same name twice.
    if (state.used_names.count(name_now)) continue;
    final_path = state.folder / name_now;
    // The empty file holds the name against other programs until the copy replaces it.
    const int fd = ::open(final_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      // O_EXCL makes open fail on an existing file, so files already in the folder are left alone
      // and the next number is tried.
      if (error == EEXIST) {
        state.used_names.insert(std::move(name_now));
        continue;
      }
      const bool full = is_disk_full(error);
      // A full disk, a vanished folder or a refused permission would affect later files too, so
      // these stop the copying; other errors fail this file only.
      return failure(
          fmt::format("couldn't create {}: {}", path_text(final_path), system_text(error)),
          full || error == ENOENT || error == EACCES, full);
    }
    ::close(fd);
    state.used_names.insert(name_now);
    chosen = std::move(name_now);
  }
  if (!chosen)
    return failure(fmt::format("no free name for {} in {}", safe, path_text(state.folder)), false,
                   false);

  // The same folder means the same file system, which rename requires. The name was just reserved,
  // so the part file's name is not shared with another copy of this state.
  const fs::path temp = state.folder / fmt::format(".{}.part", *chosen);
  std::optional<std::string> problem;
  int error = 0;
  if (content.file) {
    const CopyOutcome copied = copy_source(*content.file, temp);
    if (copied.failure) {
      problem = fmt::format("couldn't write the copy: {}", *copied.failure);
      error = copied.error;
    } else if (copied.copied != expected_size) {
      // The copy would not match what was uploaded, so it is discarded. error stays 0, so later
      // files are still tried.
      problem =
          fmt::format("the file changed while it was being sent (uploaded {} bytes, copy is {})",
                      expected_size, copied.copied);
    }
  } else {
    const std::error_code written =
        state.writer ? state.writer(temp, content.bytes) : write_whole_file(temp, content.bytes);
    if (written) {
      problem = fmt::format("couldn't write the copy: {}", written.message());
      error = written.value();
    }
  }
  // rename replaces the empty placeholder in one step, so the final name never shows a
  // half-written copy.
  if (!problem && ::rename(temp.c_str(), final_path.c_str()) != 0) {
    error = errno;
    problem = fmt::format("couldn't move the copy into place: {}", system_text(error));
  }
  if (problem) {
    ::unlink(temp.c_str());
    ::unlink(final_path.c_str());
    // Both files are unlinked before probe runs, so the space they held can already count in the
    // reported amount.
    if (is_disk_full(error)) return failure(disk_full_message(state.folder, probe()), true, true);
    return failure(*problem, false, false);
  }
  ++state.saved;
  return {true, final_path, {}, false};
}

// Units are powers of 1,024: 512,000 bytes read "500 KB" and 1,572,864 read "1.5 MB". The leading
// space lets the text be appended straight to a sentence.
std::string free_space_text(std::uint64_t bytes) {
  constexpr double kKiB = 1024.0, kMiB = 1024.0 * 1024.0, kGiB = 1024.0 * 1024.0 * 1024.0;
  const double b = static_cast<double>(bytes);
  std::string amount;
  if (bytes < (1u << 20))
    amount = fmt::format("{:.0f} KB", b / kKiB);
  else if (bytes < (1u << 30))
    amount = fmt::format("{:.1f} MB", b / kMiB);
  else
    amount = fmt::format("{:.1f} GB", b / kGiB);
  return fmt::format(" ({} free)", amount);
}

LocalCopySummary local_copy_summary(const LocalCopyState* state) {
  LocalCopySummary summary;
  // No state gives an empty summary, with neither folder nor error.
  if (!state) return summary;
  if (state->attempts > 0) summary.local_copy_dir = path_text(state->folder);
  if (state->failed == 0) return summary;
  // Only a full disk gets the "then stopped" wording, which counts successes: 4 saved of 10
  // attempts reads "Saved 4 of 10". Other stops count failures and quote the first error.
  if (state->stop_reason && state->stop_disk_full) {
    summary.local_copy_error =
        fmt::format("Saved {} of {} copies, then stopped: {}. The files were all sent.",
                    state->saved, state->attempts, *state->stop_reason);
  } else {
    summary.local_copy_error =
        fmt::format("{} of {} copies couldn't be saved: {}. The files were all sent.",
                    state->failed, state->attempts, state->first_error.value_or("unknown error"));
  }
  return summary;
}

std::optional<std::uint64_t> disk_free_space_for(const fs::path& path) {
  // The folder may not exist yet, so the space is measured at its nearest existing ancestor.
  const auto space = processing::disk_free_space(processing::nearest_existing_ancestor(path));
  if (!space) return std::nullopt;
  return space->available_bytes;
}

std::error_code write_whole_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  // The return value is built before fd's destructor runs, so errno is still that of the failed
  // call.
  if (!fd) return {errno, std::generic_category()};
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Synced before the rename, so a crash leaves the whole copy or none.
  if (!write_all(fd.get(), data) || ::fsync(fd.get()) != 0) return {errno, std::generic_category()};
  if (::close(fd.release()) != 0) return {errno, std::generic_category()};
  return {};
}

} // namespace lumora::ftp
