#include "exif/metadata_write.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/photo_files.hpp"
#include "exif/capture_date.hpp"
#include "exif/exiftool.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/native_write.hpp"
#include "exif/stand_in.hpp"
#include "exif/write_target.hpp"
#include "logging/log.hpp"
#include "platform/child_process.hpp"
#include "platform/locked_flag.hpp"
#include "platform/temp_files.hpp"

namespace lumora::exif {
namespace {

constexpr std::string_view kWrite = "lumora_local_lib::exif::write";
constexpr std::string_view kExifTool = "lumora_local_lib::exif::exiftool";
constexpr std::string_view kTransfer = "lumora_local_lib::processing::transfer";
// Most paths exiftool_write_many gives one ExifTool run: 450 standard images go out as 200, 200
// and 50.
constexpr std::size_t kRun = 200;

unsigned processor_count() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the count is unknown. write_metadata_batch divides by a
  // number derived from this one, so it must stay above zero.
  return n == 0 ? 2 : n;
}


// Overwrites a file that must already exist: without O_CREAT a missing path fails, and O_NOFOLLOW
// refuses a symbolic link in its place. A failed open and a short write throw the same error.
void write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  if (!fd || !write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                   bytes.size())))
    throw std::runtime_error(fmt::format("writing temp {}", path_text(path)));
}

} // namespace

ExifToolOutput
run_exiftool_with_retry(const std::filesystem::path& program,
                        const std::function<std::vector<std::string>(bool)>& args_for) {
  // One lease covers both tries, so the second runs on the runner already held. The second result
  // replaces the first even when it fails too.
  ExifToolLease lease(program);
  ExifToolOutput r = lease.tool().run(args_for(false));
  if (r.status != 0 && is_rdf_about_mismatch(lossy_utf8(r.err))) {
    log::info(kExifTool, "ExifTool: writing one file again with -m (mismatched rdf:about IDs)");
    r = lease.tool().run(args_for(true));
  }
  return r;
}

// Tag and value are compared without regard to case, and the value is trimmed, so " False " counts
// as clearing. An empty value does not, nor does the tag under any other group name.
bool fields_clear_tagged(const std::vector<vyn::WriteField>& fields) {
  for (const auto& f : fields) {
    if (ascii_lower(f.tag) != "xmp-photomech:tagged") continue;
    const std::string v = ascii_lower(trim_ascii_white_space(f.value));
    if (v == "0" || v == "false" || v == "no") return true;
  }
  return false;
}

// Acts only on a successful outcome, so a photo whose write failed keeps its protection. Call it
// after the writer has relocked the file, or that relock would work against it.
void unprotect_after_untag(WriteOutcome& outcome) {
  if (!outcome.ok) return;
  try {
    if (platform::set_file_unlocked(outcome.path))
      log::info(kWrite, "unprotect: cleared the lock on {}", lossy_utf8(outcome.path));
  } catch (const std::system_error& e) {
    // The metadata is already in the file here; the outcome still turns into a failure, because
    // the requested unprotecting did not happen.
    outcome.ok = false;
    outcome.error = fmt::format("clear the lock: {}", e.code().message());
  }
}

std::vector<WriteOutcome> write_metadata_batch(const std::filesystem::path& program,
                                               const std::vector<WriteItem>& items) {
  if (items.empty()) return {};
  // An empty slot means the native writer declined the item; a filled one, failure included, is
  // final and is not tried with ExifTool.
  std::vector<std::optional<WriteOutcome>> outcomes = native_write_batch(items);
  std::vector<std::size_t> declined;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!outcomes[i]) declined.push_back(i);
  if (!declined.empty()) {
    const std::size_t workers = std::min(processor_count(), 4u);
    // Rounds up to an even share per worker, then keeps it within 25 to 200. With 4 workers, 1000
    // declined items give 250, cut to 200, so five chunks; 60 items give 15, raised to 25, so
    // chunks of 25, 25 and 10.
    std::size_t size = (declined.size() + workers - 1) / workers;
    size = std::clamp<std::size_t>(size, 25, 200);
    std::vector<std::vector<WriteItem>> chunks;
    for (std::size_t at = 0; at < declined.size(); at += size) {
      std::vector<WriteItem> chunk;
      for (std::size_t k = at; k < std::min(declined.size(), at + size); ++k)
        chunk.push_back(items[declined[k]]);
      chunks.push_back(std::move(chunk));
    }
    // Sized before the threads start, so each chunk has its own vector and the workers need no
    // mutex.
    std::vector<std::vector<WriteOutcome>> results(chunks.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      // fetch_add hands each chunk index to one worker. A worker that finishes early takes the
      // next chunk, as with a fifth chunk among four threads.
      for (std::size_t c; (c = next.fetch_add(1)) < chunks.size();)
        exiftool_write_batch(program, chunks[c], ", ", results[c]);
    };
    if (workers > 1 && chunks.size() > 1) {
      // The jthreads join when this vector leaves its scope, so the results are complete before
      // they are merged below.
      std::vector<std::jthread> threads;
      for (std::size_t w = 0; w < std::min<std::size_t>(chunks.size(), workers); ++w)
        threads.emplace_back(work);
    } else {
      work();
    }
    // Puts the results back by position: the k-th outcome over all chunks belongs to item
    // declined[k]. This relies on each chunk answering one outcome per item, in order.
    std::size_t k = 0;
    for (auto& r : results)
      for (auto& o : r)
        if (k < declined.size()) outcomes[declined[k++]] = std::move(o);
  }
  std::vector<WriteOutcome> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    WriteOutcome o = outcomes[i]
                         ? std::move(*outcomes[i])
                         : WriteOutcome::failure(items[i].path, "no writer produced a result");
    if (fields_clear_tagged(items[i].fields)) unprotect_after_untag(o);
    out.push_back(std::move(o));
  }
  return out;
}

