#include "ftp/send/source_stamp.hpp"

#include <string>

#include <sys/stat.h>

#include "db/photo_files.hpp"

namespace lumora::ftp {

std::optional<CaptureTime> capture_time_for_stamp(const std::filesystem::path& path) {
  return exif::capture_time_of_file(path, exif::DateOrder::DigitizedFirst);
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
    if (stored.subsec_ms && moment->subsec_ms)
      return *stored.subsec_ms == static_cast<std::int32_t>(*moment->subsec_ms);
    return true;
  }
  if (moment) return same_size;
  return same_size || keeps_metadata_inside(path);
}

} // namespace lumora::ftp
