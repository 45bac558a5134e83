/*
 * Takes one photo from its source file to the server. sftp_store_file and ftp_store_file wrap
 * their transport in two upload functions and pass them to store_file, which runs the shared
 * steps: send_file_plan decides on the name and any rendering, the photo is uploaded, the local
 * copy is saved, and a RAW photo's sidecar follows. An error in the plan or the photo's upload is
 * thrown to the caller. A local copy that cannot be saved or a sidecar upload that throws is only
 * logged or noted in the result, since the photo has already been delivered.
 */
#include "ftp/send/send_step.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "exif/xmp_sidecar.hpp"
#include "ftp/send/ftp_store.hpp"
#include "imaging/decode.hpp"
#include "logging/log.hpp"
#include "processing/ingest_engine.hpp"
#include "watermark/watermark_check.hpp"

namespace lumora::ftp {
namespace fs = std::filesystem;
namespace transfer = processing::transfer;
using processing::adjust::AdjustRecord;
using processing::crop::CropRecord;

namespace {

constexpr std::string_view kTarget = "lumora_local_lib::ftp::send";

bool is_raw(const fs::path& p) {
  return db::photo_file_class(p.filename().native()) == db::PhotoFileClass::Raw;
}

// A stored crop that changes nothing counts as no crop, so it does not cause a JPEG to be rendered
// again.
bool crop_active(const std::optional<CropRecord>& crop) {
  return crop && !processing::crop::crop_is_identity(*crop);
}

bool adjust_active(const std::optional<AdjustRecord>& adjust) {
  return adjust && processing::adjust::adjustments_active(*adjust);
}

// Takes what follows the last dot, without the dot: "a.b.NEF" gives "NEF". A name without a dot,
// or ending in one, gives an empty string, which the callers treat as no extension.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

// With wanted "A_001", "IMG.NEF" goes out as "A_001.NEF" unchanged and as "A_001.jpg" when
// converted. Without a wanted name only a converted file changes its name, to "IMG.jpg".
std::string remote_name_for(const std::string& file_name, const std::optional<std::string>& wanted,
                            bool converted) {
  if (wanted) {
    if (converted) return *wanted + ".jpg";
    const std::string ext = extension_of(file_name);
    return ext.empty() ? *wanted : *wanted + "." + ext;
  }
  if (!converted) return file_name;
  const auto dot = file_name.rfind('.');
  // A dot in first place belongs to the name rather than starting an extension, so ".scan" becomes
  // ".scan.jpg" and not just ".jpg".
  const std::string stem =
      dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  return stem + ".jpg";
}

// Returns 0 when the file cannot be read or is not a regular file. The progress tracker takes 0 as
// an unknown size and estimates from the source instead.
std::uint64_t size_on_disk(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Saves a copy with the send's copy lock held for the whole save.
LocalCopyResult save_copy(LocalCopyState& state, const std::string& name,
                          const CopyContent& content, std::uint64_t bytes,
                          const fs::path* stamp_from) {
  std::lock_guard g(state.lock);
  LocalCopyResult r = local_copy_save(state, name, content, bytes);
  if (r.ok && stamp_from) transfer::stamp_source_mtime(*stamp_from, r.path);
  return r;
}

// Where the two transports differ: the photo's upload and the sidecar's.
using PhotoUpload = std::function<std::uint64_t(const SendPlan&)>;
using SidecarUpload = std::function<std::uint64_t(const std::string& name, const fs::path&)>;

StoredFile store_file(const SendSettings& settings, const std::optional<CropRecord>& crop,
                      const std::optional<AdjustRecord>& adjust, const fs::path& source,
                      const std::optional<std::string>& wanted, const ProgressHandle& progress,
                      LocalCopyState* local_copy, const PhotoUpload& upload_photo,
                      const SidecarUpload& upload_sidecar) {
  // The plan comes first because the remote name, the expected size and the choice between
  // rendered bytes and source file all depend on it. If it throws, nothing has been uploaded.
  SendPlan plan = send_file_plan(settings, crop, adjust, source, wanted);
  // Set before the upload starts, so the estimate of the total uses this file's real size while
  // its bytes are being counted.
  progress.expect(plan.rendered ? plan.rendered->size() : size_on_disk(source));
  StoredFile out;
  out.remote_name = plan.remote_name;
  out.metadata_error = plan.metadata_error;
  out.bytes = upload_photo(plan);

  // Reached only after the photo's upload returned, so a failed upload leaves no local copy. The
  // copy is made from the same content that was sent: the rendered bytes if there are any, else
  // the source file.
  if (local_copy) {
    const CopyContent content =
        plan.rendered ? CopyContent::of_bytes(*plan.rendered) : CopyContent::of_file(source);
    LocalCopyResult r = save_copy(*local_copy, plan.remote_name, content, out.bytes, &source);
    if (r.ok) {
      out.local_copy_path = path_text(r.path);
    } else {
      log::warn(kTarget, "local copy of {} not saved: {}", plan.remote_name, r.message);
      // The message goes into the result and the send carries on, because the photo is already on
      // the server.
      out.local_copy_error = r.message;
    }
  }

  // A RAW photo converted to JPEG travels without its sidecar; only one that goes out as RAW takes
  // it along.
  if (!settings.embed_metadata || plan.converted_to_jpg || !is_raw(source)) return out;
  const std::optional<std::string> sidecar = send_sidecar_source(source);
  if (!sidecar) return out;
  const std::string sidecar_name = path_text(fs::path(*sidecar).filename());
  // A renamed photo needs its sidecar under the same stem: with wanted "A_001", "IMG.xmp" is sent
  // as "A_001.xmp".
  const std::string name = wanted ? sidecar_remote_name(sidecar_name, *wanted) : sidecar_name;
  if (name.empty()) return out;
  std::uint64_t sidecar_bytes = 0;
  try {
    sidecar_bytes = upload_sidecar(name, *sidecar);
  } catch (const std::exception& e) {
    log::warn(kTarget, "sidecar upload failed for {}: {}", *sidecar, error_chain_text(e));
    // Returning here also skips the sidecar's local copy, so the local folder does not get a
    // sidecar from an upload that threw.
    return out;
  }
  if (local_copy) {
    // The null last argument leaves out the time stamping that the photo's copy gets.
    LocalCopyResult r =
        save_copy(*local_copy, name, CopyContent::of_file(*sidecar), sidecar_bytes, nullptr);
    if (!r.ok) log::warn(kTarget, "local copy of sidecar {} not saved: {}", name, r.message);
  }
  return out;
}

} // namespace

// Decides in a fixed order whether to render: settings that change the picture come first, then an
// active crop, then adjustments, then the EXIF orientation. The last three cause a rendering for
// JPEGs only, so a RAW with nothing but a crop or adjustments goes out unchanged. Those edits are
// still applied when a setting forces the rendering.
SendPlan send_file_plan(const SendSettings& settings, const std::optional<CropRecord>& crop,
                        const std::optional<AdjustRecord>& adjust, const fs::path& source,
                        const std::optional<std::string>& wanted_name) {
  const fs::path file = source.filename();
  const std::string file_name = file.native();
  // A path ending in a slash has an empty filename, and "." or ".." names a folder. The name must
  // also be valid UTF-8, since it can become the name on the server.
  if (file_name.empty() || file_name == "." || file_name == ".." || !is_valid_utf8(file_name))
    throw ChainedError(fmt::format("invalid path: {}", lossy_utf8(source.native())));
  const std::string shown = path_text(source);

  // A mark that was chosen but cannot be drawn fails the file whatever else
  // the plan says: the photo must not leave unmarked.
  const bool watermark_on = watermark::watermark_wanted(settings.watermark);
  if (watermark_on) {
    if (auto why = watermark::watermark_unavailable_reason({0, settings.watermark}))
      throw ChainedError(fmt::format("watermarking {}", shown), std::runtime_error(*why));
  }
  const bool resizes = settings.max_long_edge > 0 || settings.max_file_size_kb > 0;
  const bool transforms = resizes || settings.sharpen != 0 || watermark_on;
  const bool renderable = imaging::is_decodable_image_ext(file_name) || is_raw(source);
  const bool jpeg = processing::has_jpeg_extension(file_name);

  bool render = false;
  if (transforms) {
    // A file that cannot be decoded is refused here rather than sent as it is, because the
    // destination's settings would then be silently ignored.
    if (!renderable) {
      // Only the first matching reason is given: with both a size limit and a watermark set, the
      // message speaks of resizing.
      const char* reason = resizes        ? "it resizes on send"
                           : watermark_on ? "it watermarks on send"
                                          : "it sharpens on send";
      throw ChainedError(fmt::format("cannot render {} for this destination — {}, and this file "
                                     "type can only be sent at its original size",
                                     shown, reason));
    }
    render = true;
  } else if (crop_active(crop)) {
    render = jpeg;
  } else if (jpeg) {
    if (adjust_active(adjust)) {
      render = true;
    } else {
      const std::uint32_t o = imaging::read_exif_orientation(source);
      // Values 2 to 8 mean the stored pixels are turned or mirrored, so the JPEG is rendered
      // upright. Any other value, 1 among them, lets the original bytes go out untouched.
      render = o >= 2 && o <= 8;
    }
  }

  SendPlan plan;
  plan.source = source;
  // A rendered JPEG keeps its own name and extension: "a.JPEG" stays "a.JPEG", while "a.NEF"
  // becomes "a.jpg".
  plan.converted_to_jpg = render && !jpeg;
  plan.remote_name = remote_name_for(file_name, wanted_name, plan.converted_to_jpg);
  if (render) {
    try {
      transfer::EncodedJpeg jpeg_out = render_for_send(source, settings, crop, adjust, false);
      // Lost metadata does not stop the send. The note passes from the plan into StoredFile, where
      // the caller can show it.
      if (!jpeg_out.metadata_copied) plan.metadata_error = std::string(metadata_lost_text);
      plan.rendered = std::move(jpeg_out.bytes);
    } catch (const std::exception& e) {
      throw ChainedError(fmt::format("transforming {}", shown), e);
    }
  }
  return plan;
}

// The order of steps matters. Turning comes before the crop, so the crop applies to the upright
// picture. Resizing follows the crop, so the limit measures what is left: 6000 by 4000 cropped to
// 3000 by 2000 with a limit of 1500 ends at 1500 by 1000. Sharpening then works at the new size,
// and the watermark goes on last so that none of these steps alters it.
transfer::EncodedJpeg render_for_send(const fs::path& source, const SendSettings& settings,
                                      const std::optional<CropRecord>& crop,
                                      const std::optional<AdjustRecord>& adjust, bool legacy) {
  transfer::RenderSource decoded =
      transfer::render_decode_source(source, settings.exiftool, settings.max_long_edge);
  transfer::MetadataSource metadata;
  metadata.source = source;
  metadata.turned_upright = decoded.upright;
  imaging::DecodedImage image = std::move(decoded.image);
  const bool cropped = crop_active(crop);
  // Turns the picture only if the decoder has not already done so; a second turn would leave it
  // wrong. With legacy set and no active crop it stays as decoded, and turned_upright stays false
  // to match the pixels.
  if (!decoded.upright && decoded.orientation >= 2 && decoded.orientation <= 8 &&
      (!legacy || cropped)) {
    image = imaging::apply_exif_orientation(std::move(image), decoded.orientation);
    metadata.turned_upright = true;
  }
  if (is_raw(source)) metadata.sidecar = exif::xmp_sidecar_find(source);
  if (cropped) image = processing::crop::crop_and_straighten_checked(std::move(image), *crop);
  if (adjust_active(adjust))
    image = processing::adjust::apply_adjustments(std::move(image), *adjust);
  image = transfer::resize_to_long_edge(std::move(image), settings.max_long_edge,
                                        settings.dont_enlarge);
  image = transfer::sharpen_for_output(std::move(image), settings.sharpen);
  image = watermark::watermark_apply(std::move(image), settings.watermark, path_text(source));
  // Clamped while still 64 bits wide, so the cast to int cannot change the value: 0 becomes 1 and
  // 250 becomes 100.
  const int quality = static_cast<int>(std::clamp<std::int64_t>(settings.jpeg_quality, 1, 100));
  return transfer::jpeg_encode_size_capped(image, metadata, quality, settings.max_file_size_kb,
                                           settings.exiftool, true);
}

std::optional<std::string> send_sidecar_source(const fs::path& photo) {
  const std::optional<fs::path> found = exif::xmp_sidecar_find(photo);
  if (!found || !is_valid_utf8(found->native())) return std::nullopt;
  // With the error_code overload a sidecar that cannot be examined counts as absent instead of
  // throwing, which would fail a photo that is already uploaded.
  std::error_code ec;
  if (!fs::is_regular_file(*found, ec)) return std::nullopt;
  return found->native();
}

// Keeps the sidecar's own extension, letter case included: "IMG.XMP" with base "A_001" gives
// "A_001.XMP".
std::string sidecar_remote_name(std::string_view sidecar_file_name, std::string_view base) {
  const std::string ext = extension_of(sidecar_file_name);
  return ext.empty() ? std::string(base) : std::string(base) + "." + ext;
}

StoredFile sftp_store_file(SftpConnection& connection, const SendSettings& settings,
                           const std::optional<CropRecord>& crop,
                           const std::optional<AdjustRecord>& adjust, const fs::path& source,
                           const std::optional<std::string>& wanted_name,
                           const ProgressHandle& progress, LocalCopyState* local_copy) {
  // Passes the running byte count of the current file, not the size of each block, because the
  // tracker works out the growth itself.
  const SftpProgress report = [&](std::uint64_t sent) { progress.report(sent); };
  return store_file(
      settings, crop, adjust, source, wanted_name, progress, local_copy,
      [&](const SendPlan& plan) {
        // Unchanged files stream: eight channels of large TIFFs would otherwise
        // hold them all in memory at once.
        if (plan.rendered)
          return sftp_upload_bytes(connection, plan.remote_name, *plan.rendered, report);
        return sftp_upload_file_streamed(connection, plan.remote_name, source, report);
      },
      [&](const std::string& name, const fs::path& sidecar) {
        // The empty callback keeps sidecar bytes out of the progress, which counts against the
        // photo's size in this slot.
        return sftp_upload_file(connection, name, sidecar, {});
      });
}

StoredFile ftp_store_file(FtpConnection& connection, const SendSettings& settings,
                          const std::optional<CropRecord>& crop,
                          const std::optional<AdjustRecord>& adjust, const fs::path& source,
                          const std::optional<std::string>& wanted_name,
                          const ProgressHandle& progress, LocalCopyState* local_copy) {
  const StorProgress report = [&](std::uint64_t sent) { progress.report(sent); };
  return store_file(
      settings, crop, adjust, source, wanted_name, progress, local_copy,
      [&](const SendPlan& plan) {
        if (plan.rendered)
          return ftp_stor_from_memory(connection, plan.remote_name, *plan.rendered, report);
        return ftp_stor_from_disk(connection, plan.remote_name, source, report);
      },
      [&](const std::string& name, const fs::path& sidecar) {
        // As over SFTP, the sidecar is sent without a progress callback.
        return ftp_stor_from_disk(connection, name, sidecar, {});
      });
}

} // namespace lumora::ftp
