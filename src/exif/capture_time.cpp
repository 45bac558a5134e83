/*
 * Turns the Exif date fields of a photo into seconds since 1970 with optional milliseconds. The
 * file is first read as a plain TIFF structure, and the general Exif reader is tried when that
 * gives no usable date. Both routes end in the same choice between the original and the digitized
 * date. No time zone is applied: the clock time counts as if it were UTC.
 */
#include "exif/capture_time.hpp"

#include <string>

#include "exif/exif_block.hpp"

namespace lumora::exif {
namespace {

constexpr std::uint32_t kMaxDateBytes = 256;

// The caller guarantees that at + n is within s.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end: 1970-01-02 becomes year 1969,
  // day 307 of that year, and the result is 1.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down and keep yoe
  // within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The text of an ASCII date or sub-second field; none when it is not usable.
std::optional<std::string> ascii_text(const TiffDirectories& dirs, std::uint16_t tag) {
  const TiffField* f = dirs.find(Ifd::Exif, tag);
  if (f == nullptr || f->type != kTiffAscii || f->count < 1 || f->count > kMaxDateBytes) {
    return std::nullopt;
  }
  std::string text(f->value.begin(), f->value.end());
  // The stored count normally includes the closing NUL, which would break the exact length test in
  // parse_exif_date.
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  if (text.empty()) return std::nullopt;
  return text;
}

} // namespace

std::optional<std::int64_t> parse_exif_date(std::string_view s) {
  if (s.size() != 19 || s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays. An unset "0000:00:00 00:00:00" fails here, which
  // lets capture_time_of try the other date.
  if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
  if (d > kDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return std::nullopt;
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
         h * 3600 + mi * 60 + sec;
}

std::optional<std::uint32_t> subsec_millis(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c >= '0' && c <= '9') kept.push_back(c);
  }
  if (kept.empty()) return std::nullopt;
  // The digits are a decimal fraction, so they are padded or cut on the right: "5" gives 500 and
  // "123456" gives 123.
  kept.resize(3, '0');
  return static_cast<std::uint32_t>((kept[0] - '0') * 100 + (kept[1] - '0') * 10 + (kept[2] - '0'));
}

std::optional<CaptureTime> capture_time_of(const TiffDirectories& dirs, DateOrder order) {
  struct Pair {
    std::uint16_t date, subsec;
  };
  const Pair original{kTagDateTimeOriginal, kTagSubSecTimeOriginal};
  const Pair digitized{kTagDateTimeDigitized, kTagSubSecTimeDigitized};
  // Each date stays paired with its own sub-second field, so a fallback never mixes the two
  // moments.
  const Pair tries[2] = {order == DateOrder::OriginalFirst ? original : digitized,
                         order == DateOrder::OriginalFirst ? digitized : original};
  for (const Pair& p : tries) {
    auto text = ascii_text(dirs, p.date);
    if (!text) continue;
    auto seconds = parse_exif_date(*text);
    if (!seconds) continue;
    CaptureTime t{*seconds, std::nullopt};
    // An unusable sub-second text leaves the time valid, just without milliseconds.
    if (auto sub = ascii_text(dirs, p.subsec)) t.subsec_ms = subsec_millis(*sub);
    return t;
  }
  return std::nullopt;
}

std::optional<CaptureTime> tiff_capture_time(const std::filesystem::path& path, DateOrder order) {
  // An exception from opening or parsing becomes none here, so that capture_time_of_file can still
  // go on to the general reader.
  try {
    FileSource source(path);
    auto dirs = parse_tiff_directories(source);
    if (!dirs) return std::nullopt;
    return capture_time_of(*dirs, order);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<CaptureTime> capture_time_of_file(const std::filesystem::path& path,
                                                DateOrder order) {
  // A file that parses as TIFF but holds no usable date also falls through to the second reader.
  if (auto t = tiff_capture_time(path, order)) return t;
  auto dirs = read_exif_directories(path);
  if (!dirs) return std::nullopt;
  return capture_time_of(*dirs, order);
}

} // namespace lumora::exif