WriteOutcome exiftool_write_one(const std::filesystem::path& program, const std::string& path,
                                const std::vector<vyn::WriteField>& fields) {
  const auto cls = db::photo_file_class(path);
  if (cls == db::PhotoFileClass::Other)
    return WriteOutcome::failure(path, "unsupported extension: " + lossy_utf8(path));
  if (auto bad = path_error(path)) return WriteOutcome::failure(path, *bad);
  if (auto bad = invalid_tag_error(fields)) return WriteOutcome::failure(path, *bad);
  const bool raw = cls == db::PhotoFileClass::Raw;
  // Taken before the target is chosen, so another writer using the same lock cannot create the
  // sidecar between that choice and the write.
  WriteTargetLock lock{std::filesystem::path(path)};
  const std::filesystem::path target = raw ? write_target_path(path) : std::filesystem::path(path);
  // For a RAW file, getting its own path back as the target means there is no sidecar to write
  // into yet.
  const bool new_sidecar = raw && target == std::filesystem::path(path);
  platform::WriteLockGuard guard;
  // With a new sidecar the RAW file is not modified, so its protection stays untouched and the
  // guard keeps its empty default.
  if (!new_sidecar) guard = platform::unlock_for_write(target);
  WriteOutcome outcome;
  try {
    FieldArguments values;
    std::vector<std::string> field_args;
    const std::string sep = list_separator(fields);
    for (const auto& f : fields)
      values.add(field_args, f, !raw, false, sep);
    const bool dated = !raw && fields_need_capture_date(fields);
    // Builds the whole command anew for each try, since "-m" and the file name can differ; the
    // field arguments are prepared once above and copied in.
    auto args_for = [&](bool minor, const std::string& file) {
      std::vector<std::string> args = write_options(minor, sep);
      if (dated)
        for (auto& a : capture_date_copy_args())
          args.push_back(std::move(a));
      args.insert(args.end(), field_args.begin(), field_args.end());
      // Has ExifTool recompute the digest from the IPTC data as written, so programs comparing the
      // two do not take the IPTC block for changed behind the XMP's back.
      if (!raw) args.emplace_back("-Photoshop:IPTCDigest=new");
      if (new_sidecar) {
        args.emplace_back("-o");
        // ExifTool fills in the source's directory and its base name without extension:
        // /a/IMG_1.CR2 gives /a/IMG_1.xmp.
        args.emplace_back("%d%f.xmp");
      }
      args.push_back(file);
      return args;
    };
    // A new sidecar is made by "-o" beside the RAW file, which ExifTool only reads.
    ExifToolOutput r =
        new_sidecar
            ? run_exiftool_with_retry(
                  program, [&](bool minor) { return args_for(minor, file_argument(target)); })
            : run_exiftool_write(program, target, args_for);
    if (r.status != 0) {
      const std::string err = lossy_utf8(r.err);
      outcome = WriteOutcome::failure(path, std::string(trim_ascii_white_space(err)));
    } else {
      outcome = WriteOutcome::success(path);
    }
  } catch (const ExifToolError& e) {
    outcome = WriteOutcome::failure(path, fmt::format("spawn failed: {}", e.what()));
  } catch (const std::exception& e) {
    outcome = WriteOutcome::failure(path, e.what());
  }
  // Reached after a failed run as well, because the handlers above turn exceptions into outcomes
  // instead of leaving the function.
  platform::relock_after_write(guard);
  return outcome;
}

