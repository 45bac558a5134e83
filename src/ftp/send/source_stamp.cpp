#include "ftp/send/source_stamp.hpp"

#include <array>
#include <chrono>
#include <string>

#include <sys/stat.h>

#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "exif/byte_source.hpp"
#include "exif/exif_block.hpp"
#include "exif/tiff_ifd.hpp"

namespace lumora::ftp {
namespace {

constexpr std::uint16_t kTagDateTimeOriginal = 36867;
constexpr std::uint16_t kTagDateTimeDigitized = 36868;
constexpr std::uint16_t kTagSubSecTimeOriginal = 37521;
constexpr std::uint16_t kTagSubSecTimeDigitized = 37522;

std::optional<std::string> ascii_of(const exif::TiffDirectories& dirs, std::uint16_t tag) {
  const exif::TiffField* field = dirs.find(exif::Ifd::Exif, tag);
  if (!field) return std::nullopt;
  const auto strings = field->ascii_strings();
  if (!strings || strings->empty()) return std::nullopt;
  return strings->front();
}

int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "%Y:%m:%d %H:%M:%S", the wall-clock time counted as UTC.
std::optional<std::int64_t> parse_exif_date(std::string_view text) {
  text = trim_ascii_white_space(text);
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86'400 + hour * 3'600 + minute * 60 + second;
}

// The first three digits of the tag, padded with zeros: "5" is 500 ms.
std::optional<std::int32_t> parse_subsec(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string kept;
  for (char c : *text)
    if (c >= '0' && c <= '9' && kept.size() < 3) kept += c;
  if (kept.empty()) return std::nullopt;
  while (kept.size() < 3)
    kept += '0';
  return std::stoi(kept);
}

std::optional<CaptureTime> capture_time_in(const exif::TiffDirectories& dirs) {
  const std::array<std::pair<std::uint16_t, std::uint16_t>, 2> pairs = {{
      {kTagDateTimeDigitized, kTagSubSecTimeDigitized},
      {kTagDateTimeOriginal, kTagSubSecTimeOriginal},
  }};
  for (const auto& [date_tag, subsec_tag] : pairs) {
    const auto date = ascii_of(dirs, date_tag);
    if (!date) continue;
    if (const auto seconds = parse_exif_date(*date))
      return CaptureTime{*seconds, parse_subsec(ascii_of(dirs, subsec_tag))};
  }
  return std::nullopt;
}

bool is_tiff_header(const std::array<std::uint8_t, 4>& head) {
  return (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
}

} // namespace

std::optional<CaptureTime> capture_time_for_stamp(const std::filesystem::path& path) {
  try {
    const exif::FileSource source(path);
    std::array<std::uint8_t, 4> head{};
    if (source.read_at(0, head) && is_tiff_header(head)) {
      if (const auto dirs = exif::parse_tiff_directories(source))
        if (auto found = capture_time_in(*dirs)) return found;
    }
  } catch (const std::exception&) {
    return std::nullopt; // not a file that can be read
  }
  if (const auto dirs = exif::read_exif_directories(path)) return capture_time_in(*dirs);
  return std::nullopt;
}

std::optional<SourceStamp> source_stamp_now(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  SourceStamp stamp;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  if (info.st_mtim.tv_sec >= 0)
    stamp.mtime_ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 1'000'000;
  return stamp;
}

bool keeps_metadata_inside(const std::filesystem::path& path) {
  switch (db::photo_file_class(path.native())) {
  case db::PhotoFileClass::Standard: return true;
  case db::PhotoFileClass::Raw: {
    const std::string& text = path.native();
    if (text.size() < 4) return false;
    std::string tail = text.substr(text.size() - 4);
    for (char& c : tail)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return tail == ".dng";
  }
  case db::PhotoFileClass::Other: return false;
  }
  return false;
}

bool source_unchanged(const std::filesystem::path& path, const SourceStamp& stored,
                      const SourceStamp& now) {
  const bool same_size = stored.size == now.size;
  if (same_size && stored.mtime_ms && now.mtime_ms && *stored.mtime_ms == *now.mtime_ms)
    return true;
  std::optional<CaptureTime> moment;
  if (db::photo_file_class(path.native()) != db::PhotoFileClass::Other)
    moment = capture_time_for_stamp(path);
  if (stored.taken) {
    if (!moment) return same_size;
    if (moment->seconds != *stored.taken) return false;
    if (stored.subsec_ms && moment->subsec_ms) return *stored.subsec_ms == *moment->subsec_ms;
    return true;
  }
  if (moment) return same_size;
  return same_size || keeps_metadata_inside(path);
}

} // namespace lumora::ftp
