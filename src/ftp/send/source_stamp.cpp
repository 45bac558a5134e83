#include "ftp/send/source_stamp.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

#include <sys/stat.h>
#include <time.h>

#include "db/photo_files.hpp"

namespace lumora::ftp {

namespace {

// The file a capture time was read from, as far as the kernel tells one version
// from the next: any write or touch moves the change time, which nobody can set.
struct FileVersion {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const FileVersion& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

struct KnownTime {
  FileVersion version;
  std::optional<CaptureTime> time;
};

// The delivery state asks for the capture time of every listed photo on each
// listing; reading it means opening and walking the file, so what was read is
// kept while the file stays the same version.
class CaptureTimes {
public:
  std::optional<CaptureTime> of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return exif::capture_time_of_file(path, exif::DateOrder::DigitizedFirst);
    const FileVersion version{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    {
      std::lock_guard lock(mutex_);
      if (auto it = known_.find(path.native()); it != known_.end() && it->second.version == version)
        return it->second.time;
    }
    // A file changed in this very tick of the kernel's clock could change again
    // within it and keep its change time, so such a version is read, not kept.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    std::optional<CaptureTime> time =
        exif::capture_time_of_file(path, exif::DateOrder::DigitizedFirst);
    const bool settled = info.st_ctim.tv_sec < now.tv_sec ||
                         (info.st_ctim.tv_sec == now.tv_sec && info.st_ctim.tv_nsec < now.tv_nsec);
    if (!settled) return time;
    std::lock_guard lock(mutex_);
    if (known_.size() >= kBound) known_.clear();
    known_.insert_or_assign(path.native(), KnownTime{version, time});
    return time;
  }

private:
  static constexpr std::size_t kBound = 100'000;
  std::mutex mutex_;
  std::unordered_map<std::string, KnownTime> known_;
};

} // namespace

std::optional<CaptureTime> capture_time_for_stamp(const std::filesystem::path& path) {
  static CaptureTimes times;
  return times.of(path);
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