void exiftool_write_same_fields(const std::filesystem::path& program,
                                const std::vector<std::string>& paths,
                                const std::vector<vyn::WriteField>& fields, bool minor_errors,
                                std::vector<WriteOutcome>& out) {
  // One slot per input path, found by its index throughout, so refused paths can be skipped
  // without disturbing the order of the answers.
  std::vector<std::optional<WriteOutcome>> outcomes(paths.size());
  std::vector<std::size_t> run;
  // All paths share the fields, so one invalid tag name fails every path before any file is
  // touched.
  const std::optional<std::string> bad_tag = invalid_tag_error(fields);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (bad_tag)
      outcomes[i] = WriteOutcome::failure(paths[i], *bad_tag);
    else if (auto bad = path_error(paths[i], false))
      outcomes[i] = WriteOutcome::failure(paths[i], *bad);
    else
      run.push_back(i);
  }
  std::vector<std::filesystem::path> lockable;
  for (std::size_t i : run)
    lockable.emplace_back(paths[i]);
  WriteTargetLock lock(lockable);
  std::vector<platform::WriteLockGuard> guards;
  for (const auto& p : lockable)
    guards.push_back(platform::unlock_for_write(p));
  // Each photo is written through its stand-in; one that cannot have one fails alone.
  std::vector<std::unique_ptr<StandIn>> stand_ins(paths.size());
  std::vector<std::size_t> sent;
  for (std::size_t i : run) {
    try {
      stand_ins[i] = std::make_unique<StandIn>(paths[i]);
      sent.push_back(i);
    } catch (const std::exception& e) {
      outcomes[i] = WriteOutcome::failure(paths[i], e.what());
    }
  }
  if (!sent.empty()) {
    try {
      FieldArguments values;
      // These arguments must stay in front, as ExifTool accepts a -config option only at the head
      // of its command line.
      std::vector<std::string> args = exiftool_config_args();
      for (auto& a : write_options(minor_errors))
        args.push_back(std::move(a));
      if (fields_need_capture_date(fields))
        for (auto& a : capture_date_copy_args())
          args.push_back(std::move(a));
      for (const auto& f : fields)
        values.add(args, f, true);
      args.emplace_back("-Photoshop:IPTCDigest=new");
      args.emplace_back("--");
      for (std::size_t i : sent)
        args.push_back(stand_ins[i]->path().native());
      // The limit grows with the run: one file gets 65 s, 200 files get 1060 s.
      const auto limit = std::chrono::seconds(60 + 5 * static_cast<long>(sent.size()));
      platform::ChildResult r = platform::run_child(program, args, {.timeout = limit});
      if (r.timed_out) {
        for (std::size_t i : sent)
          outcomes[i] = WriteOutcome::failure(
              paths[i], fmt::format("ExifTool did not finish within {} s", limit.count()));
      } else if (r.exit_status == 0) {
        for (std::size_t i : sent)
          outcomes[i] = WriteOutcome::success(paths[i]);
      } else {
        // Built in the order of sent, so errors[k] belongs to sent[k]. A file without an error
        // attributed to it counts as written although the run as a whole failed.
        std::vector<std::vector<std::string>> names;
        for (std::size_t i : sent)
          names.push_back({stand_ins[i]->path().native()});
        auto errors =
            attribute_exiftool_errors(lossy_utf8(r.err), names, r.exit_status >= 0, r.exit_status);
        for (std::size_t k = 0; k < sent.size(); ++k) {
          const std::size_t i = sent[k];
          std::optional<std::string> error = errors[k];
          if (error)
            for (std::size_t j : sent)
              error = stand_ins[j]->own_text(std::move(*error));
          outcomes[i] =
              error ? WriteOutcome::failure(paths[i], *error) : WriteOutcome::success(paths[i]);
        }
      }
    } catch (const std::system_error& e) {
      for (std::size_t i : sent)
        outcomes[i] = WriteOutcome::failure(paths[i], fmt::format("spawn: {}", e.code().message()));
    } catch (const std::exception& e) {
      for (std::size_t i : sent)
        outcomes[i] = WriteOutcome::failure(paths[i], e.what());
    }
    // Only now do the photos receive the result. A file whose outcome is a failure is skipped, and
    // a failed commit fails that photo alone.
    for (std::size_t i : sent) {
      if (!outcomes[i]->ok) continue;
      try {
        stand_ins[i]->commit();
      } catch (const std::exception& e) {
        outcomes[i] = WriteOutcome::failure(paths[i], e.what());
      }
    }
    stand_ins.clear();
  }
  for (auto& g : guards)
    platform::relock_after_write(g);
  for (auto& o : outcomes)
    out.push_back(std::move(*o));
}

