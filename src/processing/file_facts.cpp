/*
 * Gathers a media file's capture time and its XMP rating and label while reading as little of the
 * file as it can. A directly shown JPEG gets both from one buffer of its first bytes; other files,
 * and JPEGs that path gives up on, go through the slower readers that open the file by path. Raw
 * photos take their rating from a sidecar file instead of the photo. Results can be kept in a
 * process-wide cache guarded by a mutex and matched on path, size and modification time.
 */
#include "processing/file_facts.hpp"

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "core/user_file.hpp"
#include "exif/capture_time.hpp"
#include "exif/exif_block.hpp"
#include "exif/xmp_sidecar.hpp"

namespace lumora::browse {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kFirstRead = 65'536;
// A total, not an addition: the second round fills the same buffer up to 196,608 bytes, so it
// reads at most 131,072 more.
constexpr std::size_t kSecondRead = 3 * kFirstRead;
constexpr std::size_t kMaxSidecarBytes = 262'144;

// Expects the extension in lower case and without its dot; "JPG" or ".jpg" does not match.
bool is_jpeg_ext(std::string_view ext) {
  return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif";
}

// Reads into buffer from its current end until it holds want bytes or the file
// ends; false on a read error.
bool read_up_to(int fd, std::vector<std::uint8_t>& buffer, std::size_t want) {
  while (buffer.size() < want) {
    const std::size_t have = buffer.size();
    // Grown to the full size first so that pread has room, then cut back to the bytes that
    // arrived. The size must be restored before a retry too, or the loop would count bytes that
    // were never read.
    buffer.resize(want);
    ssize_t n = ::pread(fd, buffer.data() + have, want - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) {
      buffer.resize(have);
      continue;
    }
    if (n < 0) return false;
    buffer.resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return true;
}

// An opened user file read by offset, for the marker walk straight from disk.
class FdSource : public exif::ByteSource {
public:
  // Borrows the descriptor and does not close it, so the owner must outlive this object.
  FdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // Written as a subtraction so that a huge offset cannot wrap round. With size 100 and offset
    // 90, a span of 20 is refused because only 10 bytes remain.
    if (offset > size_ || out.size() > size_ - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file is now shorter than the size taken at opening; a partly filled span
      // counts as a failure.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

private:
  int fd_;
  std::uint64_t size_;
};

exif::RatingLabel no_xmp() { return {0, std::nullopt, false}; }

// Walks the markers on disk, so a packet beyond the buffered first bytes is still found. Any
// exception ends as "no XMP", because a rating is optional.
exif::RatingLabel jpeg_xmp_from_file(const fs::path& path) {
  try {
    struct stat info {};
    UniqueFd fd = open_user_file(path, &info);
    FdSource src(fd.get(), static_cast<std::uint64_t>(info.st_size));
    std::uint8_t soi[2];
    if (!src.read_at(0, soi) || soi[0] != 0xFF || soi[1] != 0xD8) return no_xmp();
    exif::JpegXmp xmp = exif::find_jpeg_xmp(src, true);
    if (xmp.status == exif::XmpSearch::Found) return exif::parse_xmp_rating_label(xmp.packet);
  } catch (const std::exception&) {
  }
  return no_xmp();
}

exif::RatingLabel sidecar_xmp(const fs::path& photo) {
  // The first sidecar that can be read and parsed wins, even if it holds no rating. An unreadable,
  // empty or unparsable one passes the turn to the next, and reading stops at 262,144 bytes.
  for (const exif::FoundSidecar& sidecar : exif::xmp_sidecar_files(photo)) {
    try {
      UniqueFd fd = open_user_file(sidecar.path);
      std::vector<std::uint8_t> bytes;
      if (!read_up_to(fd.get(), bytes, kMaxSidecarBytes) || bytes.empty()) continue;
      return exif::parse_xmp_rating_label(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception&) {
    }
  }
  return no_xmp();
}

void set_capture(FileFacts& facts, const std::optional<exif::CaptureTime>& t) {
  // Leaves the facts untouched when no time was found, unlike set_xmp, which overwrites all its
  // fields.
  if (!t) return;
  facts.capture_at = t->seconds;
  facts.capture_subsec_ms = t->subsec_ms;
}

void set_xmp(FileFacts& facts, const exif::RatingLabel& r) {
  facts.rating = r.rating;
  facts.label = r.label;
  facts.tagged = r.tagged;
}

// The JPEG fast path; false when it does not apply and the slow path must run.
bool jpeg_facts(const fs::path& path, FileFacts& facts) {
  UniqueFd fd;
  struct stat info {};
  try {
    fd = open_user_file(path, &info);
  } catch (const std::exception&) {
    return false;
  }
  const std::uint64_t file_size = static_cast<std::uint64_t>(info.st_size);
  std::vector<std::uint8_t> buffer;
  std::size_t asked = kFirstRead;
  buffer.reserve(asked);
  if (!read_up_to(fd.get(), buffer, asked)) return false;
  if (buffer.size() < 2 || buffer[0] != 0xFF || buffer[1] != 0xD8) return false;
  exif::ExifScan exif;
  exif::JpegXmp xmp;
  for (;;) {
    // A short read means the file ended there.
    const bool whole = buffer.size() >= file_size || buffer.size() < asked;
    // Each round scans again from the start of the buffer. A 40,000-byte file is whole after one
    // round; a 5 MB file with an unfinished search gets a second round at 196,608 bytes and then
    // stops.
    exif = exif::scan_exif_directories(buffer);
    // Nothing more can arrive from a whole file, so an unfinished search is settled as absent.
    // Otherwise the branch below would read the file again for nothing.
    if (whole && exif.status == exif::ExifSearch::Incomplete)
      exif.status = exif::ExifSearch::Absent;
    xmp = exif::find_jpeg_xmp(exif::MemorySource(buffer), whole);
    const bool incomplete =
        exif.status == exif::ExifSearch::Incomplete || xmp.status == exif::XmpSearch::Incomplete;
    if (!incomplete || buffer.size() >= kSecondRead || whole) break;
    asked = kSecondRead;
    if (!read_up_to(fd.get(), buffer, asked)) return false;
  }
  fd.reset();
  if (exif.status == exif::ExifSearch::Found) {
    set_capture(facts, exif::capture_time_of(*exif.dirs));
  } else if (exif.status == exif::ExifSearch::Incomplete) {
    // The directories reach past the buffered bytes, so the general reader opens the file again by
    // path.
    set_capture(facts, exif::capture_time_of_file(path));
  }
  if (xmp.status == exif::XmpSearch::Found) {
    set_xmp(facts, exif::parse_xmp_rating_label(xmp.packet));
  } else if (xmp.status == exif::XmpSearch::Incomplete) {
    set_xmp(facts, jpeg_xmp_from_file(path));
  } else {
    set_xmp(facts, no_xmp());
  }
  return true;
}

// Size and modification time are those the caller passed in; both must match for the entry to be
// used.
struct CacheEntry {
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_at;
  FileFacts facts;
};

struct FactsCache {
  std::mutex mutex;
  std::unordered_map<std::string, CacheEntry> entries;
};

// Built on the first call, which C++ makes safe across threads. Hold the mutex whenever entries is
// touched.
FactsCache& facts_cache() {
  static FactsCache cache;
  return cache;
}

} // namespace

std::string_view scan_kind_name(ScanKind kind) {
  switch (kind) {
  case ScanKind::Direct: return "direct";
  case ScanKind::Raw: return "raw";
  case ScanKind::View: return "view";
  case ScanKind::Video: return "video";
  case ScanKind::Audio: return "audio";
  }
  return "direct";
}

bool is_raw_or_jpeg(ScanKind kind, std::string_view ext) {
  return kind == ScanKind::Raw || is_jpeg_ext(ext);
}

exif::RatingLabel read_xmp_rating_label(const fs::path& path, ScanKind kind, std::string_view ext) {
  if (!is_raw_or_jpeg(kind, ext)) return {};
  if (kind == ScanKind::Raw) return sidecar_xmp(path);
  return jpeg_xmp_from_file(path);
}

FileFacts read_file_facts(const fs::path& path, ScanKind kind, std::string_view ext) {
  FileFacts facts;
  if (kind == ScanKind::Direct && is_jpeg_ext(ext) && jpeg_facts(path, facts)) return facts;
  facts = FileFacts{};
  // What is no regular file (a FIFO named like a photo) is never read: the
  // container readers would wait on it.
  bool readable = false;
  try {
    readable = static_cast<bool>(open_user_file(path));
  } catch (const std::exception&) {
  }
  if (readable) set_capture(facts, exif::capture_time_of_file(path));
  // Runs even if the photo could not be opened, since a raw photo's rating lives in a separate
  // file.
  set_xmp(facts, read_xmp_rating_label(path, kind, ext));
  return facts;
}

FileFacts read_rating_cached(const fs::path& path, ScanKind kind, std::string_view ext,
                             std::uint64_t size, std::optional<std::int64_t> modified_at) {
  // These kinds return default facts without touching the disk or the cache.
  if (kind == ScanKind::View || kind == ScanKind::Video || kind == ScanKind::Audio) return {};
  FactsCache& cache = facts_cache();
  const std::string& key = path.native();
  std::optional<FileFacts> hit;
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end() && it->second.size == size &&
        it->second.modified_at == modified_at) {
      hit = it->second.facts;
    }
  }
  if (hit) {
    // Editing a sidecar changes neither the photo's size nor its time, so a raw photo's rating is
    // read afresh on each hit; only the capture time comes from the cache.
    if (kind == ScanKind::Raw) set_xmp(*hit, read_xmp_rating_label(path, kind, ext));
    return *hit;
  }
  // Read without the lock so that slow disks do not block other threads. Two threads may read the
  // same file at once, and the later one's entry stays.
  FileFacts facts = read_file_facts(path, kind, ext);
  std::lock_guard lock(cache.mutex);
  // At the limit the whole cache is dropped rather than single old entries, which keeps it bounded
  // without tracking use.
  if (cache.entries.size() >= kFactsCacheLimit) cache.entries.clear();
  cache.entries[key] = CacheEntry{size, modified_at, facts};
  return facts;
}

std::size_t facts_cache_entries() {
  std::lock_guard lock(facts_cache().mutex);
  return facts_cache().entries.size();
}

void clear_facts_cache() {
  std::lock_guard lock(facts_cache().mutex);
  facts_cache().entries.clear();
}

} // namespace lumora::browse
