/*
 * Packs a list of photos into one ZIP, each either copied byte for byte or rendered to a new JPEG.
 * zip_export_worker checks and opens the output, then hands the paths in order to one Exporter,
 * which picks the entry name and the route for each. A photo's failure becomes a row in the result
 * and the loop goes on; exceptions leave the worker only for trouble with the output or the
 * archive as a whole. The archive must be finished before the stream is committed, since finishing
 * still writes through the stream's descriptor.
 */
#include "zip_export/zip_export.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/photo_files.hpp"
#include "exif/xmp_sidecar.hpp"
#include "imaging/decode.hpp"
#include "logging/log.hpp"
#include "processing/ingest_engine.hpp"
#include "processing/transfer/render.hpp"
#include "watermark/watermark.hpp"
#include "zip_export/zip_entry.hpp"

namespace lumora::zip_export {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "lumora_local_lib::zip_export";

bool is_raw(const std::string& name) {
  return db::photo_file_class(name) == db::PhotoFileClass::Raw;
}

// The text after the last dot, when that dot is not the first character.
std::optional<std::string> extension_of(const std::string& name) {
  // The last dot of ".." is not its first character, so without this line it would count as having
  // an empty extension.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}


// IMG_1.CR2 becomes IMG_1.jpg, while a name that already has a JPEG extension is kept. A name
// whose only dot comes first gets the ending added: .scan becomes .scan.jpg.
std::string rendered_name(const std::string& name) {
  if (processing::has_jpeg_extension(name)) return name;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + ".jpg";
  return name.substr(0, dot) + ".jpg";
}

std::string sidecar_entry_name(const std::string& entry) {
  const auto dot = entry.rfind('.');
  return (dot == std::string::npos ? entry : entry.substr(0, dot)) + ".xmp";
}

// Zero and below select 92, anything from 100 up gives 100, and 1 to 99 pass through.
int zip_quality(std::int64_t quality) {
  if (quality <= 0) return 92;
  if (quality >= 100) return 100;
  return static_cast<int>(quality);
}

// Same file by identity when the output exists, else by its resolved path.
bool output_is_a_photo(const fs::path& output, const std::vector<std::string>& photos) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(output, ec);
  struct stat out_info {};
  const bool exists = ::stat(output.c_str(), &out_info) == 0;
  for (const std::string& photo : photos) {
    struct stat info {};
    // Device and inode also match through links, where the two paths differ.
    if (exists && ::stat(photo.c_str(), &info) == 0 && info.st_dev == out_info.st_dev &&
        info.st_ino == out_info.st_ino)
      return true;
    std::error_code pec;
    // weakly_canonical accepts a path whose end does not exist, so a listed photo that is gone
    // still matches an output of the same path.
    if (!ec && fs::weakly_canonical(fs::path(photo), pec) == resolved && !pec) return true;
  }
  return false;
}

// Carries what must last from one photo to the next: the names given out and the verdict on the
// watermark. It keeps references to the job and the archive, so both must outlive it.
class Exporter {
public:
  Exporter(const ZipExportJob& job, ZipArchive& archive) : job_(job), archive_(archive) {
    // A preset that no longer exists counts as asked for, so that its photos fail instead of going
    // in unmarked. A preset that draws nothing does not count, and forces no rendering.
    watermark_asked_ =
        job.watermark && (!job.watermark->mark || watermark::watermark_wanted(job.watermark->mark));
    // One look at the mark for the whole export, not one decode per file.
    if (watermark_asked_)
      watermark_unusable_ = watermark::watermark_unavailable_reason(*job.watermark);
  }