std::vector<WriteOutcome> exiftool_write_many(const std::filesystem::path& program,
                                              const std::vector<std::string>& paths,
                                              const std::vector<vyn::WriteField>& fields) {
  std::vector<WriteOutcome> out;
  // Nothing to write counts as success for each path, without looking at the files or their
  // extensions.
  if (fields.empty()) {
    for (const auto& p : paths)
      out.push_back(WriteOutcome::success(p));
    return out;
  }
  std::vector<std::string> standard;
  for (const auto& p : paths) {
    if (db::photo_file_class(p) == db::PhotoFileClass::Standard)
      standard.push_back(p);
    else
      out.push_back(exiftool_write_one(program, p, fields));
  }
  for (std::size_t at = 0; at < standard.size(); at += kRun) {
    std::vector<std::string> run(
        standard.begin() + static_cast<std::ptrdiff_t>(at),
        standard.begin() + static_cast<std::ptrdiff_t>(std::min(standard.size(), at + kRun)));
    // Marks where this run's outcomes begin, so the retry below neither rereads nor replaces those
    // of earlier runs.
    const std::size_t first = out.size();
    exiftool_write_same_fields(program, run, fields, false, out);
    std::vector<std::string> again;
    for (std::size_t i = first; i < out.size(); ++i)
      if (!out[i].ok && out[i].error && is_rdf_about_mismatch(*out[i].error))
        again.push_back(out[i].path);
    if (again.empty()) continue;
    log::info(kWrite, "ExifTool: writing {} file(s) again with -m (mismatched rdf:about IDs)",
              again.size());
    std::vector<WriteOutcome> second;
    exiftool_write_same_fields(program, again, fields, true, second);
    // Retried outcomes replace the first ones in place, matched by path, which keeps the input
    // order.
    for (auto& o : second)
      for (std::size_t i = first; i < out.size(); ++i)
        if (out[i].path == o.path) {
          out[i] = o;
          break;
        }
  }
  // Waits until the retries are done, so files that succeeded only with "-m" are unlocked too.
  if (fields_clear_tagged(fields))
    for (auto& o : out)
      unprotect_after_untag(o);
  return out;
}

std::vector<WriteFailure> write_failures(const std::vector<WriteOutcome>& outcomes) {
  std::vector<WriteFailure> out;
  for (const auto& o : outcomes)
    if (!o.ok) out.push_back({o.path, o.error.value_or("ExifTool write failed")});
  return out;
}

// The index moves on before the stamp is returned, so the next call resumes behind it. If the
// first of three paths is unreadable, a call with index 0 answers the second's stamp and leaves
// index at 2.
std::optional<browse::FileStamp> next_file_key(const std::vector<std::string>& paths,
                                               std::size_t& index) {
  while (index < paths.size())
    if (auto stamp = browse::file_stamp(paths[index++])) return stamp;
  return std::nullopt;
}

void exiftool_tags_from_file(const std::filesystem::path& program,
                             const std::filesystem::path& source,
                             const std::vector<std::string>& leave_out,
                             const std::filesystem::path& target, bool clear_first) {
  // The names are joined into "--" options below, so they are checked before anything is locked or
  // run.
  for (const auto& tag : leave_out)
    if (!is_valid_tag_name(tag)) throw std::runtime_error("invalid tag name: " + lossy_utf8(tag));
  for (const auto& p : {source, target})
    if (auto bad = path_error(p.native())) throw std::runtime_error(*bad);
  // A copy of a protected photo keeps its mode: unlocked for the write, locked after.
  WriteTargetLock lock{target};
  platform::WriteLockGuard guard = platform::unlock_for_write(target);
  // Relocks on every way out, the throws below included. Declared after the write lock, it is
  // destroyed first, so the file is protected again while that lock is still held.
  struct Relock {
    platform::WriteLockGuard& guard;
    ~Relock() { platform::relock_after_write(guard); }
  } relock{guard};
  auto args_for = [&](bool minor, const std::string& file) {
    std::vector<std::string> args;
    if (minor) args.emplace_back("-m");
    args.emplace_back("-overwrite_original");
    // The clearing must precede -tagsFromFile: ExifTool applies these in order, and clearing
    // afterwards would drop the values just copied.
    if (clear_first) {
      args.emplace_back("-xmp:all=");
      args.emplace_back("-iptc:all=");
    }
    args.emplace_back("-tagsFromFile");
    args.push_back(file_argument(source));
    // "-all:all" keeps each tag in the group it came from; the "--" exclusions apply to the copy
    // they follow.
    args.emplace_back("-all:all");
    for (const auto& tag : leave_out)
      args.push_back("--" + tag);
    args.push_back(file);
    return args;
  };
  ExifToolOutput r;
  try {
    r = run_exiftool_write(program, target, args_for);
  } catch (const ExifToolError& e) {
    throw std::runtime_error(fmt::format("spawning exiftool for tagsFromFile {} -> {}: {}",
                                         path_text(source), path_text(target), e.what()));
  }
  if (r.status != 0)
    throw std::runtime_error(
        fmt::format("exiftool tagsFromFile failed: {}", trim_ascii_white_space(lossy_utf8(r.err))));
}

