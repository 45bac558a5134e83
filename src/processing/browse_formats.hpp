#pragma once
// Which files the browse previews and thumbnails render, draw through the
// web view or leave to a file-type tile, by the lower-cased extension.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::browse {

// The media kinds and the view-only list are the folder scan's (folder_scan.hpp).
bool is_raw_ext(std::string_view ext);              // the RAW class of db::photo_file_class
bool is_layered_document_ext(std::string_view ext); // psd, psb
bool is_codec_view_ext(std::string_view ext);       // view-only files our codecs decode
// What the Linux web view draws itself (measured with Debian's WebKitGTK
// 2.50): avif, gif, bmp, ico and svg, but neither TIFF nor HEIC.
bool is_webview_drawn_ext(std::string_view ext);
// Formats the web view of other platforms draws, but WebKitGTK does not.
bool is_webview_undrawn_photo_ext(std::string_view ext); // tif, tiff, heic, heif

// The extension of the file name: none for a name whose only dot leads it.
std::string file_name_ext(const std::filesystem::path& path);

// The ExifTool program (exif::exiftool_path). Throws CommandError with
// exif::kExifToolMissing, which says how to install it.
std::filesystem::path exiftool_program();

// Checks that the photo at path opens as a regular file, before anything
// reads it by name or takes a lock for it. Throws CommandError with the shared
// open's text ("… is a folder", "… is not a regular file").
void require_photo_file(const std::filesystem::path& path);

// Width and height from the header, read by the codec the extension names
// (JPEG, PNG, TIFF, WebP); none for other formats and unreadable headers.
struct HeaderSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<HeaderSize> image_header_size(const std::filesystem::path& path);

} // namespace lumora::browse