  // Turns any exception from add into an outcome with ok false and 0 bytes. The archive may still
  // hold the part of the entry written before the failure.
  ZipFileOutcome one(const std::string& source_key) {
    ZipFileOutcome outcome{source_key, 0, false, std::nullopt};
    try {
      outcome.bytes = add(source_key);
      outcome.ok = true;
    } catch (const std::exception& e) {
      outcome.error = error_chain_text(e);
    }
    return outcome;
  }

private:
  std::uint64_t add(const std::string& source_key) {
    const fs::path source(source_key);
    const fs::path last = source.filename();
    const std::string name = last.native();
    // A path ending in a slash has an empty file name and stops here.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
      throw std::runtime_error("could not extract file name");

    std::optional<processing::crop::CropRecord> crop;
    // An identity crop is dropped, as inactive adjustments are below, so it cannot cause an
    // otherwise untouched JPEG to be encoded again.
    if (auto it = job_.crops.find(source_key);
        it != job_.crops.end() && !processing::crop::crop_is_identity(it->second))
      crop = it->second;
    std::optional<processing::adjust::AdjustRecord> adjust;
    if (auto it = job_.adjustments.find(source_key);
        it != job_.adjustments.end() && processing::adjust::adjustments_active(it->second))
      adjust = it->second;

    const bool renderable = imaging::is_decodable_image_ext(name) || is_raw(name);
    const bool resizing = job_.max_long_edge > 0 || job_.max_file_size_kb > 0;
    // These come from the job and apply to every photo, so with any of them set a file that cannot
    // be rendered fails rather than going in unchanged.
    const bool transforms = resizing || job_.sharpen > 0 || watermark_asked_;
    bool render = false;
    if (transforms) {
      if (!renderable)
        throw std::runtime_error(zip_unrenderable_message(name, resizing, watermark_asked_));
      render = true;
    } else {
      // The quality is that of the photos rendered for their own edits: an
      // untouched photo goes in byte for byte, as the send does.
      render = processing::has_jpeg_extension(name) && (crop || adjust);
    }
    if (!render && (crop || adjust))
      log::info(kTarget,
                "zip-export: {} archived as-is — its saved crop/adjustments are not baked into "
                "this file type",
                path_text(source));
    // Placed before a name is chosen, so a photo refused here uses none up.
    if (render && watermark_asked_ && watermark_unusable_)
      throw std::runtime_error("the watermark cannot be drawn: " + *watermark_unusable_);

    const std::string entry = zip_unique_entry_name(render ? rendered_name(name) : name, used_);
    // Reserved before anything is written and kept even if writing fails: a broken-off entry still
    // holds its name in the archive, and start_entry would refuse a second one.
    used_.insert(entry);
    std::uint64_t bytes = 0;
    if (render) {
      bytes = add_rendered(source, entry, crop, adjust);
    } else {
      bytes = zip_add_file_entry(archive_, source, entry, options_);
      // The sidecar's size is not part of the photo's byte count, and its failure does not fail
      // the photo.
      if (job_.embed_metadata && is_raw(name)) add_sidecar(source, entry);
    }
    return bytes;
  }

  std::uint64_t add_rendered(const fs::path& source, const std::string& entry,
                             const std::optional<processing::crop::CropRecord>& crop,
                             const std::optional<processing::adjust::AdjustRecord>& adjust) {
    processing::transfer::RenderOptions options;
    options.crop = crop;
    options.adjust = adjust;
    options.max_long_edge = std::max<std::int64_t>(job_.max_long_edge, 0);
    options.dont_enlarge = job_.dont_enlarge;
    options.exiftool = job_.exiftool;
    options.sharpen = job_.sharpen;
    // The mark is present here, because add has already refused a missing one.
    if (watermark_asked_) options.watermark = job_.watermark->mark;
    // Dates the entry by the photo, not by the moment of rendering; an unreadable time falls back
    // to the 1980 floor.
    std::uint32_t when = zip_entry_time(file_modified_time(source));
    processing::transfer::EncodedJpeg jpeg;
    {
      // The pixels live only in this inner block, so they are freed before the entry is compressed
      // and written.
      processing::transfer::RenderedPixels pixels =
          processing::transfer::render_pixels(source, options);
      jpeg = processing::transfer::jpeg_encode_size_capped(
          pixels.image, pixels.metadata, zip_quality(job_.jpeg_quality), job_.max_file_size_kb,
          job_.exiftool, true);
    }
    zip_add_bytes_entry(archive_, entry, jpeg.bytes, when, options_);
    return jpeg.bytes.size();
  }

  void add_sidecar(const fs::path& source, const std::string& entry) {
    const std::optional<fs::path> sidecar = exif::xmp_sidecar_find(source);
    if (!sidecar) return;
    const std::string name = sidecar_entry_name(entry);
    // A.CR2 and A.NEF in one export both lead to A.xmp; the first sidecar written keeps the name
    // and the later one is left out.
    if (used_.count(name)) return;
    try {
      zip_add_file_entry(archive_, *sidecar, name, options_);
      used_.insert(name);
    } catch (const std::exception& e) {
      // A sidecar begun and broken off still holds its name in the archive.
      if (archive_.holds(name)) used_.insert(name);
      log::warn(kTarget, "zip-export: sidecar {} failed: {}", path_text(*sidecar),
                error_chain_text(e));
    }
  }