DerivativeBytes copy_metadata_to_derivative(const std::optional<std::filesystem::path>& program,
                                            const DerivativeSource& source,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::uint32_t width, std::uint32_t height,
                                            const std::string& ext) {
  if (!program) {
    log::warn(kTransfer, "re-encoded {} without exiftool — metadata NOT restored",
              lossy_utf8(source.source_path));
    return {bytes, false};
  }
  std::string suffix;
  // Keeps ASCII letters and digits only, so no separator gets into the temp file's name: ".jpg"
  // and "jpg" both end as ".jpg".
  for (char c : ext)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) suffix += c;
  try {
    if (auto bad = path_error(source.source_path)) throw std::runtime_error(*bad);
    platform::TempFile temp("vyn-meta", suffix.empty() ? "" : "." + suffix);
    write_whole(temp.path(), bytes);
    // The profile is named because "-all:all" does not bring it along. The sizes come after the
    // copy so they override the source's: a 6000-pixel original rendered at 1200 must report 1200.
    std::vector<std::string> args = {"-overwrite_original",
                                     "-tagsFromFile",
                                     file_argument(source.source_path),
                                     "-all:all",
                                     "-icc_profile",
                                     fmt::format("-ExifImageWidth={}", width),
                                     fmt::format("-ExifImageHeight={}", height),
                                     fmt::format("-XMP-exif:PixelXDimension={}", width),
                                     fmt::format("-XMP-exif:PixelYDimension={}", height)};
    // "#" writes the plain number instead of ExifTool's wording for it. IFD1 holds the embedded
    // thumbnail, which would still show the old rotation.
    if (source.orientation) {
      args.push_back(fmt::format("-Orientation#={}", *source.orientation));
      args.push_back(fmt::format("-XMP-tiff:Orientation#={}", *source.orientation));
      args.emplace_back("-IFD1:all=");
    }
    args.push_back(file_argument(temp.path()));
    ExifToolOutput r;
    // The lease ends with this block, before the sidecar copy below uses ExifTool again.
    try {
      ExifToolLease lease(*program);
      r = lease.tool().run(args);
    } catch (const ExifToolError& e) {
      throw std::runtime_error(fmt::format("spawning exiftool tagsFromFile {} -> {}: {}",
                                           lossy_utf8(source.source_path), path_text(temp.path()),
                                           e.what()));
    }
    if (r.status != 0)
      throw std::runtime_error(fmt::format("exiftool tagsFromFile failed: {}",
                                           trim_ascii_white_space(lossy_utf8(r.err))));
    // Copied second so that the sidecar's values win over those embedded in the source, without
    // clearing what was already copied. Its orientation is left out when one was set above, or it
    // would turn the upright pixels again.
    if (source.sidecar_path) {
      std::vector<std::string> leave_out;
      if (source.orientation) leave_out.emplace_back("XMP-tiff:Orientation");
      exiftool_tags_from_file(*program, *source.sidecar_path, leave_out, temp.path(), false);
    }
    std::string back;
    try {
      // Reads at most 4 GiB back into memory.
      back = read_user_file(temp.path(), std::uint64_t(4) << 30);
    } catch (const std::exception&) {
      throw std::runtime_error(fmt::format("reading temp {}", path_text(temp.path())));
    }
    return {std::vector<std::uint8_t>(back.begin(), back.end()), true};
  } catch (const std::exception& e) {
    // Any failed step, the sidecar copy included, drops the temp file's content and returns the
    // caller's bytes, so a half-finished copy is not delivered.
    log::warn(kTransfer, "metadata restore failed for {} — delivering pixels without metadata: {}",
              lossy_utf8(source.source_path), e.what());
    return {bytes, false};
  }
}

} // namespace lumora::exif
