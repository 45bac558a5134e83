#pragma once
// What a send does with one file on one channel: send it as it is or render
// it to a JPEG, choose its name on the server, upload it, keep the local copy
// and let a RAW photo's XMP sidecar travel with it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/client/ftp_client.hpp"
#include "ftp/send/local_copy.hpp"
#include "ftp/send/send_progress.hpp"
#include "ftp/sftp/sftp_client.hpp"
#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"
#include "processing/transfer/render.hpp"

namespace lumora::ftp {

struct SendPlan {
  // Rendered JPEG bytes; none when the source goes out unchanged.
  std::optional<std::vector<std::uint8_t>> rendered;
  std::filesystem::path source;
  std::string remote_name;
  bool converted_to_jpg = false; // rendered from a source that is no JPEG
  // Set when the rendered copy lost the source's metadata (captions, keywords).
  std::optional<std::string> metadata_error;
};

struct StoredFile {
  std::string remote_name;
  std::optional<std::string> local_copy_path;
  std::optional<std::string> local_copy_error;
  std::optional<std::string> metadata_error;
  std::uint64_t bytes = 0; // the photo's own bytes; a sidecar does not count
};

// The text a rendered copy without the source's metadata carries.
inline constexpr std::string_view metadata_lost_text =
    "sent without its metadata (captions, keywords, copyright): copying it into the rendered "
    "copy failed";

// Decides and, when rendering, renders. wanted_name is a stem without
// extension. Throws ChainedError: "invalid path: {}", "cannot render {} for
// this destination — {}, and this file type can only be sent at its original
// size", "watermarking {}" when a chosen mark cannot be drawn, or "transforming
// {}" over the renderer's causes.
SendPlan send_file_plan(const SendSettings& settings,
                        const std::optional<processing::crop::CropRecord>& crop,
                        const std::optional<processing::adjust::AdjustRecord>& adjust,
                        const std::filesystem::path& source,
                        const std::optional<std::string>& wanted_name);

// The JPEG of a send: upright, cropped, adjusted, sized, sharpened, marked,
// with the source's metadata. legacy renders as recipes of version 1 did: a
// photo turned upright only under an active crop.
processing::transfer::EncodedJpeg
render_for_send(const std::filesystem::path& source, const SendSettings& settings,
                const std::optional<processing::crop::CropRecord>& crop,
                const std::optional<processing::adjust::AdjustRecord>& adjust, bool legacy);

// The photo's XMP sidecar when one exists as a regular file named in UTF-8.
std::optional<std::string> send_sidecar_source(const std::filesystem::path& photo);

// The sidecar's name on the server when the photo goes out as base.
std::string sidecar_remote_name(std::string_view sidecar_file_name, std::string_view base);

// One file over SFTP into the connection's current folder. Throws the plan's
// or the upload's error.
StoredFile sftp_store_file(SftpConnection& connection, const SendSettings& settings,
                           const std::optional<processing::crop::CropRecord>& crop,
                           const std::optional<processing::adjust::AdjustRecord>& adjust,
                           const std::filesystem::path& source,
                           const std::optional<std::string>& wanted_name,
                           const ProgressHandle& progress, LocalCopyState* local_copy);

// One file over FTP or FTPS into the working folder: unchanged files stream
// from disk, rendered bytes go from memory. Throws the plan's or the STOR's error.
StoredFile ftp_store_file(FtpConnection& connection, const SendSettings& settings,
                          const std::optional<processing::crop::CropRecord>& crop,
                          const std::optional<processing::adjust::AdjustRecord>& adjust,
                          const std::filesystem::path& source,
                          const std::optional<std::string>& wanted_name,
                          const ProgressHandle& progress, LocalCopyState* local_copy);

} // namespace lumora::ftp
