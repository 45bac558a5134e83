#pragma once
// Tiny images made on the fly, with the codec libraries themselves where one
// exists and by hand for the formats we read ourselves.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumora::imaging::fixtures {

using Bytes = std::vector<std::uint8_t>;

// A TIFF-structured EXIF block with IFD0 Orientation (of the given TIFF type)
// and, when given, an Exif IFD holding an Interop IFD with InteroperabilityIndex.
// Extra entries: values in file byte order (text needs none), any length.
struct ExifEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::string value;
};
struct ExifFields {
  std::optional<std::uint32_t> orientation{};
  std::uint16_t orientation_type = 3; // SHORT
  std::optional<std::string> interop_index{};
  bool little_endian = true;
  std::vector<ExifEntry> ifd0_entries{};
  std::vector<ExifEntry> exif_entries{}; // in the Exif IFD, after the Interop pointer
};
Bytes exif_block(const ExifFields& fields);
// The date and sub-second entries of the Exif IFD, as a camera writes them
// (each text with its zero byte); empty texts are left out.
std::vector<ExifEntry> date_entries(const std::string& original, const std::string& subsec = {},
                                    const std::string& digitized = {},
                                    const std::string& digitized_subsec = {});

// RAW headers around an EXIF block of exif_block: "orf" and "rw2" change the
// TIFF magic, "cr3" puts IFD0 and the Exif IFD into CMT1 and CMT2 boxes, "raf"
// embeds a JPEG carrying the block; "dng", "nef" and the like are the TIFF
// itself. Padding after the header makes the file long.
Bytes raw_container(const std::string& format, const ExifFields& fields, std::size_t padding = 0);

// RGB pixels, row-major; quality 100 with 4:4:4 so flat colours survive.
Bytes jpeg(std::uint32_t w, std::uint32_t h, const Bytes& rgb, const Bytes& exif = {});
// channels 1 to 4, depth 8 or 16 (16-bit samples big-endian pairs in samples).
Bytes png(std::uint32_t w, std::uint32_t h, int channels, int depth, const Bytes& samples,
          const Bytes& exif = {});
Bytes webp_lossless(std::uint32_t w, std::uint32_t h, const Bytes& rgba, const Bytes& exif = {});
// Palette GIF: indices into palette (RGB triples); transparent index or -1.
Bytes gif(std::uint32_t w, std::uint32_t h, const Bytes& indices, const Bytes& palette,
          int transparent);
void write_tiff(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, int channels,
                const Bytes& samples, std::optional<std::uint16_t> orientation = std::nullopt);
void write_exr(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
               const std::vector<float>& rgba);
// HEIC through libheif's encoder; orientation other than 1 becomes irot/imir.
void write_heic(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                const Bytes& rgb, int orientation, const Bytes& exif = {});

Bytes bmp24(std::uint32_t w, std::uint32_t h, const Bytes& rgb);
Bytes tga(std::uint32_t w, std::uint32_t h, const Bytes& rgb, bool rle, bool top_down);
Bytes hdr(std::uint32_t w, std::uint32_t h, const std::vector<float>& rgb);

// A layered document: planes are channel-major samples (bytes for 8-bit,
// big-endian pairs for 16-bit), already in the file's order.
struct PsdDoc {
  int version = 1;
  std::uint16_t channels = 3;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t depth = 8;
  std::uint16_t mode = 3;
  std::optional<std::int16_t> layer_count{};
  int compression = 0;
  std::vector<Bytes> planes{};
  Bytes resources{};
};
Bytes psd(const PsdDoc& doc);
// PackBits of one row the way writers do it (literal runs only).
Bytes packbits_literal(const Bytes& row);

void write(const std::filesystem::path& path, const Bytes& bytes);
Bytes read(const std::filesystem::path& path);

} // namespace lumora::imaging::fixtures