  const ZipExportJob& job_;
  ZipArchive& archive_;
  ZipEntryOptions options_{};
  // Also holds names whose entry failed, so it can contain more than the archive does.
  std::set<std::string> used_;
  bool watermark_asked_ = false;
  std::optional<std::string> watermark_unusable_;
};

} // namespace

// With a.jpg and a_1.jpg taken, a.jpg becomes a_2.jpg: the number goes before the last dot. The
// comparison is exact, so A.jpg and a.jpg count as different names.
std::string zip_unique_entry_name(const std::string& name, const std::set<std::string>& used) {
  if (!used.count(name)) return name;
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string suffix = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = fmt::format("{}_{}{}", stem, n, suffix);
    if (!used.count(candidate)) return candidate;
  }
  return fmt::format("{}_dup{}", stem, suffix);
}

std::string zip_unrenderable_message(const std::string& file_name, bool resizing,
                                     bool watermarking) {
  // One reason is given even when several apply, resizing first and then the watermark. Sharpening
  // is what remains, since add asks for this text only when one of the three is set.
  const char* why = resizing       ? "for a resized archive"
                    : watermarking ? "to composite a watermark onto"
                                   : "to sharpen";
  const std::optional<std::string> ext = extension_of(file_name);
  const std::string kind =
      ascii_upper(ext && is_valid_utf8(*ext) ? *ext : std::string("this format"));
  return fmt::format("cannot render this file type {} — {} can only be archived at its "
                     "original size",
                     why, kind);
}

ZipExportResult zip_export_worker(const ZipExportJob& job) {
  if (job.file_paths.empty()) throw ChainedError("no files selected");
  const fs::path output(job.output_path);
  // Has to come before the output is opened, as the archive would otherwise take the photo's
  // place.
  if (output_is_a_photo(output, job.file_paths))
    throw ChainedError(fmt::format(
        "the archive {} would replace one of the photos being exported — choose another name",
        path_text(output)));
  const fs::path parent = output.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
      throw ChainedError(fmt::format("creating output directory {}", path_text(parent)),
                         std::system_error(ec));
  }
  // Optional so that it can be built inside the try, where its error gets the output's name, and
  // still live until the commit.
  std::optional<UserFileStream> stream;
  try {
    stream.emplace(output);
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("creating zip {}", path_text(output)),
                       std::runtime_error(file_failure_cause(e)));
  }

  ZipExportResult result;
  result.output_path = job.output_path;
  {
    // The inner block destroys the archive before the commit. If something throws first, the
    // archive's destructor still finds the descriptor open, because the stream is destroyed after
    // it.
    ZipArchive archive(stream->fd());
    Exporter exporter(job, archive);
    for (const std::string& path : job.file_paths) {
      ZipFileOutcome outcome = exporter.one(path);
      if (outcome.ok) {
        ++result.success_count;
        result.total_bytes += outcome.bytes;
      } else {
        ++result.failure_count;
      }
      result.outcomes.push_back(std::move(outcome));
    }
    archive.finish();
  }
  try {
    // A returned code means only that the folder could not be synced and is logged; a throw means
    // the archive itself was not completed.
    if (std::error_code ec = stream->commit())
      log::warn(kTarget, "zip-export: could not sync the folder of {}: {}", path_text(output),
                ec.message());
  } catch (const std::exception& e) {
    throw ChainedError("finalizing zip archive", std::runtime_error(file_failure_cause(e)));
  }
  // Three photos without a failure give success, two of three partial, none of three failed. The
  // archive has been committed in each case, even the last.
  result.status = result.failure_count == 0  ? "success"
                  : result.success_count > 0 ? "partial"
                                             : "failed";
  return result;
}

json to_json(const ZipExportResult& result) {
  json outcomes = json::array();
  for (const ZipFileOutcome& o : result.outcomes) {
    json row;
    row["source_path"] = o.source_path;
    row["bytes"] = o.bytes;
    row["ok"] = o.ok;
    // The key is written for successful photos too, with null as its value.
    row["error"] = o.error ? json(*o.error) : json(nullptr);
    outcomes.push_back(std::move(row));
  }
  json out;
  out["status"] = result.status;
  out["success_count"] = result.success_count;
  out["failure_count"] = result.failure_count;
  out["total_bytes"] = result.total_bytes;
  out["outcomes"] = std::move(outcomes);
  out["output_path"] = result.output_path;
  return out;
}

} // namespace lumora::zip_export
