#pragma once
// A small reader of TIFF image file directories: the primary image (IFD0), the
// Exif sub-directory and its interoperability directory. It answers fields by
// directory and tag and reads nothing else, whatever the file claims.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exif/byte_source.hpp"

namespace lumora::exif {

enum class Ifd { Primary, Exif, Interop };

enum TiffType : std::uint16_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffUndefined = 7,
};

struct TiffField {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value; // count values of the type, in the file's byte order
  bool little_endian = false;

  // The first value of a BYTE, SHORT or LONG field; none for other types or no value.
  std::optional<std::uint32_t> first_unsigned() const;
  // The NUL-separated strings of an ASCII field (none for other types).
  std::optional<std::vector<std::string>> ascii_strings() const;
};

class TiffDirectories {
public:
  const TiffField* find(Ifd ifd, std::uint16_t tag) const;
  std::vector<TiffField>& fields(Ifd ifd) { return dirs_[static_cast<int>(ifd)]; }

private:
  std::vector<TiffField> dirs_[3];
};

// Parses the TIFF structure whose header starts at base in source; offsets in
// the structure count from base. TIFF-structured RAW headers (ORF, RW2) are
// taken too. None when the header or IFD0 is unreadable; a directory must hold
// 1 to 1000 entries.
std::optional<TiffDirectories> parse_tiff_directories(const ByteSource& source,
                                                      std::uint64_t base = 0);

inline constexpr std::uint16_t kTagOrientation = 274;
inline constexpr std::uint16_t kTagExifIfd = 34665;
inline constexpr std::uint16_t kTagInteropIfd = 40965;
inline constexpr std::uint16_t kTagInteropIndex = 1;
inline constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
inline constexpr std::uint16_t kTagDateTimeDigitized = 0x9004;
inline constexpr std::uint16_t kTagSubSecTimeOriginal = 0x9291;
inline constexpr std::uint16_t kTagSubSecTimeDigitized = 0x9292;

} // namespace lumora::exif
