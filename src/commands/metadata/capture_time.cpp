// metadata_adjust_datetime: a capture time shifted, set or put back to the
// camera's. Shift and set change DateTimeOriginal and ModifyDate only, never the
// camera's CreateDate and never a RAW file itself (its sidecar takes the change),
// so restore always has the camera's time to copy back.
#include <optional>

#include "commands/command_table.hpp"
#include "commands/metadata/apply_common.hpp"
#include "commands/metadata/metadata.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "exif/exiftool.hpp"
#include "exif/metadata_write.hpp"
#include "exif/stand_in.hpp"
#include "exif/write_target.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "platform/locked_flag.hpp"
#include "processing/photo_identity.hpp"

namespace lumora::metadata {
namespace fs = std::filesystem;
namespace {

// Sent with an ok outcome, so this text is a note about an unchanged photo and not an error.
constexpr std::string_view kAlreadyMatches = "already matches the camera's time";
constexpr std::string_view kNoCameraTime = "This file has no camera Create Date to restore from.";
// ExifTool reads "-A<B" as "copy B into A": the EXIF time of the source file goes into the XMP
// time of the file written. Seeding and restoring share it, so a restored sidecar gets the same
// value that a fresh one starts from.
constexpr std::string_view kCameraTimeToSidecar =
    "-XMP-exif:DateTimeOriginal<ExifIFD:DateTimeOriginal";

enum class Mode { Write, Restore };

// Options shared by the set and restore commands. "-m" lets ExifTool go on past minor errors; the
// runners choose it through the flag they hand to the callback. "-overwrite_original" keeps
// ExifTool from leaving a backup copy beside the photo, and the charset option makes it read file
// names as UTF-8.
std::vector<std::string> common_options(bool minor) {
  std::vector<std::string> args;
  if (minor) args.emplace_back("-m");
  for (const char* a : {"-overwrite_original", "-charset", "filename=utf8"})
    args.emplace_back(a);
  return args;
}

// The operator is joined straight to the value, so "+=" with "1:30" gives
// "-DateTimeOriginal+=1:30", and "=" with a full date sets it. The target must stay the last
// argument, because adjust_one replaces that one with the file it is told to write.
std::vector<std::string> set_capture_time_command(bool minor, const std::string& op,
                                                  const std::string& value,
                                                  const fs::path& target) {
  std::vector<std::string> args = common_options(minor);
  args.push_back("-DateTimeOriginal" + op + value);
  args.push_back("-ModifyDate" + op + value);
  args.push_back(exif::file_argument(target));
  return args;
}

// A RAW file's time is copied from the photo into its sidecar, so the photo is named as a source.
// For other files there is no "-tagsFromFile", and ExifTool then copies between tags of the file
// it is writing. The target comes last here too, for adjust_one to replace.
std::vector<std::string> restore_capture_time_command(bool minor, bool raw, const fs::path& photo,
                                                      const fs::path& target) {
  std::vector<std::string> args = common_options(minor);
  if (raw) {
    args.emplace_back("-tagsFromFile");
    args.push_back(exif::file_argument(photo));
    args.emplace_back(kCameraTimeToSidecar);
  } else {
    args.emplace_back("-ExifIFD:DateTimeOriginal<ExifIFD:CreateDate");
  }
  args.push_back(exif::file_argument(target));
  return args;
}

// Turns an ExifTool run into the outcome for the photo. The path reported is the photo's, even
// when its sidecar was the file written.
exif::WriteOutcome judged(const std::string& path, const exif::ExifToolOutput& r, bool restore) {
  if (r.status == 0) {
    // ExifTool can exit with 0 although the source tag of a copy was missing, so a restore also
    // searches both output streams for its message. A set or shift passes false and is judged by
    // the status alone.
    if (restore && (r.out + "\n" + r.err).find("No writable tags set") != std::string::npos)
      return exif::WriteOutcome::failure(path, std::string(kNoCameraTime));
    return exif::WriteOutcome::success(path);
  }
  return exif::WriteOutcome::failure(path, std::string(trim_ascii_white_space(lossy_utf8(r.err))));
}

// The written sidecar of a RAW file holds the camera's time before it is shifted
// or set in place: ExifTool's "-o" of a RAW file into a new sidecar keeps the
// camera's time and drops the change, and a shift of a sidecar without a time
// has nothing to move.
std::optional<exif::WriteOutcome> seed_sidecar(const fs::path& program, const std::string& path,
                                               const fs::path& sidecar, bool exists) {
  // The file argument counts only for an existing sidecar. With "-o" the command names the sidecar
  // as output and the photo as input, which is why the other run passes an empty string.
  auto args_for = [&](bool minor, const std::string& file) {
    std::vector<std::string> args;
    if (minor) args.emplace_back("-m");
    for (const char* a : {"-charset", "filename=utf8", "-tagsFromFile"})
      args.emplace_back(a);
    args.push_back(exif::file_argument(path));
    args.emplace_back(kCameraTimeToSidecar);
    if (exists) {
      args.emplace_back("-overwrite_original");
      args.push_back(file);
    } else {
      args.emplace_back("-o");
      args.push_back(exif::file_argument(sidecar));
      args.push_back(exif::file_argument(path));
    }
    return args;
  };
  // An existing sidecar is written through its stand-in; "-o" makes a new one.
  const exif::ExifToolOutput r =
      exists
          ? exif::run_exiftool_write(program, sidecar, args_for)
          : exif::run_exiftool_with_retry(program, [&](bool minor) { return args_for(minor, {}); });
  // The error code overload keeps a failed existence check from throwing; it then counts as a
  // missing sidecar.
  std::error_code ec;
  if (!exists && !fs::exists(sidecar, ec)) {
    // A RAW file without a camera time: an empty sidecar still takes a set.
    const std::string packet = empty_xmp_packet();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(packet.data()),
                                              packet.size());
    // By now the packet is written, so a failed folder sync is logged and the change goes on.
    if (auto sync = write_file_durable(sidecar, bytes))
      log::warn(kLogTarget, "capture time: folder sync after {}: {}", lossy_utf8(sidecar.native()),
                sync.message());
    return std::nullopt;
  }
  // A failed run on an existing sidecar ends this photo's change. With a new sidecar the file is
  // there at this point, and the caller goes on to write the change into it.
  if (r.status != 0 && exists) return judged(path, r, false);
  return std::nullopt;
}

// Reads one line per tag, in the order asked. "-s3" prints bare values and "-f" prints "-" for a
// missing tag, so a gap still takes its line. Output "A\r\n-\r\n" for two tags gives "A" and "-".
// A failed run gives no value at all, which callers must tell apart from a blank one.
std::optional<std::vector<std::string>> exiftool_read_values(const fs::path& program,
                                                             const fs::path& path,
                                                             const std::vector<std::string>& tags) {
  std::vector<std::string> args = {"-s3", "-f", "-charset", "filename=utf8"};
  for (const auto& t : tags)
    args.push_back("-" + t);
  args.push_back(exif::file_argument(path));
  exif::ExifToolOutput r;
  try {
    exif::ExifToolLease lease(program);
    r = lease.tool().run(args);
  } catch (const exif::ExifToolError&) {
    return std::nullopt;
  }
  if (r.status != 0) return std::nullopt;
  std::vector<std::string> lines;
  const std::string out = lossy_utf8(r.out);
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  // Values are matched to tags by position alone, so a differing number of lines makes all of them
  // unusable.
  if (lines.size() != tags.size()) return std::nullopt;
  return lines;
}

// Puts the Locked flag back however the photo's runs end.
struct Relock {
  platform::WriteLockGuard guard;
  ~Relock() { platform::relock_after_write(guard); }
};

bool blank(std::string_view v) { return v.empty() || v == "-"; }

// Whether a restore has nothing to do, or nothing to do it with.
std::optional<exif::WriteOutcome> restore_verdict(const fs::path& program, const std::string& path,
                                                  bool raw, const fs::path& target) {
  if (raw) {
    auto side = exiftool_read_values(program, target, {"XMP-exif:DateTimeOriginal"});
    auto camera = exiftool_read_values(program, path, {"ExifIFD:DateTimeOriginal"});
    if (!side || !camera) return std::nullopt;
    const std::string_view s = trim_ascii_white_space((*side)[0]);
    const std::string_view c = trim_ascii_white_space((*camera)[0]);
    // A sidecar without a time of its own overrides nothing. This is tested before the camera's
    // time, so a RAW file that lacks both still answers ok.
    if (s == "-") return exif::WriteOutcome{path, std::string(kAlreadyMatches), true};
    if (blank(c)) return exif::WriteOutcome::failure(path, std::string(kNoCameraTime));
    // Both sides are compared as printed text: 12:00:00 in the sidecar against 11:00:00 in the
    // photo goes on to the write.
    if (s == c) return exif::WriteOutcome{path, std::string(kAlreadyMatches), true};
    return std::nullopt;
  }
  auto values =
      exiftool_read_values(program, path, {"ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate"});
  if (!values) return std::nullopt;
  const std::string_view original = trim_ascii_white_space((*values)[0]);
  const std::string_view created = trim_ascii_white_space((*values)[1]);
  if (blank(created)) return exif::WriteOutcome::failure(path, std::string(kNoCameraTime));
  // A missing DateTimeOriginal is no match, so the restore fills it from CreateDate.
  if (!blank(original) && original == created)
    return exif::WriteOutcome{path, std::string(kAlreadyMatches), true};
  return std::nullopt;
}

exif::WriteOutcome adjust_one(const fs::path& program, const std::string& path, Mode mode,
                              const std::string& op, const std::string& value) {
  const db::PhotoFileClass cls = db::photo_file_class(path);
  if (cls == db::PhotoFileClass::Other)
    return exif::WriteOutcome::failure(path, "unsupported extension: " + lossy_utf8(path));
  if (auto bad = exif::path_error(path)) return exif::WriteOutcome::failure(path, *bad);
  const bool raw = cls == db::PhotoFileClass::Raw;
  // The one per-file lock of every metadata writer: an apply of the same photo waits.
  exif::WriteTargetLock lock{fs::path(path)};
  fs::path target = raw ? exif::write_target_path(path) : fs::path(path);
  // The lookup answers with the photo's own path when there is no sidecar to write, so a different
  // path means one exists.
  const bool has_sidecar = raw && target != fs::path(path);
  try {
    Relock relock;
    if (mode == Mode::Restore) {
      if (raw && !has_sidecar) return {path, std::string(kAlreadyMatches), true};
      if (auto verdict = restore_verdict(program, path, raw, target)) return *verdict;
      relock.guard = platform::unlock_for_write(target);
      const exif::ExifToolOutput r =
          exif::run_exiftool_write(program, target, [&](bool minor, const std::string& file) {
            std::vector<std::string> args = restore_capture_time_command(minor, raw, path, target);
            args.back() = file;
            return args;
          });
      return judged(path, r, true);
    }
    if (raw && !has_sidecar) {
      auto sidecar = exif::xmp_sidecar_path(path);
      if (!sidecar)
        return exif::WriteOutcome::failure(path, "no sidecar name for " + lossy_utf8(path));
      target = *sidecar;
      seed_sidecar(program, path, target, false);
    } else {
      // Unlocked before seeding, since seeding already writes the sidecar.
      relock.guard = platform::unlock_for_write(target);
      if (raw) {
        auto time = exiftool_read_values(program, target, {"XMP-exif:DateTimeOriginal"});
        // Only a sidecar without a time is seeded. One that has a time keeps it, so shifts add up:
        // a camera time of 10:00 shifted twice by an hour gives 11:00 and then 12:00, where
        // seeding again would give 11:00 twice.
        if (time && blank(trim_ascii_white_space((*time)[0])))
          if (auto failed = seed_sidecar(program, path, target, true)) return *failed;
      }
    }
    const exif::ExifToolOutput r =
        exif::run_exiftool_write(program, target, [&](bool minor, const std::string& file) {
          std::vector<std::string> args = set_capture_time_command(minor, op, value, target);
          args.back() = file;
          return args;
        });
    return judged(path, r, false);
  } catch (const exif::ExifToolError& e) {
    return exif::WriteOutcome::failure(path, fmt::format("spawn failed: {}", e.what()));
  } catch (const std::exception& e) {
    return exif::WriteOutcome::failure(path, e.what());
  }
}

json metadata_adjust_datetime(AppState& app, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("filePaths");
  const auto mode_text = args.required<std::string>("mode");
  const auto direction = args.required<std::string>("direction");
  const auto value = args.required<std::string>("value");
  require_page_targets(paths, PageTarget::File);
  const fs::path program = locate_exiftool();
  // The mode is settled before the first photo, so an invalid one changes nothing. Any direction
  // other than "subtract" shifts forward. A restore uses neither direction nor value, yet both
  // arguments are required.
  return blocking_step("datetime task join", [&] {
    Mode mode = Mode::Write;
    std::string op;
    if (mode_text == "set")
      op = "=";
    else if (mode_text == "shift")
      op = direction == "subtract" ? "-=" : "+=";
    else if (mode_text == "restore")
      mode = Mode::Restore;
    else
      throw CommandError("invalid mode: " + mode_text);
    json out = json::array();
    for (const std::string& p : paths) {
      // Made before the photo is written and renewed once the write has ended, for each path by
      // itself.
      processing::OwnWrite own(app.db.get(), {p});
      out.push_back(outcome_json(adjust_one(program, p, mode, op, value)));
      own.renew();
    }
    return out;
  });
}

} // namespace

void add_capture_time_commands(CommandTable& table) {
  table.add("metadata_adjust_datetime", metadata_adjust_datetime);
}

} // namespace lumora::metadata
